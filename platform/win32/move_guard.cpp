#include "platform/win32/move_guard.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "errors/error.h"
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

MoveGuard::MoveGuard(const std::wstring& path, Use use) {
    // Refusing to share writing fails while another handle may write the
    // file; readers that share reading, whatever else they share, do not
    // hinder it.
    const DWORD access = GENERIC_READ | (use == Use::Rename ? DELETE : 0);
    held_.reset(openExisting(path, access, FILE_SHARE_READ | FILE_SHARE_DELETE));
    if (!held_.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) throw Error(errPermissionDenied);
}

const FileState* MoveGuard::state() {
    if (!held_.valid()) return nullptr;
    if (read_ == Read::Not) read_ = fileStateOf(held_.get(), state_) ? Read::Done : Read::Failed;
    return read_ == Read::Done ? &state_ : nullptr;
}

DWORD MoveGuard::rename(const std::wstring& destination) {
    UNICODE_STRING name{};
    if (!::RtlDosPathNameToNtPathName_U(destination.c_str(), &name, nullptr, nullptr)) return ERROR_PATH_NOT_FOUND;
    const DWORD nameBytes = name.Length;
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, name.Buffer, nameBytes);
    ::RtlFreeUnicodeString(&name);
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        ::NtSetInformationFile(held_.get(), &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    return status >= 0 ? 0 : ::RtlNtStatusToDosError(status);
}

}  // namespace sortivo::win32
