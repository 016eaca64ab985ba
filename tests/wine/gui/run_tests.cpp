// The organise run through the registered object while other programs work on
// its files: the rules file shortened during the run.
#include <windows.h>

#include <string>

#include "forms/control_ids.h"
#include "platform/win32/handles.h"
#include "tests/wine/gui/driver.h"

namespace sortivo::guitest {
namespace {

using win32::UniqueHandle;

const wchar_t kNoticeTitle[] = L"Files Organised";
const wchar_t kWork[] = L"C:\\run-gui";
const wchar_t kInbox[] = L"C:\\run-gui\\inbox";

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
    HWND notice = nullptr;
    waitFor([&] { return d.commandReturned() || (notice = d.findWindow(kNoticeTitle, 0)) != nullptr; }, 10000);
    if (notice) {
        ADD_FAILURE() << "the run ended with its notice";
        d.click(d.item(notice, IDC_FORM1_COMMAND1));
    }
    EXPECT_TRUE(d.waitReturned());
}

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
        window.reset(
            ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
        REQUIRE(window.valid());
        ::SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::PostMessageW(window.get(), WM_APP, 0, 0);
    }
    Shortener(const Shortener&) = delete;
    Shortener& operator=(const Shortener&) = delete;

    LONGLONG length;
    win32::UniqueWindow window;
    bool whileOpen = false, done = false;
};

// 400 rules, the last one for every file; while the run passes over the files
// for the first rule, the file is cut to that one. The records the run still
// has to read are no catch-all rules (empty text, empty folder: every file to
// the root of the drive): the run stops with 62, input past end of file, and
// every file stays.
TEST(Run, rules_file_shortened_during_the_run) {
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
    EXPECT_TRUE(shortener.done);
    EXPECT_TRUE(shortener.whileOpen);
    EXPECT_EQ(call.hr, static_cast<HRESULT>(0x800A003E));
    EXPECT_EQ(call.description, L"Input past end of file");
    int stayed = 0;
    for (int i = 0; i < kFiles; ++i) stayed += fileExists(inboxFile(i));
    EXPECT_EQ(stayed, kFiles);
    for (int i = 0; i < kFiles; ++i) ::DeleteFileW((L"C:\\f" + std::to_wstring(i) + L".jpg").c_str());
    ::DeleteFileW(rulesPath().c_str());
}

}  // namespace
}  // namespace sortivo::guitest
