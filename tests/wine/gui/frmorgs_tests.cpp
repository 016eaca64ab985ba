// The Options window frmorgs, worked through the registered COM object as a
// host and a user would: its layout, adding and removing rules with the rules
// file checked byte for byte, the drive and folder lists, and its failures.
#include <windows.h>
#include <commctrl.h>
#include <winioctl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/ui/controls.h"
#include "tests/wine/gui/driver.h"
#include "windows/frmorgs.h"

namespace sortivo::guitest {
namespace {

using win32::UniqueHandle;

const wchar_t kTitle[] = L"Wrennic File Sortivo - Options";
const wchar_t kWork[] = L"C:\\orgs-gui";
const wchar_t kStart[] = L"C:\\orgs-gui\\start";
const wchar_t kNoSelection[] = L"Error Number 91\r\nObject variable or With block variable not set";

std::wstring rulesPath() { return pluginDir() + L"\\Organisations.dtb"; }

// ---------------------------------------------------------------------------
// Files

std::string readBytes(const std::wstring& path) {
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f.valid()) abortTest("cannot read " + narrow(path), __FILE__, __LINE__);
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got) bytes.append(buf, got);
    return bytes;
}

// Whether nobody holds the file open: an open that shares nothing succeeds.
bool notHeldOpen(const std::wstring& path) {
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return f.valid();
}

std::string records(std::initializer_list<std::pair<const char*, const char*>> rules) {
    std::string bytes;
    for (const auto& r : rules) bytes += ruleRecord(r.first, r.second);
    return bytes;
}

// C:\orgs-gui\start with three folders to show (and one hidden by its dot name).
void prepareFolders() {
    removeTree(kWork);
    for (const wchar_t* sub : {L"\\alpha\\deep", L"\\Beta", L"\\gamma", L"\\.cache"}) makeFolder(kStart + std::wstring(sub));
}

// The test program's current folder, where the folder list starts.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder) {
        wchar_t old[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, old);
        old_ = old;
        REQUIRE(::SetCurrentDirectoryW(folder.c_str()));
    }
    ~CurrentFolder() { ::SetCurrentDirectoryW(old_.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::wstring old_;
};

// ---------------------------------------------------------------------------
// A drive that Wine's mount manager defines while the test runs, as winecfg
// does: a CD-ROM drive whose folder does not exist is a drive without a
// medium; a fixed drive on a folder with a .windows-label file has that label.

struct MountDriveRequest {  // struct mountmgr_unix_drive of Wine's ddk/mountmgr.h
    ULONG size, type, fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset, device_offset, label_offset;
};
constexpr DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

bool defineDrive(wchar_t letter, UINT type, const std::string& unixPath) {
    UniqueHandle mgr(::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!mgr.valid()) return false;
    std::string request(sizeof(MountDriveRequest), '\0');
    if (!unixPath.empty()) request += unixPath + '\0';
    MountDriveRequest head = {};
    head.size = static_cast<ULONG>(request.size());
    head.type = type;
    head.letter = letter;
    head.mount_point_offset = unixPath.empty() ? 0 : static_cast<USHORT>(sizeof head);
    std::copy_n(reinterpret_cast<const char*>(&head), sizeof head, request.begin());
    DWORD n = 0;
    return ::DeviceIoControl(mgr.get(), kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                             &n, nullptr) != FALSE;
}

std::string unixPathOf(const std::wstring& path) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) abortTest("not running under Wine", __FILE__, __LINE__);
    char* s = fn(path.c_str());
    if (!s) abortTest("no Unix path for " + narrow(path), __FILE__, __LINE__);
    std::string out = s;
    ::HeapFree(::GetProcessHeap(), 0, s);
    return out;
}

class FixtureDrive {
public:
    FixtureDrive(wchar_t letter, UINT type, const std::string& unixPath) : letter_(letter) {
        if (!defineDrive(letter, type, unixPath)) abortTest("the mount manager did not define the drive", __FILE__, __LINE__);
    }
    ~FixtureDrive() { defineDrive(letter_, DRIVE_NO_ROOT_DIR, {}); }
    FixtureDrive(const FixtureDrive&) = delete;
    FixtureDrive& operator=(const FixtureDrive&) = delete;

private:
    wchar_t letter_;
};

// ---------------------------------------------------------------------------
// Reading and working the controls from the driver thread

using Rows = std::vector<std::pair<std::wstring, std::wstring>>;

}  // namespace

// How CHECK_EQ shows the rows of a list and the texts of a list box.
std::string show(const Rows& rows) {
    std::string s = "{";
    for (const auto& r : rows) s += " (" + show(r.first) + ", " + show(r.second) + ")";
    return s + " }";
}

