#include "organise/run.h"

#include <vector>

#include "organise/match.h"
#include "platform/error.h"
#include "rules/rulesfile.h"

namespace sortivo::organise {

namespace {
constexpr size_t kMaxListed = 9999;
}

std::wstring GetFilesNam(const std::wstring& toShorten) {
    const size_t p = toShorten.rfind(L'\\');
    return p == std::wstring::npos ? toShorten : toShorten.substr(p + 1);
}

void OrganiseRun(Platform& platform, std::unique_ptr<FileSystemObject>& fso, const std::wstring& receivedFolder) {
    try {
        if (!fso) fso = platform.createFileSystem();
        const std::unique_ptr<FolderFiles> files = fso->files(receivedFolder);

        std::vector<std::wstring> list;
        std::wstring path;
        while (files->next(path)) {
            if (list.size() == kMaxListed) throw Error(errSubscript);
            list.push_back(std::move(path));
        }

        // Each path is lower-cased once for the whole run rather than once per
        // rule: the text compared is the same either way.
        std::vector<ListedPath> listed;
        listed.reserve(list.size());
        for (const std::wstring& p : list) listed.emplace_back(p);
        // A file that an earlier rule moved is no longer at its listed path, so
        // later rules pass its entry over instead of failing on it.
        std::vector<char> moved(list.size(), 0);

        rules::ReadOrgs(
            platform,
            [&](const std::wstring& fileContains, const std::wstring& moveTo) {
                const SearchText search(fileContains);
                for (size_t i = 0; i < list.size(); ++i) {
                    platform.yield();
                    if (moved[i] || !listed[i].contains(search)) continue;
                    fso->moveFile(list[i], moveTo + L"\\" + GetFilesNam(list[i]));
                    moved[i] = 1;
                }
            },
            [&] { platform.yield(); });
    } catch (...) {
        try {
            platform.files().closeAll();
        } catch (...) {
            // The run's own failure is the one to report.
        }
        throw;
    }
    platform.beep();
}

}  // namespace sortivo::organise
