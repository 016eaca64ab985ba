// Closes every window that appears on one thread, from a thread of its own:
// for scripted runs, where nobody is there to close what the plug-in shows.
#pragma once
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "platform/win32/handles.h"

namespace sortivo::host {

class WindowCloser {
public:
    // Called on the closer's own thread, once for each new window, before the
    // window is asked to close (the host takes its screenshot there). It must
    // not send the window messages: the window's thread may be waiting for it.
    using BeforeClose = std::function<void(HWND)>;

    explicit WindowCloser(BeforeClose beforeClose = {}, DWORD thread = ::GetCurrentThreadId())
        : target_(thread), beforeClose_(std::move(beforeClose)), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        worker_.reset(::CreateThread(nullptr, 0, &WindowCloser::loop, this, 0, nullptr));
    }
    WindowCloser(const WindowCloser&) = delete;
    WindowCloser& operator=(const WindowCloser&) = delete;
    ~WindowCloser() {
        ::SetEvent(stop_.get());
        ::WaitForSingleObject(worker_.get(), INFINITE);
    }
    // How many different windows it has asked to close so far.
    long closed() const { return closed_.load(); }

private:
    static DWORD WINAPI loop(void* self) {
        auto* closer = static_cast<WindowCloser*>(self);
        while (::WaitForSingleObject(closer->stop_.get(), 100) == WAIT_TIMEOUT) {
            // Forget destroyed windows, so that a new one with a reused handle counts as new.
            auto& seen = closer->seen_;
            seen.erase(std::remove_if(seen.begin(), seen.end(), [](HWND w) { return !::IsWindow(w); }), seen.end());
            ::EnumThreadWindows(closer->target_, &WindowCloser::visit, reinterpret_cast<LPARAM>(closer));
        }
        return 0;
    }
    static BOOL CALLBACK visit(HWND window, LPARAM self) {
        auto* closer = reinterpret_cast<WindowCloser*>(self);
        // Only shown, enabled windows: a disabled one owns a modal window,
        // which goes first.
        if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
            if (std::find(closer->seen_.begin(), closer->seen_.end(), window) == closer->seen_.end()) {
                closer->seen_.push_back(window);
                if (closer->beforeClose_) closer->beforeClose_(window);
                ++closer->closed_;
            }
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return TRUE;
    }

    DWORD target_;
    BeforeClose beforeClose_;
    win32::UniqueHandle stop_;
    win32::UniqueHandle worker_;
    std::vector<HWND> seen_;  // the worker's own
    std::atomic<long> closed_{0};
};

}  // namespace sortivo::host
