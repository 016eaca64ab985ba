/*
 * Lets a test make a plug-in call that blocks in modal windows while a script works those windows
 * from a second thread. runWithScript makes the call on the test's own thread, which thereby owns
 * the windows, and hands the script a Driver that finds them by thread, reads them and sends or
 * posts input. The two threads share gReturned, which tells the script that the call is over, and
 * the marker counters, by which settle knows that earlier posted messages have been taken. A
 * failed requirement throws TestAbort after recording the failure, and scriptThread then closes
 * what is still open so that the call can return. The rest prepares files, folders and the
 * registry for the tests, and wmain sets up the folders and COM before they run.
 */
#include "tests/wine/gui/driver.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/screenshot/screenshot.h"
#include "platform/utf8.h"
#include "platform/win32/dispatch.h"
#include "platform/win32/handles.h"
#include "ui/controls.h"

// Stands outside the namespaces because RECT does: GoogleTest's templates find this operator and
// PrintTo by argument-dependent lookup, which searches the namespace of the type.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Without this GoogleTest would print a RECT as raw bytes.
void PrintTo(const RECT& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace sortivo::guitest {

using win32::Bstr;
using win32::UniqueHandle;
using win32::UniqueHkey;

namespace {
// Written by wmain before the tests start and only read afterwards. The plug-in folder stays empty
// without its option; screenshots go to the current folder by default.
std::wstring gPluginDir, gShotDir = L".";
}  // namespace

// Throws, so it also ends helpers that return a value, where GoogleTest's ASSERT macros cannot be
// used. The failure is recorded first, which is why scriptThread may swallow TestAbort silently.
void abortTest(const std::string& what, Here at) {
    ADD_FAILURE_AT(at.file, at.line) << what;
    throw TestAbort();
}

std::string narrow(const std::wstring& s) { return utf8Of(s); }

// The condition is tested before the clock, so it is tried at least once even with a time-out of
// 0. The unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 it
// gives 32 ms.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (static_cast<int>(::GetTickCount() - start) > timeoutMs) return false;
        ::Sleep(20);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Files and registry

const std::wstring& pluginDir() { return gPluginDir; }
const std::wstring& screenshotDir() { return gShotDir; }
std::wstring rulesPath() { return pluginDir() + L"\\Organisations.dtb"; }

// Stores the bare UTF-16 bytes as REG_BINARY, without a closing zero: the four characters of C:\A
// become 8 bytes.
void setReceiveFolder(const std::wstring& folder) {
    UniqueHkey key;
    REQUIRE(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\MSNMessenger", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, key.out(), nullptr) == ERROR_SUCCESS);
    REQUIRE(::RegSetValueExW(key.get(), L"FtReceiveFolder", 0, REG_BINARY, reinterpret_cast<const BYTE*>(folder.data()),
                             static_cast<DWORD>(folder.size() * sizeof(wchar_t))) == ERROR_SUCCESS);
}

void makeFolder(const std::wstring& path) {
    // Starts behind the drive's "C:\" and creates one level at each backslash and at the end. For
    // C:\a\b that is C:\a at i = 4, then C:\a\b at i = 6. Levels that exist already are accepted.
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            const std::wstring part = path.substr(0, i);
            if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                abortTest("cannot create " + narrow(part));
        }
    }
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    UniqueHandle f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) abortTest("cannot write " + narrow(path));
    DWORD written = 0;
    REQUIRE(::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size());
}

std::string readBytes(const std::wstring& path) {
    // Sharing read, write and delete lets a test read a file that another handle still has open,
    // provided that handle shares reading.
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f.valid()) abortTest("cannot read " + narrow(path));
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got) bytes.append(buf, got);
    return bytes;
}

bool fileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Asks for the file with no sharing, which Windows refuses while another handle with read or write
// access is open. A missing file also gives false, since OPEN_EXISTING does not create it.
bool notHeldOpen(const std::wstring& path) {
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return f.valid();
}

