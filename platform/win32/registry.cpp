#include "platform/win32/registry.h"

#include <cwchar>

#include "platform/win32/handles.h"

namespace sortivo::win32 {

std::optional<std::wstring> readRegistryText(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view) {
    UniqueHkey handle;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, handle.out()) != ERROR_SUCCESS)
        return std::nullopt;
    // RRF_RT_REG_SZ takes a REG_EXPAND_SZ value too and expands it (asking for
    // REG_EXPAND_SZ itself would fail without RRF_NOEXPAND); the expanded text
    // may want more room than the first answer gave.
    DWORD bytes = 0;
    LONG rc = ::RegGetValueW(handle.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    std::wstring data;
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = ::RegGetValueW(handle.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, data.data(), &bytes);
        if (rc == ERROR_SUCCESS) {
            data.resize(::wcsnlen(data.c_str(), data.size()));
            return data;
        }
    }
    return std::nullopt;
}

}  // namespace sortivo::win32
