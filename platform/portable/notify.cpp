// The change notifier of native runs: inotify for the folders, a signalfd for
// SIGINT and SIGTERM, both in one poll, so that the wait sleeps until
// something happens and wakes at once for a stop.
#include "platform/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "errors/error.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"

namespace sortivo {

namespace {
using portable::UniqueFd;

[[noreturn]] void fail(int err) {
    throw Error(err == ENOENT || err == ENOTDIR ? errPathNotFound : portable::numberFromErrno(err));
}

// What the folders' watches ask for. Opening and reading are left out: the
// watcher's own looks at a file would wake it again.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK | IN_MASK_ADD;

class InotifyNotifier final : public ChangeNotifier {
public:
    InotifyNotifier() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        // Blocked, the signals wait in the signalfd instead of ending the
        // process: a move in progress is finished first. Threads started
        // later inherit the mask.
        if (::pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) fail(errno);
        signals_.reset(::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC));
        if (!signals_.valid()) fail(errno);
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!inotify_.valid()) fail(errno);
    }

    int watch(const std::wstring& folder) override {
        const std::string path = portable::nativePath(folder);
        const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kMask);
        if (wd < 0) fail(errno);
        return wd;
    }

    void unwatch(int id) override {
        // EINVAL when the kernel has dropped the watch already (its folder went).
        ::inotify_rm_watch(inotify_.get(), id);
    }

    void watchMounts(bool on) override {
        if (!on) {
            mounts_.reset();
        } else if (!mounts_.valid()) {
            // The kernel marks this file at each change of the mount table.
            mounts_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        }
    }

    bool wait(std::vector<FolderChange>& out, int64_t timeoutMs) override {
        if (stopAsked()) return false;
        pollfd fds[3] = {{inotify_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}};
        const int timeout = timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, 1 << 30));
        const int n = ::poll(fds, mounts_.valid() ? 3 : 2, timeout);
        if (n < 0 && errno != EINTR) fail(errno);
        if (n > 0 && (fds[0].revents & POLLIN)) drain(out);
        if (n > 0 && mounts_.valid() && (fds[2].revents & (POLLPRI | POLLERR)))
            out.push_back({FolderChange::Kind::Mounts, -1, {}});
        return !stopAsked();
    }

    bool stopAsked() override {
        if (stopped_) return true;
        signalfd_siginfo info;
        stopped_ = ::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
        return stopped_;
    }

private:
    // Reads what is queued, up to a bound, so that a burst is handed on in
    // pieces the caller can act on while the kernel queues the rest.
    void drain(std::vector<FolderChange>& out) {
        alignas(inotify_event) char buffer[64 * 1024];
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && errno != EINTR) fail(errno);
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                add(out, *e);
            }
        }
    }

    static void add(std::vector<FolderChange>& out, const inotify_event& e) {
        using Kind = FolderChange::Kind;
        if (e.mask & IN_Q_OVERFLOW) {
            out.push_back({Kind::Overflow, -1, {}});
            return;
        }
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
            out.push_back({Kind::FolderGone, e.wd, {}});
            return;
        }
        const std::wstring name = e.len ? portable::fromNativePath(e.name) : std::wstring();
        const bool folder = (e.mask & IN_ISDIR) != 0;
        // One event may carry several bits; each is its own change, in the
        // order they happened.
        if (e.mask & IN_CREATE) out.push_back({Kind::Created, e.wd, name, folder});
        if (e.mask & IN_MOVED_TO) out.push_back({Kind::MovedIn, e.wd, name, folder});
        if (e.mask & IN_MODIFY) out.push_back({Kind::Written, e.wd, name, folder});
        if (e.mask & IN_CLOSE_WRITE) out.push_back({Kind::Closed, e.wd, name, folder});
        if (e.mask & (IN_DELETE | IN_MOVED_FROM)) out.push_back({Kind::Removed, e.wd, name, folder});
    }

    UniqueFd signals_;
    UniqueFd inotify_;
    UniqueFd mounts_;  // /proc/self/mountinfo while watchMounts is on
    bool stopped_ = false;
};

class FlockWatchHold final : public WatchHold {
public:
    FlockWatchHold(UniqueFd fd, std::wstring path) : fd_(std::move(fd)), path_(std::move(path)) {}
    std::wstring path() const override { return path_; }

private:
    UniqueFd fd_;  // closing it lets go; the kernel lets go when the process dies
    std::wstring path_;
};
}  // namespace

std::unique_ptr<ChangeNotifier> createChangeNotifier() { return std::make_unique<InotifyNotifier>(); }

Writers writersOf(const std::wstring& path) {
    const std::string p = portable::nativePath(path);
    // Non-blocking, so that a FIFO does not hang the watcher; a link is not followed.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Writers::Unknown;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Writers::Unknown;
    // A read lease is granted only while nobody has the file open for writing.
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return Writers::None;
    }
    // EAGAIN: a writer. EACCES, EINVAL: not ours to lease, or no leases here.
    return errno == EAGAIN ? Writers::Some : Writers::Unknown;
}

bool isMountRoot(const std::wstring& folder) {
    const std::string p = portable::nativePath(folder);
    struct stat here, above;
    return ::stat(p.c_str(), &here) == 0 && ::stat((p + "/..").c_str(), &above) == 0 && here.st_dev != above.st_dev;
}

std::unique_ptr<WatchHold> holdWatch(const std::wstring& folder, const std::wstring& lockFolder) {
    struct stat st;
    if (::stat(portable::nativePath(folder).c_str(), &st) != 0) fail(errno);
    char name[96];
    std::snprintf(name, sizeof name, "/sortivo-watch-%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const std::string lock = portable::nativePath(lockFolder) + name;
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) fail(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return nullptr;
        if (errno != EINTR) fail(errno);
    }
    return std::make_unique<FlockWatchHold>(std::move(fd), portable::fromNativePath(lock));
}

}  // namespace sortivo
