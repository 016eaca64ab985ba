// Holds a file open as another program would, for the tests' scripts:
//   hold-file.exe PATH read|write RELEASE
// "read" opens it for reading and shares everything, as an indexer or a virus
// scanner does; "write" opens it for writing, sharing everything, as a
// download does. Prints "holding" once the file is open and keeps it open
// until a file RELEASE exists. Exits 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/handles.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const bool write = std::wstring(argv[2]) == L"write";
    const sortivo::win32::UniqueHandle held(::CreateFileW(argv[1], write ? GENERIC_WRITE : GENERIC_READ,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid()) {
        std::printf("cannot open: %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    while (::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) ::Sleep(20);
    return 0;
}
