#include "cli/output.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>

#include "platform/portable/portable.h"
#endif

namespace sortivo::cli {

namespace {
// A block: few enough writes that their cost disappears, little enough memory.
constexpr size_t kBlock = size_t{64} * 1024;
// A line kept this long goes out at the next line's end: whoever reads (a
// person at a console, a program at a pipe) sees the lines as they come.
constexpr std::chrono::milliseconds kDelay{50};
// The time, for that wait only, read at every line's end: a clock a few
// milliseconds coarse, which costs a read of memory where the exact one
// costs a call.
std::chrono::steady_clock::time_point now() {
#ifdef _WIN32
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(::GetTickCount64())));
#else
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
#endif
}

// Characters narrowed to bytes, and told whether each was printable ASCII
// (not 0 when one was not), with no branch per character. A character at a
// time: the two pointers never overlap, so the compiler may make it vector
// instructions.
uint32_t narrowEach(char* __restrict to, const wchar_t* __restrict from, size_t n) {
    uint32_t other = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto c = static_cast<uint32_t>(from[k]);
        other |= static_cast<uint32_t>(c - 0x20 > 0x5E);
        to[k] = static_cast<char>(c);
    }
    return other;
}
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
// Natively a line's parts are short, and a loop left to the compiler does
// their ends a character at a time: here 16, 8 or 4 at once, the last block
// ending where the text does, over some of the one before (its characters
// narrowed again, to the same bytes). A character that is not plain gives
// bytes of no use, which the caller drops.
//   4 characters: whether each is out of 0x20..0x7E, as all ones (0x20 taken
//   off, then compared as unsigned by way of the sign bit).
__m128i outside(__m128i units) {
    const __m128i shifted = _mm_xor_si128(_mm_sub_epi32(units, _mm_set1_epi32(0x20)), _mm_set1_epi32(INT32_MIN));
    return _mm_cmpgt_epi32(shifted, _mm_set1_epi32(INT32_MIN + 0x5E));
}
__m128i load(const wchar_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
// 16 characters at to; those out of range marked in other.
void narrow16(char* to, const wchar_t* from, __m128i& other) {
    const __m128i a = load(from), b = load(from + 4), c = load(from + 8), d = load(from + 12);
    other =
        _mm_or_si128(other, _mm_or_si128(_mm_or_si128(outside(a), outside(b)), _mm_or_si128(outside(c), outside(d))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
}
void narrow8(char* to, const wchar_t* from, __m128i& other) {
    const __m128i a = load(from), b = load(from + 4);
    other = _mm_or_si128(other, _mm_or_si128(outside(a), outside(b)));
    const __m128i ab = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(ab, ab));
}
void narrow4(char* to, const wchar_t* from, __m128i& other) {
    const __m128i a = load(from);
    other = _mm_or_si128(other, outside(a));
    const __m128i aa = _mm_packs_epi32(a, a);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(aa, aa));
    std::memcpy(to, &bytes, 4);
}
uint32_t narrowPlain(char* to, const wchar_t* from, size_t n) {
    __m128i other = _mm_setzero_si128();
    if (n >= 16) {
        for (size_t k = 0; k + 16 < n; k += 16) narrow16(to + k, from + k, other);
        narrow16(to + n - 16, from + n - 16, other);
    } else if (n >= 8) {
        narrow8(to, from, other);
        narrow8(to + n - 8, from + n - 8, other);
    } else if (n >= 4) {
        narrow4(to, from, other);
        narrow4(to + n - 4, from + n - 4, other);
    } else {
        return narrowEach(to, from, n);
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(other));
}
#else
uint32_t narrowPlain(char* to, const wchar_t* from, size_t n) { return narrowEach(to, from, n); }
#endif
}  // namespace

bool appendPlain(std::string& bytes, std::wstring_view text) {
    const size_t at = bytes.size();
    bytes.resize(at + text.size());
    if (narrowPlain(&bytes[at], text.data(), text.size()) == 0) return true;
    bytes.resize(at);
    return false;
}

#ifdef _WIN32
namespace {
HANDLE handleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }
bool isConsole(std::FILE* stream) {
    DWORD mode;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}
// Whether the C run-time would turn each LF into CR LF on this stream: the
// text goes out past it, as the same bytes.
bool textMode(std::FILE* stream) {
    const int fd = ::_fileno(stream);
    const int was = ::_setmode(fd, _O_BINARY);
    if (was == -1) return false;
    ::_setmode(fd, was);
    return (was & _O_TEXT) != 0;
}
// A console takes at most this many characters a call.
constexpr DWORD kConsoleChunk = 8192;
}  // namespace

StdStream::StdStream(std::FILE* stream)
    : stream_(stream), terminal_(isConsole(stream)), crlf_(textMode(stream)), flushed_(now()) {}

bool StdStream::pending() const { return !bytes_.empty() || !wide_.empty(); }

