#include "rules/organisation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "errors/error.h"
#include "platform/system.h"

namespace sortivo::rules {

namespace {
void putField(std::vector<uint8_t>& out, std::wstring_view value, size_t width) {
    std::string ansi = toAnsi(value);
    ansi.resize(width, ' ');
    out.insert(out.end(), ansi.begin(), ansi.end());
}

std::wstring getField(const uint8_t* bytes, size_t size, size_t from, size_t width) {
    // Bytes past the end of a partial record count as spaces, and trailing
    // spaces go: so only the bytes present, less trailing 0x20 (a space in
    // every ANSI code page), are decoded.
    size_t end = from < size ? std::min(size, from + width) : from;
    // A folder field is mostly padding: eight spaces at a time, then one.
    constexpr uint64_t kSpaces = 0x2020202020202020u;
    auto eightSpaces = [&](size_t at) {
        uint64_t eight;
        std::memcpy(&eight, bytes + at, 8);
        return eight == kSpaces;
    };
    while (end >= from + 8 && eightSpaces(end - 8)) end -= 8;
    while (end > from && bytes[end - 1] == ' ') --end;
    return fromAnsi(std::string_view(reinterpret_cast<const char*>(bytes) + from, end - from));
}
}  // namespace

std::vector<uint8_t> encodeRecord(std::wstring_view fileContains, std::wstring_view moveTo) {
    std::vector<uint8_t> out;
    out.reserve(kRecordLength);
    putField(out, fileContains, kFileContainsWidth);
    putField(out, moveTo, kMoveToWidth);
    return out;
}

std::wstring decodeFileContains(const uint8_t* bytes, size_t size) {
    return getField(bytes, size, 0, kFileContainsWidth);
}

std::wstring decodeMoveTo(const uint8_t* bytes, size_t size) {
    return getField(bytes, size, kFileContainsWidth, kMoveToWidth);
}

Organisation decodeRecord(const uint8_t* bytes, size_t size) {
    return {getField(bytes, size, 0, kFileContainsWidth), getField(bytes, size, kFileContainsWidth, kMoveToWidth)};
}

bool storableExactly(std::wstring_view value, size_t width) {
    bool exact = false;
    return toAnsi(value.substr(0, width), &exact).size() <= width && exact;
}

namespace {
// The first character (a surrogate pair counts as one) that the field cannot
// store exactly, or the empty text.
std::wstring firstUnstorable(std::wstring_view value, size_t width) {
    const std::wstring_view kept = value.substr(0, width);
    for (size_t i = 0; i < kept.size(); ++i) {
        size_t n = 1;
        if (kept[i] >= 0xD800 && kept[i] < 0xDC00 && i + 1 < kept.size()) n = 2;
        const std::wstring_view c = kept.substr(i, n);
        if (!storableExactly(c, n)) return std::wstring(c);
        i += n - 1;
    }
    return {};
}
}  // namespace

void requireStorableExactly(std::wstring_view fileContains, std::wstring_view moveTo) {
    const std::pair<std::wstring_view, size_t> fields[] = {{fileContains, kFileContainsWidth}, {moveTo, kMoveToWidth}};
    for (const auto& [value, width] : fields) {
        if (storableExactly(value, width)) continue;
        const std::wstring c = firstUnstorable(value, width);
        throw Error(errInvalidCall, std::wstring(standardDescription(errInvalidCall)) + L": \"" +
                                        std::wstring(value.substr(0, width)) + L"\" cannot be stored as typed" +
                                        (c.empty() ? L" in the system's code page"
                                                   : L", the system's code page has no \"" + c + L"\""));
    }
}

int64_t recordCount(int64_t length) {
    if (length <= 0) return 0;
    const int64_t q = length / static_cast<int64_t>(kRecordLength);
    const int64_t r = length % static_cast<int64_t>(kRecordLength);
    const int64_t half = static_cast<int64_t>(kRecordLength) / 2;
    if (r < half) return q;
    if (r > half) return q + 1;
    return q % 2 == 0 ? q : q + 1;
}

}  // namespace sortivo::rules
