// Files through POSIX calls, each failure as the run-time's error number.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "errors/error.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"

namespace sortivo::portable {

namespace {
[[noreturn]] void fail(int err) { throw Error(numberFromErrno(err)); }

// A missing file in a missing folder is "path not found", as on Windows.
[[noreturn]] void failOn(const std::wstring& path, int err) {
    if (err == ENOENT) {
        const std::wstring_view folder = path::folderOf(path);
        struct stat st;
        if (!folder.empty() && folder != L"/" &&
            (::stat(nativePath(std::wstring(folder)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            throw Error(errPathNotFound);
    }
    fail(err);
}

// UTF-8 of text, the stray bytes that fromNativePath kept given back as they
// came. For a path a NUL or a lone surrogate, which no file name can hold, is
// error 52; for text a lone surrogate is U+FFFD. A backslash is a character like any
// other: natively only '/' separates.
void encode(std::string& out, std::wstring_view text, bool path) {
    encodeUtf8(
        out, text, [](wchar_t c) { return static_cast<uint32_t>(c) - 1 < 0x7F; },  // ASCII but NUL
        [path](std::string& to, uint32_t cp) {
            if (cp >= 0xDC80 && cp <= 0xDCFF) {
                to += static_cast<char>(cp - 0xDC00);  // a byte that came in undecodable
            } else if (isSurrogate(cp) || cp > 0x10FFFF || (path && cp == 0)) {
                if (path) throw Error(errBadFileNameOrNumber);
                appendUtf8(to, 0xFFFD);
            } else {
                appendUtf8(to, cp);
            }
        });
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
    decodeUtf8(
        out, path, [](unsigned char b) { return b < 0x80; },
        [](std::wstring& to, std::string_view s, size_t i) {
            const Utf8Sequence seq = utf8Sequence(s, i);
            if (seq.length == 0 || isSurrogate(seq.cp)) {
                to += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(s[i]));
                return i + 1;
            }
            appendWide(to, seq.cp);
            return i + seq.length;
        });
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
    UniqueFd fd(::open(p.c_str(), flags, mode == Mode::CreatePrivate ? 0600 : 0666));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP && mode == Mode::WriteTruncate) throw refusedLink(path);
        if (err == ELOOP && mode == Mode::ReadPrivate) throw Error(errPathFileAccess);
        // Without a reader a FIFO refuses a writer at once (ENXIO): it is no file.
        if (err == ENXIO && mode == Mode::WriteTruncate) throw refusedLink(path);
        failOn(path, err);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);  // Windows opens no folder as a file
    if (mode == Mode::WriteTruncate && (st.st_nlink > 1 || !S_ISREG(st.st_mode))) throw refusedLink(path);
    if (mode == Mode::ReadPrivate &&
        // As ssh takes a key: a file that someone else wrote, or could have,
        // is not the program's own, whatever it says.
        (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        throw Error(errPathFileAccess);
    if (mode == Mode::WriteTruncate && ::ftruncate(fd.get(), 0) != 0) fail(errno);
    return fd.release();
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
        const ssize_t r =
            ::pread(static_cast<int>(h), out.data() + got, count - got, offset + static_cast<int64_t>(got));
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
    if (::stat(nativePath(path).c_str(), &st) != 0) failOn(path, errno);
    return st.st_size;
}

bool PortableFileBackend::exists(const std::wstring& path) {
    struct stat st;
    return ::stat(nativePath(path).c_str(), &st) == 0;
}

void PortableFileBackend::remove(const std::wstring& path) {
    if (::unlink(nativePath(path).c_str()) != 0) failOn(path, errno);
}

void PortableFileBackend::replace(const std::wstring& from, const std::wstring& to) {
    if (::rename(nativePath(from).c_str(), nativePath(to).c_str()) != 0) fail(errno);
    // The rename itself reaches the disk only with its folder.
    const std::wstring_view folder = path::folderOf(to);
    const UniqueFd fd(
        ::open(folder.empty() ? "." : nativePath(std::wstring(folder)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());  // else the replace is done; only its durability is in question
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
std::unique_ptr<FileBackend::FolderHold> flockFolder(const std::wstring& path, unsigned waitMs) {
    UniqueFd fd(::open(path.empty() ? "/" : nativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    std::unique_ptr<FolderHold> hold = flockFolder(folder, kFolderLockWait);
    if (!hold) throw Error(errPermissionDenied);
    return hold;
}

std::unique_ptr<FileBackend::FolderHold> PortableFileBackend::tryLockFolder(const std::wstring& folder) {
    return flockFolder(folder, 0);
}

}  // namespace sortivo::portable
