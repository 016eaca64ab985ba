// Benchmark under Wine of the Options window as a user meets it: the
// registered Sortivo.Organise object shows "/srtvopts" on this thread while a
// driver thread clicks and measures. Prints Markdown tables.
//
//   sortivo-wine-gui-bench PLUGIN-DIR WORK-FOLDER [--reps N] [--add-remove-up-to N] [RULES...]
//
// Times run to the window's thread being idle: it is waiting for messages with
// none pending (nothing posted, no input, nothing left to paint). A probe
// window of this thread answers a message sent to it with the thread's queue
// status; the driver sends it again and again, and the longest wait for an
// answer is the longest stall of the thread, when it handled no message at all.
//   Open:   from ParseCommand until idle with the window shown and Dir1
//           listing its folder's subfolders.
//   Add:    click until idle with the message box shown, plus OK until idle
//           again; the time the box stays open is not counted.
//   Remove: the middle row selected, click until idle.
// The rules file holds RULES records (default 10 100 1000 10000 75000); an
// empty window (no rules) comes first. Then Dir1 on a current folder of 10000
// subfolders, and Drive1's list opened.
#include <windows.h>
#include <objbase.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "clock.h"
#include "forms/control_ids.h"
#include "errors/error.h"
#include "platform/win32/dispatch.h"
#include "platform/win32/handles.h"

using namespace sortivo;
using win32::Bstr;
using win32::Variant;

namespace {

const wchar_t kTitle[] = L"Wrennic File Sortivo - Options";
constexpr UINT kPing = WM_APP + 1;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "sortivo-wine-gui-bench: %s\n", what);
    std::fflush(stderr);
    ::ExitProcess(1);
}

// Answers on the window's thread: what is waiting in its queue now.
LRESULT CALLBACK probeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kPing) return HIWORD(::GetQueueStatus(QS_ALLINPUT));
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

std::string recordBytes(int i) {
    char contains[36], moveTo[166];
    std::snprintf(contains, sizeof contains, "rule%06d", i);
    std::snprintf(moveTo, sizeof moveTo, "C:\\Sorted\\Folder %06d", i);
    std::string a = contains, b = moveTo;
    a.resize(35, ' ');
    b.resize(165, ' ');
    return a + b;
}

void writeRules(const std::wstring& path, int count) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(count) * 200);
    for (int i = 1; i <= count; ++i) bytes += recordBytes(i);
    win32::UniqueHandle f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!f.valid() || !::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        die("cannot write the rules file");
}

struct FoundBox {
    DWORD thread;
    HWND box;
};

