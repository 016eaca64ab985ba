#include "organise/match.h"

#include "platform/parallel.h"
#include "platform/system.h"

namespace sortivo::organise {

PairSet::PairSet(const std::wstring& text) {
    // Multiplicative hashing: 2654435761 is 2^32 divided by the golden ratio
    // (Knuth's constant) and 40503 the same for 2^16, so both characters of a
    // pair spread over the top bits, whose eight highest pick one of the 256.
    // A collision only costs a search that finds nothing, never a wrong answer.
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t h =
            (static_cast<uint32_t>(text[i - 1]) * 2654435761u + static_cast<uint32_t>(text[i]) * 40503u) >> 24;
        bits[h >> 6] |= uint64_t{1} << (h & 63);
    }
}

bool PairSet::covers(const PairSet& other) const {
    for (int w = 0; w < 4; ++w)
        if ((bits[w] & other.bits[w]) != other.bits[w]) return false;
    return true;
}

SearchText::SearchText(const std::wstring& fileContains) : text(lowerCase(fileContains)), pairs(text) {}

ListedPath::ListedPath(const std::wstring& path) : lowered(lowerCase(path)), pairs(lowered) {}

bool ListedPath::contains(const SearchText& search) const {
    // A path that lacks one of the text's pairs is passed over without a search.
    return pairs.covers(search.pairs) && lowered.find(search.text) != std::wstring::npos;
}

TextSet::TextSet(const std::vector<SearchText>& texts) {
    // The characters' classes, in the order of their values.
    std::vector<uint32_t> chars;
    for (const SearchText& t : texts)
        for (wchar_t c : t.text) chars.push_back(static_cast<uint32_t>(c));
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    const auto wideFrom = std::lower_bound(chars.begin(), chars.end(), uint32_t{0x10000});
    narrow_.assign(wideFrom == chars.begin() ? 0 : *(wideFrom - 1) + 1, 0);
    for (uint32_t k = 0; k < chars.size(); ++k) {
        if (chars[k] < 0x10000)
            narrow_[chars[k]] = k + 1;
        else
            wide_.emplace_back(chars[k], k + 1);
    }

    // Each text as its classes, one after another; the texts sorted by them,
    // equal ones together in their own order.
    std::u32string classes;
    std::vector<uint32_t> start;
    for (const SearchText& t : texts) {
        start.push_back(static_cast<uint32_t>(classes.size()));
        for (wchar_t c : t.text) classes.push_back(static_cast<char32_t>(classOf(c)));
    }
    start.push_back(static_cast<uint32_t>(classes.size()));
    auto seq = [&](uint32_t i) {
        return std::u32string_view(classes.data() + start[i], start[i + 1] - start[i]);
    };
    std::vector<uint32_t> order(texts.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return seq(a) < seq(b); });
    std::vector<uint32_t> rep;  // the first text of each distinct one, in sorted order
    memberStart_.push_back(0);
    for (size_t j = 0; j < order.size(); ++j) {
        if (j > 0 && seq(order[j]) != seq(order[j - 1])) memberStart_.push_back(static_cast<uint32_t>(j));
        if (j == 0 || seq(order[j]) != seq(order[j - 1])) rep.push_back(order[j]);
    }
    if (!order.empty()) memberStart_.push_back(static_cast<uint32_t>(order.size()));
    members_ = std::move(order);

    // The trie, a level at a time: a node stands for the distinct texts
    // [lo, hi) that share its depth's first characters, and its children are
    // made together, so they are numbered together.
    struct Span {
        uint32_t node, lo, hi;
    };
    std::vector<Span> level{{0, 0, static_cast<uint32_t>(rep.size())}}, below;
    label_.push_back(0);
    distinct_.push_back(kNone);
    for (size_t depth = 0; !level.empty(); ++depth) {
        below.clear();
        for (Span s : level) {
            firstChild_.push_back(static_cast<uint32_t>(label_.size()));
            // The text that ends here sorts first (distinct texts: one at most).
            if (s.lo < s.hi && seq(rep[s.lo]).size() == depth) {
                if (s.node == 0)
                    empty_ = s.lo;
                else
                    distinct_[s.node] = s.lo;
                ++s.lo;
            }
            for (uint32_t lo = s.lo; lo < s.hi;) {
                const char32_t cls = seq(rep[lo])[depth];
                uint32_t hi = lo + 1;
                while (hi < s.hi && seq(rep[hi])[depth] == cls) ++hi;
                below.push_back({static_cast<uint32_t>(label_.size()), lo, hi});
                label_.push_back(static_cast<uint32_t>(cls));
                distinct_.push_back(kNone);
                lo = hi;
            }
        }
        std::swap(level, below);
    }
    firstChild_.push_back(static_cast<uint32_t>(label_.size()));

    rootNext_.assign(chars.size() + 1, 0);
    for (uint32_t v = firstChild_[0]; v < firstChild_[1]; ++v) rootNext_[label_[v]] = v;
    // Suffix links in breadth-first order: each from links of shallower nodes.
    fail_.assign(label_.size(), 0);
    output_.assign(label_.size(), 0);
    for (uint32_t u = 0; u < label_.size(); ++u) {
        for (uint32_t v = firstChild_[u]; v < firstChild_[u + 1]; ++v) {
            const uint32_t f = u == 0 ? 0 : next(fail_[u], label_[v]);
            fail_[v] = f;
            output_[v] = distinct_[f] != kNone ? f : output_[f];
        }
    }
}

std::vector<std::vector<size_t>> Matches(const std::vector<std::wstring>& paths, const std::vector<SearchText>& texts) {
    const TextSet set(texts);
    // Enough paths per thread that starting it costs less than its passes.
    constexpr size_t kGrain = 512;
    // Each range's finds as (path, distinct text), joined in range order afterwards.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(RangesFor(paths.size(), kGrain));
    ForEachRange(paths.size(), kGrain, [&](size_t k, size_t begin, size_t end) {
        std::vector<uint32_t> seen;
        std::vector<std::pair<uint32_t, uint32_t>>& finds = found[k];
        for (size_t i = begin; i < end; ++i) {
            const auto entry = static_cast<uint32_t>(i);
            set.find(lowerCase(paths[i]), seen, entry + 1, [&](uint32_t t) { finds.emplace_back(entry, t); });
        }
    });
    std::vector<size_t> count(set.distinct(), 0);
    for (const auto& range : found)
        for (const auto& f : range) ++count[f.second];
    std::vector<std::vector<size_t>> out(texts.size());
    for (uint32_t t = 0; t < set.distinct(); ++t)
        if (count[t])
            for (const uint32_t* m = set.textsBegin(t); m != set.textsEnd(t); ++m) out[*m].reserve(count[t]);
    for (const auto& range : found)
        for (const auto& [entry, t] : range)
            for (const uint32_t* m = set.textsBegin(t); m != set.textsEnd(t); ++m) out[*m].push_back(entry);
    return out;
}

}  // namespace sortivo::organise
