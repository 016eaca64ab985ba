// Lower-casing and the ANSI code page of the native build: the C.UTF-8 locale's
// case mapping, and Windows-1252.
#include <locale.h>
#include <wctype.h>

#include "platform/system.h"

namespace sortivo {

namespace {
locale_t utf8Locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined
// map to the C1 control of the same value, as Windows itself maps them.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ansiOf(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u) return static_cast<char>(0x80 + i);
    return '?';  // what Windows writes for a character the code page lacks
}
}  // namespace

std::wstring lowerCase(std::wstring_view text) {
    const locale_t loc = utf8Locale();
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c < 0x80) {
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
        } else if (loc) {
            c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc));
        }
    }
    return out;
}

std::string toAnsi(std::wstring_view text, bool* exact) {
    std::string out;
    out.reserve(text.size());
    bool kept = true;
    for (wchar_t c : text) {
        out.push_back(ansiOf(c));
        kept = kept && (out.back() != '?' || c == L'?');
    }
    if (exact) *exact = kept;
    return out;
}

std::wstring fromAnsi(std::string_view bytes) {
    std::wstring out;
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = static_cast<wchar_t>(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
    }
    return out;
}

}  // namespace sortivo
