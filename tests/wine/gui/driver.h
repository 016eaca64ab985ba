// GUI test driver for the plug-in's windows under Wine.
//
// The plug-in is reached as a host reaches it: the registered COM object
// Sortivo.Organise, created by its ProgID and called through IDispatch on the
// main (apartment) thread. A command that shows a window blocks that thread in
// the window's modal loop, so a test hands the command to runCommand() together
// with a script; the script runs on a driver thread and works the window as a
// user would: it finds windows by title and controls by ID, clicks, types,
// sends keys, answers message boxes and reads texts, styles and rectangles.
//
//   GUI_TEST(about_closes_on_ok) {
//       Plugin plugin;
//       auto call = runCommand(plugin, L"/srtvabout", [](Driver& d) {
//           HWND w = d.waitWindow(L"About Wrennic File Sortivo");
//           CHECK(!d.commandReturned());
//           d.click(d.item(w, IDC_ABOUT_CMDOK));
//           d.waitGone(w);
//       });
//       CHECK_EQ(call.hr, S_OK);
//   }
//
// Checks record a failure and go on; a test fails when any check failed.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace sortivo::guitest {

// ---------------------------------------------------------------------------
// Test cases and checks

using TestFn = void (*)();
struct TestRegistrar {
    TestRegistrar(const char* name, TestFn fn);
};

#define GUI_TEST(name)                                                                   \
    static void gui_test_##name();                                                       \
    static ::sortivo::guitest::TestRegistrar gui_reg_##name(#name, gui_test_##name);     \
    static void gui_test_##name()

void fail(const std::string& what, const char* file, int line);
// Stops the test at once (after a failed precondition, e.g. a window that never came).
[[noreturn]] void abortTest(const std::string& what, const char* file, int line);

std::string narrow(const std::wstring& s);
// Shows control characters as \r, \n, \xNN, so texts compare byte for byte in messages.
std::string printable(const std::wstring& s);

template <class T>
std::string show(const T& v) {
    std::ostringstream o;
    o << v;
    return o.str();
}
inline std::string show(const std::wstring& v) { return "\"" + printable(v) + "\""; }
inline std::string show(const wchar_t* v) { return show(std::wstring(v ? v : L"(null)")); }
std::string show(const RECT& r);
bool operator==(const RECT& a, const RECT& b);

