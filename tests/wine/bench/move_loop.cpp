// The least a program must do to make the organise run's moves: list the
// received folder with FindFirstFileW, then MoveFileW each file into its
// rule's folder, rule by rule, each rule's files in the listing's order. It
// links nothing of Sortivo and imports kernel32 and the C run-time only, so
// that its start is a bare program's; the benchmark times it as a process
// beside sortivo.exe and the host.
//   sortivo-wine-moveloop RECEIVED-FOLDER DESTINATION-PREFIX
// Files are named Received_NNNNN_KJJ.dat; file JJ goes to DESTINATION-PREFIX
// followed by JJ's number (d0 ... d99). Exits 1 at the first failed move.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring received = argv[1], prefix = argv[2];
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW((received + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 1;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    for (int j = 0; j < 100; ++j)
        for (const std::wstring& name : names) {
            if (name.size() < 18 || std::wcstol(name.c_str() + 16, nullptr, 10) != j) continue;
            const std::wstring from = received + L"\\" + name, to = prefix + std::to_wstring(j) + L"\\" + name;
            if (!::MoveFileW(from.c_str(), to.c_str())) return 1;
        }
    return 0;
}
