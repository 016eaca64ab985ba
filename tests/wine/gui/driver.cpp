#include "tests/wine/gui/driver.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/handles.h"
#include "platform/win32/screenshot/screenshot.h"

namespace sortivo::guitest {

using win32::Bstr;
using win32::UniqueHandle;
using win32::UniqueHkey;
using win32::Variant;

// ---------------------------------------------------------------------------
// Cases and checks

namespace {

struct TestAbort {};

std::map<std::string, TestFn>& registry() {
    static std::map<std::string, TestFn> tests;
    return tests;
}

class Lock {
public:
    Lock() { ::InitializeCriticalSection(&cs_); }
    ~Lock() { ::DeleteCriticalSection(&cs_); }
    void enter() { ::EnterCriticalSection(&cs_); }
    void leave() { ::LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

Lock& failureLock() {
    static Lock lock;
    return lock;
}
int failures = 0;

std::wstring gPluginDir, gShotDir = L".";

}  // namespace

TestRegistrar::TestRegistrar(const char* name, TestFn fn) { registry()[name] = fn; }

void fail(const std::string& what, const char* file, int line) {
    failureLock().enter();
    ++failures;
    std::fprintf(stderr, "%s:%d: FAILED %s\n", file, line, what.c_str());
    std::fflush(stderr);
    failureLock().leave();
}

void abortTest(const std::string& what, const char* file, int line) {
    fail(what, file, line);
    throw TestAbort{};
}

std::string narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string printable(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) {
        if (c == L'\r') out += "\\r";
        else if (c == L'\n') out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\x%04X", static_cast<unsigned>(c));
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string show(const RECT& r) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "{%ld, %ld, %ld, %ld}", r.left, r.top, r.right, r.bottom);
    return buf;
}

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

const std::wstring& pluginDir() { return gPluginDir; }
const std::wstring& screenshotDir() { return gShotDir; }

// ---------------------------------------------------------------------------
// Files and registry

void setReceiveFolder(const std::wstring& folder) {
    UniqueHkey key;
    REQUIRE(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\MSNMessenger", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, key.out(), nullptr) == ERROR_SUCCESS);
    std::string bytes;
    for (wchar_t c : folder) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    REQUIRE(::RegSetValueExW(key.get(), L"FtReceiveFolder", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS);
}

void makeFolder(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            const std::wstring part = path.substr(0, i);
            if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                abortTest("cannot create " + narrow(part), __FILE__, __LINE__);
        }
    }
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) abortTest("cannot write " + narrow(path), __FILE__, __LINE__);
    DWORD written = 0;
    REQUIRE(::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size());
}

bool fileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {
class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};
}  // namespace

void removeTree(const std::wstring& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW fd;
    {
        FindHandle find(::FindFirstFileW((path + L"\\*").c_str(), &fd));
        if (find.get() != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
            } while (::FindNextFileW(find.get(), &fd));
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

std::string ruleRecord(const std::string& fileContains, const std::string& moveTo) {
    std::string a = fileContains.substr(0, 35), b = moveTo.substr(0, 165);
    a.resize(35, ' ');
    b.resize(165, ' ');
    return a + b;
}

// ---------------------------------------------------------------------------
// The plug-in

Plugin::Plugin() {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"Sortivo.Organise", &clsid);
    if (FAILED(hr)) abortTest("Sortivo.Organise is not registered", __FILE__, __LINE__);
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dispatch_));
    if (FAILED(hr) || !dispatch_) abortTest("CoCreateInstance of Sortivo.Organise failed", __FILE__, __LINE__);
}

Plugin::~Plugin() = default;

namespace {
DISPID dispid(IDispatch* d, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    REQUIRE(SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)));
    return id;
}

CallResult invoke(IDispatch* d, DISPID id, std::vector<VARIANT>& args) {
    CallResult r;
    DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    Variant result;
    EXCEPINFO info = {};
    UINT argErr = 0;
    r.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(), &info, &argErr);
    Bstr description = Bstr::attach(info.bstrDescription), source = Bstr::attach(info.bstrSource),
         help = Bstr::attach(info.bstrHelpFile);
    if (r.hr == DISP_E_EXCEPTION && info.scode) r.hr = info.scode;
    r.description = description.str();
    if (result.vt() == VT_BOOL) r.value = V_BOOL(result.get());
    return r;
}
}  // namespace

CallResult Plugin::initialize() { return initialize(dispatch_.Get()); }

