// sortivo-rules: the rules file of the folder this program lies in, through
// the plug-in's own rules operations.
//   sortivo-rules append FILECONTAINS MOVETO
//   sortivo-rules remove FILECONTAINS MOVETO
//   sortivo-rules list
//   sortivo-rules lock FILE SECONDS   holds FILE open, shared with nobody, for
//                                     SECONDS; prints "locked" once it holds it
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/platform_win32.h"
#include "rules/rulesfile.h"

namespace {
void print(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace sortivo;
    Platform& platform = win32::thePlatform();
    const std::wstring command = argc > 1 ? argv[1] : L"";
    try {
        if (command == L"append" && argc == 4) {
            rules::AppendOrg(platform, argv[2], argv[3]);
        } else if (command == L"remove" && argc == 4) {
            rules::RemoveOrg(platform, argv[2], argv[3]);
        } else if (command == L"lock" && argc == 4) {
            const win32::UniqueHandle h(::CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!h.valid()) return 1;
            std::puts("locked");
            std::fflush(stdout);
            ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10) * 1000));
        } else if (command == L"list" && argc == 2) {
            rules::ReadOrgs(platform, [](const std::wstring& contains, const std::wstring& moveTo) {
                print(L"[" + contains + L"] -> [" + moveTo + L"]\n");
            });
        } else {
            std::fputs("usage: sortivo-rules append|remove FILECONTAINS MOVETO | list | lock FILE SECONDS\n", stderr);
            return 2;
        }
    } catch (const sortivo::Error& e) {
        print(L"Error " + std::to_wstring(e.number()) + L": " + e.description() + L"\n");
        return 1;
    }
    return 0;
}
