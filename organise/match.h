// The organise run's test of a rule against a file's path: both lower-cased by
// the platform's rule, then a substring search from the first character; one
// text at a time (the plug-in's run), or all of them in one pass (the tool's).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sortivo::organise {

// The pairs of adjacent characters in a text, hashed into 256 bits. A text can
// only occur in a path that holds every one of its pairs.
struct PairSet {
    uint64_t bits[4] = {};
    PairSet() = default;
    explicit PairSet(const std::wstring& text);
    bool covers(const PairSet& other) const;
};

// A rule's search text, lower-cased once for its whole pass.
struct SearchText {
    explicit SearchText(const std::wstring& fileContains);
    std::wstring text;
    PairSet pairs;
};

// A listed path, lower-cased once for the whole run: the same text that
// lower-casing it for every rule would give.
struct ListedPath {
    ListedPath() = default;
    explicit ListedPath(std::wstring_view path);
    bool contains(const SearchText& search) const;
    std::wstring lowered;
    PairSet pairs;
};

// All the search texts at once: an automaton over their characters
// (Aho-Corasick), so that one pass over a lowered path finds every text it
// holds, however many texts there are. The same answers as
// ListedPath::contains for each text, the empty text in every path.
class TextSet {
public:
    explicit TextSet(const std::vector<SearchText>& texts);
    // Calls found(t) once for each distinct text t that lowered holds, in no
    // particular order; seen is the caller's own, kept between calls (one per
    // thread) and stamp a number no earlier call with the same seen gave.
    template <class Found>
    void find(std::wstring_view lowered, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const;
    // What a lowered beginning that many texts share gives, taken once: the
    // pass's state after it, and the distinct texts it holds.
    struct Start {
        uint32_t state = 0;
        std::vector<uint32_t> found;
    };
    Start start(std::wstring_view lowered) const;
    // The same as find() over the beginning of from and then rest.
    template <class Found>
    void find(const Start& from, std::wstring_view rest, std::vector<uint32_t>& seen, uint32_t stamp,
              Found&& found) const;
    // The texts, in their order, that distinct text t stands for.
    const uint32_t* textsBegin(uint32_t t) const { return members_.data() + memberStart_[t]; }
    const uint32_t* textsEnd(uint32_t t) const { return members_.data() + memberStart_[t + 1]; }
    size_t distinct() const { return memberStart_.size() - 1; }

private:
    static constexpr uint32_t kNone = ~uint32_t{0};
    // The pass over lowered from state, each text that ends in it not yet
    // seen under stamp told to found; the state after it.
    template <class Found>
    uint32_t run(std::wstring_view lowered, uint32_t state, std::vector<uint32_t>& seen, uint32_t stamp,
                 Found&& found) const;
    uint32_t classOf(wchar_t c) const;
    uint32_t next(uint32_t state, uint32_t cls) const;
    // Characters by the rank of their value among the texts' own, from 1; 0
    // for a character no text holds, from which every pass starts afresh.
    std::vector<uint32_t> narrow_;                     // by value, below 0x10000
    std::vector<std::pair<uint32_t, uint32_t>> wide_;  // (value, class) above, sorted
    std::vector<uint32_t> rootNext_;                   // by class: the root's child, or 0
    // The trie's nodes in breadth-first order, the root 0: the children of
    // node n are the nodes firstChild_[n] .. firstChild_[n + 1] - 1, sorted by
    // their label_, the class of the character that leads to them.
    std::vector<uint32_t> label_, firstChild_;
    std::vector<uint32_t> fail_;      // the longest proper suffix that is a node
    std::vector<uint32_t> output_;    // the nearest node along fail_ that ends a text, or 0
    std::vector<uint32_t> distinct_;  // the distinct text a node ends, or kNone
    std::vector<uint32_t> memberStart_, members_;
    uint32_t empty_ = kNone;  // the distinct empty text, which every path holds
};

inline uint32_t TextSet::classOf(wchar_t c) const {
    const auto u = static_cast<uint32_t>(c);
    if (u < narrow_.size()) return narrow_[u];
    if (wide_.empty()) return 0;
    const auto it = std::lower_bound(wide_.begin(), wide_.end(), std::make_pair(u, uint32_t{0}));
    return it != wide_.end() && it->first == u ? it->second : 0;
}

inline uint32_t TextSet::next(uint32_t state, uint32_t cls) const {
    for (;;) {
        if (state == 0) return rootNext_[cls];
        const uint32_t* begin = label_.data() + firstChild_[state];
        const uint32_t* end = label_.data() + firstChild_[state + 1];
        const uint32_t* at = end - begin <= 8 ? std::find(begin, end, cls) : std::lower_bound(begin, end, cls);
        if (at != end && *at == cls) return static_cast<uint32_t>(at - label_.data());
        state = fail_[state];
    }
}

template <class Found>
void TextSet::find(std::wstring_view lowered, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const {
    seen.resize(distinct(), 0);
    if (empty_ != kNone) found(empty_);
    run(lowered, 0, seen, stamp, found);
}

template <class Found>
void TextSet::find(const Start& from, std::wstring_view rest, std::vector<uint32_t>& seen, uint32_t stamp,
                   Found&& found) const {
    seen.resize(distinct(), 0);
    if (empty_ != kNone) found(empty_);
    // Those of the beginning hold the texts along their own chains too, as
    // run() below expects of a text seen.
    for (uint32_t t : from.found) {
        seen[t] = stamp;
        found(t);
    }
    run(rest, from.state, seen, stamp, found);
}

template <class Found>
uint32_t TextSet::run(std::wstring_view lowered, uint32_t state, std::vector<uint32_t>& seen, uint32_t stamp,
                      Found&& found) const {
    for (wchar_t c : lowered) {
        const uint32_t cls = classOf(c);
        state = cls == 0 ? 0 : next(state, cls);
        // Every text that ends here; a text already found this pass was found
        // with all those along its own chain.
        for (uint32_t n = distinct_[state] != kNone ? state : output_[state]; n != 0; n = output_[n]) {
            const uint32_t t = distinct_[n];
            if (seen[t] == stamp) break;
            seen[t] = stamp;
            found(t);
        }
    }
    return state;
}

// For each search text, the indices of the paths that contain it, ascending:
// one pass of a TextSet over each path, spread over threads, each path
// lower-cased there; the folder that paths share one after another is passed
// over once. The same answers as ListedPath(path).contains(text).
class Listing;
std::vector<std::vector<size_t>> findMatches(const Listing& paths, const std::vector<SearchText>& texts);

}  // namespace sortivo::organise