void StdStream::write(std::wstring_view text) {
    if (text.empty()) return;
    if (other_ && other_->pending()) other_->flush();
    if (terminal_) {
        // A console shows every character this way, whatever its code page.
        wide_.append(text);
        if (wide_.size() * sizeof(wchar_t) >= kBlock || due(text)) flush();
        return;
    }
    if (text.size() == 1 && text[0] == L'\n') {  // the end of every line
        if (crlf_) bytes_ += '\r';
        bytes_ += '\n';
    } else {
        // Three bytes at most for each UTF-16 unit (a pair takes four for two).
        const size_t at = bytes_.size();
        bytes_.resize(at + 3 * text.size());
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes_.data() + at,
                                            static_cast<int>(3 * text.size()), nullptr, nullptr);
        bytes_.resize(at + static_cast<size_t>(n > 0 ? n : 0));
        if (crlf_ && bytes_.find('\n', at) != std::string::npos) {
            std::string tail = bytes_.substr(at);
            bytes_.resize(at);
            for (char c : tail) {
                if (c == '\n') bytes_ += '\r';
                bytes_ += c;
            }
        }
    }
    if (bytes_.size() >= kBlock || due(text)) flush();
}

void StdStream::flush() {
    const HANDLE h = handleOf(stream_);
    // Whatever the C run-time holds of this stream goes first.
    std::fflush(stream_);
    for (size_t at = 0; at < wide_.size();) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(wide_.size() - at, kConsoleChunk));
        // Never half of a surrogate pair at a chunk's end.
        if (at + n < wide_.size() && n > 1 && wide_[at + n - 1] >= 0xD800 && wide_[at + n - 1] < 0xDC00) --n;
        DWORD written = 0;
        if (!::WriteConsoleW(h, wide_.data() + at, n, &written, nullptr) || written == 0) break;
        at += written;
    }
    wide_.clear();
    for (size_t at = 0; at < bytes_.size();) {
        DWORD written = 0;
        if (!::WriteFile(h, bytes_.data() + at, static_cast<DWORD>(bytes_.size() - at), &written, nullptr) ||
            written == 0)
            break;  // a closed pipe or a full disk: the output is lost either way
        at += written;
    }
    bytes_.clear();
    flushed_ = now();
}

bool StdStream::asciiLine(std::initializer_list<LinePart>) { return false; }
#else
StdStream::StdStream(std::FILE* stream)
    : stream_(stream), terminal_(::isatty(::fileno(stream)) == 1), flushed_(now()) {}

bool StdStream::pending() const { return used_ != 0; }

char* StdStream::room(size_t n) {
    if (!block_ || room_ - used_ < n) {
        // A block and a line past it; its bytes are left as they are, to be
        // written over (a page is touched only when the output comes to it).
        const size_t size = std::max(used_ + n, room_ == 0 ? kBlock + kBlock / 4 : 2 * room_);
        std::unique_ptr<char[]> bigger(new char[size]);  // not make_unique, which would fill it
        if (used_ != 0) std::memcpy(bigger.get(), block_.get(), used_);
        block_ = std::move(bigger);
        room_ = size;
    }
    return block_.get() + used_;
}

void StdStream::write(std::wstring_view text) {
    if (text.empty()) return;
    if (other_ && other_->pending()) other_->flush();
    encoded_.clear();
    portable::appendUtf8Text(encoded_, text);
    std::memcpy(room(encoded_.size()), encoded_.data(), encoded_.size());
    used_ += encoded_.size();
    if (used_ >= kBlock || due(text)) flush();
}

bool StdStream::asciiLine(std::initializer_list<LinePart> parts) {
    // The paired stream's text goes first (a line not taken here is
    // written at once the other way).
    if (other_ && other_->pending()) other_->flush();
    size_t length = 0;
    for (const LinePart& part : parts) length += part.size();
    // Written past what the block holds, and told as it is written with no
    // branch per character (as the vector instructions go); kept only if it
    // was all plain.
    char* to = room(length + 1);
    uint32_t other = 0;
    std::wstring_view before;  // the text narrowed last, and where
    const char* beforeAt = nullptr;
    for (const LinePart& part : parts) {
        if (part.size() == 0) continue;
        if (part.narrow()) {
            std::memcpy(to, part.plain().data(), part.size());
        } else if (const std::wstring_view text = part.wide();
                   beforeAt && text.data() == before.data() && text.size() == before.size()) {
            std::memcpy(to, beforeAt, text.size());  // the same text again (a name, moved under its own): copied
        } else {
            other |= narrowPlain(to, text.data(), text.size());
            before = text;
            beforeAt = to;
        }
        to += part.size();
    }
    if (other) return false;
    *to = '\n';
    used_ += length + 1;
    if (used_ >= kBlock || due()) flush();
    return true;
}

