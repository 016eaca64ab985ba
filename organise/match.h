// The organise run's test of a rule against a file's path: both lower-cased by
// the platform's rule, then a substring search from the first character.
#pragma once
#include <cstdint>
#include <string>

namespace sortivo::organise {

// The pairs of adjacent characters in a text, hashed into 256 bits. A text can
// only occur in a path that holds every one of its pairs.
struct PairSet {
    uint64_t bits[4] = {};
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
    explicit ListedPath(const std::wstring& path);
    bool contains(const SearchText& search) const;
    std::wstring lowered;
    PairSet pairs;
};

}  // namespace sortivo::organise