void removeTree(const std::wstring& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW fd;
    {
        // The inner block closes the search before RemoveDirectoryW runs, as an open search handle
        // keeps the folder in use.
        win32::UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &fd));
        if (find.valid()) {
            do {
                const std::wstring name = fd.cFileName;
                // Following "." or ".." would recurse into the same folder or climb out of the
                // tree.
                if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
            } while (::FindNextFileW(find.get(), &fd));
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

// Builds the fixed layout of 35 + 165 = 200 bytes. Longer texts are cut and shorter ones filled
// with spaces: "ann" gets 32 of them.
std::string ruleRecord(const std::string& fileContains, const std::string& moveTo) {
    std::string a = fileContains.substr(0, 35), b = moveTo.substr(0, 165);
    a.resize(35, ' ');
    b.resize(165, ' ');
    return a + b;
}

// Records follow one another with no separator, so two rules make exactly 400 bytes.
std::string records(std::initializer_list<std::pair<const char*, const char*>> rules) {
    std::string bytes;
    for (const auto& r : rules) bytes += ruleRecord(r.first, r.second);
    return bytes;
}

// The current folder belongs to the whole process, so it must be put back for later tests. If the
// change fails, the constructor throws and the destructor does not run, but then nothing has
// changed either.
CurrentFolder::CurrentFolder(const std::wstring& folder) {
    wchar_t old[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, old);
    old_ = old;
    REQUIRE(::SetCurrentDirectoryW(folder.c_str()));
}

CurrentFolder::~CurrentFolder() { ::SetCurrentDirectoryW(old_.c_str()); }

// ---------------------------------------------------------------------------
// The plug-in

void expectSucceeded(const CallResult& call, Here at) {
    const CalledFrom from(at);
    EXPECT_EQ(call.hr, S_OK) << narrow(call.description);
    EXPECT_EQ(call.value, VARIANT_TRUE);
    EXPECT_EQ(call.sResult, L"");
}

Plugin::Plugin() {
    CLSID clsid;
    if (FAILED(::CLSIDFromProgID(L"Sortivo.Organise", &clsid))) abortTest("Sortivo.Organise is not registered");
    const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dispatch_));
    if (FAILED(hr) || !dispatch_) abortTest("CoCreateInstance of Sortivo.Organise failed");
}

namespace {
CallResult resultOf(const win32::Invocation& call) {
    CallResult r;
    r.hr = call.code;
    r.description = call.description;
    // A result of another type is not converted; value then keeps what CallResult starts with.
    if (call.result.vt() == VT_BOOL) r.value = V_BOOL(call.result.get());
    return r;
}
}  // namespace

CallResult Plugin::initialize() { return initialize(dispatch_.Get()); }

CallResult Plugin::parseCommand(const std::wstring& command, const std::wstring& sResultIn) {
    return parseCommand(dispatch_.Get(), command, sResultIn);
}

CallResult Plugin::initialize(IDispatch* d) {
    Bstr email(L"someone@example.com");
    return resultOf(win32::tryInvoke(d, L"Initialize", DISPATCH_METHOD,
                                     {win32::argI4(1), win32::argStr(email.get()), win32::argNothing()}));
}

CallResult Plugin::parseCommand(IDispatch* d, const std::wstring& command, const std::wstring& sResultIn) {
    // out carries the caller's text into the call and is read back afterwards, so a command that
    // leaves the argument alone returns sResultIn.
    Bstr cmd(command), arg(L""), out(sResultIn);
    CallResult r = resultOf(win32::tryInvoke(
        d, L"ParseCommand", DISPATCH_METHOD,
        {win32::argStr(cmd.get()), win32::argStr(arg.get()), win32::argNothing(), win32::argRef(out.inOut())}));
    r.sResult = out.str();
    return r;
}

// The thread gets this object's address, so it is started in the body, after stream_ and command_
// have been set.
NestedCall::NestedCall(IStream* stream, std::wstring command) : stream_(stream), command_(std::move(command)) {
    thread_ = ::CreateThread(nullptr, 0, run, this, 0, nullptr);
    REQUIRE(thread_ != nullptr);
}

// Waits without a time limit because run uses this object until its thread ends. Only then is the
// handle closed.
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
        // The pointer is unmarshalled for this thread's own apartment, and the inner block
        // releases it before CoUninitialize ends that apartment. Unmarshalling also releases the
        // stream, so a stream serves for one NestedCall.
        win32::ComPtr<IDispatch> d;
        if (SUCCEEDED(::CoGetInterfaceAndReleaseStream(self->stream_, IID_PPV_ARGS(&d))) && d)
            self->result_ = Plugin::parseCommand(d.Get(), self->command_, L"nested");
        else
            ADD_FAILURE() << "cannot unmarshal the object";
    }
    ::CoUninitialize();
    return 0;
}

// ---------------------------------------------------------------------------
// Running a command with a script

