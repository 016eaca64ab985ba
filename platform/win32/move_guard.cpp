#include "platform/win32/move_guard.h"

#include "platform/error.h"
#include "platform/path.h"

namespace sortivo::win32 {

namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openExisting(const std::wstring& path, DWORD access, DWORD share) {
    return ::CreateFileW(path::systemForm(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}
}  // namespace

bool stateAt(const std::wstring& path, FileState& out) {
    const UniqueHandle h(openExisting(path, FILE_READ_ATTRIBUTES, kShareAll));
    return h.valid() && fileStateOf(h.get(), out) && !(out.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool stillAt(const std::wstring& path, const FileState& file) {
    FileState now;
    if (!stateAt(path, now) || now.index != file.index) return false;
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

void removeFailedCopy(const std::wstring& destination, const std::wstring& source, const FileState& original) {
    FileState now;
    if (!stateAt(source, now) || !now.unchanged(original)) return;  // the copy may be all there is
    const UniqueHandle copy(
        openExisting(destination, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll));
    FileState left;
    if (!copy.valid() || !fileStateOf(copy.get(), left) || left.index == original.index ||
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
    if (!fileStateOf(held_.get(), state_)) held_.reset();
}

}  // namespace sortivo::win32