std::string show(const std::vector<std::wstring>& texts) {
    std::string s = "{";
    for (const auto& t : texts) s += " " + show(t);
    return s + " }";
}

namespace {

LRESULT send(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(h, msg, wp, lp, SMTO_BLOCK, 10000, &r);
    return static_cast<LRESULT>(r);
}

// Returns once the window's thread has handled everything posted before
// (the window is idle in its modal loop again).
void settle(HWND w) {
    ::Sleep(100);
    send(w, WM_NULL);
}

// A click that may open a message box: posted, so the driver goes on while
// the handler waits in the box.
void press(HWND button) { ::PostMessageW(button, BM_CLICK, 0, 0); }

Rows listRows(HWND lv) {
    const ui::ListView list(lv);
    Rows rows;
    const int n = list.count();
    for (int i = 0; i < n; ++i) rows.emplace_back(list.text(i, 0), list.text(i, 1));
    return rows;
}

std::vector<std::wstring> listBoxTexts(HWND lb) { return ui::ListBox(lb).texts(); }
std::vector<std::wstring> comboTexts(HWND cb) { return ui::ComboBox(cb).texts(); }

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (static_cast<int>(::GetTickCount() - start) > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

// A double-click on a row of a list box, as the mouse gives it.
void doubleClickRow(HWND lb, int row) {
    const RECT r = ui::ListBox(lb).rowRect(row);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ::PostMessageW(lb, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(lb, WM_LBUTTONUP, 0, at);
    ::PostMessageW(lb, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    ::PostMessageW(lb, WM_LBUTTONUP, 0, at);
}

// The Dir1 rows expected for a folder: its ancestors, then these subfolders.
std::vector<std::wstring> folderRows(std::initializer_list<const wchar_t*> ancestors,
                                     std::initializer_list<const wchar_t*> subfolders) {
    std::vector<std::wstring> rows(ancestors.begin(), ancestors.end());
    rows.insert(rows.end(), subfolders.begin(), subfolders.end());
    return rows;
}

// Whether any message box of the GUI thread is showing.
BOOL CALLBACK noteMessageBox(HWND h, LPARAM found) {
    wchar_t cls[16] = {};
    ::GetClassNameW(h, cls, 16);
    if (::IsWindowVisible(h) && !std::wcscmp(cls, L"#32770")) *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

bool messageBoxShowing(DWORD thread) {
    bool found = false;
    ::EnumThreadWindows(thread, noteMessageBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The message box that must come now: checked for its title, text, icon and
// single OK button, and for the rules file being closed while it shows.
void expectBox(Driver& d, const std::wstring& text, bool warning) {
    const MessageBoxInfo box = d.waitMessageBox();
    CHECK_EQ(box.title, std::wstring(L"Sortivo"));
    CHECK_EQ(box.text, text);
    CHECK(box.onlyOk);
    CHECK_EQ(box.warning, warning);
    CHECK_EQ(box.information, !warning);
    if (fileExists(rulesPath()) && !notHeldOpen(rulesPath()))
        fail("the rules file is held open while \"" + printable(text) + "\" shows", __FILE__, __LINE__);
    d.answer(box);
}

COLORREF pixelAt(HWND w, int x, int y) {
    POINT p = {x, y};
    ::ClientToScreen(w, &p);
    HDC screen = ::GetDC(nullptr);
    const COLORREF c = ::GetPixel(screen, p.x, p.y);
    ::ReleaseDC(nullptr, screen);
    return c;
}

LOGFONTW dialogFont() {
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof ncm;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    return ncm.lfMessageFont;
}

// The drive list's text of a drive: "c:" and " [label]" when it has one.
std::wstring driveText(const wchar_t* root) {
    wchar_t label[MAX_PATH + 1] = {};
    ::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    std::wstring s = {static_cast<wchar_t>(::towlower(root[0])), L':'};
    return label[0] ? s + L" [" + label + L"]" : s;
}

void checkSucceeded(const CallResult& call) {
    CHECK_EQ(call.hr, S_OK);
    CHECK_EQ(call.value, VARIANT_TRUE);
    CHECK_EQ(call.sResult, std::wstring());
}

// Closes the window with Exit; the command returns only then.
void exitWindow(Driver& d, HWND w) {
    CHECK(!d.commandReturned());
    d.click(d.item(w, IDC_ORGS_FIXOK));
    CHECK(d.waitGone(w));
    CHECK(d.waitReturned());
}

// ---------------------------------------------------------------------------
// Layout

struct Place {
    int id;
    const wchar_t* cls;
    const wchar_t* text;
    RECT twips;  // left, top, width, height
    bool inFrame;
};

// Positions of the layout table, in twips, the six of Frame1 relative to it.
const RECT kFrame1 = {4200, 120, 2655, 4695};
const Place kPlaces[] = {
    {IDC_ORGS_FRAME1, L"Button", L"Add New Organisation", kFrame1, false},
    {IDC_ORGS_LABEL1, L"Static", L"If file name contains...", {120, 360, 1935, 255}, true},
    {IDC_ORGS_TEXT1, L"Edit", L".jpg", {120, 600, 2415, 405}, true},
    {IDC_ORGS_LABEL2, L"Static", L"Move to...", {120, 1200, 2055, 255}, true},
    {IDC_ORGS_DRIVE1, L"ComboBox", nullptr, {120, 1440, 2415, 315}, true},
    {IDC_ORGS_DIR1, L"ListBox", L"", {120, 1800, 2415, 2115}, true},
    {IDC_ORGS_FIXADD, L"Button", L"Add", {120, 4200, 2415, 375}, true},
    {IDC_ORGS_LISTVIEW1, L"SysListView32", L"", {120, 120, 3855, 4215}, false},
    {IDC_ORGS_FIXREM, L"Button", L"Remove Selected Organisation", {120, 4440, 3855, 375}, false},
    {IDC_ORGS_FIXOK, L"Button", L"Exit", {2520, 5040, 2175, 495}, false},
};

// At 96 DPI, 15 twips a pixel.
RECT pixelsOf(const Place& p) {
    const int left = (p.inFrame ? kFrame1.left : 0) + p.twips.left;
    const int top = (p.inFrame ? kFrame1.top : 0) + p.twips.top;
    return {left / 15, top / 15, (left + p.twips.right) / 15, (top + p.twips.bottom) / 15};
}

GUI_TEST(orgs_layout_with_no_rules_file) {
    prepareFolders();
    ::DeleteFileW(rulesPath().c_str());
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        CHECK(!d.commandReturned());

        // Opening created an empty rules file, and the list is empty.
        CHECK(fileExists(rulesPath()));
        CHECK_EQ(readBytes(rulesPath()), std::string());
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1);
        CHECK_EQ(listRows(lv), Rows());

        // A fixed single border with a minimize box and no maximize box, owned
        // (no taskbar entry), with the program icon in both sizes.
        HDC screen = ::GetDC(nullptr);
        CHECK_EQ(::GetDeviceCaps(screen, LOGPIXELSX), 96);
        ::ReleaseDC(nullptr, screen);
        const LONG style = d.style(w);
        CHECK((style & WS_CAPTION) == WS_CAPTION);
        CHECK(style & WS_SYSMENU);
        CHECK(style & WS_MINIMIZEBOX);
        CHECK(!(style & (WS_MAXIMIZEBOX | WS_THICKFRAME)));
        CHECK(!(d.exStyle(w) & WS_EX_APPWINDOW));
        CHECK(::GetWindow(w, GW_OWNER) != nullptr);
        CHECK(::SendMessageW(w, WM_GETICON, ICON_BIG, 0) != 0);
        CHECK(::SendMessageW(w, WM_GETICON, ICON_SMALL, 0) != 0);

        // 6960 x 5625 twips, and every control where the table puts it.
        CHECK_EQ(d.clientRect(w), (RECT{0, 0, 464, 375}));
        for (const Place& p : kPlaces) {
            HWND c = d.item(w, p.id);
            CHECK_EQ(::GetParent(c), w);
            CHECK_EQ(d.className(c), std::wstring(p.cls));
            if (p.text) CHECK_EQ(d.text(c), std::wstring(p.text));
            const RECT r = d.rectInParent(c), e = pixelsOf(p);
            if (!(r == e)) fail("control " + std::to_string(p.id) + " at " + show(r) + ", expected " + show(e),
                                __FILE__, __LINE__);
        }

        // Fonts: MS Sans Serif 12 pt (16 px) for Text1 and fixok, the dialog font elsewhere.
        const LOGFONTW dialog = dialogFont();
        for (const Place& p : kPlaces) {
            const LOGFONTW f = d.font(d.item(w, p.id));
            const bool big = p.id == IDC_ORGS_TEXT1 || p.id == IDC_ORGS_FIXOK;
            CHECK_EQ(std::wstring(f.lfFaceName), std::wstring(big ? L"MS Sans Serif" : dialog.lfFaceName));
            CHECK_EQ(f.lfHeight, big ? -16 : dialog.lfHeight);
        }

        // Text1 has no length limit.
        HWND text1 = d.item(w, IDC_ORGS_TEXT1);
        CHECK(send(text1, EM_GETLIMITTEXT) >= 0x7FFFFFFE);

        // ListView1: report view, single selection, unsorted, with its two columns.
        const LONG lvStyle = d.style(lv);
        CHECK_EQ(lvStyle & LVS_TYPEMASK, LVS_REPORT);
        CHECK(lvStyle & LVS_SINGLESEL);
        CHECK(!(lvStyle & (LVS_SORTASCENDING | LVS_SORTDESCENDING)));
        const ui::ListView list(lv);
        CHECK_EQ(list.columnCount(), 2);
        const struct {
            const wchar_t* text;
            int pixels;
        } columns[] = {{L"If File Contains", 1440 / 15}, {L"Move To", 2340 / 15}};
        for (int i = 0; i < 2; ++i) {
            CHECK_EQ(list.columnTitle(i), std::wstring(columns[i].text));
            CHECK_EQ(list.columnWidth(i), columns[i].pixels);
        }

        // Drive1 at the current drive, Dir1 at the current folder.
        HWND drive1 = d.item(w, IDC_ORGS_DRIVE1), dir1 = d.item(w, IDC_ORGS_DIR1);
        CHECK_EQ(d.style(drive1) & 3, CBS_DROPDOWNLIST);
        CHECK_EQ(d.text(drive1), driveText(L"C:\\"));
        CHECK_EQ(listBoxTexts(dir1), folderRows({L"c:\\", L"orgs-gui", L"start"}, {L"alpha", L"Beta", L"gamma"}));
        CHECK_EQ(ui::ListBox(dir1).selection(), 2);

        // The coloured buttons, and no default or cancel button: Esc and Enter do nothing.
        for (const auto& b : {std::make_pair(IDC_ORGS_FIXADD, RGB(128, 255, 128)),
                              std::make_pair(IDC_ORGS_FIXREM, RGB(255, 128, 128))}) {
            const RECT r = d.rectInParent(d.item(w, b.first));
            CHECK_EQ(pixelAt(w, r.left + 5, r.top + 5), b.second);
        }
        for (const Place& p : kPlaces)
            if (!std::wcscmp(p.cls, L"Button") && p.id != IDC_ORGS_FRAME1)
                CHECK((d.style(d.item(w, p.id)) & BS_TYPEMASK) != BS_DEFPUSHBUTTON);
        CHECK_EQ(HIWORD(send(w, DM_GETDEFID)) == DC_HASDEFID, false);

        // The focus starts on ListView1 and Tab follows the tab indexes.
        CHECK_EQ(d.focus(), lv);
        for (int id : {IDC_ORGS_TEXT1, IDC_ORGS_DRIVE1, IDC_ORGS_DIR1, IDC_ORGS_FIXADD, IDC_ORGS_FIXREM, IDC_ORGS_FIXOK,
                       IDC_ORGS_LISTVIEW1}) {
            d.key(VK_TAB);
            HWND expected = d.item(w, id);
            if (!waitFor([&] { return d.focus() == expected; }, 2000))
                fail("Tab did not reach control " + std::to_string(id), __FILE__, __LINE__);
        }
        d.key(VK_ESCAPE);
        d.key(VK_RETURN);
        settle(w);
        ::Sleep(300);
        CHECK(::IsWindow(w));
        CHECK(!messageBoxShowing(::GetWindowThreadProcessId(w, nullptr)));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// ---------------------------------------------------------------------------
// Adding

GUI_TEST(orgs_add_rules) {
    prepareFolders();
    ::DeleteFileW(rulesPath().c_str());
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1), text1 = d.item(w, IDC_ORGS_TEXT1), dir1 = d.item(w, IDC_ORGS_DIR1);
        const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
        const struct {
            const wchar_t* typed;  // null: Text1 as it is (".jpg" at the start)
            int openRow;           // Dir1 row to double-click first, or -1
            std::string stored;    // FileContains as the file holds it
            std::string folder;    // MoveTo
        } steps[] = {
            {nullptr, -1, ".jpg", "C:\\orgs-gui\\start"},
            {L"holiday", 3, "holiday", "C:\\orgs-gui\\start\\alpha"},
            {L"", -1, "", "C:\\orgs-gui\\start\\alpha"},
            {L"abcdefghijklmnopqrstuvwxyz0123456789ABCD", -1, forty.substr(0, 35), "C:\\orgs-gui\\start\\alpha"},
            {L"holiday", -1, "holiday", "C:\\orgs-gui\\start\\alpha"},  // a copy of another rule
        };
        std::string file;
        Rows rows;
        for (const auto& step : steps) {
            if (step.openRow >= 0) {
                doubleClickRow(dir1, step.openRow);
                CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 5; }));
                CHECK_EQ(listBoxTexts(dir1), folderRows({L"c:\\", L"orgs-gui", L"start", L"alpha"}, {L"deep"}));
                CHECK_EQ(ui::ListBox(dir1).selection(), 3);
            }
            if (step.typed) d.setText(text1, step.typed);
            press(d.item(w, IDC_ORGS_FIXADD));
            expectBox(d, L"New Organisation Added", false);
            settle(w);
            file += ruleRecord(step.stored, step.folder);
            rows.emplace_back(std::wstring(step.stored.begin(), step.stored.end()),
                              std::wstring(step.folder.begin(), step.folder.end()));
            CHECK_EQ(d.text(text1), std::wstring());
            CHECK_EQ(listRows(lv), rows);
            CHECK(readBytes(rulesPath()) == file);
            CHECK(notHeldOpen(rulesPath()));
        }
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// Texts the code page cannot hold exactly are refused with the usual error box
// and nothing is written: not a look-alike (Ł as L, a full-width backslash as
// \, which leads out of the chosen folder) nor '?'. What it holds is kept.
GUI_TEST(orgs_add_refuses_texts_outside_the_code_page) {
    prepareFolders();
    const std::wstring lukasz = L"\u0141ukasz", fullWidth = L"\uFF3C..\uFF3C..\uFF3Cup";
    makeFolder(std::wstring(kStart) + L"\\" + lukasz);
    makeFolder(std::wstring(kStart) + L"\\" + fullWidth);
    writeFile(rulesPath(), records({{".jpg", "C:\\pics"}}));
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [&](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1), text1 = d.item(w, IDC_ORGS_TEXT1), dir1 = d.item(w, IDC_ORGS_DIR1);
        const std::string before = readBytes(rulesPath());
        const struct {
            std::wstring typed;
            const wchar_t* subfolder;  // Dir1 row of kStart to open first, or null for kStart itself
            std::wstring shown;        // the text and the character the message names
            std::wstring named;
        } refused[] = {
            {L"\u0424\u043E\u0442\u043E", nullptr, L"\u0424\u043E\u0442\u043E", L"\u0424"},
            {L"jpg", lukasz.c_str(), std::wstring(kStart) + L"\\" + lukasz, L"\u0141"},
            {L"jpg", fullWidth.c_str(), std::wstring(kStart) + L"\\" + fullWidth, L"\uFF3C"},
        };
        for (const auto& c : refused) {
            if (c.subfolder) {
                // Back to kStart (row 2: c:\, orgs-gui, start), then into the subfolder.
                doubleClickRow(dir1, 2);
                CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 3 + 5; }));
                const auto rows = listBoxTexts(dir1);
                const auto at = std::find(rows.begin(), rows.end(), std::wstring(c.subfolder));
                if (at == rows.end()) abortTest("no row " + printable(c.subfolder) + " in " + show(rows), __FILE__, __LINE__);
                doubleClickRow(dir1, static_cast<int>(at - rows.begin()));
                CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 4; }));
            }
            d.setText(text1, c.typed);
            press(d.item(w, IDC_ORGS_FIXADD));
            expectBox(d,
                      L"Error Number 5\r\nInvalid procedure call or argument: \"" + c.shown +
                          L"\" cannot be stored as typed, the system's code page has no \"" + c.named + L"\"",
                      true);
            settle(w);
            CHECK(readBytes(rulesPath()) == before);
            CHECK_EQ(d.text(text1), c.typed);
            CHECK_EQ(listRows(lv), (Rows{{L".jpg", L"C:\\pics"}}));
        }
        doubleClickRow(dir1, 2);
        CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 3 + 5; }));
        d.setText(text1, L"\u00E9t\u00E9 \u20AC");
        press(d.item(w, IDC_ORGS_FIXADD));
        expectBox(d, L"New Organisation Added", false);
        settle(w);
        CHECK(readBytes(rulesPath()) == before + ruleRecord("\xE9t\xE9 \x80", "C:\\orgs-gui\\start"));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// ---------------------------------------------------------------------------
