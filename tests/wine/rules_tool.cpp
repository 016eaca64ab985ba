// sortivo-rules: the rules file of the folder this program lies in, through
// the plug-in's own rules operations.
//   sortivo-rules append FILECONTAINS MOVETO
//   sortivo-rules remove FILECONTAINS MOVETO
//   sortivo-rules list
//   sortivo-rules lock FILE SECONDS   holds FILE open, shared with nobody, for
//                                     SECONDS; prints "locked" once it holds it
//   sortivo-rules append-each|remove-each PREFIX COUNT MOVETO
//     the rules PREFIX1 .. PREFIXCOUNT one by one, a line "PREFIXi N" for each:
//     N is 0 when it was done, else the number of the error it failed with
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "errors/error.h"
#include "platform/utf8.h"
#include "platform/win32/handles.h"
#include "runtime/platform.h"
#include "rules/rulesfile.h"

namespace {
void print(const std::wstring& text) {
    const std::string out = sortivo::utf8Of(text);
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
        } else if ((command == L"append-each" || command == L"remove-each") && argc == 5) {
            const int count = _wtoi(argv[3]);
            for (int i = 1; i <= count; ++i) {
                const std::wstring name = argv[2] + std::to_wstring(i);
                int number = 0;
                try {
                    if (command == L"append-each")
                        rules::AppendOrg(platform, name, argv[4]);
                    else
                        rules::RemoveOrg(platform, name, argv[4]);
                } catch (const sortivo::Error& e) {
                    number = e.number() ? e.number() : -1;  // -1: a foreign error
                }
                print(name + L" " + std::to_wstring(number) + L"\n");
            }
        } else if (command == L"list" && argc == 2) {
            rules::ReadOrgs(platform, [](const std::wstring& contains, const std::wstring& moveTo) {
                print(L"[" + contains + L"] -> [" + moveTo + L"]\n");
            });
        } else {
            std::fputs(
                "usage: sortivo-rules append|remove FILECONTAINS MOVETO | list | lock FILE SECONDS"
                " | append-each|remove-each PREFIX COUNT MOVETO\n",
                stderr);
            return 2;
        }
    } catch (const sortivo::Error& e) {
        print(L"Error " + std::to_wstring(e.number()) + L": " + e.description() + L"\n");
        return 1;
    }
    return 0;
}