CallResult Plugin::parseCommand(const std::wstring& command, const std::wstring& sResultIn) {
    return parseCommand(dispatch_.Get(), command, sResultIn);
}

CallResult Plugin::initialize(IDispatch* d) {
    Bstr email(L"someone@example.com");
    std::vector<VARIANT> args(3);
    for (auto& a : args) ::VariantInit(&a);
    V_VT(&args[0]) = VT_DISPATCH;  // oMessenger: nothing
    V_DISPATCH(&args[0]) = nullptr;
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = email.get();
    V_VT(&args[2]) = VT_I4;
    V_I4(&args[2]) = 1;
    return invoke(d, dispid(d, L"Initialize"), args);
}

CallResult Plugin::parseCommand(IDispatch* d, const std::wstring& command, const std::wstring& sResultIn) {
    Bstr cmd(command), arg(L""), out(sResultIn);
    BSTR outRaw = out.release();
    std::vector<VARIANT> args(4);
    for (auto& a : args) ::VariantInit(&a);
    V_VT(&args[0]) = VT_BYREF | VT_BSTR;  // sResult, in/out
    V_BSTRREF(&args[0]) = &outRaw;
    V_VT(&args[1]) = VT_DISPATCH;  // oConversationWnd: nothing
    V_DISPATCH(&args[1]) = nullptr;
    V_VT(&args[2]) = VT_BSTR;
    V_BSTR(&args[2]) = arg.get();
    V_VT(&args[3]) = VT_BSTR;
    V_BSTR(&args[3]) = cmd.get();
    CallResult r = invoke(d, dispid(d, L"ParseCommand"), args);
    Bstr after = Bstr::attach(outRaw);
    r.sResult = after.str();
    return r;
}

NestedCall::NestedCall(IStream* stream, std::wstring command) : stream_(stream), command_(std::move(command)) {
    thread_ = ::CreateThread(nullptr, 0, run, this, 0, nullptr);
    REQUIRE(thread_ != nullptr);
}

NestedCall::~NestedCall() {
    if (thread_) {
        ::WaitForSingleObject(thread_, INFINITE);
        UniqueHandle owner(thread_);
    }
}

