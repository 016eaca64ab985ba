#include "cli/output.h"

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

std::wstring jsonString(std::wstring_view text) {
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
