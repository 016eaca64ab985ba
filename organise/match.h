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

#include "platform/system.h"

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
    // particular order; seen is the caller's own, distinct() long and kept
    // between calls (one per thread), and stamp a number no earlier call with
    // the same seen gave.
    template <class Found>
    void find(std::wstring_view lowered, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const;
    // What a lowered beginning that many texts share gives, taken once: the
    // pass's state after it, and the distinct texts it holds.
    struct Start {
        uint32_t state = 0;
        std::vector<uint32_t> found;
    };
    Start start(std::wstring_view lowered) const;
    // The same as find() over the beginning of from and then rest lowered as
    // lowerCaseInto lowers it: ASCII is folded in the pass itself, and a rest
    // with any other character is lowered into room first.
    template <class Found>
    void find(const Start& from, std::wstring_view rest, std::wstring& room, std::vector<uint32_t>& seen,
              uint32_t stamp, Found&& found) const;
    // The same for two rests after one beginning, the first's texts all told
    // before the second's: their first steps are taken side by side, where
    // the one does not wait for the other.
    template <class FoundA, class FoundB>
    void find(const Start& from, std::wstring_view a, std::wstring_view b, std::wstring& room,
              std::vector<uint32_t>& seen, uint32_t stampA, uint32_t stampB, FoundA&& foundA, FoundB&& foundB) const;
    // The texts, in their order, that distinct text t stands for.
    const uint32_t* textsBegin(uint32_t t) const { return members_.data() + memberStart_[t]; }
    const uint32_t* textsEnd(uint32_t t) const { return members_.data() + memberStart_[t + 1]; }
    size_t distinct() const { return memberStart_.size() - 1; }

private:
    static constexpr uint32_t kNone = ~uint32_t{0};
    // The pass over lowered from state; the state after it.
    template <class Found>
    uint32_t run(std::wstring_view lowered, uint32_t state, std::vector<uint32_t>& seen, uint32_t stamp,
                 Found&& found) const;
    // Each text that ends in state not yet seen under stamp told to found.
    template <class Found>
    void report(uint32_t state, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const;
    uint32_t classOf(wchar_t c) const;
    // The steps from code at, in the table, over ASCII characters to which
    // the pass has nothing more to do; where they stop, at the step's state.
    const wchar_t* glide(const wchar_t* c, const wchar_t* end, uint32_t& at) const;
    // find() in two halves: the texts of the beginning, and the pass over
    // rest from c at code at.
    template <class Found>
    void begin(const Start& from, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const;
    template <class Found>
    void finish(const Start& from, std::wstring_view rest, const wchar_t* c, uint32_t at, std::wstring& room,
                std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const;
    uint32_t next(uint32_t state, uint32_t cls) const;
    // Characters by the rank of their value among the texts' own, from 1; 0
    // for a character no text holds, from which every pass starts afresh.
    std::vector<uint32_t> narrow_;                     // by value, below 0x10000
    std::vector<std::pair<uint32_t, uint32_t>> wide_;  // (value, class) above, sorted
    uint32_t ascii_[0x80] = {};                        // by value, A-Z as a-z: the pass's own folding
    // The trie's nodes in breadth-first order, the root 0, and one more that
    // only ends the last one's children: the children of node n are the
    // nodes n.firstChild .. (n + 1).firstChild - 1, sorted by their label_,
    // the class of the character that leads to them. What the pass reads of
    // a node at each character, together.
    struct Node {
        uint32_t firstChild = 0;
        uint32_t fail = 0;    // the longest proper suffix that is a node
        uint32_t report = 0;  // the node itself or the nearest along fail that ends a text, or 0
    };
    std::vector<Node> nodes_;
    std::vector<uint32_t> label_;
    // The shallowest nodes, where most of a pass goes, with every transition
    // in a table: the row of node n < denseNodes_ starts at its code n <<
    // shift_, and holds for each class the code of the node it leads to,
    // kAside added where the pass has more to do there (a node that ends
    // texts, or one past the table, whose code is denseCells_ + n). The pass
    // keeps its state as a code, so that a step in the table is one read.
    static constexpr uint32_t kAside = uint32_t{1} << 31;
    std::vector<uint32_t> dense_;
    uint32_t denseNodes_ = 0, shift_ = 0, denseCells_ = 0;
    uint32_t codeOf(uint32_t node) const { return node < denseNodes_ ? node << shift_ : denseCells_ + node; }
    uint32_t nodeOf(uint32_t code) const { return code < denseCells_ ? code >> shift_ : code - denseCells_; }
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
        if (state < denseNodes_) return nodeOf(dense_[(state << shift_) + cls] & ~kAside);
        if (cls == 0) return 0;
        const Node* n = nodes_.data() + state;
        const uint32_t* begin = label_.data() + n[0].firstChild;
        const uint32_t* end = label_.data() + n[1].firstChild;
        const uint32_t* at = end - begin <= 8 ? std::find(begin, end, cls) : std::lower_bound(begin, end, cls);
        if (at != end && *at == cls) return static_cast<uint32_t>(at - label_.data());
        state = n->fail;
    }
}

template <class Found>
void TextSet::report(uint32_t state, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const {
    // A text already found this pass was found with all those along its own
    // chain.
    for (uint32_t n = nodes_[state].report; n != 0; n = nodes_[nodes_[n].fail].report) {
        const uint32_t t = distinct_[n];
        if (seen[t] == stamp) break;
        seen[t] = stamp;
        found(t);
    }
}

template <class Found>
void TextSet::find(std::wstring_view lowered, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const {
    if (empty_ != kNone) found(empty_);
    run(lowered, 0, seen, stamp, found);
}

template <class Found>
void TextSet::find(const Start& from, std::wstring_view rest, std::wstring& room, std::vector<uint32_t>& seen,
                   uint32_t stamp, Found&& found) const {
    begin(from, seen, stamp, found);
    finish(from, rest, rest.data(), codeOf(from.state), room, seen, stamp, found);
}

template <class FoundA, class FoundB>
void TextSet::find(const Start& from, std::wstring_view a, std::wstring_view b, std::wstring& room,
                   std::vector<uint32_t>& seen, uint32_t stampA, uint32_t stampB, FoundA&& foundA,
                   FoundB&& foundB) const {
    const wchar_t *atA = a.data(), *endA = atA + a.size(), *atB = b.data(), *endB = atB + b.size();
    uint32_t codeA = codeOf(from.state), codeB = codeA;
    if (codeA < denseCells_) {
        const uint32_t* const dense = dense_.data();
        for (; atA != endA && atB != endB; ++atA, ++atB) {
            const auto uA = static_cast<uint32_t>(*atA), uB = static_cast<uint32_t>(*atB);
            if ((uA | uB) >= 0x80) break;
            const uint32_t toA = dense[codeA + ascii_[uA]], toB = dense[codeB + ascii_[uB]];
            if ((toA | toB) & kAside) break;
            codeA = toA;
            codeB = toB;
        }
    }
    begin(from, seen, stampA, foundA);
    finish(from, a, atA, codeA, room, seen, stampA, foundA);
    begin(from, seen, stampB, foundB);
    finish(from, b, atB, codeB, room, seen, stampB, foundB);
}

template <class Found>
void TextSet::begin(const Start& from, std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const {
    if (empty_ != kNone) found(empty_);
    // Those of the beginning hold the texts along their own chains too, as
    // report() expects of a text seen.
    for (uint32_t t : from.found) {
        seen[t] = stamp;
        found(t);
    }
}

template <class Found>
void TextSet::finish(const Start& from, std::wstring_view rest, const wchar_t* c, uint32_t at, std::wstring& room,
                     std::vector<uint32_t>& seen, uint32_t stamp, Found&& found) const {
    for (const wchar_t* const end = rest.data() + rest.size(); c != end; ++c) {
        if (at < denseCells_ && (c = glide(c, end, at)) == end) break;
        const auto u = static_cast<uint32_t>(*c);
        if (u >= 0x80) {
            // The system's lower-casing, over the whole rest as it is done
            // without the pass; what was found so far is found again, and
            // seen.
            lowerCaseInto(room, rest);
            run(room, from.state, seen, stamp, found);
            return;
        }
        uint32_t state;
        if (at < denseCells_) {
            at = dense_[at + ascii_[u]] & ~kAside;
            state = nodeOf(at);
        } else {
            state = next(at - denseCells_, ascii_[u]);
            at = codeOf(state);
        }
        if (nodes_[state].report) report(state, seen, stamp, found);
    }
}

inline const wchar_t* TextSet::glide(const wchar_t* c, const wchar_t* end, uint32_t& at) const {
    const uint32_t* const dense = dense_.data();
    uint32_t code = at;
    for (; c != end; ++c) {
        const auto u = static_cast<uint32_t>(*c);
        if (u >= 0x80) break;
        const uint32_t to = dense[code + ascii_[u]];
        if (to & kAside) break;
        code = to;
    }
    at = code;
    return c;
}

template <class Found>
uint32_t TextSet::run(std::wstring_view lowered, uint32_t state, std::vector<uint32_t>& seen, uint32_t stamp,
                      Found&& found) const {
    for (wchar_t c : lowered) {
        state = next(state, classOf(c));
        if (nodes_[state].report) report(state, seen, stamp, found);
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
