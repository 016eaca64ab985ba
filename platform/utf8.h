// UTF-8 written and read for every user of it (the native paths and output,
// the journal): one code point at a time, and a run of ASCII, the common case,
// copied in one go. Each user says what its ASCII runs hold and what becomes of
// the rest (escapes, stray bytes, refusals).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sortivo {

// One code point as UTF-8. A lone surrogate goes out as its three bytes.
inline void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One code point as wchar_t: a surrogate pair where wchar_t is UTF-16.
inline void appendWide(std::wstring& out, uint32_t cp) {
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
        out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

constexpr bool isSurrogate(uint32_t cp) { return cp >= 0xD800 && cp < 0xE000; }

// Wide text as UTF-8: each run of the characters plain(c) takes (ASCII ones
// only) copied as bytes; every other code point, a UTF-16 surrogate pair
// joined into one, handed to put(out, cp).
template <class Plain, class Put>
void encodeUtf8(std::string& out, std::wstring_view text, Plain plain, Put put) {
    // All of it plain, the common case: told and copied with no branch per
    // character, which the compiler makes vector instructions.
    uint32_t other = 0;
    for (wchar_t c : text) other |= static_cast<uint32_t>(!plain(c));
    if (other == 0) {
        const size_t at = out.size();
        out.resize(at + text.size());
        char* to = &out[at];
        for (size_t k = 0; k < text.size(); ++k) to[k] = static_cast<char>(text[k]);
        return;
    }
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        if (plain(text[i])) {  // room for the rest of the text at once, given back after the run
            const size_t at = out.size();
            out.resize(at + (text.size() - i));
            char* to = &out[at];
            size_t k = 0;
            for (; i + k < text.size() && plain(text[i + k]); ++k) to[k] = static_cast<char>(text[i + k]);
            out.resize(at + k);
            i += k;
            continue;
        }
        auto cp = static_cast<uint32_t>(text[i++]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp < 0xDC00 && i < text.size()) {
            const auto lo = static_cast<uint32_t>(text[i]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        put(out, cp);
    }
}

// The code point that the UTF-8 sequence at s[i] encodes, and its length in
// bytes; length 0 where no sequence starts there (a continuation byte, a lead
// byte no code point has, a sequence cut short or broken, an overlong form, a
// value beyond U+10FFFF). A surrogate's three bytes decode as it: a reader
// that takes none refuses it.
struct Utf8Sequence {
    uint32_t cp = 0;
    size_t length = 0;
};
inline Utf8Sequence utf8Sequence(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || s.size() - i < len) return {};
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF) return {};
    return {cp, len};
}

// Each byte of s widened into to (room for s.size()); true when plain(b)
// takes all of them. One pass with no branch per byte, in blocks of sixteen
// that the compiler makes vector instructions, the last block reaching back
// over bytes already done rather than a byte at a time.
template <class Plain>
bool widenPlain(wchar_t* __restrict to, std::string_view s, Plain plain) {
    const char* __restrict from = s.data();
    uint32_t other = 0;
    auto block = [&](size_t at) {
        for (size_t k = at; k < at + 16; ++k) {
            const auto b = static_cast<unsigned char>(from[k]);
            other |= static_cast<uint32_t>(!plain(b));
            to[k] = static_cast<wchar_t>(b);
        }
    };
    const size_t n = s.size();
    if (n >= 16) {
        size_t at = 0;
        for (; at + 16 <= n; at += 16) block(at);
        if (at < n) block(n - 16);
    } else {
        for (size_t k = 0; k < n; ++k) {
            const auto b = static_cast<unsigned char>(from[k]);
            other |= static_cast<uint32_t>(!plain(b));
            to[k] = static_cast<wchar_t>(b);
        }
    }
    return other == 0;
}

// UTF-8 bytes as wide text: each run of the bytes plain(b) takes (ASCII ones
// only) widened in one go; at every other byte, take(out, s, i) appends what
// stands there and gives the index after it.
template <class Plain, class Take>
void decodeUtf8(std::wstring& out, std::string_view s, Plain plain, Take take) {
    // All of it plain, the common case: widened and told at once, and taken
    // back when it is not.
    const size_t start = out.size();
    out.resize(start + s.size());
    if (widenPlain(&out[start], s, plain)) return;
    out.resize(start);
    out.reserve(out.size() + s.size());
    for (size_t i = 0; i < s.size();) {
        if (plain(static_cast<unsigned char>(s[i]))) {  // as encodeUtf8 copies a run
            const size_t at = out.size();
            out.resize(at + (s.size() - i));
            wchar_t* to = &out[at];
            size_t k = 0;
            for (; i + k < s.size() && plain(static_cast<unsigned char>(s[i + k])); ++k)
                to[k] = static_cast<wchar_t>(static_cast<unsigned char>(s[i + k]));
            out.resize(at + k);
            i += k;
            continue;
        }
        i = take(out, s, i);
    }
}

// Text as UTF-8 for a log or a pipe, a lone surrogate as U+FFFD.
inline std::string utf8Of(std::wstring_view text) {
    std::string out;
    encodeUtf8(
        out, text, [](wchar_t c) { return static_cast<uint32_t>(c) < 0x80; },
        [](std::string& to, uint32_t cp) { appendUtf8(to, isSurrogate(cp) || cp > 0x10FFFF ? 0xFFFD : cp); });
    return out;
}

// UTF-8 as text, each byte that starts no code point as U+FFFD.
inline std::wstring fromUtf8(std::string_view bytes) {
    std::wstring out;
    decodeUtf8(
        out, bytes, [](unsigned char b) { return b < 0x80; },
        [](std::wstring& to, std::string_view s, size_t i) {
            const Utf8Sequence seq = utf8Sequence(s, i);
            if (seq.length == 0 || isSurrogate(seq.cp)) {
                to += static_cast<wchar_t>(0xFFFD);
                return i + 1;
            }
            appendWide(to, seq.cp);
            return i + seq.length;
        });
    return out;
}

}  // namespace sortivo
