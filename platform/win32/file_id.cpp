#include "platform/win32/file_id.h"

#include "platform/path.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

namespace {
uint64_t wide(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }
}  // namespace

bool fileStateOf(HANDLE file, FileState& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info)) return false;
    out.id.volume = info.dwVolumeSerialNumber;
    out.id.index = wide(info.nFileIndexHigh, info.nFileIndexLow);
    out.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
    out.written = wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    out.attributes = info.dwFileAttributes;
    return true;
}

bool fileIdOf(HANDLE file, FileId& out) {
    FileState state;
    if (!fileStateOf(file, state)) return false;
    out = state.id;
    return true;
}

bool fileIdOf(const std::wstring& path, FileId& out) {
    // No access asked for: a file that others hold open, sharing nothing, still answers.
    const UniqueHandle h(::CreateFileW(path::systemForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && fileIdOf(h.get(), out);
}

}  // namespace sortivo::win32
