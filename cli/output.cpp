#include "cli/output.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>

#include "platform/portable/portable.h"
#endif

namespace sortivo::cli {

#ifdef _WIN32
namespace {
HANDLE handleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}
bool isConsole(std::FILE* stream) {
    DWORD mode;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}
}  // namespace

StdStream::StdStream(std::FILE* stream) : stream_(stream), terminal_(isConsole(stream)) {}

void StdStream::write(std::wstring_view text) {
    if (text.empty()) return;
    if (terminal_) {
        // A console shows every character this way, whatever its code page.
        std::fflush(stream_);
        DWORD written;
        ::WriteConsoleW(handleOf(stream_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream_);
}
#else
StdStream::StdStream(std::FILE* stream) : stream_(stream), terminal_(::isatty(::fileno(stream)) == 1) {}

void StdStream::write(std::wstring_view text) {
    bytes_.clear();
    portable::appendUtf8Text(bytes_, text);
    std::fwrite(bytes_.data(), 1, bytes_.size(), stream_);
}

#endif

namespace {
// A character that shownText escapes, and jsonString's sign of a name that is
// no valid Unicode.
bool isStray(wchar_t c) {
#ifdef _WIN32
    return c >= 0xD800 && c < 0xE000;  // a pair is checked where it matters
#else
    return c >= 0xDC80 && c <= 0xDCFF;
#endif
}
bool isControl(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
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

void writeShownLine(Output& out, std::wstring_view line) {
    for (size_t i = 0; i < line.size(); ++i)
        if (isControl(line[i]) || isStray(line[i])) return out.line(shownText(line));
    out.line(line);
}

std::wstring jsonString(std::wstring_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isStray(text[i]) || !isOdd(text, i)) continue;
        const std::string b = base64(systemBytes(text));
        return L"{\"bytes\":\"" + std::wstring(b.begin(), b.end()) + L"\"}";
    }
    std::wstring out;
    out.reserve(text.size() + 2);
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
    return out;
}

}  // namespace sortivo::cli
