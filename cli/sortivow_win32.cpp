// sortivow.exe: sortivo.exe, from the same folder, with the same arguments,
// started without a console window, its output added to sortivo-watch.log
// beside it. The installer's log-on entry runs `sortivow.exe watch`. It ends
// as soon as sortivo.exe has started, so that it holds no file of the
// installation; the watcher is stopped as every watcher is (see
// platform/notify.h).
#include <windows.h>

#include <string>

#include "platform/path.h"
#include "platform/win32/handles.h"

namespace {
using sortivo::win32::UniqueHandle;

// A log past this size is kept as sortivo-watch.log.old and begun afresh.
constexpr LONGLONG kLogRoom = 1 << 20;

std::wstring ownPath() {
    std::wstring p(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
        if (n == 0) return {};
        if (n < p.size()) return p.substr(0, n);
        p.resize(p.size() * 2);
    }
}

UniqueHandle openLog(const std::wstring& log) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) &&
        (static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) > kLogRoom)
        ::MoveFileExW(log.c_str(), (log + L".old").c_str(), MOVEFILE_REPLACE_EXISTING);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return UniqueHandle(::CreateFileW(log.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    namespace path = sortivo::path;
    const std::wstring self = ownPath();
    if (self.empty()) return static_cast<int>(::GetLastError());
    const std::wstring folder(path::parentOf(self));
    const std::wstring program = path::join(folder, L"sortivo.exe");
    UniqueHandle log = openLog(path::join(folder, L"sortivo-watch.log"));
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    UniqueHandle input(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    if (log.valid()) {
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = input.valid() ? input.get() : nullptr;
        start.hStdOutput = start.hStdError = log.get();
    }
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION started{};
    // In the launcher's own working folder, never the installation's, which
    // an uninstall removes.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &start, &started))
        return static_cast<int>(::GetLastError());
    UniqueHandle process(started.hProcess), thread(started.hThread);
    return 0;
}
