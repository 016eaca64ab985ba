// GUI test driver for the plug-in's windows under Wine, on GoogleTest.
//
// The plug-in is reached as a host reaches it: the registered COM object
// Sortivo.Organise, created by its ProgID and called through IDispatch on the
// main (apartment) thread. A command that shows a window blocks that thread in
// the window's modal loop, so a test hands the command to runCommand() together
// with a script; the script runs on a driver thread and works the window as a
// user would: it finds windows by title and controls by ID, clicks, types,
// sends keys, answers message boxes and reads texts, rows, styles, fonts,
// pixels and rectangles.
//
//   TEST(About, closes_on_ok) {
//       Plugin plugin;
//       const CallResult call = runCommand(plugin, L"/srtvabout", [](Driver& d) {
//           HWND w = d.waitWindow(L"About Wrennic File Sortivo");
//           EXPECT_FALSE(d.commandReturned());
//           d.click(d.item(w, IDC_ABOUT_CMDOK));
//           EXPECT_TRUE(d.waitGone(w));
//       });
//       expectSucceeded(call);
//   }
//
// EXPECT_* and ASSERT_* work on the driver thread too. Helpers take a Here as
// their last argument, so that a check failing inside one names the line that
// called it. There are no fixed sleeps: a driver waits for a condition.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include "platform/unique_any.h"

#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// How GoogleTest compares and prints a rectangle (found by argument lookup).
bool operator==(const RECT& a, const RECT& b);
void PrintTo(const RECT& r, std::ostream* os);

namespace sortivo::guitest {

// ---------------------------------------------------------------------------
// Where a helper was called from

struct Here {
    const char* file;
    int line;
    Here(const char* f = __builtin_FILE(), int l = __builtin_LINE()) : file(f), line(l) {}
};

// Checks inside a helper name the caller's line as well as their own.
class CalledFrom {
public:
    explicit CalledFrom(const Here& at) : trace_(at.file, at.line, "called from here") {}

private:
    ::testing::ScopedTrace trace_;
};

// Stops the test at once (after a failed precondition, e.g. a window that never
// came): recorded as a failure at `at`, then thrown to the end of the script or test.
struct TestAbort : std::runtime_error {
    TestAbort() : std::runtime_error("the test stopped at the failure reported above") {}
};
[[noreturn]] void abortTest(const std::string& what, Here at = {});
#define REQUIRE(cond) ((cond) ? (void)0 : ::sortivo::guitest::abortTest("REQUIRE(" #cond ") failed"))

std::string narrow(const std::wstring& s);

// Waits until `done` holds, asking every 20 ms; false after the timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// ---------------------------------------------------------------------------
// The environment the test program was started in

// The plug-in folder: the folder of the registered FileSortivo.dll (argument --plugin-dir).
const std::wstring& pluginDir();
// Where screenshots go (argument --shots, default: the current folder).
const std::wstring& screenshotDir();
// C:\Sortivo\Organisations.dtb
std::wstring rulesPath();

// Writes the messenger's receive-folder value (REG_BINARY, the path's UTF-16
// bytes) so that Initialize finds `folder`.
void setReceiveFolder(const std::wstring& folder);
// Files for a test: creates folders and files, reads them, removes them again.
void makeFolder(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);
std::string readBytes(const std::wstring& path);
bool fileExists(const std::wstring& path);
// Whether nobody holds the file open: an open that shares nothing succeeds.
bool notHeldOpen(const std::wstring& path);
void removeTree(const std::wstring& path);
// The bytes of one rules-file record: the two fields padded to 35 and 165.
std::string ruleRecord(const std::string& fileContains, const std::string& moveTo);
// The records of rules (FileContains, MoveTo) one after another.
std::string records(std::initializer_list<std::pair<const char*, const char*>> rules);

// The test program's current folder, set while this lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::wstring old_;
};

// ---------------------------------------------------------------------------
// The plug-in as a host sees it

struct CallResult {
    HRESULT hr = E_FAIL;                 // the failure's own HRESULT (EXCEPINFO's for an exception)
    VARIANT_BOOL value = VARIANT_FALSE;  // the Boolean result, when there is one
    std::wstring sResult;                // ParseCommand's in/out string afterwards
    std::wstring description;            // the error's description when hr failed
};

// A command that showed its window and returned, when closed, with True and an
// empty sResult.
void expectSucceeded(const CallResult& call, Here at = {});

class Plugin {
public:
    Plugin();  // CoCreateInstance of Sortivo.Organise; aborts the test when it fails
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
// after the command returned, or a command that has not returned 10 s after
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

// The rows of a two-column list-view: (first column, second column).
using Rows = std::vector<std::pair<std::wstring, std::wstring>>;

class Driver {
public:
    explicit Driver(DWORD guiThread);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Whether the command call on the main thread has returned yet.
    bool commandReturned() const;

