#include "platform/win32/win32_error.h"

#include "platform/win32/handles.h"

namespace sortivo::win32 {

int numberFromWin32(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return errFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return errPathNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return errFileAlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return errPermissionDenied;
    case ERROR_NOT_READY: return errDiskNotReady;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST: return errDeviceUnavailable;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return errDiskFull;
    case ERROR_TOO_MANY_OPEN_FILES: return errTooManyFiles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return errOutOfMemory;
    case ERROR_HANDLE_EOF: return errInputPastEnd;
    case ERROR_NOT_SAME_DEVICE: return errRenameAcrossDrives;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_HANDLE: return errBadFileNameOrNumber;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return errDeviceIO;
    default: return errPathFileAccess;
    }
}

Error errorFromWin32(DWORD code) { return Error(numberFromWin32(code)); }

void throwLastError() { throw errorFromWin32(::GetLastError()); }

namespace {
// The system's own text for an HRESULT, for a failure that came without one.
std::wstring systemText(HRESULT hr) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const UniqueLocal owner(text);
    std::wstring s(text ? text : L"", n);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ')) s.pop_back();
    return s;
}
}  // namespace

Error errorFromHresult(HRESULT hr, std::wstring description, std::wstring source) {
    const auto code = static_cast<uint32_t>(hr);
    if (description.empty()) {
        description = (code & 0xFFFF0000u) == 0x800A0000u ? standardDescription(static_cast<int>(code & 0xFFFFu))
                                                          : systemText(hr);
    }
    return Error::foreign(static_cast<int32_t>(hr), std::move(description), std::move(source));
}

}  // namespace sortivo::win32
