// What the logic runs on: the operating system (platform/system.h) and the
// run-time's one table of numbered files over that system's file I/O.
#pragma once
#include <memory>
#include <string>

#include "platform/system.h"
#include "runtime/files.h"

namespace sortivo {

class Platform : public System {
public:
    virtual FileTable& files() = 0;  // the one table of the plug-in
};

// A system's implementation with a table of its own over its file I/O: the
// platform that the DLL and sortivo run on.
class SystemPlatform final : public Platform {
public:
    explicit SystemPlatform(System& system) : system_(system), files_(system.fileBackend()) {}

    std::wstring appPath() override { return system_.appPath(); }
    std::wstring modulePath() override { return system_.modulePath(); }
    FileBackend& fileBackend() override { return system_.fileBackend(); }
    FileTable& files() override { return files_; }
    std::unique_ptr<ShellObject> createShell() override { return system_.createShell(); }
    std::unique_ptr<Disk> createFileSystem() override { return system_.createFileSystem(); }
    void yield() override { system_.yield(); }
    void beep() override { system_.beep(); }

private:
    System& system_;
    FileTable files_;
};

#ifdef _WIN32
namespace win32 {
// The DLL's platform: one instance, and so one file table, per process.
Platform& thePlatform();
}  // namespace win32
#endif

}  // namespace sortivo
