// Creates a volatile key under HKEY_CURRENT_USER, or with "HKLM\" before
// SUBKEY under HKEY_LOCAL_MACHINE. No lasting key can be made beneath a
// volatile one, so a test can make a registration fail with it.
//   volatile-key.exe [HKLM\]SUBKEY     exit code 0 when the key was made
#include <windows.h>

#include <string>

#include "platform/win32/handles.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring machine = L"HKLM\\";
    const bool forMachine = std::wstring(argv[1]).rfind(machine, 0) == 0;
    sortivo::win32::UniqueHkey key;
    return ::RegCreateKeyExW(forMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                             argv[1] + (forMachine ? machine.size() : 0), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                             nullptr, key.out(), nullptr) == ERROR_SUCCESS
               ? 0
               : 1;
}
