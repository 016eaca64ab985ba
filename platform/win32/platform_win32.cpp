#include "platform/win32/platform_win32.h"

#include "platform/path.h"
#include "platform/win32/file_backend_win32.h"
#include "platform/win32/module.h"
#include "platform/win32/objects_win32.h"
#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

HMODULE thisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

std::wstring thisModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(thisModule(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) throwLastError();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool pumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The host's own loop must still see it.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

namespace {

class Win32System final : public System {
public:
    Win32System() {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        yieldInterval_ = f.QuadPart / 250;  // 4 ms
    }

    std::wstring appPath() override {
        // The folder without its last separator, a drive's root too ("C:").
        const std::wstring path = thisModulePath();
        const std::wstring_view folder = path::folderOf(path);
        return std::wstring(folder.substr(0, folder.empty() ? 0 : folder.size() - 1));
    }

    std::wstring modulePath() override { return thisModulePath(); }

    FileBackend& fileBackend() override { return backend_; }
    std::unique_ptr<ShellObject> createShell() override { return createShellObject(); }
    std::unique_ptr<Disk> createFileSystem() override { return createFileSystemObject(); }

    // Called before every test of a file against a rule, so it must cost next to
    // nothing when nothing waits. Under Wine a look at the queue is a request
    // to the server, 15 to 75 us as the machine is loaded, and reading the
    // clock about 0.1 us, so the clock is read on every 16th call, the queue
    // looked at once in 4 ms at most, and only a non-empty queue is pumped.
    // Looked at once a millisecond, the queue cost a run that moves files up
    // to 7 % of its time. A waiting message is handled within about 4 ms plus
    // 16 steps of the caller's work, well within a frame of the screen.
    void yield() override {
        if (++calls_ & 15u) return;
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        if (now.QuadPart - lastLook_ < yieldInterval_) return;
        lastLook_ = now.QuadPart;
        if (HIWORD(::GetQueueStatus(QS_ALLINPUT)) == 0) return;
        pumpMessages();
    }

    void beep() override { ::MessageBeep(MB_OK); }

private:
    Win32FileBackend backend_;
    LONGLONG yieldInterval_ = 0;
    LONGLONG lastLook_ = 0;
    unsigned calls_ = 0;
};

}  // namespace

System& theSystem() {
    static Win32System system;
    return system;
}

}  // namespace sortivo::win32
