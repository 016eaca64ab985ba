#include "platform/win32/file_id.h"

#include "platform/win32/handles.h"

namespace sortivo::win32 {

bool fileIdOf(HANDLE file, FileId& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info)) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool fileIdOf(const std::wstring& path, FileId& out) {
    // No access asked for: a file that others hold open, sharing nothing, still answers.
    const UniqueHandle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && fileIdOf(h.get(), out);
}

}  // namespace sortivo::win32
