// Shared helpers of the native tests: a scratch folder, raw file access, and a
// file backend that fails on purpose.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "platform/portable/portable.h"
#include "tests/support/test_platform.h"

namespace sortivo::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::wstring wpath() const { return portable::fromNativePath(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The path the way the logic writes it, with a backslash before the name.
    std::wstring wfile(const std::string& name) const { return wpath() + L"/" + portable::fromNativePath(name); }

private:
    std::string path_;
};

// A file system of its own at path (made if missing), for one test, where the
// machine lets the test mount it: a tmpfs, exFAT (case-insensitive, 10 ms
// times) through FUSE on a loop device, FAT (case-insensitive, its times
// rewritten after close) through FUSE on an image, or ext4 of 128-byte inodes
// (whole-second times) on a loop device. why() says what was missing.
class Mount {
public:
    enum class Kind { Tmpfs, Exfat, Fat, WholeSeconds };
    Mount(Kind kind, const std::string& path);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string path_, loop_, image_;
    bool mounted_ = false;
    std::string why_;
};

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool exists(const std::string& path);
std::vector<std::string> listNames(const std::string& dir);  // sorted

// The error number a call fails with; 0 when it succeeds.
int errorOf(const std::function<void()>& f);

// Passes every call to a real backend, counting them, and makes the chosen one
// fail with a device error; a path can also be refused on open as if another
// process had it locked.
class FaultyBackend : public FileBackend {
public:
    explicit FaultyBackend(FileBackend& inner) : inner_(inner) {}
    void failCall(int64_t k, int number = errDeviceIO) { failAt_ = k, failNumber_ = number; }
    // The same, but a write that fails first puts half of its bytes on disk,
    // as one cut short by a full disk does.
    void failCallPartWay(int64_t k, int number = errDiskFull) { failCall(k, number), partWay_ = true; }
    void lockPath(std::wstring path) { locked_ = std::move(path); }
    int64_t calls() const { return calls_; }
    const std::vector<std::string>& log() const { return log_; }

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

private:
    void step(const char* name);
    FileBackend& inner_;
    int64_t calls_ = 0;
    int64_t failAt_ = 0;
    int failNumber_ = errDeviceIO;
    bool partWay_ = false;
    std::wstring locked_;
    std::vector<std::string> log_;
};

}  // namespace sortivo::test