bool NestedCall::wait(int timeoutMs) {
    return ::WaitForSingleObject(thread_, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

DWORD WINAPI NestedCall::run(void* p) {
    auto* self = static_cast<NestedCall*>(p);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        win32::ComPtr<IDispatch> d;
        if (SUCCEEDED(::CoGetInterfaceAndReleaseStream(self->stream_, IID_PPV_ARGS(&d))) && d) {
            try {
                self->result_ = Plugin::parseCommand(d.Get(), self->command_, L"nested");
            } catch (const TestAbort&) {
            }
        } else {
            fail("cannot unmarshal the object", __FILE__, __LINE__);
        }
    }
    ::CoUninitialize();
    return 0;
}

// ---------------------------------------------------------------------------
// Running a command with a script

namespace {

std::atomic<bool> gReturned{false};

struct ScriptRun {
    const std::function<void(Driver&)>* script;
    DWORD guiThread;
};

BOOL CALLBACK closeVisible(HWND hwnd, LPARAM) {
    if (::IsWindowVisible(hwnd)) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

DWORD WINAPI scriptThread(void* p) {
    auto* run = static_cast<ScriptRun*>(p);
    Driver driver(run->guiThread);
    try {
        (*run->script)(driver);
    } catch (const TestAbort&) {
    } catch (...) {
        fail("the script threw", __FILE__, __LINE__);
    }
    // A command still running after its script means a window that did not
    // close: fail, and close what is open so that the test program ends.
    if (!driver.waitReturned(10000)) {
        fail("the command call did not return after the script ended", __FILE__, __LINE__);
        while (!gReturned) {
            ::EnumThreadWindows(run->guiThread, closeVisible, 0);
            // A modal loop that missed its window's end waits in GetMessage: wake it.
            ::PostThreadMessageW(run->guiThread, WM_NULL, 0, 0);
            ::Sleep(200);
        }
    }
    return 0;
}

}  // namespace

CallResult runCommand(Plugin& plugin, const std::wstring& command, const std::function<void(Driver&)>& script) {
    CallResult r;
    runWithScript([&] { r = plugin.parseCommand(command); }, script);
    return r;
}

void runWithScript(const std::function<void()>& call, const std::function<void(Driver&)>& script) {
    gReturned = false;
    ScriptRun run{&script, ::GetCurrentThreadId()};
    UniqueHandle thread(::CreateThread(nullptr, 0, scriptThread, &run, 0, nullptr));
    REQUIRE(thread.valid());
    try {
        call();
    } catch (...) {
        gReturned = true;
        ::WaitForSingleObject(thread.get(), 30000);
        throw;
    }
    gReturned = true;
    // The script may still be checking; keep this thread's messages flowing
    // meanwhile, and leave a quit message where the call left it.
    const DWORD start = ::GetTickCount();
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        HANDLE h = thread.get();
        const DWORD w = ::MsgWaitForMultipleObjects(1, &h, FALSE, 200, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (::GetTickCount() - start > 30000) {
            fail("the script did not end within 30 s of the command's return", __FILE__, __LINE__);
            ::TerminateThread(thread.get(), 1);
            break;
        }
    }
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
}

// ---------------------------------------------------------------------------
// The driver

bool Driver::commandReturned() const { return gReturned; }

namespace {
struct FindArgs {
    const std::wstring* title;
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK findByTitle(HWND hwnd, LPARAM lp) {
    auto* a = reinterpret_cast<FindArgs*>(lp);
    if (!::IsWindowVisible(hwnd)) return TRUE;
    wchar_t buf[256] = {};
    if (a->cls) {
        ::GetClassNameW(hwnd, buf, 256);
        if (std::wcscmp(buf, a->cls) != 0) return TRUE;
    }
    if (a->title) {
        ::GetWindowTextW(hwnd, buf, 256);
        if (*a->title != buf) return TRUE;
    }
    a->found = hwnd;
    return FALSE;
}
}  // namespace

HWND Driver::findWindow(const std::wstring& title, int timeoutMs) {
    const DWORD start = ::GetTickCount();
    do {
        FindArgs a{&title, nullptr, nullptr};
        ::EnumThreadWindows(guiThread_, findByTitle, reinterpret_cast<LPARAM>(&a));
        if (a.found) {
            ::Sleep(150);  // let it paint
            return a.found;
        }
        ::Sleep(50);
    } while (static_cast<int>(::GetTickCount() - start) < timeoutMs);
    return nullptr;
}

HWND Driver::waitWindow(const std::wstring& title, int timeoutMs) {
    HWND h = findWindow(title, timeoutMs);
    if (!h) abortTest("no window \"" + narrow(title) + "\" appeared", __FILE__, __LINE__);
    // A window shows before the modal show has given it the focus; a test
    // that reads or uses the focus at once would race with that.
    const DWORD start = ::GetTickCount();
    while (static_cast<int>(::GetTickCount() - start) < 3000) {
        HWND f = focus();
        if (f && (f == h || ::IsChild(h, f))) break;
        ::Sleep(10);
    }
    return h;
}

bool Driver::waitGone(HWND hwnd, int timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (::IsWindow(hwnd)) {
        if (static_cast<int>(::GetTickCount() - start) > timeoutMs) return false;
        ::Sleep(20);
    }
    return true;
}

bool Driver::waitReturned(int timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!gReturned) {
        if (static_cast<int>(::GetTickCount() - start) > timeoutMs) return false;
        ::Sleep(20);
    }
    return true;
}

HWND Driver::item(HWND window, int id) {
    HWND h = ::GetDlgItem(window, id);
    if (!h) abortTest("no control with ID " + std::to_string(id), __FILE__, __LINE__);
    return h;
}

std::wstring Driver::text(HWND hwnd) {
    DWORD_PTR len = 0;
    ::SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 5000, &len);
    std::wstring s(len + 1, L'\0');
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()), SMTO_BLOCK, 5000, &got);
    s.resize(got);
    return s;
}

std::wstring Driver::className(HWND hwnd) {
    wchar_t buf[256] = {};
    ::GetClassNameW(hwnd, buf, 256);
    return buf;
}

RECT Driver::clientRect(HWND hwnd) {
    RECT r = {};
    ::GetClientRect(hwnd, &r);
    return r;
}

POINT Driver::clientOrigin(HWND hwnd) {
    POINT p = {0, 0};
    ::ClientToScreen(hwnd, &p);
    return p;
}

RECT Driver::rectInParent(HWND control) {
    RECT r = {};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

HWND Driver::focus() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(guiThread_, &info);
    return info.hwndFocus;
}

LOGFONTW Driver::font(HWND control) {
    LOGFONTW lf = {};
    DWORD_PTR f = 0;
    ::SendMessageTimeoutW(control, WM_GETFONT, 0, 0, SMTO_BLOCK, 5000, &f);
    if (!f || !::GetObjectW(reinterpret_cast<HFONT>(f), sizeof lf, &lf)) fail("control has no font", __FILE__, __LINE__);
    return lf;
}

