// The disk of native runs: stat, mkdir, and moves that never replace a file
// and, across file systems, never lose one.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "errors/error.h"
#include "platform/path.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"

namespace sortivo::portable {

namespace {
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
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    const int rc = ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
    if (rc == 0 || errno != EINVAL) return rc;
    // A file system without RENAME_NOREPLACE.
    struct stat st;
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}
int renameNoReplace(const char* from, const char* to) { return renameNoReplace(AT_FDCWD, from, AT_FDCWD, to); }

[[noreturn]] void failIo(int err) { throw Error(numberFromErrno(err)); }

// A link's stamp is its own, not its target's: a link moves as a link, and
// where it moves to it may point nowhere.
bool stampOf(const struct stat& st, FileStamp& out) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    out.size = st.st_size;
    // Nanoseconds hold the years 1678 to 2262; a time beyond is kept as the
    // nearest end, as the product would overflow.
    constexpr int64_t kLastSecond = std::numeric_limits<int64_t>::max() / 1000000000;
    const int64_t seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    out.modified = seconds >= kLastSecond    ? std::numeric_limits<int64_t>::max()
                   : seconds <= -kLastSecond ? std::numeric_limits<int64_t>::min()
                                             : seconds * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Stamps taken on helper threads, in the order asked for, while the caller
// goes on. Each file is looked at relative to its folder, held open, rather
// than by walking its whole path again. An entry is claimed by whoever comes
// to it first: a helper, or the caller when it gets there before them.
class ThreadedStamps final : public Disk::StampsAhead {
public:
    ThreadedStamps(size_t count, Disk::PathAt pathAt)
        : count_(count),
          pathAt_(std::move(pathAt)),
          state_(new std::atomic<uint8_t>[count]()),
          stamps_(count),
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
            state_[i].compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
            // Callers may ask from several threads at once: a folder of this call's own.
            Folder own;
            take(i, &own);
        }
        while (state_[i].load(std::memory_order_acquire) != kDone) std::this_thread::yield();  // a helper's one stat
        out = stamps_[i];
        return found_[i] != 0;
    }