#define CHECK(cond) \
    ((cond) ? (void)0 : ::sortivo::guitest::fail("CHECK(" #cond ")", __FILE__, __LINE__))
#define CHECK_EQ(a, b)                                                                            \
    do {                                                                                          \
        const auto& va_ = (a);                                                                    \
        const auto& vb_ = (b);                                                                    \
        if (!(va_ == vb_))                                                                        \
            ::sortivo::guitest::fail("CHECK_EQ(" #a ", " #b "): " + ::sortivo::guitest::show(va_) + \
                                         " != " + ::sortivo::guitest::show(vb_),                  \
                                     __FILE__, __LINE__);                                         \
    } while (0)
#define REQUIRE(cond) \
    ((cond) ? (void)0 : ::sortivo::guitest::abortTest("REQUIRE(" #cond ")", __FILE__, __LINE__))

// ---------------------------------------------------------------------------
// The environment the test program was started in

// The plug-in folder: the folder of the registered FileSortivo.dll (argument --plugin-dir).
const std::wstring& pluginDir();
// Where screenshots go (argument --shots, default: the current folder).
const std::wstring& screenshotDir();

// Writes the messenger's receive-folder value (REG_BINARY, the path's UTF-16
// bytes) so that Initialize finds `folder`.
void setReceiveFolder(const std::wstring& folder);
// Files for a test: creates folders and files, removes them again.
void makeFolder(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);
bool fileExists(const std::wstring& path);
void removeTree(const std::wstring& path);
// The bytes of one rules-file record: the two fields padded to 35 and 165.
std::string ruleRecord(const std::string& fileContains, const std::string& moveTo);

// ---------------------------------------------------------------------------
// The plug-in as a host sees it

struct CallResult {
    HRESULT hr = E_FAIL;
    VARIANT_BOOL value = VARIANT_FALSE;  // the Boolean result, when there is one
    std::wstring sResult;                // ParseCommand's in/out string afterwards
    std::wstring description;            // the error's description when hr failed
};

class Plugin {
public:
    Plugin();  // CoCreateInstance of Sortivo.Organise; aborts the test when it fails
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    CallResult initialize();
    CallResult parseCommand(const std::wstring& command, const std::wstring& sResultIn = L"host value");
    IDispatch* dispatch() const { return dispatch_.Get(); }

    // The same calls on any IDispatch of the object (a marshalled one too).
    static CallResult initialize(IDispatch* d);
    static CallResult parseCommand(IDispatch* d, const std::wstring& command, const std::wstring& sResultIn);

private:
    Microsoft::WRL::ComPtr<IDispatch> dispatch_;
};

// ParseCommand from a thread of its own, through the object marshalled into
// `stream` (CoMarshalInterThreadInterfaceInStream, released here). The call
// arrives on the object's thread like a nested call of the host.
class NestedCall {
public:
    NestedCall(IStream* stream, std::wstring command);
    ~NestedCall();  // waits for the call
    NestedCall(const NestedCall&) = delete;
    NestedCall& operator=(const NestedCall&) = delete;
    bool wait(int timeoutMs = 10000);  // false when the call has not returned by then
    const CallResult& result() const { return result_; }

private:
    static DWORD WINAPI run(void* self);
    IStream* stream_;
    std::wstring command_;
    CallResult result_;
    HANDLE thread_ = nullptr;
};

class Driver;

// Runs `command` on this thread while `script` works the windows on a driver
// thread. Returns when both have ended; a script that is still running 30 s
// after the command returned, or a command that has not returned 30 s after
// the script ended, fails the test (the windows are then closed by force).
CallResult runCommand(Plugin& plugin, const std::wstring& command, const std::function<void(Driver&)>& script);
// The same for any call that shows windows on this thread.
void runWithScript(const std::function<void()>& call, const std::function<void(Driver&)>& script);

// ---------------------------------------------------------------------------
// Working the windows (from the driver thread)

struct MessageBoxInfo {
    HWND hwnd = nullptr;
    std::wstring title, text;
    bool information = false, warning = false;  // which icon it shows
    int buttons = 0;                            // push buttons it has
    bool onlyOk = false;                        // exactly one button, "OK"
};

class Driver {
public:
    explicit Driver(DWORD guiThread) : guiThread_(guiThread) {}

    // Whether the command call on the main thread has returned yet.
    bool commandReturned() const;

    // A visible top-level window with this title, of the GUI thread, once it
    // holds the focus (at most 3 s more); aborts when none appears in `timeoutMs`.
    HWND waitWindow(const std::wstring& title, int timeoutMs = 10000);
    // Whether such a window appears within `timeoutMs` (for windows that must not come).
    HWND findWindow(const std::wstring& title, int timeoutMs);
    // Waits until the window is destroyed; false after the timeout.
    bool waitGone(HWND hwnd, int timeoutMs = 10000);
    // Waits until the command call has returned; false after the timeout.
    bool waitReturned(int timeoutMs = 10000);

    HWND item(HWND window, int id);  // aborts when there is no such control
    std::wstring text(HWND hwnd);
    std::wstring className(HWND hwnd);
    LONG style(HWND hwnd) { return ::GetWindowLongW(hwnd, GWL_STYLE); }
    LONG exStyle(HWND hwnd) { return ::GetWindowLongW(hwnd, GWL_EXSTYLE); }
    RECT clientRect(HWND hwnd);                 // 0, 0, width, height
    POINT clientOrigin(HWND hwnd);              // the client area's top-left on the screen
    RECT rectInParent(HWND control);            // the control's window rectangle in its parent's client coordinates
    HWND focus();                               // the GUI thread's focus window
    LOGFONTW font(HWND control);                // the font the control was given (WM_GETFONT)

    // Input, as a user gives it.
    void click(HWND button);                    // BM_CLICK
    void setText(HWND edit, const std::wstring& text);
    void key(UINT vk);                          // key down and up, to the focus window of the GUI thread
    void closeBox(HWND window);                 // the title bar's close box: WM_SYSCOMMAND SC_CLOSE
    void sendClose(HWND window);                // WM_CLOSE, sent from this thread

    // Message boxes of the GUI thread (dialog class #32770).
    MessageBoxInfo waitMessageBox(int timeoutMs = 10000);
    void answer(const MessageBoxInfo& box);     // presses its OK button

    // Saves what the screen shows of the window, its frame included, as
    // screenshotDir()\name.png.
    void screenshot(HWND window, const std::wstring& name);

private:
    DWORD guiThread_;
};

}  // namespace sortivo::guitest