BOOL CALLBACK findBox(HWND hwnd, LPARAM lp) {
    auto* f = reinterpret_cast<FoundBox*>(lp);
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    if (::IsWindowVisible(hwnd) && !std::wcscmp(cls, L"#32770")) {
        f->box = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND messageBoxOf(DWORD thread) {
    FoundBox f{thread, nullptr};
    ::EnumThreadWindows(thread, findBox, reinterpret_cast<LPARAM>(&f));
    return f.box;
}

LRESULT send(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(h, msg, wp, lp, SMTO_BLOCK, 3600 * 1000, &r);
    return static_cast<LRESULT>(r);
}

// The driver: works the window and watches its thread through the probe.
class Driver {
public:
    Driver(HWND probe, DWORD thread) : probe_(probe), thread_(thread) {}

    // Pings until the thread answers with nothing pending after ready() held;
    // returns the time of that answer.
    double waitIdle(const std::function<bool()>& ready = {}) {
        for (;;) {
            const bool isReady = !ready || ready();
            const double sent = now();
            const auto status = static_cast<UINT>(send(probe_, kPing));
            const double back = now();
            stall_ = std::max(stall_, back - sent);
            if (!(status & (QS_POSTMESSAGE | QS_PAINT | QS_INPUT | QS_HOTKEY)) && isReady) return back;
            ::Sleep(0);
        }
    }
    void resetStall() { stall_ = 0; }
    double stall() const { return stall_; }
    DWORD thread() const { return thread_; }

private:
    HWND probe_;
    DWORD thread_;
    double stall_ = 0;
};

HWND optionsWindow() {
    HWND w = ::FindWindowW(nullptr, kTitle);
    return w && ::IsWindowVisible(w) ? w : nullptr;
}

struct Figures {
    double open = -1, add = -1, remove = -1, stall = -1, dropDown = -1;
};

struct Scenario {
    int rules = 0;
    bool addRemove = true;
    bool dropDown = false;
    int subfolders = 0;  // of the current folder
};

struct Shared {
    HWND probe;
    DWORD thread;
    std::atomic<double> start{0};
    Scenario scenario;
    Figures figures;
};

DWORD WINAPI driverThread(void* p) {
    auto* s = static_cast<Shared*>(p);
    Driver d(s->probe, s->thread);
    while (s->start.load() == 0) ::Sleep(0);
    HWND w = nullptr;
    // Dir1 shows its folder's ancestors until the subfolders have been read.
    const double opened = d.waitIdle([&] {
        return (w = optionsWindow()) != nullptr &&
               send(::GetDlgItem(w, IDC_ORGS_DIR1), LB_GETCOUNT) > s->scenario.subfolders;
    });
    s->figures.open = opened - s->start.load();
    d.resetStall();
    HWND lv = ::GetDlgItem(w, IDC_ORGS_LISTVIEW1);
    if (send(lv, LVM_GETITEMCOUNT) != s->scenario.rules) die("the list does not show every rule");

    if (s->scenario.addRemove) {
        const double clicked = now();
        ::PostMessageW(::GetDlgItem(w, IDC_ORGS_FIXADD), BM_CLICK, 0, 0);
        HWND box = nullptr;
        const double boxShown = d.waitIdle([&] { return (box = messageBoxOf(d.thread())) != nullptr; });
        const double ok = now();
        ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        const double added = d.waitIdle([&] { return !messageBoxOf(d.thread()); });
        s->figures.add = (boxShown - clicked) + (added - ok);
        if (send(lv, LVM_GETITEMCOUNT) != s->scenario.rules + 1) die("the added rule is not listed");

        LVITEMW state = {};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        send(lv, LVM_SETITEMSTATE, static_cast<WPARAM>((s->scenario.rules + 1) / 2), reinterpret_cast<LPARAM>(&state));
        d.waitIdle();
        const double removing = now();
        ::PostMessageW(::GetDlgItem(w, IDC_ORGS_FIXREM), BM_CLICK, 0, 0);
        const double removed = d.waitIdle();
        s->figures.remove = removed - removing;
        if (messageBoxOf(d.thread())) die("the removal showed a message");
        if (send(lv, LVM_GETITEMCOUNT) != s->scenario.rules) die("the removed rule is still listed");
    }
    if (s->scenario.dropDown) {
        HWND drive1 = ::GetDlgItem(w, IDC_ORGS_DRIVE1);
        const double opening = now();
        ::PostMessageW(drive1, CB_SHOWDROPDOWN, TRUE, 0);
        const double dropped = d.waitIdle([&] { return send(drive1, CB_GETDROPPEDSTATE) != 0; });
        s->figures.dropDown = dropped - opening;
        ::PostMessageW(drive1, CB_SHOWDROPDOWN, FALSE, 0);
        d.waitIdle([&] { return send(drive1, CB_GETDROPPEDSTATE) == 0; });
    }
    if (s->scenario.addRemove || s->scenario.dropDown) s->figures.stall = d.stall();
    ::PostMessageW(::GetDlgItem(w, IDC_ORGS_FIXOK), BM_CLICK, 0, 0);
    return 0;
}

class Bench {
public:
    Bench(std::wstring pluginDir, std::wstring work) : pluginDir_(std::move(pluginDir)), work_(std::move(work)) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = probeProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SortivoGuiBenchProbe";
        ::RegisterClassW(&wc);
        probe_ =
            ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (!probe_) die("cannot create the probe window");
        CLSID clsid;
        if (FAILED(::CLSIDFromProgID(L"Sortivo.Organise", &clsid))) die("Sortivo.Organise is not registered");
        try {
            plugin_ = win32::createObject(clsid);
            parseCommand_ = win32::memberId(plugin_.Get(), L"ParseCommand");
        } catch (const Error&) {
            die("cannot create Sortivo.Organise");
        }
    }

    // One show of the window in the current folder `folder` with `rules` rules.
    Figures run(const Scenario& scenario, const std::wstring& folder) {
        writeRules(pluginDir_ + L"\\Organisations.dtb", scenario.rules);
        ::SetCurrentDirectoryW(folder.c_str());
        Shared shared;
        shared.probe = probe_;
        shared.thread = ::GetCurrentThreadId();
        shared.scenario = scenario;
        win32::UniqueHandle driver(::CreateThread(nullptr, 0, driverThread, &shared, 0, nullptr));
        Bstr result(L"");
        std::vector<Variant> args;
        args.emplace_back(L"/srtvopts");
        args.emplace_back(L"");
        args.emplace_back();  // oConversationWnd: nothing
        V_VT(args.back().get()) = VT_DISPATCH;
        V_DISPATCH(args.back().get()) = nullptr;
        args.emplace_back();
        V_VT(args.back().get()) = VT_BYREF | VT_BSTR;
        V_BSTRREF(args.back().get()) = result.inOut();
        shared.start = now();
        try {
            win32::invoke(plugin_.Get(), parseCommand_, DISPATCH_METHOD, std::move(args));
        } catch (const Error&) {
            die("ParseCommand failed");
        }
        ::WaitForSingleObject(driver.get(), INFINITE);
        return shared.figures;
    }

    const std::wstring& work() const { return work_; }

private:
    std::wstring pluginDir_, work_;
    HWND probe_ = nullptr;
    win32::ComPtr<IDispatch> plugin_;
    DISPID parseCommand_ = DISPID_UNKNOWN;
};

std::string ms(double seconds) {
    if (seconds < 0) return "-";
    char buf[32];
    if (seconds >= 10)
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    else
        std::snprintf(buf, sizeof buf, "%.0f ms", seconds * 1e3);
    return buf;
}

// The median of each figure over the repetitions.
Figures medians(const std::function<Figures()>& once, int reps) {
    std::vector<double> open, add, remove, stall, dropDown;
    for (int r = 0; r < reps; ++r) {
        const Figures f = once();
        open.push_back(f.open);
        add.push_back(f.add);
        remove.push_back(f.remove);
        stall.push_back(f.stall);
        dropDown.push_back(f.dropDown);
    }
    return {median(open), median(add), median(remove), median(stall), median(dropDown)};
}

void makeFolder(const std::wstring& path) { ::CreateDirectoryW(path.c_str(), nullptr); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs(
            "usage: sortivo-wine-gui-bench PLUGIN-DIR WORK-FOLDER [--reps N] [--add-remove-up-to N] [RULES...]\n",
            stderr);
        return 2;
    }
    int reps = 1, addRemoveUpTo = 1 << 30;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--reps" && i + 1 < argc)
            reps = std::max(1, _wtoi(argv[++i]));
        else if (a == L"--add-remove-up-to" && i + 1 < argc)
            addRemoveUpTo = _wtoi(argv[++i]);
        else
            counts.push_back(_wtoi(argv[i]));
    }
    if (counts.empty()) counts = {10, 100, 1000, 10000, 75000};
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    Bench bench(argv[1], argv[2]);
    const std::wstring empty = bench.work() + L"\\empty", many = bench.work() + L"\\many";
    makeFolder(bench.work());
    makeFolder(empty);
    makeFolder(many);
    constexpr int kSubfolders = 10000;
    for (int i = 0; i < kSubfolders; ++i) {
        wchar_t name[32];
        std::swprintf(name, 32, L"\\Sub %05d", (i * 7919) % kSubfolders);  // not in name order
        makeFolder(many + name);
    }

    std::printf("Median of %d repetitions.\n\n", reps);
    std::printf("| Rules | Open | Add | Remove | Longest stall, window shown |\n|---|---|---|---|---|\n");
    std::vector<int> rows = {0};
    rows.insert(rows.end(), counts.begin(), counts.end());
    for (int n : rows) {
        const Scenario s{n, n <= addRemoveUpTo, false};
        const Figures f = medians([&] { return bench.run(s, empty); }, reps);
        std::printf("| %s | %s | %s | %s | %s |\n", n ? std::to_string(n).c_str() : "0 (empty window)",
                    ms(f.open).c_str(), ms(f.add).c_str(), ms(f.remove).c_str(), ms(f.stall).c_str());
        std::fflush(stdout);
    }

    std::printf(
        "\n| No rules, current folder | Open | Drive1 list opened | Longest stall, window shown "
        "|\n|---|---|---|---|\n");
    for (const auto& [name, folder, subfolders] :
         {std::make_tuple("no subfolders", empty, 0), std::make_tuple("10000 subfolders", many, kSubfolders)}) {
        const Scenario s{0, false, true, subfolders};
        const Figures f = medians([&] { return bench.run(s, folder); }, reps);
        std::printf("| %s | %s | %s | %s |\n", name, ms(f.open).c_str(), ms(f.dropDown).c_str(), ms(f.stall).c_str());
        std::fflush(stdout);
    }
    ::CoUninitialize();
    return 0;
}