    // A visible top-level window with this title, of the GUI thread, once it
    // holds the focus and has painted; aborts when none appears in `timeoutMs`.
    HWND waitWindow(const std::wstring& title, int timeoutMs = 10000, Here at = {});
    // Whether such a window appears within `timeoutMs` (for windows that must not come).
    HWND findWindow(const std::wstring& title, int timeoutMs);
    // Waits until the window is destroyed; false after the timeout.
    bool waitGone(HWND hwnd, int timeoutMs = 10000);
    // Waits until the command call has returned; false after the timeout.
    bool waitReturned(int timeoutMs = 10000);
    // Returns once the GUI thread has taken from its queue everything posted to
    // it before (input, posted clicks): what that input does has been done,
    // unless it opened a modal loop of its own. At once when `window` is gone.
    void settle(HWND window, Here at = {});
    // Waits until `control` holds the focus; false after the timeout.
    bool waitFocus(HWND control, int timeoutMs = 3000);

    HWND item(HWND window, int id, Here at = {});  // aborts when there is no such control
    std::wstring text(HWND hwnd);
    std::wstring className(HWND hwnd);
    LONG style(HWND hwnd) { return ::GetWindowLongW(hwnd, GWL_STYLE); }
    LONG exStyle(HWND hwnd) { return ::GetWindowLongW(hwnd, GWL_EXSTYLE); }
    RECT clientRect(HWND hwnd);                 // 0, 0, width, height
    POINT clientOrigin(HWND hwnd);              // the client area's top-left on the screen
    RECT rectInParent(HWND control);            // the control's window rectangle in its parent's client coordinates
    HWND focus();                               // the GUI thread's focus window
    HWND active();                              // the GUI thread's active window
    LOGFONTW font(HWND control, Here at = {});  // the font the control was given (WM_GETFONT)
    std::vector<int> zOrder(HWND window);       // the children's IDs from front to back
    SIZE iconSize(HICON icon);                  // 0 x 0 for none
    HICON windowIcon(HWND window, bool big);    // WM_GETICON
    HICON pictureIcon(HWND control);            // STM_GETICON

    // The screen's colour at a point of the window's client area.
    COLORREF pixelAt(HWND window, int x, int y);
    // Waits until the window shows `colour` at the point (painting reaches the
    // screen a moment after the window's thread is idle); false after the timeout.
    bool waitPixel(HWND window, int x, int y, COLORREF colour, int timeoutMs = 3000);

    // Lists: a list-view's rows, a list box's or combo box's row texts and selection.
    Rows rows(HWND listView);
    int selectedRow(HWND listView);
    void selectRow(HWND listView, int row);  // -1 selects none
    std::vector<std::wstring> texts(HWND listOrCombo);
    int selection(HWND listOrCombo);
    bool dropped(HWND combo);  // whether its list is open

    // Input, as a user gives it.
    void click(HWND button);  // BM_CLICK, sent: returns when the click has been handled
    // Clicks the button that closes the window: the command call returns then, not before.
    void clickToClose(HWND window, HWND button, Here at = {});
    void press(HWND button);  // BM_CLICK, posted: for a click that opens a message box
    void setText(HWND edit, const std::wstring& text);
    void key(UINT vk, int times = 1);            // key down and up, to the focus window of the GUI thread
    void doubleClickRow(HWND listBox, int row);  // as the mouse gives it
    void closeBox(HWND window);                  // the title bar's close box: WM_SYSCOMMAND SC_CLOSE
    void sendClose(HWND window);                 // WM_CLOSE, sent from this thread

    // Message boxes of the GUI thread (dialog class #32770).
    MessageBoxInfo waitMessageBox(int timeoutMs = 10000, Here at = {});
    bool messageBoxShowing();
    void answer(const MessageBoxInfo& box, Here at = {});  // presses its OK button

    // Saves what the screen shows of the window, its frame included, as
    // screenshotDir()\name.png.
    void screenshot(HWND window, const std::wstring& name, Here at = {});

private:
    static bool unhook(HHOOK h) { return ::UnhookWindowsHookEx(h) != 0; }
    DWORD guiThread_;
    // Sees the GUI thread take its messages, for settle().
    sortivo::UniqueAny<sortivo::FreeTraits<HHOOK, unhook>> hook_;
};

// The system's default dialog font (the message font of the non-client metrics).
LOGFONTW dialogFont();
// Face, height and weight of `got` are those of the default dialog font.
void expectDialogFont(const LOGFONTW& got, Here at = {});

}  // namespace sortivo::guitest