namespace {

// Set by the thread that makes the call and polled by the script thread, hence atomic.
std::atomic<bool> gReturned{false};

struct ScriptRun {
    const std::function<void(Driver&)>* script;
    DWORD guiThread;
};

BOOL CALLBACK closeVisible(HWND hwnd, LPARAM) {
    // Posted rather than sent, so that the script thread does not get stuck in a window that is
    // slow to answer.
    if (::IsWindowVisible(hwnd)) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

DWORD WINAPI scriptThread(void* p) {
    auto* run = static_cast<ScriptRun*>(p);
    {
        Driver driver(run->guiThread);
        // No exception may leave a thread function, as that would end the whole test program.
        // Whatever the script threw, the thread goes on to check that the call returns.
        try {
            (*run->script)(driver);
        } catch (const TestAbort&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the script threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the script threw";
        }
        if (driver.waitReturned(10000)) return 0;
    }
    // A command still running after its script means a window that did not
    // close: fail, and close what is open so that the test program ends.
    ADD_FAILURE() << "the command call did not return after the script ended";
    // Repeats until the call is over, because closing one window may let the call open the next.
    while (!gReturned) {
        ::EnumThreadWindows(run->guiThread, closeVisible, 0);
        // A modal loop that missed its window's end waits in GetMessage: wake it.
        ::PostThreadMessageW(run->guiThread, WM_NULL, 0, 0);
        waitFor([] { return gReturned.load(); }, 200);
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
    // Must be cleared before the thread starts, or the script would take the previous call's
    // return for this one's.
    gReturned = false;
    ScriptRun run{&script, ::GetCurrentThreadId()};
    UniqueHandle thread(::CreateThread(nullptr, 0, scriptThread, &run, 0, nullptr));
    REQUIRE(thread.valid());
    try {
        call();
    } catch (...) {
        // Set on this path too, or the script thread would go on waiting for a call that has
        // already ended by an exception.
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
    // Wakes when the script ends, when messages arrive, or after 200 ms so that the 30 s limit
    // gets checked. The queue is emptied each time because the wait does not wake again for
    // messages that were already seen. PeekMessageW also lets through the messages that the script
    // sends to this thread.
    for (;;) {
        HANDLE h = thread.get();
        const DWORD w = ::MsgWaitForMultipleObjects(1, &h, FALSE, 200, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Taking WM_QUIT removes it from the thread, so it is remembered and posted again only
            // after the loop; posted here, it would be picked up again at once.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (::GetTickCount() - start > 30000) {
            ADD_FAILURE() << "the script did not end within 30 s of the command's return";
            ::TerminateThread(thread.get(), 1);
            break;
        }
    }
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
}

// ---------------------------------------------------------------------------
// The driver

namespace {

// settle() posts this message with a number and waits until the GUI thread
// has taken it from its queue (seen by a hook on that thread).
const UINT kSettleMarker = ::RegisterWindowMessageW(L"Sortivo GUI test settle marker");
// The numbers only grow and are not reset between tests, so a late marker from an earlier settle
// is lower than the one awaited and cannot end the wait.
std::atomic<WPARAM> gMarkerPosted{0}, gMarkerTaken{0};

LRESULT CALLBACK markerHook(int code, WPARAM removed, LPARAM lp) {
    const auto* msg = reinterpret_cast<const MSG*>(lp);
    // The hook also runs when a message is merely looked at. Only a removal counts, since a
    // message looked at with PM_NOREMOVE is still in the queue.
    if (code == HC_ACTION && removed == PM_REMOVE && msg->message == kSettleMarker) gMarkerTaken = msg->wParam;
    return ::CallNextHookEx(nullptr, code, removed, lp);
}

}  // namespace

// A hook procedure may be given without a module only when the thread belongs to the same process,
// as the GUI thread does here.
Driver::Driver(DWORD guiThread)
    : guiThread_(guiThread), hook_(::SetWindowsHookExW(WH_GETMESSAGE, markerHook, nullptr, guiThread)) {}

Driver::~Driver() = default;

bool Driver::commandReturned() const { return gReturned; }

namespace {
// A null title or class means that this property is not compared. found stays null when no window
// matches.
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
    // FALSE ends the enumeration at the first match, so found is not overwritten by a later
    // window.
    return FALSE;
}

HWND findThreadWindow(DWORD thread, const std::wstring* title, const wchar_t* cls) {
    FindArgs a{title, cls, nullptr};
    ::EnumThreadWindows(thread, findByTitle, reinterpret_cast<LPARAM>(&a));
    return a.found;
}
}  // namespace

HWND Driver::findWindow(const std::wstring& title, int timeoutMs) {
    HWND found = nullptr;
    waitFor([&] { return (found = findThreadWindow(guiThread_, &title, nullptr)) != nullptr; }, timeoutMs);
    return found;
}

HWND Driver::waitWindow(const std::wstring& title, int timeoutMs, Here at) {
    HWND h = findWindow(title, timeoutMs);
    if (!h) abortTest("no window \"" + narrow(title) + "\" appeared", at);
    // A window shows before the modal show has given it the focus; a test
    // that reads or uses the focus at once would race with that.
    waitFor(
        [&] {
            // Focus on a child counts as well, as a dialog usually passes it to a control. The
            // result of this wait is not checked: a window that does not get the focus is still
            // returned after 3 s.
            HWND f = focus();
            return f && (f == h || ::IsChild(h, f));
        },
        3000);
    // The marker does not cover painting, because Windows delivers WM_PAINT only when no posted
    // message is left. The redraw after it therefore forces the painting before a test looks at
    // pixels.
    settle(h, at);
    ::RedrawWindow(h, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return h;
}

bool Driver::waitGone(HWND hwnd, int timeoutMs) {
    return waitFor([&] { return !::IsWindow(hwnd); }, timeoutMs);
}

bool Driver::waitReturned(int timeoutMs) {
    return waitFor([] { return gReturned.load(); }, timeoutMs);
}

void Driver::settle(HWND window, Here at) {
    if (!hook_.valid()) abortTest("no message hook on the GUI thread", at);
    // Posted messages are taken in order, so once the marker is out of the queue, those posted
    // before it have been taken too.
    const WPARAM marker = ++gMarkerPosted;
    if (!::PostMessageW(window, kSettleMarker, marker, 0)) return;  // the window is gone
    // Compares with >= because a later marker proves the same: if 8 has been taken, so has 7. A
    // window destroyed meanwhile also ends the wait, since its marker may then never be taken.
    if (!waitFor([&] { return gMarkerTaken >= marker || !::IsWindow(window); }, 10000))
        ADD_FAILURE_AT(at.file, at.line) << "the window's thread did not take its messages within 10 s";
}

bool Driver::waitFocus(HWND control, int timeoutMs) {
    return waitFor([&] { return focus() == control; }, timeoutMs);
}

HWND Driver::item(HWND window, int id, Here at) {
    HWND h = ::GetDlgItem(window, id);
    if (!h) abortTest("no control with ID " + std::to_string(id), at);
    return h;
}

// The buffer has room for the closing zero, which the returned count leaves out: for "OK" len is
// 2, the buffer 3, and the string is cut back to 2. The time-outs keep a hung window from blocking
// the script for good.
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

// MapWindowPoints treats the RECT as two points, left/top and right/bottom, and moves both from
// screen coordinates into the parent's client area.
RECT Driver::rectInParent(HWND control) {
    RECT r = {};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

namespace {
// GetFocus and GetActiveWindow see only the calling thread's own input state, so the script thread
// has to ask about the GUI thread this way. If the query fails, the handles stay null.
GUITHREADINFO threadInfo(DWORD thread) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(thread, &info);
    return info;
}
}  // namespace

HWND Driver::focus() { return threadInfo(guiThread_).hwndFocus; }
HWND Driver::active() { return threadInfo(guiThread_).hwndActive; }

// A control that was given no font answers 0 and draws in the system font. That is recorded as a
// failure, and a zeroed LOGFONTW is returned.
LOGFONTW Driver::font(HWND control, Here at) {
    LOGFONTW lf = {};
    DWORD_PTR f = 0;
    ::SendMessageTimeoutW(control, WM_GETFONT, 0, 0, SMTO_BLOCK, 5000, &f);
    if (!f || !::GetObjectW(reinterpret_cast<HFONT>(f), sizeof lf, &lf))
        ADD_FAILURE_AT(at.file, at.line) << "control " << ::GetDlgCtrlID(control) << " has no font";
    return lf;
}

// GW_CHILD gives the topmost child and GW_HWNDNEXT the one below it, so the IDs run from top to
// bottom, which is also the order in which the Tab key moves through a dialog.
std::vector<int> Driver::zOrder(HWND window) {
    std::vector<int> ids;
    for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) ids.push_back(::GetDlgCtrlID(c));
    return ids;
}

SIZE Driver::iconSize(HICON icon) {
    ICONINFO info = {};
    SIZE size = {0, 0};
    if (icon && ::GetIconInfo(icon, &info)) {
        // GetIconInfo hands over copies of the icon's bitmaps.
        const win32::GdiObject<HBITMAP> colour(info.hbmColor), mask(info.hbmMask);
        BITMAP bm = {};
        ::GetObjectW(colour.valid() ? colour.get() : mask.get(), sizeof bm, &bm);
        // An icon without a colour bitmap keeps its two masks stacked in one bitmap, so its height
        // is halved: a mask of 32 x 64 means an icon of 32 x 32.
        size = {bm.bmWidth, colour.valid() ? bm.bmHeight : bm.bmHeight / 2};
    }
    return size;
}

HICON Driver::windowIcon(HWND window, bool big) {
    return reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0));
}

HICON Driver::pictureIcon(HWND control) { return reinterpret_cast<HICON>(::SendMessageW(control, STM_GETICON, 0, 0)); }

// Reads the screen itself, not the window's own drawing, so the point must be visible and not
// covered by another window.
COLORREF Driver::pixelAt(HWND window, int x, int y) {
    const POINT o = clientOrigin(window);
    return ::GetPixel(win32::screenDc().get(), o.x + x, o.y + y);
}

bool Driver::waitPixel(HWND window, int x, int y, COLORREF colour, int timeoutMs) {
    return waitFor([&] { return pixelAt(window, x, y) == colour; }, timeoutMs);
}

Rows Driver::rows(HWND listView) {
    const ui::ListView list(listView);
    Rows rows;
    const int n = list.count();
    for (int i = 0; i < n; ++i) rows.emplace_back(list.text(i, 0), list.text(i, 1));
    return rows;
}

int Driver::selectedRow(HWND listView) { return ui::ListView(listView).selected(); }
void Driver::selectRow(HWND listView, int row) { ui::ListView(listView).select(row); }

namespace {
// List boxes and combo boxes answer to different messages, so texts and selection choose the
// wrapper by the window's class.
bool isCombo(HWND h) {
    wchar_t cls[32] = {};
    ::GetClassNameW(h, cls, 32);
    return !_wcsicmp(cls, L"ComboBox");
}
}  // namespace

std::vector<std::wstring> Driver::texts(HWND listOrCombo) {
    return isCombo(listOrCombo) ? ui::ComboBox(listOrCombo).texts() : ui::ListBox(listOrCombo).texts();
}

int Driver::selection(HWND listOrCombo) {
    return isCombo(listOrCombo) ? ui::ComboBox(listOrCombo).selection() : ui::ListBox(listOrCombo).selection();
}

bool Driver::dropped(HWND combo) { return ui::ComboBox(combo).dropped(); }

// Sent, so it returns when the button's handler has finished. If that handler opens a modal
// window, this would sit out the 10 s; press posts the click instead and returns at once.
void Driver::click(HWND button) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_BLOCK, 10000, &r);
}