void Driver::click(HWND button) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_BLOCK, 10000, &r);
}

void Driver::setText(HWND edit, const std::wstring& text) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK, 5000, &r);
}

void Driver::key(UINT vk) {
    HWND target = focus();
    if (!target) abortTest("no window has the focus", __FILE__, __LINE__);
    const UINT scan = ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    ::PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
    ::PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

void Driver::closeBox(HWND window) { ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void Driver::sendClose(HWND window) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_BLOCK, 10000, &r);
}

namespace {
struct BoxScan {
    MessageBoxInfo* info;
    HICON warning, information;
};

BOOL CALLBACK scanBoxChild(HWND child, LPARAM lp) {
    auto* s = reinterpret_cast<BoxScan*>(lp);
    if (!::IsWindowVisible(child)) return TRUE;
    wchar_t cls[64] = {};
    ::GetClassNameW(child, cls, 64);
    const LONG style = ::GetWindowLongW(child, GWL_STYLE);
    if (!_wcsicmp(cls, L"Static")) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
            HICON icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
            s->info->warning = s->info->warning || icon == s->warning;
            s->info->information = s->info->information || icon == s->information;
        } else if (::GetDlgCtrlID(child) == 0xFFFF) {
            wchar_t text[1024] = {};
            ::GetWindowTextW(child, text, 1024);
            s->info->text = text;
        }
    } else if (!_wcsicmp(cls, L"Button")) {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) ++s->info->buttons;
    }
    return TRUE;
}
}  // namespace

MessageBoxInfo Driver::waitMessageBox(int timeoutMs) {
    const DWORD start = ::GetTickCount();
    FindArgs a{nullptr, L"#32770", nullptr};
    do {
        a.found = nullptr;
        ::EnumThreadWindows(guiThread_, findByTitle, reinterpret_cast<LPARAM>(&a));
        if (a.found) break;
        ::Sleep(50);
    } while (static_cast<int>(::GetTickCount() - start) < timeoutMs);
    if (!a.found) abortTest("no message box appeared", __FILE__, __LINE__);
    ::Sleep(100);
    MessageBoxInfo info;
    info.hwnd = a.found;
    info.title = text(a.found);
    BoxScan scan{&info, ::LoadIconW(nullptr, IDI_WARNING), ::LoadIconW(nullptr, IDI_INFORMATION)};
    ::EnumChildWindows(a.found, scanBoxChild, reinterpret_cast<LPARAM>(&scan));
    HWND ok = ::GetDlgItem(a.found, IDOK);
    info.onlyOk = info.buttons == 1 && ok && ::IsWindowVisible(ok) && text(ok) == L"OK";
    return info;
}

void Driver::answer(const MessageBoxInfo& box) {
    HWND ok = ::GetDlgItem(box.hwnd, IDOK);
    if (!ok) abortTest("the message box has no OK button", __FILE__, __LINE__);
    click(ok);
    waitGone(box.hwnd);
}

// ---------------------------------------------------------------------------
// Screenshots

void Driver::screenshot(HWND window, const std::wstring& name) {
    const std::wstring path = screenshotDir() + L"\\" + name + L".png";
    if (!sortivo::screenshot::saveWindowPng(window, path)) fail("cannot save the screenshot " + narrow(path), __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// The program

}  // namespace sortivo::guitest

int wmain(int argc, wchar_t** argv) {
    using namespace sortivo::guitest;
    std::vector<std::string> names;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--plugin-dir" && i + 1 < argc) gPluginDir = argv[++i];
        else if (a == L"--shots" && i + 1 < argc) gShotDir = argv[++i];
        else if (a == L"--list") list = true;
        else names.push_back(narrow(a));
    }
    if (list) {
        for (const auto& [name, fn] : registry()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (names.empty())
        for (const auto& [name, fn] : registry()) names.push_back(name);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    for (const auto& name : names) {
        auto it = registry().find(name);
        if (it == registry().end()) {
            std::fprintf(stderr, "no test %s\n", name.c_str());
            ++failures;
            continue;
        }
        const int before = failures;
        try {
            it->second();
        } catch (const TestAbort&) {
        }
        std::printf("%s %s\n", failures == before ? "PASS" : "FAIL", name.c_str());
        std::fflush(stdout);
    }
    ::CoUninitialize();
    return failures ? 1 : 0;
}
