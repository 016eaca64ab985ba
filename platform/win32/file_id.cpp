#include "platform/win32/file_id.h"

#include <winternl.h>

#include "platform/path.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

bool fileIdOf(HANDLE file, FileId& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info)) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool fileIndexOf(HANDLE file, uint64_t& index) {
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    if (::NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation) < 0) return false;
    index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

bool fileStateOf(HANDLE file, FileState& out) {
    // Not GetFileInformationByHandle: under Wine its volume serial number
    // costs about a millisecond a call, a move's every look at a file.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !fileIndexOf(file, out.index))
        return false;
    out.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    out.written = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    out.attributes = basic.FileAttributes;
    return true;
}

bool fileIdOf(const std::wstring& path, FileId& out) {
    // No access asked for: a file that others hold open, sharing nothing, still answers.
    const UniqueHandle h(::CreateFileW(path::systemForm(path).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && fileIdOf(h.get(), out);
}

}  // namespace sortivo::win32
