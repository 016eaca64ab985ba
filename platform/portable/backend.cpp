// Files through POSIX calls, each failure as the run-time's error number.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "errors/error.h"
#include "platform/utf8.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"

namespace sortivo::portable {

namespace {
[[noreturn]] void fail(int err) { throw Error(numberFromErrno(err)); }

// A missing file in a missing folder is "path not found", as on Windows.
[[noreturn]] void failOn(const std::string& path, int err) {
    if (err == ENOENT) {
        const size_t slash = path.rfind('/');
        struct stat st;
        if (slash != std::string::npos && slash != 0 &&
            (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            throw Error(errPathNotFound);
    }
    fail(err);
}


// UTF-8 of text, the stray bytes that fromNativePath kept given back as they
// came. For a path a NUL or a lone surrogate, which no file name can hold, is
// error 52; for text a lone surrogate is U+FFFD. A backslash is a character like any
// other: natively only '/' separates.
void encode(std::string& out, std::wstring_view text, bool path) {
    // All ASCII but NUL, the common case: told and copied with no branch per
    // character, which the compiler makes vector instructions.
    uint32_t other = 0;
    for (wchar_t c : text) other |= static_cast<uint32_t>(static_cast<uint32_t>(c) - 1 >= 0x7F);
    if (other == 0) {
        const size_t at = out.size();
        out.resize(at + text.size());
        char* to = &out[at];
        for (size_t k = 0; k < text.size(); ++k) to[k] = static_cast<char>(text[k]);
        return;
    }
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A run of ASCII but NUL, the common case, copied in one go into room
        // made for the rest of the text at once.
        if (static_cast<uint32_t>(text[i]) - 1 < 0x7F) {
            const size_t at = out.size();
            out.resize(at + (text.size() - i));
            char* to = &out[at];
            size_t k = 0;
            for (; i + k < text.size(); ++k) {
                const auto c = static_cast<uint32_t>(text[i + k]);
                if (c - 1 >= 0x7F) break;
                to[k] = static_cast<char>(c);
            }
            out.resize(at + k);
            i += k - 1;
            continue;
        }
        auto cp = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
            const auto lo = static_cast<uint32_t>(text[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp - 0xDC00);  // a byte that came in undecodable
        } else if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF || (path && cp == 0)) {
            if (path) throw Error(errBadFileNameOrNumber);
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, cp);
        }
    }
}
}  // namespace

std::string nativePath(const std::wstring& path) {
    std::string out;
    encode(out, path, true);
    return out;
}

std::string utf8Text(std::wstring_view text) {
    std::string out;
    encode(out, text, false);
    return out;
}

void appendUtf8Text(std::string& out, std::wstring_view text) { encode(out, text, false); }
void appendNativePath(std::string& out, std::wstring_view path) { encode(out, path, true); }

std::wstring fromNativePath(const std::string& path) {
    std::wstring out;
    appendFromNativePath(out, path);
    return out;
}

void appendFromNativePath(std::wstring& out, std::string_view path) {
    out.reserve(out.size() + path.size());
    const auto* s = reinterpret_cast<const unsigned char*>(path.data());
    const size_t n = path.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {  // a run of ASCII, the common case, copied in one go
            size_t end = i;
            while (end < n && s[end] < 0x80) ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k) out[at + k - i] = static_cast<wchar_t>(s[k]);
            i = end;
            continue;
        }
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
        if (!ok) {
            out += static_cast<wchar_t>(0xDC00 + b);
            ++i;
            continue;
        }
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += static_cast<size_t>(len);
    }
}

