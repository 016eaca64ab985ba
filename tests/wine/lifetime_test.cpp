// A host that lets go of the object while one of its calls is still running:
// from a message that the run or a window handles, from another apartment,
// followed by the unloading of unused libraries; and the server lock count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "forms/control_ids.h"
#include "members.h"

using namespace wtest;
using sortivo::win32::UniqueHandle;
using sortivo::win32::UniqueWindow;
namespace fs = std::filesystem;

namespace {

constexpr UINT kRelease = WM_APP + 1;

HMODULE pluginModule() { return ::GetModuleHandleW(L"FileSortivo.dll"); }

HRESULT canUnloadNow() {
    HMODULE dll = pluginModule();
    if (!dll) return E_UNEXPECTED;
    auto answer = exported<HRESULT(STDAPICALLTYPE*)()>(dll, "DllCanUnloadNow");
    return answer ? answer() : E_UNEXPECTED;
}

// The host's own top-level window: a message to it drops the host's last
// reference to the object, as a host does when a conversation is closed.
class HostWindow {
public:
    HostWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &HostWindow::proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SortivoTestHost";
        ::RegisterClassW(&wc);
        hwnd_.reset(::CreateWindowExW(0, wc.lpszClassName, L"Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                      200, nullptr, nullptr, wc.hInstance, this));
    }
    HWND hwnd() const { return hwnd_.get(); }
    // The window takes over the host's reference; kRelease drops it.
    void hold(IUnknown* object) { object_ = object; }
    bool released() const { return released_; }
    std::function<void()> onRelease;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE)
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* self = reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == kRelease && self && self->object_) {
            if (self->onRelease) self->onRelease();
            std::exchange(self->object_, nullptr)->Release();
            self->released_ = true;
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    UniqueWindow hwnd_;
    IUnknown* object_ = nullptr;
    bool released_ = false;
};

// Runs step on this thread from a timer, every 20 ms, in whatever message loop
// is running (the run's yields or a window's modal loop), until it says done.
class Script {
public:
    explicit Script(std::function<bool()> step) : step_(std::move(step)) {
        current() = this;
        timer_ = ::SetTimer(nullptr, 0, 20, &Script::tick);
    }
    ~Script() {
        ::KillTimer(nullptr, timer_);
        current() = nullptr;
    }
    bool done() const { return done_; }

private:
    static Script*& current() {
        static Script* script = nullptr;
        return script;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        Script* s = current();
        if (s && !s->done_ && !s->busy_) {
            s->busy_ = true;  // a step may pump messages itself
            s->done_ = s->step_();
            s->busy_ = false;
        }
    }
    std::function<bool()> step_;
    UINT_PTR timer_ = 0;
    bool done_ = false, busy_ = false;
};

class Lifetime : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kIn);
        fs::remove_all(kOut);
        fs::create_directories(kIn);
        fs::create_directories(kOut);
        for (int i = 0; i < 40; ++i) std::ofstream(fs::path(kIn) / ("file" + std::to_string(i) + ".txt")) << i;
        fs::remove(fs::path(rules_));
        ASSERT_EQ(0, runProgram(L"\"" + pluginFolder() + L"\\sortivo-rules.exe\" append file " + kOut));
        setReceiveFolderBinary(utf16Hex(kIn));
    }
    void TearDown() override {
        removeReceiveFolder();
        fs::remove(fs::path(rules_));
        fs::remove_all(kIn);
        fs::remove_all(kOut);
    }
    static size_t filesIn(const wchar_t* folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    static constexpr const wchar_t* kIn = L"C:\\LifetimeIn";
    static constexpr const wchar_t* kOut = L"C:\\LifetimeOut";
    std::wstring rules_ = pluginFolder() + L"\\Organisations.dtb";
};

