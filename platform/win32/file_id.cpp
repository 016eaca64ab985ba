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

namespace {
// No access asked for: a file that others hold open, sharing nothing, still answers.
HANDLE openForIdentity(const std::wstring& path) {
    return ::CreateFileW(path::systemForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

bool fileIdOf(const std::wstring& path, FileId& out) {
    const UniqueHandle h(openForIdentity(path));
    return h.valid() && fileIdOf(h.get(), out);
}

bool isFileAt(const std::wstring& path, const FileId& id) {
    // The volume's serial number is the costly part under Wine (a call of its
    // volume manager, about a millisecond): it is asked for only when the
    // index, one query, matches.
    const UniqueHandle h(openForIdentity(path));
    uint64_t index = 0;
    if (!h.valid() || !fileIndexOf(h.get(), index) || index != id.index) return false;
    FileId at;
    return fileIdOf(h.get(), at) && at == id;
}

}  // namespace sortivo::win32