void StdStream::flush() {
    std::fflush(stream_);
    const int fd = ::fileno(stream_);
    for (size_t at = 0; at < used_;) {
        const ssize_t n = ::write(fd, block_.get() + at, used_ - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a closed pipe or a full disk: the output is lost either way
        at += static_cast<size_t>(n);
    }
    used_ = 0;
    flushed_ = now();
}

#endif

bool StdStream::due(std::wstring_view text) { return text.back() == L'\n' && due(); }

bool StdStream::due() { return now() - flushed_ >= kDelay; }

StdStream::~StdStream() { flush(); }

namespace {
// A character that shownText escapes, and jsonString's sign of a name that is
// no valid Unicode.
// Both as ranges tested by one unsigned comparison each, with no branch.
bool isStray(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
#ifdef _WIN32
    return u - 0xD800 < 0x800;  // a pair is checked where it matters
#else
    return u - 0xDC80 < 0x80;
#endif
}
bool isControl(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    return (u < 0x20) | (u - 0x7F < 0x21);
}
#ifdef _WIN32
bool isLoneSurrogate(std::wstring_view text, size_t i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00) return i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000;
    if (c >= 0xDC00 && c < 0xE000) return i == 0 || text[i - 1] < 0xD800 || text[i - 1] >= 0xDC00;
    return false;
}
#endif
bool isOdd(std::wstring_view text, size_t i) {
#ifdef _WIN32
    return isLoneSurrogate(text, i);
#else
    return isStray(text[i]);
#endif
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The name as the system holds it.
std::string systemBytes(std::wstring_view text) {
#ifdef _WIN32
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
#else
    return portable::utf8Text(text);
#endif
}

void appendHex(std::wstring& out, unsigned byte) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    out += L"\\x";
    out += hex[(byte >> 4) & 0xF];
    out += hex[byte & 0xF];
}
}  // namespace

void appendShownText(std::wstring& out, std::wstring_view text) {
    size_t plain = 0;  // the start of the run not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (!isControl(c) && !(isStray(c) && isOdd(text, i))) continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        const auto u = static_cast<uint32_t>(c);
        if (u == 0) {
            out += L"\\0";
        } else if (u < 0x80) {
            appendHex(out, u);
        } else if (u < 0xA0) {
            appendHex(out, 0xC2);  // a C1 control's UTF-8 bytes
            appendHex(out, u);
        } else {
#ifdef _WIN32
            wchar_t unit[8];
            std::swprintf(unit, 8, L"\\u%04X", static_cast<unsigned>(u));
            out += unit;
#else
            appendHex(out, u - 0xDC00);  // the byte as it came
#endif
        }
    }
    out.append(text.substr(plain));
}

std::wstring shownText(std::wstring_view text) {
    std::wstring out;
    appendShownText(out, text);
    return out;
}

namespace {
// Whether shownText leaves text as it is. The whole text is looked at, with no
// branch, which the compiler makes a few vector instructions a block: every
// line of a big run's output passes here.
bool plainText(std::wstring_view text) {
    uint32_t odd = 0;
    for (wchar_t c : text) odd |= static_cast<uint32_t>(isControl(c)) | static_cast<uint32_t>(isStray(c));
    return odd == 0;
}
}  // namespace

void writeShownLine(Output& out, std::wstring_view line) {
    if (out.asciiLine({line})) return;
    if (!plainText(line)) return out.line(shownText(line));
    out.line(line);
}

namespace {
// The time now, as text: local with a space, or UTC in ISO 8601.
std::wstring timeText(bool utc) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
#ifdef _WIN32
    utc ? ::gmtime_s(&parts, &seconds) : ::localtime_s(&parts, &seconds);
#else
    utc ? ::gmtime_r(&seconds, &parts) : ::localtime_r(&seconds, &parts);
#endif
    wchar_t text[40];
    std::swprintf(text, 40, utc ? L"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" : L"%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  millis);
    return text;
}
}  // namespace

void StampedOutput::write(std::wstring_view text) {
    while (!text.empty()) {
        if (lineStart_) {
            if (json_ && text.front() == L'{') {
                inner_.write(L"{\"time\":\"" + timeText(true) + L"\",");
                text.remove_prefix(1);
            } else if (!json_ && text.front() != L'\n') {
                inner_.write(timeText(false) + L" ");
            }
            lineStart_ = false;
        }
        const size_t end = text.find(L'\n');
        if (end == std::wstring_view::npos) {
            inner_.write(text);
            return;
        }
        inner_.write(text.substr(0, end + 1));
        inner_.flush();
        text.remove_prefix(end + 1);
        lineStart_ = true;
    }
}

std::wstring jsonString(std::wstring_view text) {
    std::wstring out;
    appendJsonString(out, text);
    return out;
}

void appendJsonString(std::wstring& out, std::wstring_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isStray(text[i]) || !isOdd(text, i)) continue;
        const std::string b = base64(systemBytes(text));
        out += L"{\"bytes\":\"";
        out.append(b.begin(), b.end());
        out += L"\"}";
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out += L'"';
    for (wchar_t c : text) {
        switch (c) {
        case L'"': out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        default:
            if (static_cast<uint32_t>(c) < 0x20) {
                static const wchar_t hex[] = L"0123456789abcdef";
                out += L"\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += L'"';
}

}  // namespace sortivo::cli