void Driver::clickToClose(HWND window, HWND button, Here at) {
    const CalledFrom from(at);
    // Shows that the command was still running before the click, so that its return afterwards can
    // be put down to the click.
    EXPECT_FALSE(commandReturned());
    click(button);
    EXPECT_TRUE(waitGone(window));
    EXPECT_TRUE(waitReturned());
}

void Driver::press(HWND button) { ::PostMessageW(button, BM_CLICK, 0, 0); }

void Driver::setText(HWND edit, const std::wstring& text) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK, 5000, &r);
}

void Driver::key(UINT vk, int times) {
    // Read once for all repeats: if the first press moves the focus, the others still go to the
    // window that had it.
    HWND target = focus();
    if (!target) abortTest("no window has the focus");
    // The low bits of the message parameter hold a repeat count of 1 and bits 16 to 23 the scan
    // code; key-up also sets bits 30 and 31. Tab, scan code 0x0F, gives 0x000F0001 down and
    // 0xC00F0001 up. The messages are posted so that they pass through the modal loop, where
    // dialog keys are handled.
    const UINT scan = ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    for (int i = 0; i < times; ++i) {
        ::PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
        ::PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
    }
}

// Posts the full sequence that Windows produces for a double click, where the second press arrives
// as WM_LBUTTONDBLCLK, aimed at the middle of the row.
void Driver::doubleClickRow(HWND listBox, int row) {
    const RECT r = ui::ListBox(listBox).rowRect(row);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ::PostMessageW(listBox, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(listBox, WM_LBUTTONUP, 0, at);
    ::PostMessageW(listBox, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    ::PostMessageW(listBox, WM_LBUTTONUP, 0, at);
}

// Takes the same way as the close box in the title bar and returns at once, whereas sendClose
// waits until WM_CLOSE has been handled.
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
            // Standard icons are shared, so LoadIconW gives the same handle each time and
            // comparing handles is enough. The flag is kept once set, whatever later children
            // show.
            s->info->warning = s->info->warning || icon == s->warning;
            s->info->information = s->info->information || icon == s->information;
        } else if (::GetDlgCtrlID(child) == 0xFFFF) {
            wchar_t text[1024] = {};
            ::GetWindowTextW(child, text, 1024);
            s->info->text = text;
        }
    } else if (!_wcsicmp(cls, L"Button")) {
        const LONG type = style & BS_TYPEMASK;
        // Check boxes, radio buttons and group boxes are also of class Button, so the type decides
        // what counts as a push button.
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) ++s->info->buttons;
    }
    return TRUE;
}
}  // namespace