FileBackend::Handle PortableFileBackend::open(const std::wstring& path, Mode mode) {
    const std::string p = nativePath(path);
    // Never blocking: a FIFO or device at the path opens at once (and is then
    // refused where a file of the program's own is meant), instead of waiting
    // for the other end; on a regular file the flag changes nothing.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case Mode::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;  // emptied once checked
    case Mode::ReadExisting: flags |= O_RDONLY; break;
    case Mode::ReadPrivate: flags |= O_RDONLY | O_NOFOLLOW; break;
    case Mode::CreatePrivate: flags |= O_RDWR | O_CREAT | O_EXCL; break;  // O_EXCL follows no link
    }
    const int fd = ::open(p.c_str(), flags, mode == Mode::CreatePrivate ? 0600 : 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && mode == Mode::WriteTruncate) throw refusedLink(path);
        if (err == ELOOP && mode == Mode::ReadPrivate) throw Error(errPathFileAccess);
        // Without a reader a FIFO refuses a writer at once (ENXIO): it is no file.
        if (err == ENXIO && mode == Mode::WriteTruncate) throw refusedLink(path);
        failOn(p, err);
    }
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;  // Windows opens no folder as a file
    else if (mode == Mode::WriteTruncate && (st.st_nlink > 1 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        throw refusedLink(path);
    } else if (mode == Mode::ReadPrivate &&
               // As ssh takes a key: a file that someone else wrote, or could
               // have, is not the program's own, whatever it says.
               (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        ::close(fd);
        throw Error(errPathFileAccess);
    } else if (mode == Mode::WriteTruncate && ::ftruncate(fd, 0) != 0) err = errno;
    if (err != 0) {
        ::close(fd);
        fail(err);
    }
    return fd;
}

void PortableFileBackend::close(Handle h) {
    if (::close(static_cast<int>(h)) != 0 && errno != EINTR) fail(errno);
}

int64_t PortableFileBackend::length(Handle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) fail(errno);
    return st.st_size;
}

std::vector<uint8_t> PortableFileBackend::read(Handle h, int64_t offset, size_t count) {
    std::vector<uint8_t> out(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t r = ::pread(static_cast<int>(h), out.data() + got, count - got, offset + static_cast<int64_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

void PortableFileBackend::write(Handle h, int64_t offset, const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t r = ::pwrite(static_cast<int>(h), data + done, count - done, offset + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<size_t>(r);
    }
}

void PortableFileBackend::flush(Handle h) {
    if (::fsync(static_cast<int>(h)) != 0) fail(errno);
}

void PortableFileBackend::truncate(Handle h, int64_t length) {
    while (::ftruncate(static_cast<int>(h), length) != 0)
        if (errno != EINTR) fail(errno);
}

int64_t PortableFileBackend::fileLength(const std::wstring& path) {
    struct stat st;
    const std::string p = nativePath(path);
    if (::stat(p.c_str(), &st) != 0) failOn(p, errno);
    return st.st_size;
}

bool PortableFileBackend::exists(const std::wstring& path) {
    struct stat st;
    return ::stat(nativePath(path).c_str(), &st) == 0;
}

void PortableFileBackend::remove(const std::wstring& path) {
    const std::string p = nativePath(path);
    if (::unlink(p.c_str()) != 0) failOn(p, errno);
}

void PortableFileBackend::replace(const std::wstring& from, const std::wstring& to) {
    const std::string target = nativePath(to);
    if (::rename(nativePath(from).c_str(), target.c_str()) != 0) fail(errno);
    // The rename itself reaches the disk only with its folder.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the replace is done; only its durability is in question
    ::fsync(fd);
    ::close(fd);
}

namespace {
// flock on the folder itself: no file of its own is needed, separate opens
// conflict also within one process, and the kernel lets go when a holder dies.
class FlockHold final : public FileBackend::FolderHold {
public:
    explicit FlockHold(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;  // closing it lets go of the lock
};

// None when another still holds it after waitMs.
std::unique_ptr<FileBackend::FolderHold> flockFolder(const std::string& path, unsigned waitMs) {
    UniqueFd fd(::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) failOn(path, errno);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) fail(err);
        if (std::chrono::steady_clock::now() >= giveUp) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::make_unique<FlockHold>(std::move(fd));
}
}  // namespace

std::unique_ptr<FileBackend::FolderHold> PortableFileBackend::lockFolder(const std::wstring& folder) {
    std::unique_ptr<FolderHold> hold = flockFolder(nativePath(folder), kFolderLockWait);
    if (!hold) throw Error(errPermissionDenied);
    return hold;
}

std::unique_ptr<FileBackend::FolderHold> PortableFileBackend::tryLockFolder(const std::wstring& folder) {
    return flockFolder(nativePath(folder), 0);
}

}  // namespace sortivo::portable
