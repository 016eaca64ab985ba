// The organise run through the registered object while other programs work on
// its files: the rules file shortened during the run.
#include <windows.h>

#include <string>

#include "platform/win32/handles.h"
#include "tests/wine/gui/driver.h"
#include "windows/control_ids.h"

namespace sortivo::guitest {
namespace {

using win32::UniqueHandle;

const wchar_t kNoticeTitle[] = L"Files Organised";
const wchar_t kWork[] = L"C:\\run-gui";
const wchar_t kInbox[] = L"C:\\run-gui\\inbox";

std::wstring rulesPath() { return pluginDir() + L"\\Organisations.dtb"; }

void prepareRun(Plugin& plugin) {
    removeTree(kWork);
    makeFolder(kInbox);
    setReceiveFolder(kInbox);
    REQUIRE(plugin.initialize().hr == S_OK);
}

std::wstring inboxFile(int i) { return std::wstring(kInbox) + L"\\f" + std::to_wstring(i) + L".jpg"; }

// For a run that must fail: waits for the command's return. A notice that
// comes instead is a fault; it is closed so that the command can return.
void expectNoNotice(Driver& d) {
    for (int i = 0; i < 200 && !d.commandReturned(); ++i) {
        if (HWND n = d.findWindow(kNoticeTitle, 0)) {
            fail("the run ended with its notice", __FILE__, __LINE__);
            d.click(d.item(n, IDC_FORM1_COMMAND1));
            break;
        }
        ::Sleep(50);
    }
    CHECK(d.waitReturned());
}

// The test's current folder, so that a path from the root ("\name") stays in
// the prefix's drive C: even if a run goes wrong.
class CurrentFolder {
public:
    explicit CurrentFolder(const wchar_t* folder) {
        wchar_t old[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, old);
        old_ = old;
        REQUIRE(::SetCurrentDirectoryW(folder));
    }
    ~CurrentFolder() { ::SetCurrentDirectoryW(old_.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::wstring old_;
};

// A window of the plug-in's thread whose message plays another program: the
// run handles it when it yields, with the rules file open and its records
// counted, and the handler shortens the file then.
struct Shortener {
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg != WM_APP) return ::DefWindowProcW(h, msg, wp, lp);
        auto* self = reinterpret_cast<Shortener*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
        // Held open by the run: an open that shares nothing fails.
        UniqueHandle probe(::CreateFileW(rulesPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        self->whileOpen = !probe.valid();
        UniqueHandle f(::CreateFileW(rulesPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER to;
        to.QuadPart = self->length;
        self->done = f.valid() && ::SetFilePointerEx(f.get(), to, nullptr, FILE_BEGIN) && ::SetEndOfFile(f.get());
        return 0;
    }
    explicit Shortener(LONGLONG to) : length(to) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SortivoTestShortener";
        ::RegisterClassW(&wc);
        window = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        REQUIRE(window != nullptr);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::PostMessageW(window, WM_APP, 0, 0);
    }
    ~Shortener() { ::DestroyWindow(window); }
    Shortener(const Shortener&) = delete;
    Shortener& operator=(const Shortener&) = delete;

    LONGLONG length;
    HWND window = nullptr;
    bool whileOpen = false, done = false;
};

}  // namespace

// 400 rules, the last one for every file; while the run passes over the files
// for the first rule, the file is cut to that one. The records the run still
// has to read are no catch-all rules (empty text, empty folder: every file to
// the root of the drive): the run stops with 62, input past end of file, and
// every file stays.
GUI_TEST(run_rules_file_shortened_during_the_run) {
    Plugin plugin;
    prepareRun(plugin);
    CurrentFolder cwd(kWork);
    const int kFiles = 100;
    const int kRules = 400;  // more than the file table reads ahead at once (64 KiB)
    for (int i = 0; i < kFiles; ++i) writeFile(inboxFile(i), "x");
    makeFolder(std::wstring(kWork) + L"\\none");
    makeFolder(std::wstring(kWork) + L"\\pics");
    std::string rules;
    for (int i = 0; i < kRules - 1; ++i) rules += ruleRecord("-none-", "C:\\run-gui\\none");
    writeFile(rulesPath(), rules + ruleRecord(".jpg", "C:\\run-gui\\pics"));
    Shortener shortener(200);
    const CallResult call = runCommand(plugin, L"/srtvfiles", expectNoNotice);
    CHECK(shortener.done);
    CHECK(shortener.whileOpen);
    CHECK_EQ(call.hr, static_cast<HRESULT>(0x800A003E));
    CHECK_EQ(call.description, std::wstring(L"Input past end of file"));
    int stayed = 0;
    for (int i = 0; i < kFiles; ++i) stayed += fileExists(inboxFile(i));
    CHECK_EQ(stayed, kFiles);
    for (int i = 0; i < kFiles; ++i) ::DeleteFileW((L"C:\\f" + std::to_wstring(i) + L".jpg").c_str());
    ::DeleteFileW(rulesPath().c_str());
}

}  // namespace sortivo::guitest