// Removing

GUI_TEST(orgs_remove_rules) {
    prepareFolders();
    writeFile(rulesPath(), records({{".jpg", "C:\\pics"}, {".png", "C:\\img"}, {".png", "C:\\img"}, {".doc", "C:\\docs"}}));
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1), rem = d.item(w, IDC_ORGS_FIXREM);
        const DWORD gui = ::GetWindowThreadProcessId(w, nullptr);
        CHECK_EQ(listRows(lv), (Rows{{L".jpg", L"C:\\pics"}, {L".png", L"C:\\img"}, {L".png", L"C:\\img"},
                                     {L".doc", L"C:\\docs"}}));

        // Of two identical rows, removing the second removes the first record;
        // the rule shows once. A removal shows no message.
        ui::ListView(lv).select(2);
        CHECK_EQ(ui::ListView(lv).selected(), 2);
        d.click(rem);
        settle(w);
        CHECK(!messageBoxShowing(gui));
        CHECK(readBytes(rulesPath()) == records({{".jpg", "C:\\pics"}, {".png", "C:\\img"}, {".doc", "C:\\docs"}}));
        CHECK_EQ(listRows(lv), (Rows{{L".jpg", L"C:\\pics"}, {L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        ui::ListView(lv).select(0);
        d.click(rem);
        settle(w);
        CHECK(!messageBoxShowing(gui));
        const std::string left = records({{".png", "C:\\img"}, {".doc", "C:\\docs"}});
        CHECK(readBytes(rulesPath()) == left);
        CHECK_EQ(listRows(lv), (Rows{{L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        // No selected row while the file holds records: the error message, the
        // file unchanged, and the list not read again (a record added behind
        // the window's back does not appear).
        ui::ListView(lv).select(-1);
        CHECK_EQ(ui::ListView(lv).selected(), -1);
        const std::string behind = left + ruleRecord(".txt", "C:\\text");
        writeFile(rulesPath(), behind);
        press(rem);
        expectBox(d, kNoSelection, true);
        settle(w);
        CHECK(readBytes(rulesPath()) == behind);
        CHECK_EQ(listRows(lv), (Rows{{L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        // A row whose rule is no longer in the file: nothing is removed and the
        // list, read again, shows the file.
        writeFile(rulesPath(), records({{".txt", "C:\\text"}}));
        ui::ListView(lv).select(0);
        d.click(rem);
        settle(w);
        CHECK(!messageBoxShowing(gui));
        CHECK(readBytes(rulesPath()) == records({{".txt", "C:\\text"}}));
        CHECK_EQ(listRows(lv), (Rows{{L".txt", L"C:\\text"}}));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// With an empty rules file the selected row is never asked for: no message,
// with or without a selected row.
GUI_TEST(orgs_remove_with_empty_file) {
    prepareFolders();
    writeFile(rulesPath(), records({{".jpg", "C:\\pics"}}));
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1), rem = d.item(w, IDC_ORGS_FIXREM);
        const DWORD gui = ::GetWindowThreadProcessId(w, nullptr);
        ui::ListView(lv).select(0);
        writeFile(rulesPath(), "");
        for (int pass = 0; pass < 2; ++pass) {  // first with the row selected, then with an empty list
            CHECK_EQ(ui::ListView(lv).selected(), pass == 0 ? 0 : -1);
            d.click(rem);
            settle(w);
            CHECK(!messageBoxShowing(gui));
            CHECK_EQ(readBytes(rulesPath()), std::string());
            CHECK_EQ(listRows(lv), Rows());
        }
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// ---------------------------------------------------------------------------
// Failures of the rules file: the message, all files closed, the handler ended

GUI_TEST(orgs_rules_file_failures) {
    prepareFolders();
    writeFile(rulesPath(), records({{".jpg", "C:\\pics"}}));
    CurrentFolder cwd(kStart);
    Plugin plugin;
    // Another program holds the rules file and shares nothing: the fill at load fails.
    auto lock = std::make_unique<UniqueHandle>(
        ::CreateFileW(rulesPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    REQUIRE(lock->valid());
    const CallResult call = runCommand(plugin, L"/srtvopts", [&](Driver& d) {
        const MessageBoxInfo box = d.waitMessageBox();
        CHECK_EQ(box.title, std::wstring(L"Sortivo"));
        CHECK_EQ(box.text, std::wstring(L"Error Number 70\r\nPermission denied"));
        CHECK(box.warning);
        CHECK(box.onlyOk);
        d.answer(box);
        HWND w = d.waitWindow(kTitle);
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1), text1 = d.item(w, IDC_ORGS_TEXT1);
        CHECK_EQ(listRows(lv), Rows());

        // A failed add keeps Text1's text and does not read the list again.
        d.setText(text1, L"kept");
        press(d.item(w, IDC_ORGS_FIXADD));
        const MessageBoxInfo again = d.waitMessageBox();
        CHECK_EQ(again.text, std::wstring(L"Error Number 70\r\nPermission denied"));
        d.answer(again);
        settle(w);
        CHECK_EQ(d.text(text1), std::wstring(L"kept"));
        CHECK_EQ(listRows(lv), Rows());

        // Once the file is free, the next add works: nothing was left open under file number 1.
        lock.reset();
        press(d.item(w, IDC_ORGS_FIXADD));
        expectBox(d, L"New Organisation Added", false);
        settle(w);
        CHECK(readBytes(rulesPath()) == records({{".jpg", "C:\\pics"}, {"kept", "C:\\orgs-gui\\start"}}));
        CHECK_EQ(listRows(lv), (Rows{{L".jpg", L"C:\\pics"}, {L"kept", L"C:\\orgs-gui\\start"}}));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// ---------------------------------------------------------------------------
// Drive1 and Dir1

GUI_TEST(orgs_drive_without_medium) {
    prepareFolders();
    const std::wstring data = std::wstring(kWork) + L"\\data-drive";
    makeFolder(data + L"\\photos");
    writeFile(data + L"\\.windows-label", "SORTDATA\n");
    ::DeleteFileW(rulesPath().c_str());
    // R: a CD-ROM drive on a folder that does not exist (no medium); S: a
    // labelled fixed drive.
    FixtureDrive cd(L'r', DRIVE_CDROM, unixPathOf(kWork) + "/no-medium");
    FixtureDrive labelled(L's', DRIVE_FIXED, unixPathOf(data));
    {
        // What the system says of the fixture drives, before the window shows them.
        CHECK_EQ(::GetDriveTypeW(L"R:\\"), static_cast<UINT>(DRIVE_CDROM));
        CHECK(::GetFileAttributesW(L"R:\\") == INVALID_FILE_ATTRIBUTES);
    }
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND drive1 = d.item(w, IDC_ORGS_DRIVE1), dir1 = d.item(w, IDC_ORGS_DIR1);

        // Every logical drive, in order, lower-case with its label; the current one chosen.
        std::vector<std::wstring> expected;
        wchar_t roots[512] = {};
        ::GetLogicalDriveStringsW(512, roots);
        for (const wchar_t* r = roots; *r; r += std::wcslen(r) + 1) expected.push_back(driveText(r));
        const std::vector<std::wstring> drives = comboTexts(drive1);
        CHECK_EQ(drives, expected);
        CHECK(std::find(drives.begin(), drives.end(), L"r:") != drives.end());
        CHECK(std::find(drives.begin(), drives.end(), L"s: [SORTDATA]") != drives.end());
        CHECK_EQ(d.text(drive1), driveText(L"C:\\"));
        const std::vector<std::wstring> startRows =
            folderRows({L"c:\\", L"orgs-gui", L"start"}, {L"alpha", L"Beta", L"gamma"});
        CHECK_EQ(listBoxTexts(dir1), startRows);

        // To Drive1 by keyboard, then the arrow keys choose a drive, as a user does it.
        for (int i = 0; i < 2; ++i) d.key(VK_TAB);
        REQUIRE(waitFor([&] { return d.focus() == drive1; }));
        auto choose = [&](const std::wstring& drive) {
            const auto at = std::find(drives.begin(), drives.end(), drive) - drives.begin();
            const auto now = ui::ComboBox(drive1).selection();
            for (auto k = now; k != at; k += at > now ? 1 : -1) d.key(at > now ? VK_DOWN : VK_UP);
        };

        // The drive without a medium: the message names it as the list shows
        // it; the list keeps showing it; Dir1 stays where it was.
        choose(L"r:");
        expectBox(d, L"Drive r: is not available", true);
        settle(w);
        CHECK_EQ(d.text(drive1), std::wstring(L"r:"));
        CHECK_EQ(listBoxTexts(dir1), startRows);
        CHECK_EQ(ui::ListBox(dir1).selection(), 2);

        // "Add" then stores the folder that Dir1 still shows.
        press(d.item(w, IDC_ORGS_FIXADD));
        expectBox(d, L"New Organisation Added", false);
        settle(w);
        std::string file = ruleRecord(".jpg", "C:\\orgs-gui\\start");
        CHECK(readBytes(rulesPath()) == file);

        // A drive that can be read: Dir1 moves to its root.
        for (int i = 0; i < 5; ++i) d.key(VK_TAB);  // from fixadd round to Drive1
        REQUIRE(waitFor([&] { return d.focus() == drive1; }));
        choose(L"s: [SORTDATA]");
        CHECK(waitFor([&] { return listBoxTexts(dir1) == folderRows({L"s:\\"}, {L"photos"}); }));
        CHECK_EQ(ui::ListBox(dir1).selection(), 0);
        CHECK(!messageBoxShowing(::GetWindowThreadProcessId(w, nullptr)));
        d.setText(d.item(w, IDC_ORGS_TEXT1), L".png");
        press(d.item(w, IDC_ORGS_FIXADD));
        expectBox(d, L"New Organisation Added", false);
        settle(w);
        file += ruleRecord(".png", "S:\\");
        CHECK(readBytes(rulesPath()) == file);

        // A drive that arrives while the window is open is there when the list opens (F4).
        for (int i = 0; i < 5; ++i) d.key(VK_TAB);
        REQUIRE(waitFor([&] { return d.focus() == drive1; }));
        {
            FixtureDrive arrived(L't', DRIVE_FIXED, unixPathOf(std::wstring(kWork) + L"\\data-drive"));
            d.key(VK_F4);
            CHECK(waitFor([&] { return ui::ComboBox(drive1).dropped(); }));
            const std::vector<std::wstring> now = comboTexts(drive1);
            CHECK(std::find(now.begin(), now.end(), L"t: [SORTDATA]") != now.end());
            CHECK_EQ(now.size(), drives.size() + 1);
            d.key(VK_ESCAPE);
            CHECK(waitFor([&] { return !ui::ComboBox(drive1).dropped(); }));
        }
        CHECK_EQ(d.text(drive1), std::wstring(L"s: [SORTDATA]"));
        CHECK(::IsWindow(w));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// Double-clicks open a subfolder or an ancestor; a folder that has gone since
// it was listed leaves the list as it was.
GUI_TEST(orgs_folder_list_navigation) {
    prepareFolders();
    makeFolder(std::wstring(kStart) + L"\\gone");
    writeFile(rulesPath(), "");
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND dir1 = d.item(w, IDC_ORGS_DIR1);
        const std::vector<std::wstring> start =
            folderRows({L"c:\\", L"orgs-gui", L"start"}, {L"alpha", L"Beta", L"gamma", L"gone"});
        CHECK_EQ(listBoxTexts(dir1), start);

        ::RemoveDirectoryW((std::wstring(kStart) + L"\\gone").c_str());
        doubleClickRow(dir1, 6);
        settle(w);
        ::Sleep(300);
        CHECK_EQ(listBoxTexts(dir1), start);

        doubleClickRow(dir1, 1);  // the ancestor orgs-gui
        CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 3; }));
        CHECK_EQ(listBoxTexts(dir1), folderRows({L"c:\\", L"orgs-gui"}, {L"start"}));
        CHECK_EQ(ui::ListBox(dir1).selection(), 1);

        doubleClickRow(dir1, 2);  // back into start
        CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 6; }));
        CHECK_EQ(listBoxTexts(dir1), folderRows({L"c:\\", L"orgs-gui", L"start"}, {L"alpha", L"Beta", L"gamma"}));

        // Add stores the folder reached.
        doubleClickRow(dir1, 4);  // Beta
        CHECK(waitFor([&] { return listBoxTexts(dir1).size() == 4; }));
        press(d.item(w, IDC_ORGS_FIXADD));
        expectBox(d, L"New Organisation Added", false);
        settle(w);
        CHECK(readBytes(rulesPath()) == ruleRecord(".jpg", "C:\\orgs-gui\\start\\Beta"));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// ---------------------------------------------------------------------------
// Closing and showing again

GUI_TEST(orgs_close_box_and_fresh_load) {
    prepareFolders();
    writeFile(rulesPath(), records({{".jpg", "C:\\pics"}}));
    CurrentFolder cwd(kStart);
    Plugin plugin;
    CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        d.setText(d.item(w, IDC_ORGS_TEXT1), L"changed");
        ::Sleep(200);
        CHECK(!d.commandReturned());
        d.closeBox(w);
        CHECK(d.waitGone(w));
        CHECK(d.waitReturned());
    });
    checkSucceeded(call);
    // Closing saved nothing; the next show reads the file afresh and starts at ".jpg".
    CHECK(readBytes(rulesPath()) == records({{".jpg", "C:\\pics"}}));
    writeFile(rulesPath(), records({{".jpg", "C:\\pics"}, {".mp3", "C:\\music"}}));
    call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        CHECK_EQ(d.text(d.item(w, IDC_ORGS_TEXT1)), std::wstring(L".jpg"));
        CHECK_EQ(listRows(d.item(w, IDC_ORGS_LISTVIEW1)), (Rows{{L".jpg", L"C:\\pics"}, {L".mp3", L"C:\\music"}}));
        exitWindow(d, w);
    });
    checkSucceeded(call);
}

// The window with a few rules, for the record.
GUI_TEST(orgs_screenshot) {
    prepareFolders();
    writeFile(rulesPath(), records({{".jpg", "C:\\orgs-gui\\start\\alpha"},
                                    {"holiday", "C:\\orgs-gui\\start\\Beta"},
                                    {".mp3", "C:\\orgs-gui\\start\\gamma"}}));
    CurrentFolder cwd(kStart);
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvopts", [](Driver& d) {
        HWND w = d.waitWindow(kTitle);
        HWND lv = d.item(w, IDC_ORGS_LISTVIEW1);
        CHECK_EQ(listRows(lv).size(), 3u);
        ui::ListView(lv).select(1);
        d.screenshot(w, L"frmorgs");
        exitWindow(d, w);
    });
    checkSucceeded(call);
    ::DeleteFileW(rulesPath().c_str());
    removeTree(kWork);
}

}  // namespace
}  // namespace sortivo::guitest
