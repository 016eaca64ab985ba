// The organise run's test of a rule against a file's path: both lower-cased by
// the platform's rule, then a substring search from the first character.
#pragma once
#include <cstdint>
#include <string>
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
    explicit ListedPath(const std::wstring& path);
    bool contains(const SearchText& search) const;
    std::wstring lowered;
    PairSet pairs;
};

// For each search text, the indices of the paths that contain it, ascending:
// the whole run's tests at once, spread over threads, each path lower-cased
// there as it is tested. The same answers as ListedPath(path).contains(text).
std::vector<std::vector<size_t>> Matches(const std::vector<std::wstring>& paths, const std::vector<SearchText>& texts);

}  // namespace sortivo::organise
