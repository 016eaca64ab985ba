// The disk of native runs: stat, mkdir, and moves that never replace a file
// and, across file systems, never lose one.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/portable/portable.h"

namespace sortivo::portable {

namespace {
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A failed move's reason, as the file-system object gives it.
[[noreturn]] void failMove(const std::string& from, int err) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) throw Error(errFileNotFound);
    switch (err) {
    case EEXIST:
    case ENOTEMPTY: throw Error(errFileAlreadyExists);
    case ENOENT:
    case ENOTDIR: throw Error(errPathNotFound);
    default: throw Error(numberFromErrno(err));
    }
}

// Puts from at to unless something lies there; errno on failure.
int renameNoReplace(const char* from, const char* to) {
    const int rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (rc == 0 || errno != EINVAL) return rc;
    // A file system without RENAME_NOREPLACE.
    struct stat st;
    if (::lstat(from, &st) == 0 && ::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

void syncFolder(const std::string& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw Error(numberFromErrno(errno));
}

// The copy's temporary name in the destination folder: never the file's own
// name, so a copy cut short is never taken for the file.
class PartFile {
public:
    explicit PartFile(const std::string& folder) : path_(folder + "/.sortivo-part-XXXXXX") {
        fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
        if (fd_.get() < 0) throw Error(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : numberFromErrno(errno));
    }
    ~PartFile() {
        fd_.reset();
        if (!placed_) ::unlink(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    void closeFile() {
        if (!fd_.close()) throw Error(numberFromErrno(errno));
    }
    void placed() { placed_ = true; }

private:
    std::string path_;
    UniqueFd fd_;
    bool placed_ = false;
};

[[noreturn]] void failIo(int err) { throw Error(numberFromErrno(err)); }

bool stampOf(const struct stat& st, FileStamp& out) {
    if (!S_ISREG(st.st_mode)) return false;
    out.size = st.st_size;
    out.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Stamps taken on helper threads, in the order asked for, while the caller
// goes on. Each file is looked at relative to its folder, held open, rather
// than by walking its whole path again. An entry is claimed by whoever comes
// to it first: a helper, or the caller when it gets there before them.
class ThreadedStamps final : public Disk::StampsAhead {
public:
    ThreadedStamps(size_t count, Disk::PathAt pathAt)
        : count_(count), pathAt_(std::move(pathAt)), state_(new std::atomic<uint8_t>[count]()), stamps_(count),
          found_(count, 0) {
        if (count_ < kThreadedFrom) return;
        const size_t threads = std::min<size_t>(kThreads, std::max(1u, std::thread::hardware_concurrency()));
        try {
            for (size_t t = 0; t < threads; ++t) helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            // Fewer helpers, or none: get() takes what is left itself.
        }
    }
    ~ThreadedStamps() override {
        next_.store(count_);
        for (std::thread& h : helpers_) h.join();
    }
    bool get(size_t i, FileStamp& out) override {
        uint8_t expected = kFree;
        if (state_[i].load(std::memory_order_acquire) == kFree &&
            state_[i].compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
            take(i, nullptr);
        while (state_[i].load(std::memory_order_acquire) != kDone) std::this_thread::yield();  // a helper's one stat
        out = stamps_[i];
        return found_[i] != 0;
    }

private:
    enum : uint8_t { kFree, kClaimed, kDone };
    // A folder held open by one helper: the folder of the paths it came to last.
    struct Folder {
        std::string path;
        UniqueFd fd;
    };
    void help() {
        Folder folder;
        for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
            uint8_t expected = kFree;
            if (state_[i].compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) take(i, &folder);
        }
    }
    void take(size_t i, Folder* folder) {
        struct stat st;
        bool ok = false;
        try {
            const std::string p = nativePath(pathAt_(i));
            const size_t slash = p.rfind('/');
            if (folder && slash != std::string::npos && slash > 0 && slash + 1 < p.size()) {
                const std::string_view dir(p.data(), slash);
                if (!folder->fd.valid() || folder->path != dir) {
                    folder->path.assign(dir);
                    folder->fd.reset(::open(folder->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                }
                ok = folder->fd.valid() ? ::fstatat(folder->fd.get(), p.c_str() + slash + 1, &st, 0) == 0
                                        : ::stat(p.c_str(), &st) == 0;
            } else {
                ok = ::stat(p.c_str(), &st) == 0;
            }
        } catch (const Error&) {
            ok = false;  // a name no file can have: no file lies there
        }
        found_[i] = ok && stampOf(st, stamps_[i]);
        state_[i].store(kDone, std::memory_order_release);
    }

    static constexpr size_t kThreadedFrom = 256, kThreads = 4;
    const size_t count_;
    const Disk::PathAt pathAt_;
    std::unique_ptr<std::atomic<uint8_t>[]> state_;
    std::vector<FileStamp> stamps_;
    std::vector<char> found_;
    std::atomic<size_t> next_{0};
    std::vector<std::thread> helpers_;  // last: started once all else is there, joined first
};

// The move across file systems: copy to a part file beside the destination,
// with the source's mode and times; make it durable; rename it into place
// (never replacing); make that durable; only then remove the source.
void moveAcross(const std::string& from, const std::string& to) {
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) failMove(from, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) failIo(errno);
    if (!S_ISREG(st.st_mode)) throw Error(errPathFileAccess);
    struct stat taken;
    if (::lstat(to.c_str(), &taken) == 0) throw Error(errFileAlreadyExists);
    const std::string folder = parentOf(to);
    if (!isFolder(folder)) throw Error(errPathNotFound);

    PartFile part(folder);
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failIo(errno);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(part.fd(), buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                failIo(errno);
            }
            done += w;
        }
    }
    ::fchmod(part.fd(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(part.fd(), times) != 0) failIo(errno);
    if (::fsync(part.fd()) != 0) failIo(errno);
    part.closeFile();
    if (renameNoReplace(part.path().c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) throw Error(errFileAlreadyExists);
        failIo(errno);
    }
    part.placed();
    syncFolder(folder);
    if (::unlink(from.c_str()) != 0) failIo(errno);
}

class PortableDisk : public Disk {
public:
    // Also without "." and ".." parts, as Windows gives a full path: the same
    // file then always has the same full path.
    std::wstring fullPath(const std::wstring& path) override {
        std::string p = nativePath(path);
        if (p.empty() || p[0] != '/') {
            std::string cwd(4096, '\0');
            if (!::getcwd(cwd.data(), cwd.size())) failIo(errno);
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
            p = cwd + "/" + p;
        }
        std::string normal = std::filesystem::path(p).lexically_normal().string();
        while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
        return fromNativePath(normal);
    }
    Kind kind(const std::wstring& path) override {
        struct stat st;
        if (::stat(nativePath(path).c_str(), &st) != 0) return Kind::Missing;
        return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    }
    bool identity(const std::wstring& path, FileId& out) override { return identityOf(path, out); }
    bool names(const std::wstring& folder, std::vector<std::wstring>& out) override {
        const UniqueDir d(::opendir(nativePath(folder).c_str()));
        if (!d.valid()) return false;
        while (const dirent* e = ::readdir(d.get())) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            out.push_back(fromNativePath(n));
        }
        return true;
    }
    bool stamp(const std::wstring& path, FileStamp& out) override {
        struct stat st;
        return ::stat(nativePath(path).c_str(), &st) == 0 && stampOf(st, out);
    }
    std::unique_ptr<StampsAhead> stampsAhead(size_t count, PathAt pathAt) override {
        return std::make_unique<ThreadedStamps>(count, std::move(pathAt));
    }
    void makeFolders(const std::wstring& folder) override {
        std::string path = nativePath(folder);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty() || isFolder(path)) return;
        makeFolders(fromNativePath(parentOf(path)));
        if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(path))) failIo(errno);
    }
    // A run moves many files between few folders: each move names its file
    // relative to its folder, held open, instead of walking both whole paths
    // again. Anything but success goes the long way, which also finds out why.
    void move(const std::wstring& source, const std::wstring& destination) override {
        const size_t a = path::nameStart(source), b = path::nameStart(destination);
        if (a > 1 && b > 1) {
            const int fromDir = folderFd(std::wstring_view(source).substr(0, a - 1));
            const int toDir = folderFd(std::wstring_view(destination).substr(0, b - 1));
            if (fromDir >= 0 && toDir >= 0) {
                // Only the names go to the system's form, into room used again.
                fromName_.clear();
                toName_.clear();
                appendNativePath(fromName_, std::wstring_view(source).substr(a));
                appendNativePath(toName_, std::wstring_view(destination).substr(b));
                if (::renameat2(fromDir, fromName_.c_str(), toDir, toName_.c_str(), RENAME_NOREPLACE) == 0) return;
            }
        }
        moveFileNoReplace(source, destination);
    }

private:
    int folderFd(std::wstring_view dir) {
        // One used again moves to the newest end, so that opening the other
        // folder of a move never closes the one just given out.
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (it->first == dir) {
                std::rotate(it, it + 1, open_.end());
                return open_.back().second.get();
            }
        std::wstring path(dir);
        UniqueFd fd(::open(nativePath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return -1;
        if (open_.size() == kOpenFolders) open_.erase(open_.begin());
        open_.emplace_back(std::move(path), std::move(fd));
        return open_.back().second.get();
    }
    static constexpr size_t kOpenFolders = 8;
    std::vector<std::pair<std::wstring, UniqueFd>> open_;  // the folders used last, newest at the end
    std::string fromName_, toName_;
};
}  // namespace

void moveFileAcross(const std::wstring& source, const std::wstring& destination) {
    moveAcross(nativePath(source), nativePath(destination));
}

void moveFileNoReplace(const std::wstring& source, const std::wstring& destination) {
    const std::string from = nativePath(source);
    const std::string to = nativePath(destination);
    // The rename is tried first and the cause looked for only when it fails,
    // so a move costs one system call.
    if (renameNoReplace(from.c_str(), to.c_str()) == 0) return;
    const int err = errno;
    if (err == EXDEV) return moveAcross(from, to);
    failMove(from, err);
}

bool closeDir(DIR* d) { return ::closedir(d) == 0; }
bool closeFd(int fd) { return ::close(fd) == 0; }

}  // namespace sortivo::portable

namespace sortivo {
std::unique_ptr<Disk> createDisk() { return std::make_unique<portable::PortableDisk>(); }
}  // namespace sortivo
