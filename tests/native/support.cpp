/*
 * Gives tests real folders, file systems and file contents to work on, and a way to make file
 * operations fail at a chosen point. TempDir and Mount take their resources in the constructor and
 * give them back in the destructor; a mount that fails is reported through why_ instead of thrown,
 * so a test can ask first. FaultyBackend sends its operations through step(), which logs, counts
 * and perhaps throws before the inner backend is reached.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>

namespace sortivo::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
    // and path_ is taken from it only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "sortivo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code, a removal the system refuses is ignored; a throw from a destructor would
    // end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {
// A shell command's first line of output; false when it fails.
bool shell(const std::string& command, std::string* line = nullptr) {
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return false;
    char buf[256] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    const int status = ::pclose(p);
    if (line) {
        *line = got ? buf : "";
        while (!line->empty() && (line->back() == '\n' || line->back() == ' ')) line->pop_back();
    }
    return status == 0;
}
}  // namespace

Mount::Mount(Kind kind, const std::string& path) : path_(path) {
    // If path lies in a TempDir, declare the Mount after it, so that the unmount runs before the
    // folder is removed.
    std::filesystem::create_directories(path_);
    if (::geteuid() != 0) {
        why_ = "not root: nothing can be mounted";
        return;
    }
    if (kind == Kind::Tmpfs) {
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256m") == 0;
        if (!mounted_) why_ = "no tmpfs could be mounted";
        return;
    }
    // The image lies beside the mount point, /x/m.img for /x/m, because the mount would hide a
    // file inside it. It is set before a command runs, so the destructor also removes an image
    // left by a failed attempt.
    image_ = path_ + ".img";
    if (kind == Kind::WholeSeconds) {
        mounted_ = shell("truncate -s 32M '" + image_ + "' && mkfs.ext4 -q -F -I 128 '" + image_ + "' 2>/dev/null") &&
                   shell("mount -o loop '" + image_ + "' '" + path_ + "'");
        if (!mounted_) why_ = "no ext4 could be mounted on a loop device (e2fsprogs)";
        return;
    }
    if (kind == Kind::Fat) {
        mounted_ = shell("truncate -s 32M '" + image_ + "' && mkfs.vfat '" + image_ +
                         "' >/dev/null && fusefat -o rw+ '" + image_ + "' '" + path_ + "' >/dev/null");
        if (!mounted_) why_ = "FAT could not be mounted (dosfstools, fusefat)";
        return;
    }
    if (!shell("truncate -s 32M '" + image_ + "' && mkfs.exfat '" + image_ + "'")) {
        why_ = "no exFAT image could be made (exfatprogs)";
    } else if (!shell("losetup -f --show '" + image_ + "'", &loop_) || loop_.empty()) {
        why_ = "no loop device";
        // A failed losetup may have left text here, which the destructor would take for a device
        // to detach.
        loop_.clear();
    } else if (!shell("mount.exfat-fuse -o nonempty '" + loop_ + "' '" + path_ + "'")) {
        why_ = "exFAT could not be mounted (fuse3, exfat-fuse)";
    } else {
        mounted_ = true;
    }
}

Mount::~Mount() {
    // Undoes the constructor in reverse: unmount, detach the loop device, delete the image. An
    // empty image_ marks the tmpfs, which is detached even while in use.
    if (mounted_) ::umount2(path_.c_str(), image_.empty() ? MNT_DETACH : 0);
    if (!loop_.empty()) shell("losetup -d '" + loop_ + "'");
    if (!image_.empty()) ::unlink(image_.c_str());
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Closed on exec: a sortivo started by another thread meanwhile must not
// inherit the file as a writer that outlives this call.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    portable::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) throw std::runtime_error("cannot write " + path);
    // write may take fewer bytes than asked: if 4 of 10 go out, the next turn offers the other 6.
    // Empty bytes skip the loop and leave an empty file.
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write " + path);
        at += static_cast<size_t>(n);
    }
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The directory iterator promises no order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        // An Error numbered 0 becomes -1, since 0 means success here. Other exception types pass
        // through.
        return e.number() != 0 ? e.number() : -1;
    }
    return 0;
}

void FaultyBackend::step(const char* name) {
    log_.push_back(name);
    // Calls count from 1, so the initial failAt_ of 0 never matches. With failAt_ 3 the third call
    // throws, already logged, and the fourth goes through again.
    if (++calls_ == failAt_) throw Error(failNumber_);
}

FileBackend::Handle FaultyBackend::open(const std::wstring& path, Mode mode) {
    step("open");
    if (!locked_.empty() && path == locked_) throw Error(errPermissionDenied);
    return inner_.open(path, mode);
}
void FaultyBackend::close(Handle h) {
    // A close that fails still releases the handle, as the systems do.
    try {
        step("close");
    } catch (...) {
        inner_.close(h);
        throw;
    }
    inner_.close(h);
}
// The comma runs step() first, so a chosen failure never reaches inner_.
int64_t FaultyBackend::length(Handle h) { return step("length"), inner_.length(h); }
std::vector<uint8_t> FaultyBackend::read(Handle h, int64_t offset, size_t count) {
    step("read");
    return inner_.read(h, offset, count);
}
void FaultyBackend::write(Handle h, int64_t offset, const uint8_t* data, size_t count) {
    // step() has not counted this write yet, hence the + 1. A failing write of 5 bytes leaves 2 on
    // disk, then step() throws.
    if (partWay_ && calls_ + 1 == failAt_) inner_.write(h, offset, data, count / 2);
    step("write");
    inner_.write(h, offset, data, count);
}
void FaultyBackend::flush(Handle h) { step("flush"), inner_.flush(h); }
void FaultyBackend::truncate(Handle h, int64_t length) { step("truncate"), inner_.truncate(h, length); }
int64_t FaultyBackend::fileLength(const std::wstring& path) { return step("fileLength"), inner_.fileLength(path); }
bool FaultyBackend::exists(const std::wstring& path) { return step("exists"), inner_.exists(path); }
void FaultyBackend::remove(const std::wstring& path) { step("remove"), inner_.remove(path); }
void FaultyBackend::replace(const std::wstring& from, const std::wstring& to) {
    step("replace");
    inner_.replace(from, to);
}
std::unique_ptr<FileBackend::FolderHold> FaultyBackend::lockFolder(const std::wstring& folder) {
    step("lockFolder");
    return inner_.lockFolder(folder);
}
std::unique_ptr<FileBackend::FolderHold> FaultyBackend::tryLockFolder(const std::wstring& folder) {
    step("tryLockFolder");
    return inner_.tryLockFolder(folder);
}

}  // namespace sortivo::test
