// Creates a volatile key under HKEY_CURRENT_USER. No lasting key can be made
// beneath a volatile one, so a test can make a registration fail with it.
//   volatile-key.exe SUBKEY     exit code 0 when the key was made
#include <windows.h>

#include "platform/win32/handles.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    sortivo::win32::UniqueHkey key;
    return ::RegCreateKeyExW(HKEY_CURRENT_USER, argv[1], 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                             key.out(), nullptr) == ERROR_SUCCESS ? 0 : 1;
}
