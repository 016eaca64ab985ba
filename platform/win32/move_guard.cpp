#include "platform/win32/move_guard.h"

#include "platform/error.h"

namespace sortivo::win32 {

namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openExisting(const std::wstring& path, DWORD access, DWORD share) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
uint64_t wide(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }
}  // namespace

bool identityOf(HANDLE file, FileIdentity& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = wide(info.nFileIndexHigh, info.nFileIndexLow);
    out.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
    out.written = wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    out.attributes = info.dwFileAttributes;
    return true;
}

bool identityAt(const std::wstring& path, FileIdentity& out) {
    const UniqueHandle h(openExisting(path, FILE_READ_ATTRIBUTES, kShareAll));
    return h.valid() && identityOf(h.get(), out) && !(out.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool stillAt(const std::wstring& path, const FileIdentity& file) {
    FileIdentity now;
    if (!identityAt(path, now) || !now.sameFile(file)) return false;
    const UniqueHandle alone(openExisting(path, GENERIC_READ, 0));
    return alone.valid() || ::GetLastError() != ERROR_SHARING_VIOLATION;
}

bool removeOpenFile(HANDLE h) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return false;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

void removeFailedCopy(const std::wstring& destination, const std::wstring& source, const FileIdentity& original) {
    FileIdentity now;
    if (!identityAt(source, now) || !now.unchanged(original)) return;  // the copy may be all there is
    const UniqueHandle copy(openExisting(destination, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll));
    FileIdentity left;
    if (!copy.valid() || !identityOf(copy.get(), left) || left.sameFile(original) ||
        (left.attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    removeOpenFile(copy.get());
}

MoveGuard::MoveGuard(const std::wstring& path) {
    // Refusing to share writing fails while another handle may write the
    // file; readers that share reading, whatever else they share, do not
    // hinder it.
    held_.reset(openExisting(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
    if (!held_.valid()) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) throw Error(errPermissionDenied);
        return;
    }
    if (!identityOf(held_.get(), identity_)) held_.reset();
}

}  // namespace sortivo::win32
