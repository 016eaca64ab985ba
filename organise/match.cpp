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

std::vector<std::vector<size_t>> Matches(const std::vector<std::wstring>& paths, const std::vector<SearchText>& texts) {
    // Enough paths per thread that starting it costs less than its tests.
    constexpr size_t kGrain = 512;
    // Each range's finds, text by text, joined in range order afterwards.
    std::vector<std::vector<std::vector<size_t>>> found(RangesFor(paths.size(), kGrain),
                                                        std::vector<std::vector<size_t>>(texts.size()));
    ForEachRange(paths.size(), kGrain, [&](size_t k, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const ListedPath path(paths[i]);
            for (size_t t = 0; t < texts.size(); ++t)
                if (path.contains(texts[t])) found[k][t].push_back(i);
        }
    });
    std::vector<std::vector<size_t>> out(texts.size());
    for (size_t t = 0; t < texts.size(); ++t) {
        size_t n = 0;
        for (const auto& range : found) n += range[t].size();
        out[t].reserve(n);
        for (const auto& range : found) out[t].insert(out[t].end(), range[t].begin(), range[t].end());
    }
    return out;
}

}  // namespace sortivo::organise