private:
    enum : uint8_t { kFree, kClaimed, kDone };
    // A folder held open by one helper: the folder of the paths it came to last.
    struct Folder {
        std::wstring path;
        UniqueFd fd;
        std::string name;   // the file's, in room used again
        std::wstring made;  // the path, where pathAt makes it
    };
    void help() {
        Folder folder;
        for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
            uint8_t expected = kFree;
            if (state_[i].compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) take(i, &folder);
        }
    }
    // Relative to the folder, as a move names the file: a path too long for
    // the system as a whole is looked at as the move will reach it.
    void take(size_t i, Folder* folder) {
        struct stat st;
        bool ok = false;
        try {
            const std::wstring_view p = pathAt_(i, folder->made);
            const size_t a = path::nameStart(p);
            if (a > 1 && a < p.size()) {
                const std::wstring_view dir = p.substr(0, a - 1);
                if (!folder->fd.valid() || folder->path != dir) {
                    folder->path.assign(dir);
                    folder->fd.reset(::open(nativePath(folder->path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                }
                folder->name.clear();
                appendNativePath(folder->name, folder->fd.valid() ? p.substr(a) : p);
                ok = folder->fd.valid()
                         ? ::fstatat(folder->fd.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                         : ::lstat(folder->name.c_str(), &st) == 0;
            } else {
                folder->name.clear();
                appendNativePath(folder->name, p);
                ok = ::lstat(folder->name.c_str(), &st) == 0;
            }
        } catch (const Error&) {
            ok = false;  // a name no file can have: no file lies there
        }
        found_[i] = ok && stampOf(st, stamps_[i]) ? 1 : 0;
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

// A folder held open, for the calls that name a file relative to it, and the
// name of the file in it.
struct Place {
    UniqueFd dir;
    std::string name;
};
Place placeOf(const std::wstring& p, int flags) {
    Place at;
    const std::wstring_view folder = path::parentOf(p);
    std::string dir;
    appendNativePath(dir, folder.empty() ? std::wstring_view(L".") : folder);
    appendNativePath(at.name, path::nameOf(p));
    at.dir.reset(::open(dir.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
    return at;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A name for a part file, or a part link, in a folder: new each time asked.
std::string partName() {
    static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    unsigned char random[kPartRandom];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) failIo(errno);
    std::string name(kPartPrefix);
    for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
    return name;
}

// Makes something under a new part name in dir with make(name), which gives
// -1 and errno EEXIST when the name is taken; the name used.
template <class Make>
std::string makeUnderPartName(Make make) {
    for (int tries = 0;; ++tries) {
        std::string name = partName();
        if (make(name) == 0) return name;
        if (errno != EEXIST || tries == 100)
            throw Error(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : numberFromErrno(errno));
    }
}

// The copy in the destination folder, under a part name until it is placed:
// a copy cut short is never taken for the file. It is locked as long as it is
// open, so that removeLeftovers tells a move under way from one killed.
class PartFile {
public:
    explicit PartFile(int dir) : dir_(dir) {
        name_ = makeUnderPartName([&](const std::string& n) {
            fd_.reset(::openat(dir, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return fd_.valid() ? 0 : -1;
        });
        if (::flock(fd_.get(), LOCK_EX) != 0) failIo(errno);
    }
    ~PartFile() {
        if (!placed_) ::unlinkat(dir_, name_.c_str(), 0);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    void placed() { placed_ = true; }

private:
    int dir_;
    std::string name_;
    UniqueFd fd_;
    bool placed_ = false;
};

// An SMB share refuses a lease with EAGAIN whenever the server grants no read
// caching, whoever writes.
bool onShare(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == CIFS_SUPER_MAGIC || type == SMB2_SUPER_MAGIC || type == SMB_SUPER_MAGIC;
}

// The source of a move across file systems, held open, with what it was when
// the copy began. A read lease, where the system grants one (the file's owner
// and root), tells of writers: it is refused while the file is open for
// writing, and broken as soon as someone opens it for writing or cuts it.
// Its break notice is SIGURG, which does nothing unless the program handles
// it. Size, times and identity are compared as well, for what a lease does
// not see: a file system or a user without leases, a new file saved under
// the name.
class Source {
public:
    explicit Source(const Place& at) {
        fd_.reset(::openat(at.dir.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd_.valid()) {
            error_ = errno;
            return;
        }
        if (::fstat(fd_.get(), &st_) != 0) failIo(errno);
        if (!S_ISREG(st_.st_mode)) throw Error(errPathFileAccess);
        if (::fcntl(fd_.get(), F_SETSIG, SIGURG) == 0 && ::fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) {
            leased_ = true;
        } else if (errno == EAGAIN && !onShare(fd_.get())) {
            throw Error(errPermissionDenied);  // open for writing right now
        }
    }
    bool opened() const { return fd_.valid(); }
    int openError() const { return error_; }
    int fd() const { return fd_.get(); }
    const struct stat& stat() const { return st_; }
    // Nothing wrote to it since the copy began, as far as the file itself tells.
    bool untouched() const {
        if (leased_ && ::fcntl(fd_.get(), F_GETLEASE) != F_RDLCK) return false;
        struct stat now;
        return ::fstat(fd_.get(), &now) == 0 && sameFile(now, st_) && now.st_size == st_.st_size &&
               sameTime(now.st_mtim, st_.st_mtim) && sameTime(now.st_ctim, st_.st_ctim);
    }
    // That, and its name still names it.
    bool unchanged(const Place& at) const {
        struct stat named;
        return untouched() && ::fstatat(at.dir.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameFile(named, st_);
    }

private:
    UniqueFd fd_;
    struct stat st_ {};
    bool leased_ = false;
    int error_ = 0;
};

// The bytes, copied by the kernel where it can (copy_file_range within one
// kind of file system, sendfile between any two), else through a buffer.
void copyBytes(const Source& in, int out) {
    constexpr size_t kStep = 8 << 20;  // between two looks for a writer
    enum { Range, Send, Buffer } way = Range;
    std::vector<char> buf;
    off_t copied = 0;
    for (;;) {
        ssize_t n = -1;
        if (way == Range) {
            n = ::copy_file_range(in.fd(), nullptr, out, nullptr, kStep, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                way = Send;
                continue;
            }
        } else if (way == Send) {
            n = ::sendfile(out, in.fd(), nullptr, kStep);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                way = Buffer;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            n = ::read(in.fd(), buf.data(), buf.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno != EINTR) failIo(errno);
                if (w > 0) done += w;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            failIo(errno);
        }
        if (n == 0) break;
        // The disk starts writing what is copied while the rest is copied,
        // so the flush at the end has little left to wait for.
        (void)::sync_file_range(out, copied, n, SYNC_FILE_RANGE_WRITE);
        copied += n;
        // A writer met on the way ends the copy at once, and lets it go on.
        if (!in.untouched()) throw Error(errPermissionDenied);
    }
}

// Owner, extended attributes and mode, as mv keeps them: each where the
// destination and the user's rights allow (another user's files stay theirs
// only for root), and a failure here costs no byte, so none stops the move.
// The owner first, since a change of owner clears the set-id bits and file
// capabilities; the mode after the attributes, which may carry an ACL.
void copyAttributes(int in, int out, const struct stat& st) {
    if (::fchown(out, st.st_uid, st.st_gid) != 0) (void)::fchown(out, static_cast<uid_t>(-1), st.st_gid);
    std::vector<char> names;
    for (ssize_t n; (n = ::flistxattr(in, nullptr, 0)) > 0;) {
        names.resize(static_cast<size_t>(n));
        n = ::flistxattr(in, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            break;
        }
        if (errno != ERANGE) return;  // grown meanwhile: asked again
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::char_traits<char>::length(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const ssize_t n = ::fgetxattr(in, name, nullptr, 0);
        if (n < 0) continue;
        value.resize(static_cast<size_t>(n));
        const ssize_t got = ::fgetxattr(in, name, value.data(), value.size());
        if (got >= 0) (void)::fsetxattr(out, name, value.data(), static_cast<size_t>(got), 0);
    }
    (void)::fchmod(out, st.st_mode & 07777);
}

// A symbolic link moves as a link, as mv moves it: the same target, owner and
// times, made under a part name and renamed into place.
void moveLinkAcross(const Place& from, const struct stat& st, const Place& to) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(from.dir.get(), from.name.c_str(), target.data(), target.size());
    if (n < 0) throw Error(errno == ENOENT ? errFileNotFound : numberFromErrno(errno));
    if (static_cast<size_t>(n) != static_cast<size_t>(st.st_size))
        throw Error(errPermissionDenied);  // replaced meanwhile
    target.resize(static_cast<size_t>(n));
    const int dir = to.dir.get();
    const std::string part =
        makeUnderPartName([&](const std::string& name) { return ::symlinkat(target.c_str(), dir, name.c_str()); });
    bool placed = false;
    struct Removal {
        int dir;
        const std::string& name;
        const bool& placed;
        ~Removal() {
            if (!placed) ::unlinkat(dir, name.c_str(), 0);
        }
    } removal{dir, part, placed};
    (void)::fchownat(dir, part.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(dir, part.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (renameNoReplace(dir, part.c_str(), dir, to.name.c_str()) != 0) {
        if (errno == EEXIST) throw Error(errFileAlreadyExists);
        failIo(errno);
    }
    placed = true;  // NOLINT(clang-analyzer-deadcode.DeadStores): removal's destructor reads it
    if (::fsync(dir) != 0) failIo(errno);
    struct stat now;
    if (::fstatat(from.dir.get(), from.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, st) ||
        !sameTime(now.st_ctim, st.st_ctim)) {
        ::unlinkat(dir, to.name.c_str(), 0);
        throw Error(errPermissionDenied);
    }
    if (::unlinkat(from.dir.get(), from.name.c_str(), 0) != 0) failIo(errno);
}

// A move across file systems, its copy made: in a part file in the
// destination folder, with the source's owner, mode, times and extended
// attributes, but not yet durable nor placed. Given up at any point before the
// end (destroyed), the file stays at its source only: the part file goes, and
// a copy already placed goes if its name still gives it.
struct Crossing {
    Place src, dst;
    std::optional<Source> in;
    std::optional<PartFile> part;
    int64_t size = 0;
    bool placed = false;    // the copy under its real name
    bool finished = false;  // the source gone
    Crossing() = default;
    Crossing(const Crossing&) = delete;
    Crossing& operator=(const Crossing&) = delete;
    ~Crossing() {
        if (placed && !finished) dropCopy();
    }
    void dropCopy() {
        placed = false;
        struct stat copy, there;
        if (::fstat(part->fd(), &copy) == 0 &&
            ::fstatat(dst.dir.get(), dst.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(copy, there) &&
            ::unlinkat(dst.dir.get(), dst.name.c_str(), 0) == 0)
            ::fsync(dst.dir.get());
    }
};

// Begins a move across file systems: the copy, or the whole move of a link;
// null when nothing is left to do.
std::unique_ptr<Crossing> startAcross(const std::wstring& source, const std::wstring& destination) {
    auto c = std::make_unique<Crossing>();
    const std::string from = nativePath(source);
    c->src = placeOf(source, O_PATH);
    if (!c->src.dir.valid()) failMove(from, errno);
    const Source& in = c->in.emplace(c->src);
    struct stat st;
    if (!in.opened()) {
        const int err = in.openError();
        if (err != ELOOP || ::fstatat(c->src.dir.get(), c->src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            failMove(from, err);
    }
    c->dst = placeOf(destination, O_RDONLY);  // not O_PATH: it is made durable
    if (!c->dst.dir.valid())
        throw Error(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : numberFromErrno(errno));
    struct stat taken;
    if (::fstatat(c->dst.dir.get(), c->dst.name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        throw Error(errFileAlreadyExists);
    if (!in.opened()) {
        moveLinkAcross(c->src, st, c->dst);
        return nullptr;
    }
    const PartFile& part = c->part.emplace(c->dst.dir.get());
    copyBytes(in, part.fd());
    copyAttributes(in.fd(), part.fd(), in.stat());
    const struct timespec times[2] = {in.stat().st_atim, in.stat().st_mtim};
    if (::futimens(part.fd(), times) != 0) failIo(errno);
    c->size = in.stat().st_size;
    return c;
}

// Its copy, once durable, renamed into place (never replacing), if the source
// is still the file that was copied.
void placeCopy(Crossing& c) {
    if (!c.in->unchanged(c.src)) throw Error(errPermissionDenied);
    if (renameNoReplace(c.dst.dir.get(), c.part->name().c_str(), c.dst.dir.get(), c.dst.name.c_str()) != 0) {
        if (errno == EEXIST) throw Error(errFileAlreadyExists);
        failIo(errno);
    }
    c.part->placed();
    c.placed = true;
}

// Once the copy's name is durable too: the source goes if it is still the
// file that was copied, as it was (looked at again: making things durable
// takes a while); else the copy goes, and the file stays at its source.
void finishMove(Crossing& c) {
    if (!c.in->unchanged(c.src)) {
        c.dropCopy();
        throw Error(errPermissionDenied);
    }
    if (::unlinkat(c.src.dir.get(), c.src.name.c_str(), 0) != 0) {
        const int err = errno;  // a source that cannot go: read-only media, a folder not the user's
        c.dropCopy();
        failIo(err);
    }
    c.finished = true;
}

// The move across file systems, whole: copied, made durable, placed, its
// name made durable, the source removed.
void moveAcross(const std::wstring& source, const std::wstring& destination) {
    const std::unique_ptr<Crossing> c = startAcross(source, destination);
    if (!c) return;
    if (::fsync(c->part->fd()) != 0) failIo(errno);
    placeCopy(*c);
    if (::fsync(c->dst.dir.get()) != 0) failIo(errno);
    finishMove(*c);
}

// What a step of a held move's finish gave: 0, or its error.
template <class Step>
int errorOf(Step step) {
    try {
        step();
        return 0;
    } catch (const Error& e) {
        return e.number();
    }
}

// Finishes held moves as moveAcross does each, with their flushes shared: one
// sync of each file system the copies are on (a file's own flush costs a
// commit of the file system's journal each), the renames, one flush of each
// folder they went into, then the sources. A failed one ends a round: those
// before it are finished and told first, so that done hears of them in order.
void commitHeld(std::vector<std::unique_ptr<Crossing>>& held, const std::function<bool(size_t, int)>& done) {
    std::vector<int> flushed(held.size(), 0);  // the error of making each copy durable
    std::vector<dev_t> synced;
    for (size_t k = 0; k < held.size(); ++k) {
        struct stat st;
        if (::fstat(held[k]->part->fd(), &st) != 0) {
            flushed[k] = numberFromErrno(errno);
            continue;
        }
        if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
        synced.push_back(st.st_dev);
        if (::syncfs(held[k]->part->fd()) == 0) continue;
        // Each by itself, then, those on that file system.
        for (size_t j = k; j < held.size(); ++j) {
            struct stat other;
            if (::fstat(held[j]->part->fd(), &other) == 0 && other.st_dev == st.st_dev &&
                ::fsync(held[j]->part->fd()) != 0)
                flushed[j] = numberFromErrno(errno);
        }
    }
    for (size_t start = 0; start < held.size();) {
        size_t failed = start;
        int error = 0;
        for (; failed < held.size(); ++failed) {
            error = flushed[failed] ? flushed[failed] : errorOf([&] { placeCopy(*held[failed]); });
            if (error) break;
        }
        std::vector<int> dirs;
        int dirError = 0;
        for (size_t k = start; k < failed; ++k) {
            const int dir = held[k]->dst.dir.get();
            if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
            dirs.push_back(dir);
            if (::fsync(dir) != 0 && !dirError) dirError = numberFromErrno(errno);
        }
        for (size_t k = start; k < failed; ++k) {
            const int e = dirError ? dirError : errorOf([&] { finishMove(*held[k]); });
            if (e) held[k].reset();  // its copy goes, if it is still there
            if (!done(k, e)) return;
        }
        if (failed == held.size()) return;
        held[failed].reset();  // its part file goes before done hears of it
        if (!done(failed, error)) return;
        start = failed + 1;
    }
}

// A part file (or part link) that no move holds any more: the user's own, of
// one link only, and not locked by a move under way. Removed by its name once
// it is known to be such a file. Root's part files take the owner of the file
// they copy before they are placed, so root takes any owner's.
void removeLeftovers(const std::string& folder) {
    const UniqueDir d(::opendir(folder.c_str()));
    if (!d.valid()) return;  // moves there will say why
    const int dir = ::dirfd(d.get());
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(d.get())) {
        if (!isPartName(std::string_view(e->d_name))) continue;
        struct stat st;
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_uid != me && me != 0)) continue;
        if (S_ISLNK(st.st_mode)) {
            ::unlinkat(dir, e->d_name, 0);
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
        const UniqueFd fd(::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held;
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 &&
            sameFile(held, st))
            ::unlinkat(dir, e->d_name, 0);
    }
}

// name with the case of its ASCII letters turned round; "" when it has none.
std::string caseTurned(std::string_view name) {
    std::string turned(name);
    bool any = false;
    for (char& c : turned) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else
            continue;
        any = true;
    }
    return any ? turned : std::string();
}

// A listing of dir, opened afresh.
UniqueDir listingOf(int dir) {
    UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) return UniqueDir();
    UniqueDir d(::fdopendir(own.get()));
    if (d.valid()) own.release();  // the stream closes it
    return d;
}

// What name, an entry of dir, says of its case: 1 the file system tells case
// apart, 0 it folds it, -1 it cannot say (no letters). Where case is folded
// the turned name is found too, and then it is no entry of its own. Inode
// numbers would not tell: FUSE file systems number each name asked for.
int caseBy(int dir, const std::string& name) {
    const std::string turned = caseTurned(name);
    if (turned.empty()) return -1;
    struct stat st;
    if (::fstatat(dir, turned.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
    const UniqueDir d = listingOf(dir);
    if (!d.valid()) return -1;
    while (const dirent* e = ::readdir(d.get()))
        if (turned == e->d_name) return 1;
    return 0;
}

// The same, asked of the first entry of dir that has letters.
int caseOfEntries(int dir) {
    const UniqueDir d = listingOf(dir);
    if (!d.valid()) return -1;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view n = e->d_name;
        if (n != "." && n != ".." && !isPartName(n) && !caseTurned(n).empty()) return caseBy(dir, e->d_name);
    }
    return -1;
}

bool tellsCaseApart(const std::wstring& folder) {
    const UniqueFd dir(::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return true;  // nothing there to judge by: as the system's names go
    int flags = 0;
    if (::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL)) return false;
    struct statfs fs;
    if (::fstatfs(dir.get(), &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case SMB_SUPER_MAGIC: return false;
        case EXT4_SUPER_MAGIC:  // and ext2, ext3; a case-folding folder has its flag, asked for above
        case TMPFS_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC: return true;
        default: break;  // FUSE and the rest: the disk is asked
        }
    }
    if (const int seen = caseOfEntries(dir.get()); seen >= 0) return seen != 0;
    // An empty folder: its own name in its parent, on the same file system;
    // else a part file made to ask about, and removed at once.
    struct stat self, parent;
    const UniqueFd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::fstat(dir.get(), &self) == 0 && up.valid() && ::fstat(up.get(), &parent) == 0 &&
        parent.st_dev == self.st_dev) {
        std::string own;
        appendNativePath(own, path::nameOf(path::trimmed(folder)));
        if (const int seen = caseBy(up.get(), own); seen >= 0) return seen != 0;
    }
    try {
        const PartFile probe(dir.get());
        return caseBy(dir.get(), probe.name()) != 0;
    } catch (const Error&) {
        return true;  // a folder that may not be written to holds no conflict of this run
    }
}

class PortableDisk : public Disk {
public:
    // Also without "." and ".." parts, as Windows gives a full path: the same
    // file then always has the same full path.
    std::wstring fullPath(const std::wstring& path) override {
        std::string p = nativePath(path);
        if (!path::isFull(path)) {
            std::string cwd(4096, '\0');
            if (!::getcwd(cwd.data(), cwd.size())) failIo(errno);
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
            p = nativePath(path::join(fromNativePath(cwd), path));
        }
        return std::wstring(path::trimmed(fromNativePath(std::filesystem::path(p).lexically_normal().string())));
    }
    Kind kind(const std::wstring& path) override {
        struct stat st;
        if (::stat(nativePath(path).c_str(), &st) != 0) return Kind::Missing;
        return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    }
    bool identity(const std::wstring& path, FileId& out) override {
        struct stat st;
        try {
            if (::stat(nativePath(path).c_str(), &st) != 0) return false;
        } catch (const Error&) {
            return false;  // a name no file can have
        }
        out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        return true;
    }
    // A listing begins a run (a watch's next batch, the plug-in's next
    // "/srtvfiles"): the folders held open for the last one are let go, so
    // that one renamed and made again since is reached by its path.
    std::unique_ptr<FolderFiles> files(const std::wstring& folder) override {
        open_.clear();
        return filesIn(folder);
    }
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
    // Relative to the folder, held open, as a move reaches the file.
    bool stamp(const std::wstring& path, FileStamp& out) override {
        struct stat st;
        const size_t a = path::nameStart(path);
        if (a > 1) {
            const int dir = folderFd(std::wstring_view(path).substr(0, a - 1));
            if (dir >= 0) {
                fromName_.clear();
                try {
                    appendNativePath(fromName_, std::wstring_view(path).substr(a));
                } catch (const Error&) {
                    return false;  // a name no file can have
                }
                return ::fstatat(dir, fromName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && stampOf(st, out);
            }
        }
        return ::lstat(nativePath(path).c_str(), &st) == 0 && stampOf(st, out);
    }
    std::unique_ptr<StampsAhead> stampsAhead(size_t count, PathAt pathAt) override {
        return std::make_unique<ThreadedStamps>(count, std::move(pathAt));
    }
    void makeFolders(const std::wstring& folder) override {
        const std::wstring_view trimmed = path::trimmed(folder);
        const std::string path = nativePath(std::wstring(trimmed));
        if (path.empty() || isFolder(path)) return;
        makeFolders(std::wstring(path::parentOf(trimmed)));
        if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(path))) failIo(errno);
    }
    void removeLeftovers(const std::wstring& folder) override { portable::removeLeftovers(nativePath(folder)); }
    bool tellsCaseApart(const std::wstring& folder) override { return portable::tellsCaseApart(folder); }
    // A run moves many files between few folders: each move names its file
    // relative to its folder, held open, instead of walking both whole paths
    // again. Anything but success goes the long way, which also finds out why.
    void move(const std::wstring& source, const std::wstring& destination) override {
        if (!renameNear(source, destination)) moveFileNoReplace(source, destination);
    }
    bool moveHeld(const std::wstring& source, const std::wstring& destination) override {
        if (renameNear(source, destination)) return false;
        const std::string from = nativePath(source), to = nativePath(destination);
        if (renameNoReplace(from.c_str(), to.c_str()) == 0) return false;
        const int err = errno;
        if (err != EXDEV) failMove(from, err);
        std::unique_ptr<Crossing> c = startAcross(source, destination);
        if (!c) return false;
        heldBytes_ += c->size;
        held_.push_back(std::move(c));
        return true;
    }
    bool commitDue() const override { return held_.size() >= kHeldMoves || heldBytes_ >= kHeldBytes; }
    void commit(const std::function<bool(size_t k, int error)>& done) override {
        std::vector<std::unique_ptr<Crossing>> held = std::move(held_);
        held_.clear();
        heldBytes_ = 0;
        commitHeld(held, done);
    }
    void giveUp() override {
        held_.clear();
        heldBytes_ = 0;
    }

private:
    // The rename of the fast path, the folders held open; false when it
    // fails, for the long way to find out why.
    bool renameNear(const std::wstring& source, const std::wstring& destination) {
        const size_t a = path::nameStart(source), b = path::nameStart(destination);
        if (a <= 1 || b <= 1) return false;
        const int fromDir = folderFd(std::wstring_view(source).substr(0, a - 1));
        const int toDir = folderFd(std::wstring_view(destination).substr(0, b - 1));
        if (fromDir < 0 || toDir < 0) return false;
        // Only the names go to the system's form, into room used again.
        fromName_.clear();
        toName_.clear();
        appendNativePath(fromName_, std::wstring_view(source).substr(a));
        appendNativePath(toName_, std::wstring_view(destination).substr(b));
        return ::renameat2(fromDir, fromName_.c_str(), toDir, toName_.c_str(), RENAME_NOREPLACE) == 0;
    }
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
    // Moves across file systems held for the next commit, each with four
    // descriptors and a source's lease: a bounded number, and bytes.
    static constexpr size_t kHeldMoves = 64;
    static constexpr int64_t kHeldBytes = int64_t{128} << 20;
    std::vector<std::unique_ptr<Crossing>> held_;
    int64_t heldBytes_ = 0;
};
}  // namespace

void moveFileAcross(const std::wstring& source, const std::wstring& destination) { moveAcross(source, destination); }

void moveFileNoReplace(const std::wstring& source, const std::wstring& destination) {
    const std::string from = nativePath(source);
    const std::string to = nativePath(destination);
    // The rename is tried first and the cause looked for only when it fails,
    // so a move costs one system call.
    if (renameNoReplace(from.c_str(), to.c_str()) == 0) return;
    const int err = errno;
    if (err == EXDEV) return moveAcross(source, destination);
    failMove(from, err);
}

bool closeDir(DIR* d) { return ::closedir(d) == 0; }
bool closeFd(int fd) { return ::close(fd) == 0; }

}  // namespace sortivo::portable

namespace sortivo {
std::unique_ptr<Disk> createDisk() { return std::make_unique<portable::PortableDisk>(); }
}  // namespace sortivo
