// Lower-casing and the ANSI code page, as the system does them.
#include <windows.h>

#include "errors/error.h"
#include "platform/system.h"

namespace sortivo {

std::wstring lowerCase(std::wstring_view text) {
    if (text.empty()) return {};
    const int len = static_cast<int>(text.size());
    const int need =
        ::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_LOWERCASE, text.data(), len, nullptr, 0, nullptr, nullptr, 0);
    if (need > 0) {
        std::wstring out(static_cast<size_t>(need), L'\0');
        if (::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_LOWERCASE, text.data(), len, out.data(), need, nullptr,
                            nullptr, 0) == need)
            return out;
    }
    std::wstring out(text);
    ::CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

std::string toAnsi(std::wstring_view text, bool* exact) {
    if (exact) *exact = true;
    if (text.empty()) return {};
    const int len = static_cast<int>(text.size());
    // UTF-8 as the ANSI code page takes neither the flag nor the used-default
    // argument; the round trip below still finds what it cannot hold.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int need = ::WideCharToMultiByte(CP_ACP, flags, text.data(), len, nullptr, 0, nullptr, used);
    if (need <= 0) throw Error(errInvalidCall);
    std::string out(static_cast<size_t>(need), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, text.data(), len, out.data(), need, nullptr, used);
    if (exact) *exact = !usedDefault && fromAnsi(out) == text;
    return out;
}

std::wstring fromAnsi(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int len = static_cast<int>(bytes.size());
    const int need = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, nullptr, 0);
    if (need <= 0) throw Error(errInvalidCall);
    std::wstring out(static_cast<size_t>(need), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, out.data(), need);
    return out;
}

}  // namespace sortivo
