// Native implementations of the platform interfaces: real files through POSIX
// and std::filesystem. The stand-ins that tests use for what only Windows has
// (the registry, the message loop) live with the tests, in tests/support.
#pragma once
#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/unique_any.h"

namespace sortivo::portable {

// Owners of a directory stream and of a file descriptor.
bool closeDir(DIR* d);
bool closeFd(int fd);
using UniqueDir = UniqueAny<FreeTraits<DIR*, closeDir>>;
// A descriptor's none is -1 alone: 0 is standard input, or whatever a process
// started with it closed opens first.
struct FdTraits {
    using Handle = int;
    static Handle none() { return -1; }
    static bool free(Handle fd) { return closeFd(fd); }
};
using UniqueFd = UniqueAny<FdTraits>;

// Paths come as platform/path.h builds them, '/' their only separator.
// Characters go to the file system as UTF-8; names that are not valid
// UTF-8 come back with each stray byte as U+DC80 + byte and go out unchanged.
std::string nativePath(const std::wstring& path);
void appendNativePath(std::string& out, std::wstring_view path);
std::wstring fromNativePath(const std::string& path);
void appendFromNativePath(std::wstring& out, std::string_view path);
// Text for a terminal or a pipe: UTF-8, with the stray bytes of fromNativePath
// given back as they came.
std::string utf8Text(std::wstring_view text);
void appendUtf8Text(std::string& out, std::wstring_view text);

// Moves a file, never replacing one (53 no source, 58 destination taken, 76
// no destination folder); across file systems by a durable copy renamed into
// place, the source removed only if it is still the file copied (else 70).
void moveFileNoReplace(const std::wstring& source, const std::wstring& destination);
// What that move does when the rename fails with EXDEV; also callable on one
// file system, where nothing else would take this path.
void moveFileAcross(const std::wstring& source, const std::wstring& destination);

class PortableFileBackend : public FileBackend {
public:
    Handle open(const std::wstring& path, Mode mode) override;
    void close(Handle h) override;
    int64_t length(Handle h) override;
    std::vector<uint8_t> read(Handle h, int64_t offset, size_t count) override;
    void write(Handle h, int64_t offset, const uint8_t* data, size_t count) override;
    void flush(Handle h) override;
    void truncate(Handle h, int64_t length) override;
    int64_t fileLength(const std::wstring& path) override;
    bool exists(const std::wstring& path) override;
    void remove(const std::wstring& path) override;
    void replace(const std::wstring& from, const std::wstring& to) override;
    std::unique_ptr<FolderHold> lockFolder(const std::wstring& folder) override;
    std::unique_ptr<FolderHold> tryLockFolder(const std::wstring& folder) override;
};

// The files directly in a folder, in byte order of their names (the disk's
// files(), objects.cpp).
std::unique_ptr<FolderFiles> filesIn(const std::wstring& folder);
// From a folder this big (its own size, which file systems make about 20 to
// 50 bytes an entry), filesIn() takes in each read of it on a second thread
// while it reads on: below it, starting the thread costs more than it saves.
constexpr int64_t kListBesideFrom = int64_t{1} << 19;

// Memory freed from here on is kept for the process's next allocations
// instead of going back to the system: for a command that ends soon after a
// big listing, whose every fresh page costs a fault. Not for one that runs
// for days (watch), which would keep its largest batch's memory for good.
void keepFreedMemory();

// The system of the native sortivo. Files and moves are real; a native system
// has no registry to read, no message loop and no speaker, so a registry read
// fails as a missing value does, and yield and beep do nothing.
class NativeSystem final : public System {
public:
    explicit NativeSystem(std::wstring appPath);
    std::wstring appPath() override { return appPath_; }
    FileBackend& fileBackend() override { return backend_; }
    std::unique_ptr<ShellObject> createShell() override;
    std::unique_ptr<Disk> createFileSystem() override;
    void yield() override {}
    void beep() override {}

private:
    PortableFileBackend backend_;
    std::wstring appPath_;
};

}  // namespace sortivo::portable
