#include "platform/win32/move_guard.h"

#include "platform/error.h"

namespace sortivo::win32 {

namespace {
HANDLE openForReading(const std::wstring& path, DWORD share) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

MoveGuard::MoveGuard(const std::wstring& path) {
    // Sharing nothing fails while any other handle reads or writes the file.
    UniqueHandle alone(openForReading(path, 0));
    if (!alone.valid()) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) throw Error(errPermissionDenied);
        return;
    }
    alone.reset();
    // Held through the move: readers and the move may open it, writers may not.
    held_.reset(openForReading(path, FILE_SHARE_READ | FILE_SHARE_DELETE));
    if (!held_.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) throw Error(errPermissionDenied);
}

}  // namespace sortivo::win32