// The host's last reference goes from a message handled inside ParseCommand:
// during the run (posted before the call, handled at one of the run's yields)
// or while a window is open. The call goes on to its end and the object goes
// after it.
TEST_F(Lifetime, TheHostLetsGoDuringACommand) {
    struct Case {
        const wchar_t* command;
        const wchar_t* window;  // the window that the command shows
        int closeId;
        bool releaseBeforeTheCall;
    };
    const Case cases[] = {
        {L"/srtvfiles", L"Files Organised", IDC_FORM1_COMMAND1, true},
        {L"/srtvfiles", L"Files Organised", IDC_FORM1_COMMAND1, false},
        {L"/srtvabout", L"About Wrennic File Sortivo", IDC_ABOUT_CMDOK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.command) +
                     (c.releaseBeforeTheCall ? " released during the run" : " released while shown"));
        for (Path path : {Path::Dispatch, Path::Vtable}) {
            SCOPED_TRACE(pathName(path));
            SetUp();  // fresh files for each call
            HostWindow host;
            ComPtr<IDispatch> object = createByProgId();
            ASSERT_EQ(S_OK,
                      callMember(path, object.Get(), L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()}).hr);
            bool windowWasOpen = true;
            host.onRelease = [&] { windowWasOpen = ::FindWindowW(nullptr, c.window) != nullptr; };
            IDispatch* raw = object.Get();
            host.hold(object.Detach());
            if (c.releaseBeforeTheCall) ::PostMessageW(host.hwnd(), kRelease, 0, 0);
            bool hostUsable = false;
            Script script([&] {
                HWND w = ::FindWindowW(nullptr, c.window);
                if (!w) return false;
                if (!host.released()) {
                    hostUsable = ::IsWindowEnabled(host.hwnd()) != FALSE;
                    ::PostMessageW(host.hwnd(), kRelease, 0, 0);
                    return false;
                }
                ::PostMessageW(::GetDlgItem(w, c.closeId), BM_CLICK, 0, 0);
                return true;
            });
            Bstr result(L"x");
            Result r = callMember(path, raw, L"ParseCommand",
                                  {Arg::str(c.command), Arg::str(L""), Arg::nothing(), Arg::refStr(result.inOut())});
            EXPECT_EQ(S_OK, r.hr) << narrow(r.description);
            EXPECT_EQ(VARIANT_TRUE, V_BOOL(r.value.get()));
            EXPECT_TRUE(host.released());
            EXPECT_TRUE(script.done());
            EXPECT_EQ(!c.releaseBeforeTheCall, windowWasOpen);
            if (!c.releaseBeforeTheCall) {
                EXPECT_TRUE(hostUsable) << "the host's window was disabled";
            }
            if (c.command == std::wstring(L"/srtvfiles")) {
                EXPECT_EQ(40u, filesIn(kOut));
            }
            EXPECT_EQ(S_OK, canUnloadNow()) << "the object outlived its last reference";
        }
    }
}

// Another apartment lets go of the object while its window is open, and then
// the host frees unused libraries: the DLL stays, its window still works and
// closes, and once the call is over the DLL can go and come back.
TEST_F(Lifetime, AReleaseFromAnotherApartmentWhileAWindowIsOpen) {
    ComPtr<_Organise> object = createOrganise();
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object.Get(), &stream));
    UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        released(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread other([&] {
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IDispatch* proxy = nullptr;
        ::CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy));
        ::WaitForSingleObject(release.get(), INFINITE);
        if (proxy) proxy->Release();  // reaches the object through this thread's modal loop
        ::SetEvent(released.get());
        ::CoUninitialize();
    });

    _Organise* raw = object.Detach();  // the host's reference, dropped below while the window is open
    HRESULT whileOpen = E_UNEXPECTED;
    bool stayed = false;
    int state = 0;
    Script script([&] {
        HWND w = ::FindWindowW(nullptr, L"About Wrennic File Sortivo");
        if (!w) return false;
        switch (state) {
        case 0:
            ::SetEvent(release.get());
            state = 1;
            return false;
        case 1:
            if (::WaitForSingleObject(released.get(), 0) != WAIT_OBJECT_0) return false;
            raw->Release();
            ::CoFreeUnusedLibrariesEx(0, 0);
            ::CoFreeUnusedLibrariesEx(0, 0);
            stayed = pluginModule() != nullptr;
            whileOpen = canUnloadNow();
            ::PostMessageW(::GetDlgItem(w, IDC_ABOUT_CMDOK), BM_CLICK, 0, 0);
            return true;
        }
        return false;
    });
    Bstr result(L"x");
    VARIANT_BOOL handled = VARIANT_FALSE;
    const HRESULT hr = raw->ParseCommand(Bstr(L"/srtvabout").get(), nullptr, nullptr, result.inOut(), &handled);
    other.join();
    ASSERT_TRUE(script.done());
    EXPECT_TRUE(stayed);
    EXPECT_EQ(S_FALSE, whileOpen);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(VARIANT_TRUE, handled);

    ::CoFreeUnusedLibrariesEx(0, 0);
    ::CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(nullptr, pluginModule()) << "nothing holds the DLL once the call is over";
    // Loaded again, its windows work as before.
    ComPtr<IDispatch> again = createByProgId();
    Script close([] {
        HWND w = ::FindWindowW(nullptr, L"About Wrennic File Sortivo");
        if (w) ::PostMessageW(::GetDlgItem(w, IDC_ABOUT_CMDOK), BM_CLICK, 0, 0);
        return w != nullptr;
    });
    Bstr second(L"x");
    Result r = callMember(Path::Dispatch, again.Get(), L"ParseCommand",
                          {Arg::str(L"/srtvabout"), Arg::str(L""), Arg::nothing(), Arg::refStr(second.inOut())});
    EXPECT_EQ(S_OK, r.hr) << narrow(r.description);
    EXPECT_TRUE(close.done());
}

// LockServer(FALSE) without a LockServer(TRUE) before it counts nothing.
TEST(ServerLock, AnUnbalancedUnlockDoesNotGoBelowZero) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, ::CoGetClassObject(CLSID_Organise, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)));
    ASSERT_EQ(S_OK, canUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "the lock taken after the unbalanced unlock must hold the DLL";
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow());
}

}  // namespace
