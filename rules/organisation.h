// One rule as it is stored: two fixed-width text fields in a 200-byte record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sortivo::rules {

constexpr size_t kFileContainsWidth = 35;
constexpr size_t kMoveToWidth = 165;
constexpr size_t kRecordLength = kFileContainsWidth + kMoveToWidth;

// The values of a record's fields: stored characters less trailing spaces.
struct Organisation {
    std::wstring FileContains;
    std::wstring MoveTo;
};

// Both fields in the ANSI code page, each padded with spaces or cut to its width.
std::vector<uint8_t> encodeRecord(std::wstring_view fileContains, std::wstring_view moveTo);
// A record's field values. Bytes missing from a last record that is only partly
// in the file read as spaces, so what is there is kept and nothing is made up.
Organisation decodeRecord(const uint8_t* bytes, size_t size);
inline Organisation decodeRecord(const std::vector<uint8_t>& bytes) { return decodeRecord(bytes.data(), bytes.size()); }
// One field's value alone, for a search that needs the second only when the first is equal.
std::wstring decodeFileContains(const uint8_t* bytes, size_t size);
std::wstring decodeMoveTo(const uint8_t* bytes, size_t size);

// Whether a field stores this value exactly, as far as the cut to its width
// keeps it: every kept character has its own byte in the ANSI code page, so
// no '?' and no look-alike stands in for one.
bool storableExactly(std::wstring_view value, size_t width);
// Fails with error 5, naming the first character the code page lacks, when
// either text of a rule cannot be stored exactly. AppendOrg checks this before
// it opens the file; other front ends refuse such texts with it too.
void requireStorableExactly(std::wstring_view fileContains, std::wstring_view moveTo);

// Records in a file of this length: length / 200 rounded to the nearest whole
// number, an exact half to the even one.
int64_t recordCount(int64_t length);

}  // namespace sortivo::rules