MessageBoxInfo Driver::waitMessageBox(int timeoutMs, Here at) {
    HWND box = nullptr;
    // Searched by window class, not by title, so that the caller can check the title afterwards.
    waitFor([&] { return (box = findThreadWindow(guiThread_, nullptr, L"#32770")) != nullptr; }, timeoutMs);
    if (!box) abortTest("no message box appeared", at);
    settle(box, at);  // its own loop runs: it is built and shown
    MessageBoxInfo info;
    info.hwnd = box;
    info.title = text(box);
    BoxScan scan{&info, ::LoadIconW(nullptr, IDI_WARNING), ::LoadIconW(nullptr, IDI_INFORMATION)};
    ::EnumChildWindows(box, scanBoxChild, reinterpret_cast<LPARAM>(&scan));
    HWND ok = ::GetDlgItem(box, IDOK);
    // Needs exactly one push button, and it must have the ID IDOK, be visible and read "OK" to the
    // letter.
    info.onlyOk = info.buttons == 1 && ok && ::IsWindowVisible(ok) && text(ok) == L"OK";
    return info;
}

bool Driver::messageBoxShowing() { return findThreadWindow(guiThread_, nullptr, L"#32770") != nullptr; }

void Driver::answer(const MessageBoxInfo& box, Here at) {
    HWND ok = ::GetDlgItem(box.hwnd, IDOK);
    if (!ok) abortTest("the message box has no OK button", at);
    click(ok);
    if (!waitGone(box.hwnd)) ADD_FAILURE_AT(at.file, at.line) << "the message box stayed after OK";
}

