// Registry values read the one way: the registration of the plug-in and the
// command line's look for the registered plug-in both read through here.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace sortivo::win32 {

// The text value name (null for the key's default) of root\key, a
// REG_EXPAND_SZ one expanded; none when the key or the value is missing or
// holds no text. view is KEY_WOW64_32KEY or KEY_WOW64_64KEY, or 0 for this
// process's own.
std::optional<std::wstring> readRegistryText(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view = 0);

}  // namespace sortivo::win32
