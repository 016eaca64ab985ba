#include "organise/run.h"

#include "organise/journal.h"
#include "organise/lookup.h"
#include "organise/plan.h"
#include "errors/error.h"
#include "platform/path.h"
#include "rules/rulesfile.h"

namespace sortivo::organise {

namespace {
// The plug-in's moves go through its file system, and it makes no folders:
// a run with the plug-in's options never asks it to.
class PluginMover : public Mover {
public:
    explicit PluginMover(Disk& fileSystem) : fileSystem_(fileSystem) {}
    void move(const std::wstring& source, const std::wstring& destination) override {
        fileSystem_.move(source, destination);
    }
    void makeFolder(const std::wstring&) override { throw Error(errPathNotFound); }

private:
    Disk& fileSystem_;
};
}  // namespace

std::vector<std::wstring> ownFiles(Platform& platform) {
    std::vector<std::wstring> own = scratchPaths(platform);
    const std::wstring rules = rules::pluginRulesFile(platform);
    own.push_back(rules);
    own.push_back(rules::replacementPath(rules));
    own.push_back(legacyJournalPath(rules));
    if (std::wstring module = platform.modulePath(); !module.empty()) own.push_back(std::move(module));
    // The installer puts the plug-in and the command-line tool side by side;
    // whichever of the two runs leaves the other where it is.
    own.push_back(path::join(platform.appPath(), L"FileSortivo.dll"));
    own.push_back(path::join(platform.appPath(), L"sortivo.exe"));
    return own;
}

std::vector<std::wstring> ownFiles(Platform& platform, const std::wstring& rulesFile) {
    std::vector<std::wstring> own = ownFiles(platform);
    own.push_back(rulesFile);
    own.push_back(rules::replacementPath(rulesFile));
    own.push_back(legacyJournalPath(rulesFile));
    return own;
}

std::wstring GetFilesNam(const std::wstring& toShorten) {
    const size_t p = toShorten.rfind(L'\\');
    return p == std::wstring::npos ? toShorten : toShorten.substr(p + 1);
}

void organiseRun(Platform& platform, std::unique_ptr<Disk>& fileSystem, const std::wstring& receivedFolder) {
    try {
        // One run at a time per rules file, the command-line tool's included.
        // A change of the rules from the Options window while the run yields
        // comes on this thread, which may take the lock again.
        const auto hold = rules::lockRulesFile(platform, rules::pluginRulesFile(platform));
        if (!fileSystem) fileSystem = platform.createFileSystem();
        const Listing listing = listFiles(*fileSystem, receivedFolder, false, ownFiles(platform));
        // The plug-in's run foresees nothing: each move is tried as the walk
        // decides it, and the first one that fails stops the run.
        Walk walk(listing, RunOptions{}, nullptr);
        PluginMover mover(*fileSystem);
        const std::function<void()> yield = [&] { platform.yield(); };
        const Walk::Act act = [&](Step&& step) { perform(step, listing, mover); };
        rules::ReadOrgs(
            platform,
            [&](const std::wstring& fileContains, const std::wstring& moveTo) {
                walk.rule(fileContains, moveTo, yield, act);
            },
            yield);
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