void Driver::screenshot(HWND window, const std::wstring& name, Here at) {
    // Lets pending messages take effect and then paints at once, so that the picture shows the
    // window's final state.
    settle(window, at);
    ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    const std::wstring path = screenshotDir() + L"\\" + name + L".png";
    if (!screenshot::saveWindowPng(window, path))
        ADD_FAILURE_AT(at.file, at.line) << "cannot save the screenshot " << narrow(path);
}

// The message font is a setting of the system, so the expected font is asked for at run time and
// not written into the tests.
LOGFONTW dialogFont() {
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof ncm;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    return ncm.lfMessageFont;
}

void expectDialogFont(const LOGFONTW& got, Here at) {
    const CalledFrom from(at);
    const LOGFONTW expected = dialogFont();
    EXPECT_STREQ(got.lfFaceName, expected.lfFaceName);
    EXPECT_EQ(got.lfHeight, expected.lfHeight);
    EXPECT_EQ(got.lfWeight, expected.lfWeight);
}

}  // namespace sortivo::guitest

// ---------------------------------------------------------------------------
// The program: GoogleTest's options, then --plugin-dir DIR and --shots DIR.

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken out its own options. The bound i + 1 < argc ignores an
    // option that comes last without a value, and ++i steps over a value so that it is not read as
    // an option.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--plugin-dir")
            sortivo::guitest::gPluginDir = argv[++i];
        else if (a == L"--shots")
            sortivo::guitest::gShotDir = argv[++i];
    }
    // The single-threaded apartment belongs to the thread that runs the tests and makes the
    // plug-in calls. The exit code 2 differs from the 0 and 1 that RUN_ALL_TESTS returns.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int rc = RUN_ALL_TESTS();
    ::CoUninitialize();
    return rc;
}
