// The platform of the native tests, benchmarks and fuzz targets: the real
// portable files and moves, with stand-ins for what only Windows has (the
// registry the shell object reads, the message loop a yield runs) and counters
// of what the logic asked for.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/portable/portable.h"
#include "runtime/platform.h"

namespace sortivo::test {

// The registry as the shell object sees it: full value paths, case-insensitive.
class Registry {
public:
    void set(const std::wstring& path, RegValue value);
    void erase(const std::wstring& path);
    const RegValue* find(const std::wstring& path) const;

private:
    std::map<std::wstring, RegValue> values_;
};

class RegistryShell : public ShellObject {
public:
    explicit RegistryShell(const Registry& registry) : registry_(registry) {}
    // A missing value fails as the script host does: HRESULT 0x80070002.
    RegValue regRead(const std::wstring& path) override;

private:
    const Registry& registry_;
};

// What sortivo ships on is portable::NativeSystem; this one adds what tests
// look at and play: the registry, a yield hook, counts of yields, beeps and
// created objects, and a plug-in folder to set.
class TestPlatform : public Platform {
public:
    TestPlatform();
    // Runs the file table over another backend (a test's wrapper, for instance).
    explicit TestPlatform(FileBackend& backend);

    std::wstring appPath() override { return appPath_; }
    std::wstring modulePath() override { return modulePath_; }
    FileBackend& fileBackend() override { return backend_; }
    FileTable& files() override { return table_; }
    std::unique_ptr<ShellObject> createShell() override;
    std::unique_ptr<Disk> createFileSystem() override;
    void yield() override;
    void beep() override { ++beeps_; }

    void setAppPath(std::wstring path) { appPath_ = std::move(path); }
    void setModulePath(std::wstring path) { modulePath_ = std::move(path); }
    Registry& registry() { return registry_; }
    // Runs at every yield: where a test plays the window system's messages.
    void setYieldHook(std::function<void()> hook) { yieldHook_ = std::move(hook); }
    int64_t yields() const { return yields_; }
    int beeps() const { return beeps_; }
    int shellsCreated() const { return shellsCreated_; }
    int fileSystemsCreated() const { return fileSystemsCreated_; }

private:
    std::unique_ptr<FileBackend> ownBackend_;
    FileBackend& backend_;
    FileTable table_;
    std::wstring appPath_, modulePath_;
    Registry registry_;
    std::function<void()> yieldHook_;
    // Counted from every thread a test starts; the folder lock that orders
    // those threads is a file lock, which ThreadSanitizer does not see.
    std::atomic<int64_t> yields_{0};
    std::atomic<int> beeps_{0};
    std::atomic<int> shellsCreated_{0};
    std::atomic<int> fileSystemsCreated_{0};
};

}  // namespace sortivo::test
