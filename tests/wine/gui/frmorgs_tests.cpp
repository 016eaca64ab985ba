// The Options window frmorgs, worked through the registered COM object as a
// host and a user would: its layout, adding and removing rules with the rules
// file checked byte for byte, the drive and folder lists, and its failures.
#include <windows.h>
#include <commctrl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/handles.h"
#include "tests/wine/gui/options_window.h"
#include "ui/controls.h"

namespace sortivo::guitest {
namespace {

using win32::UniqueHandle;

const wchar_t kNoSelection[] = L"Error Number 91\r\nObject variable or With block variable not set";
const wchar_t kPermissionDenied[] = L"Error Number 70\r\nPermission denied";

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
    return ::DeviceIoControl(mgr.get(), kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr,
                             0, &n, nullptr) != FALSE;
}

std::string unixPathOf(const std::wstring& path) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) abortTest("not running under Wine");
    char* s = fn(path.c_str());
    if (!s) abortTest("no Unix path for " + narrow(path));
    std::string out = s;
    ::HeapFree(::GetProcessHeap(), 0, s);
    return out;
}

class FixtureDrive {
public:
    FixtureDrive(wchar_t letter, UINT type, const std::string& unixPath) : letter_(letter) {
        if (!defineDrive(letter, type, unixPath)) abortTest("the mount manager did not define the drive");
    }
    ~FixtureDrive() { defineDrive(letter_, DRIVE_NO_ROOT_DIR, {}); }
    FixtureDrive(const FixtureDrive&) = delete;
    FixtureDrive& operator=(const FixtureDrive&) = delete;

private:
    wchar_t letter_;
};

// The drive list's text of a drive: "c:" and " [label]" when it has one.
std::wstring driveText(const wchar_t* root) {
    wchar_t label[MAX_PATH + 1] = {};
    ::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    std::wstring s = {static_cast<wchar_t>(::towlower(root[0])), L':'};
    return label[0] ? s + L" [" + label + L"]" : s;
}

const std::vector<std::wstring> kStartRows =
    folderRows({L"c:\\", L"orgs-gui", L"start"}, {L"alpha", L"Beta", L"gamma"});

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

TEST_F(Options, layout_with_no_rules_file) {
    noRulesFile();
    show([](OptionsWindow& o) {
        Driver& d = o.d;
        HWND w = o.w;
        EXPECT_FALSE(d.commandReturned());

        // Opening created an empty rules file, and the list is empty.
        EXPECT_TRUE(fileExists(rulesPath()));
        EXPECT_EQ(readBytes(rulesPath()), "");
        EXPECT_EQ(o.rows(), Rows());

        // A fixed single border with a minimize box and no maximize box, owned
        // (no taskbar entry), with the program icon in both sizes.
        EXPECT_EQ(::GetDeviceCaps(win32::screenDc().get(), LOGPIXELSX), 96);
        const LONG style = d.style(w);
        EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_TRUE(style & WS_MINIMIZEBOX);
        EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
        EXPECT_FALSE(d.exStyle(w) & WS_EX_APPWINDOW);
        EXPECT_NE(::GetWindow(w, GW_OWNER), nullptr);
        EXPECT_NE(d.windowIcon(w, true), nullptr);
        EXPECT_NE(d.windowIcon(w, false), nullptr);

        // 6960 x 5625 twips, and every control where the table puts it, in its font:
        // MS Sans Serif 12 pt (16 px) for Text1 and fixok, the dialog font elsewhere.
        EXPECT_EQ(d.clientRect(w), (RECT{0, 0, 464, 375}));
        for (const Place& p : kPlaces) {
            SCOPED_TRACE("control " + std::to_string(p.id));
            HWND c = d.item(w, p.id);
            EXPECT_EQ(::GetParent(c), w);
            EXPECT_EQ(d.className(c), p.cls);
            if (p.text) {
                EXPECT_EQ(d.text(c), p.text);
            }
            EXPECT_EQ(d.rectInParent(c), pixelsOf(p));
            const LOGFONTW f = d.font(c);
            if (p.id == IDC_ORGS_TEXT1 || p.id == IDC_ORGS_FIXOK) {
                EXPECT_STREQ(f.lfFaceName, L"MS Sans Serif");
                EXPECT_EQ(f.lfHeight, -16);
            } else {
                EXPECT_STREQ(f.lfFaceName, dialogFont().lfFaceName);
                EXPECT_EQ(f.lfHeight, dialogFont().lfHeight);
            }
        }

        // Text1 has no length limit.
        EXPECT_GE(::SendMessageW(o.text1, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);

        // ListView1: report view, single selection, unsorted, with its two columns.
        const LONG lvStyle = d.style(o.lv);
        EXPECT_EQ(lvStyle & LVS_TYPEMASK, LVS_REPORT);
        EXPECT_TRUE(lvStyle & LVS_SINGLESEL);
        EXPECT_FALSE(lvStyle & (LVS_SORTASCENDING | LVS_SORTDESCENDING));
        const ui::ListView list(o.lv);
        EXPECT_EQ(list.columnCount(), 2);
        EXPECT_EQ(list.columnTitle(0), L"If File Contains");
        EXPECT_EQ(list.columnWidth(0), 1440 / 15);
        EXPECT_EQ(list.columnTitle(1), L"Move To");
        EXPECT_EQ(list.columnWidth(1), 2340 / 15);

        // Drive1 at the current drive, Dir1 at the current folder.
        EXPECT_EQ(d.style(o.drive1) & 3, CBS_DROPDOWNLIST);
        EXPECT_EQ(d.text(o.drive1), driveText(L"C:\\"));
        EXPECT_EQ(o.folders(), kStartRows);
        EXPECT_EQ(d.selection(o.dir1), 2);

        // The coloured buttons, and no default button.
        for (const auto& [button, colour] :
             {std::make_pair(o.fixadd, RGB(128, 255, 128)), std::make_pair(o.fixrem, RGB(255, 128, 128))}) {
            const RECT r = d.rectInParent(button);
            EXPECT_TRUE(d.waitPixel(w, r.left + 5, r.top + 5, colour))
                << "button " << ::GetDlgCtrlID(button) << " shows " << std::hex << d.pixelAt(w, r.left + 5, r.top + 5);
        }
        for (HWND button : {o.fixadd, o.fixrem, o.fixok}) EXPECT_NE(d.style(button) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_NE(HIWORD(::SendMessageW(w, DM_GETDEFID, 0, 0)), DC_HASDEFID);

        // The focus starts on ListView1 and Tab follows the tab indexes.
        EXPECT_EQ(d.focus(), o.lv);
        for (int id : {IDC_ORGS_TEXT1, IDC_ORGS_DRIVE1, IDC_ORGS_DIR1, IDC_ORGS_FIXADD, IDC_ORGS_FIXREM, IDC_ORGS_FIXOK,
                       IDC_ORGS_LISTVIEW1}) {
            d.key(VK_TAB);
            EXPECT_TRUE(d.waitFocus(d.item(w, id), 2000)) << "Tab did not reach control " << id;
        }
    });
}

// ---------------------------------------------------------------------------
// Adding

TEST_F(Options, add_rules) {
    noRulesFile();
    show([](OptionsWindow& o) {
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
            SCOPED_TRACE("adding " + step.stored);
            if (step.openRow >= 0) {
                o.openFolder(step.openRow, folderRows({L"c:\\", L"orgs-gui", L"start", L"alpha"}, {L"deep"}));
                EXPECT_EQ(o.d.selection(o.dir1), 3);
            }
            if (step.typed) o.d.setText(o.text1, step.typed);
            o.add();
            file += ruleRecord(step.stored, step.folder);
            rows.emplace_back(std::wstring(step.stored.begin(), step.stored.end()),
                              std::wstring(step.folder.begin(), step.folder.end()));
            EXPECT_EQ(o.d.text(o.text1), L"");
            EXPECT_EQ(o.rows(), rows);
            EXPECT_EQ(readBytes(rulesPath()), file);
            EXPECT_TRUE(notHeldOpen(rulesPath()));
        }
    });
}

// Texts the code page cannot hold exactly are refused with the usual error box
// and nothing is written: not a look-alike (Ł as L, a full-width backslash as
// \, which leads out of the chosen folder) nor '?'. What it holds is kept.
TEST_F(Options, add_refuses_texts_outside_the_code_page) {
    const std::wstring lukasz = L"\u0141ukasz", fullWidth = L"\uFF3C..\uFF3C..\uFF3Cup";
    makeFolder(std::wstring(kOptionsStart) + L"\\" + lukasz);
    makeFolder(std::wstring(kOptionsStart) + L"\\" + fullWidth);
    rulesFile(records({{".jpg", "C:\\pics"}}));
    show([&](OptionsWindow& o) {
        const std::string before = readBytes(rulesPath());
        // Back to kOptionsStart (row 2: c:\, orgs-gui, start) and its five subfolders.
        auto backToStart = [&] {
            o.d.doubleClickRow(o.dir1, 2);
            EXPECT_TRUE(waitFor([&] { return o.folders().size() == 3 + 5; }));
        };
        const struct {
            std::wstring typed;
            const wchar_t* subfolder;  // Dir1 row of kOptionsStart to open first, or null for kOptionsStart itself
            std::wstring shown;        // the text and the character the message names
            std::wstring named;
        } refused[] = {
            {L"\u0424\u043E\u0442\u043E", nullptr, L"\u0424\u043E\u0442\u043E", L"\u0424"},
            {L"jpg", lukasz.c_str(), std::wstring(kOptionsStart) + L"\\" + lukasz, L"\u0141"},
            {L"jpg", fullWidth.c_str(), std::wstring(kOptionsStart) + L"\\" + fullWidth, L"\uFF3C"},
        };
        for (const auto& c : refused) {
            SCOPED_TRACE(narrow(c.shown));
            if (c.subfolder) {
                backToStart();
                const std::vector<std::wstring> start = o.folders();
                const auto at = std::find(start.begin(), start.end(), std::wstring(c.subfolder));
                ASSERT_NE(at, start.end()) << ::testing::PrintToString(start);
                o.openFolder(static_cast<int>(at - start.begin()),
                             folderRows({L"c:\\", L"orgs-gui", L"start", c.subfolder}, {}));
            }
            o.d.setText(o.text1, c.typed);
            o.d.press(o.fixadd);
            o.expectBox(L"Error Number 5\r\nInvalid procedure call or argument: \"" + c.shown +
                            L"\" cannot be stored as typed, the system's code page has no \"" + c.named + L"\"",
                        true);
            EXPECT_EQ(readBytes(rulesPath()), before);
            EXPECT_EQ(o.d.text(o.text1), c.typed);
            EXPECT_EQ(o.rows(), (Rows{{L".jpg", L"C:\\pics"}}));
        }
        backToStart();
        o.d.setText(o.text1, L"\u00E9t\u00E9 \u20AC");
        o.add();
        EXPECT_EQ(readBytes(rulesPath()), before + ruleRecord("\xE9t\xE9 \x80", "C:\\orgs-gui\\start"));
    });
}

// ---------------------------------------------------------------------------
// Removing

TEST_F(Options, remove_rules) {
    rulesFile(records({{".jpg", "C:\\pics"}, {".png", "C:\\img"}, {".png", "C:\\img"}, {".doc", "C:\\docs"}}));
    show([](OptionsWindow& o) {
        EXPECT_EQ(o.rows(),
                  (Rows{{L".jpg", L"C:\\pics"}, {L".png", L"C:\\img"}, {L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        // Of two identical rows, removing the second removes the first record;
        // the rule shows once. A removal shows no message.
        o.remove(2);
        EXPECT_EQ(readBytes(rulesPath()), records({{".jpg", "C:\\pics"}, {".png", "C:\\img"}, {".doc", "C:\\docs"}}));
        EXPECT_EQ(o.rows(), (Rows{{L".jpg", L"C:\\pics"}, {L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        o.remove(0);
        const std::string left = records({{".png", "C:\\img"}, {".doc", "C:\\docs"}});
        EXPECT_EQ(readBytes(rulesPath()), left);
        EXPECT_EQ(o.rows(), (Rows{{L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        // No selected row while the file holds records: the error message, the
        // file unchanged, and the list not read again (a record added behind
        // the window's back does not appear).
        o.d.selectRow(o.lv, -1);
        EXPECT_EQ(o.d.selectedRow(o.lv), -1);
        const std::string behind = left + ruleRecord(".txt", "C:\\text");
        writeFile(rulesPath(), behind);
        o.d.press(o.fixrem);
        o.expectBox(kNoSelection, true);
        EXPECT_EQ(readBytes(rulesPath()), behind);
        EXPECT_EQ(o.rows(), (Rows{{L".png", L"C:\\img"}, {L".doc", L"C:\\docs"}}));

        // A row whose rule is no longer in the file: nothing is removed and the
        // list, read again, shows the file.
        writeFile(rulesPath(), records({{".txt", "C:\\text"}}));
        o.remove(0);
        EXPECT_EQ(readBytes(rulesPath()), records({{".txt", "C:\\text"}}));
        EXPECT_EQ(o.rows(), (Rows{{L".txt", L"C:\\text"}}));
    });
}

// With an empty rules file the selected row is never asked for: no message,
// with or without a selected row.
TEST_F(Options, remove_with_empty_file) {
    rulesFile(records({{".jpg", "C:\\pics"}}));
    show([](OptionsWindow& o) {
        writeFile(rulesPath(), "");
        for (int row : {0, -1}) {  // first with the row selected, then with an empty list
            SCOPED_TRACE("selected row " + std::to_string(row));
            o.remove(row);
            EXPECT_EQ(readBytes(rulesPath()), "");
            EXPECT_EQ(o.rows(), Rows());
        }
    });
}

// ---------------------------------------------------------------------------
// Failures of the rules file: the message, all files closed, the handler ended

// The box of a step that failed while the test itself holds the rules file.
void expectPermissionDenied(Driver& d, Here at = {}) {
    const CalledFrom from(at);
    const MessageBoxInfo box = d.waitMessageBox(10000, at);
    EXPECT_EQ(box.title, L"Sortivo");
    EXPECT_EQ(box.text, kPermissionDenied);
    EXPECT_TRUE(box.warning);
    EXPECT_TRUE(box.onlyOk);
    d.answer(box, at);
}

TEST_F(Options, rules_file_failures) {
    rulesFile(records({{".jpg", "C:\\pics"}}));
    // Another program holds the rules file and shares nothing: the fill at load fails.
    UniqueHandle lock(::CreateFileW(rulesPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock.valid());
    run([&](Driver& d) {
        expectPermissionDenied(d);
        OptionsWindow o(d);
        EXPECT_EQ(o.rows(), Rows());

        // A failed add keeps Text1's text and does not read the list again.
        d.setText(o.text1, L"kept");
        d.press(o.fixadd);
        expectPermissionDenied(d);
        d.settle(o.w);
        EXPECT_EQ(d.text(o.text1), L"kept");
        EXPECT_EQ(o.rows(), Rows());

        // Once the file is free, the next add works: nothing was left open under file number 1.
        lock.reset();
        o.add();
        EXPECT_EQ(readBytes(rulesPath()), records({{".jpg", "C:\\pics"}, {"kept", "C:\\orgs-gui\\start"}}));
        EXPECT_EQ(o.rows(), (Rows{{L".jpg", L"C:\\pics"}, {L"kept", L"C:\\orgs-gui\\start"}}));
    });
}

// ---------------------------------------------------------------------------
// Drive1 and Dir1

TEST_F(Options, drive_without_medium) {
    const std::wstring data = std::wstring(kOptionsWork) + L"\\data-drive";
    makeFolder(data + L"\\photos");
    writeFile(data + L"\\.windows-label", "SORTDATA\n");
    noRulesFile();
    // R: a CD-ROM drive on a folder that does not exist (no medium); S: a
    // labelled fixed drive.
    FixtureDrive cd(L'r', DRIVE_CDROM, unixPathOf(kOptionsWork) + "/no-medium");
    FixtureDrive labelled(L's', DRIVE_FIXED, unixPathOf(data));
    // What the system says of the fixture drives, before the window shows them.
    EXPECT_EQ(::GetDriveTypeW(L"R:\\"), static_cast<UINT>(DRIVE_CDROM));
    EXPECT_EQ(::GetFileAttributesW(L"R:\\"), INVALID_FILE_ATTRIBUTES);
    show([&](OptionsWindow& o) {
        Driver& d = o.d;
        // Every logical drive, in order, lower-case with its label; the current one chosen.
        std::vector<std::wstring> expected;
        wchar_t roots[512] = {};
        ::GetLogicalDriveStringsW(512, roots);
        for (const wchar_t* r = roots; *r; r += std::wcslen(r) + 1) expected.push_back(driveText(r));
        const std::vector<std::wstring> drives = d.texts(o.drive1);
        EXPECT_EQ(drives, expected);
        EXPECT_NE(std::find(drives.begin(), drives.end(), L"r:"), drives.end());
        EXPECT_NE(std::find(drives.begin(), drives.end(), L"s: [SORTDATA]"), drives.end());
        EXPECT_EQ(d.text(o.drive1), driveText(L"C:\\"));
        EXPECT_EQ(o.folders(), kStartRows);

        // To Drive1 by keyboard, then the arrow keys choose a drive, as a user does it.
        auto choose = [&](const std::wstring& drive) {
            const int at = static_cast<int>(std::find(drives.begin(), drives.end(), drive) - drives.begin());
            const int now = d.selection(o.drive1);
            d.key(at > now ? VK_DOWN : VK_UP, std::abs(at - now));
        };

        // The drive without a medium: the message names it as the list shows
        // it; the list keeps showing it; Dir1 stays where it was.
        o.focusDrive1(2);
        choose(L"r:");
        o.expectBox(L"Drive r: is not available", true);
        EXPECT_EQ(d.text(o.drive1), L"r:");
        EXPECT_EQ(o.folders(), kStartRows);
        EXPECT_EQ(d.selection(o.dir1), 2);

        // "Add" then stores the folder that Dir1 still shows.
        o.add();
        std::string file = ruleRecord(".jpg", "C:\\orgs-gui\\start");
        EXPECT_EQ(readBytes(rulesPath()), file);

        // A drive that can be read: Dir1 moves to its root.
        o.focusDrive1(5);  // from fixadd round to Drive1
        choose(L"s: [SORTDATA]");
        EXPECT_TRUE(waitFor([&] { return o.folders() == folderRows({L"s:\\"}, {L"photos"}); }));
        EXPECT_EQ(d.selection(o.dir1), 0);
        EXPECT_FALSE(d.messageBoxShowing());
        d.setText(o.text1, L".png");
        o.add();
        file += ruleRecord(".png", "S:\\");
        EXPECT_EQ(readBytes(rulesPath()), file);

        // A drive that arrives while the window is open is there when the list opens (F4).
        o.focusDrive1(5);
        {
            FixtureDrive arrived(L't', DRIVE_FIXED, unixPathOf(data));
            d.key(VK_F4);
            EXPECT_TRUE(waitFor([&] { return d.dropped(o.drive1); }));
            const std::vector<std::wstring> now = d.texts(o.drive1);
            EXPECT_NE(std::find(now.begin(), now.end(), L"t: [SORTDATA]"), now.end());
            EXPECT_EQ(now.size(), drives.size() + 1);
            d.key(VK_ESCAPE);
            EXPECT_TRUE(waitFor([&] { return !d.dropped(o.drive1); }));
        }
        EXPECT_EQ(d.text(o.drive1), L"s: [SORTDATA]");
        EXPECT_TRUE(::IsWindow(o.w));
    });
}

// Double-clicks open a subfolder or an ancestor; a folder that has gone since
// it was listed leaves the list as it was.
TEST_F(Options, folder_list_navigation) {
    makeFolder(std::wstring(kOptionsStart) + L"\\gone");
    rulesFile("");
    show([](OptionsWindow& o) {
        const std::vector<std::wstring> start =
            folderRows({L"c:\\", L"orgs-gui", L"start"}, {L"alpha", L"Beta", L"gamma", L"gone"});
        EXPECT_EQ(o.folders(), start);

        ::RemoveDirectoryW((std::wstring(kOptionsStart) + L"\\gone").c_str());
        o.d.doubleClickRow(o.dir1, 6);
        o.d.settle(o.w);
        EXPECT_EQ(o.folders(), start);

        o.openFolder(1, folderRows({L"c:\\", L"orgs-gui"}, {L"start"}));  // the ancestor orgs-gui
        EXPECT_EQ(o.d.selection(o.dir1), 1);
        o.openFolder(2, kStartRows);  // back into start

        // Add stores the folder reached.
        o.openFolder(4, folderRows({L"c:\\", L"orgs-gui", L"start", L"Beta"}, {}));
        o.add();
        EXPECT_EQ(readBytes(rulesPath()), ruleRecord(".jpg", "C:\\orgs-gui\\start\\Beta"));
    });
}

// ---------------------------------------------------------------------------
// Closing and showing again

TEST_F(Options, close_box_and_fresh_load) {
    rulesFile(records({{".jpg", "C:\\pics"}}));
    show([](OptionsWindow& o) {
        o.d.setText(o.text1, L"changed");
        o.d.settle(o.w);
        EXPECT_FALSE(o.d.commandReturned());
        o.d.closeBox(o.w);
        EXPECT_TRUE(o.d.waitGone(o.w));
        EXPECT_TRUE(o.d.waitReturned());
    });
    // Closing saved nothing; the next show reads the file afresh and starts at ".jpg".
    EXPECT_EQ(readBytes(rulesPath()), records({{".jpg", "C:\\pics"}}));
    rulesFile(records({{".jpg", "C:\\pics"}, {".mp3", "C:\\music"}}));
    show([](OptionsWindow& o) {
        EXPECT_EQ(o.d.text(o.text1), L".jpg");
        EXPECT_EQ(o.rows(), (Rows{{L".jpg", L"C:\\pics"}, {L".mp3", L"C:\\music"}}));
    });
}

// ---------------------------------------------------------------------------
// The most rules a removal keeps, and the folder list's order

constexpr int kRules = 75000;

// Record n (from 1): distinct texts, the last one of the full widths and the
// only one to begin with a "z".
std::string containsOf(int n) {
    if (n == kRules) return "z" + std::string(34, 'Z');
    char buf[16];
    std::snprintf(buf, sizeof buf, "rule%06d", n);
    return buf;
}

std::string moveToOf(int n) {
    if (n == kRules) return "C:\\" + std::string(162, 'L');
    return "C:\\Sorted\\Folder " + std::to_string(n);
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The file's bytes with record n (from 1) taken out, or none for 0.
std::string recordsWithout(int n) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(kRules) * 200);
    for (int i = 1; i <= kRules; ++i)
        if (i != n) bytes += ruleRecord(containsOf(i), moveToOf(i));
    return bytes;
}

TEST_F(Options, large_rules_file_rows_and_removal) {
    rulesFile(recordsWithout(0));
    show([](OptionsWindow& o) {
        const ui::ListView list(o.lv);
        ASSERT_EQ(list.count(), kRules);
        // Row i shows record i + 1, in full.
        for (int row : {0, kRules / 2, kRules - 1}) {
            EXPECT_EQ(list.text(row, 0), wide(containsOf(row + 1))) << "row " << row;
            EXPECT_EQ(list.text(row, 1), wide(moveToOf(row + 1))) << "row " << row;
        }
        EXPECT_EQ(list.selected(), -1);

        // The middle row goes, and only its record: the rows after it move up one.
        const int middle = kRules / 2;
        o.remove(middle);
        EXPECT_TRUE(readBytes(rulesPath()) == recordsWithout(middle + 1));
        ASSERT_EQ(list.count(), kRules - 1);
        EXPECT_EQ(list.text(0, 0), wide(containsOf(1)));
        EXPECT_EQ(list.text(middle - 1, 0), wide(containsOf(middle)));
        EXPECT_EQ(list.text(middle, 0), wide(containsOf(middle + 2)));
        EXPECT_EQ(list.text(kRules - 2, 1), wide(moveToOf(kRules)));
        // The list was filled afresh: no row is selected.
        EXPECT_EQ(list.selected(), -1);

        // A letter typed in the list selects the next row that begins with it,
        // here the last one, which Remove then takes out.
        ::PostMessageW(o.lv, WM_CHAR, L'z', 1);
        EXPECT_TRUE(waitFor([&] { return list.selected() == kRules - 2; }));
        EXPECT_GT(list.topRow(), kRules / 2) << "scrolled to the row";
        o.d.click(o.fixrem);
        o.d.settle(o.w);
        EXPECT_FALSE(o.d.messageBoxShowing());
        std::string left = recordsWithout(middle + 1);
        left.resize(left.size() - 200);
        EXPECT_TRUE(readBytes(rulesPath()) == left);
        EXPECT_EQ(list.count(), kRules - 2);
        EXPECT_EQ(list.text(kRules - 3, 0), wide(containsOf(kRules - 1)));
        // Filled afresh, it shows its first rows again, however far down it was.
        EXPECT_EQ(list.topRow(), 0);
        EXPECT_EQ(list.selected(), -1);
    });
}

// Dir1 lists the subfolders in the order lstrcmpiW gives their names (the
// user's locale, case ignored), whatever order the file system lists them in.
TEST_F(Options, folder_list_in_locale_order) {
    const wchar_t* const names[] = {L"a-b",           L"ab",   L"a'b",    L"AB c", L"\u00c4rger", L"Zebra",
                                    L"\u00e9t\u00e9", L"ete",  L"10",     L"9",    L"_under",     L"~tilde",
                                    L"Co-op",         L"coop", L"\u00df", L"ss",   L"x y",        L"X"};
    std::vector<std::wstring> subfolders = {L"alpha", L"Beta", L"gamma"};
    for (const wchar_t* n : names) {
        makeFolder(std::wstring(kOptionsStart) + L"\\" + n);
        subfolders.push_back(n);
    }
    show([&](OptionsWindow& o) {
        const std::vector<std::wstring> rows = o.folders();
        ASSERT_EQ(rows.size(), 3 + subfolders.size());
        EXPECT_EQ(std::vector<std::wstring>(rows.begin(), rows.begin() + 3),
                  (std::vector<std::wstring>{L"c:\\", L"orgs-gui", L"start"}));
        std::vector<std::wstring> shown(rows.begin() + 3, rows.end());
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_LE(::lstrcmpiW(shown[i - 1].c_str(), shown[i].c_str()), 0)
                << narrow(shown[i - 1]) << " before " << narrow(shown[i]);
        std::sort(shown.begin(), shown.end());
        std::sort(subfolders.begin(), subfolders.end());
        EXPECT_EQ(shown, subfolders);
    });
}

// The window with a few rules, for the record.
TEST_F(Options, screenshot) {
    rulesFile(records({{".jpg", "C:\\orgs-gui\\start\\alpha"},
                       {"holiday", "C:\\orgs-gui\\start\\Beta"},
                       {".mp3", "C:\\orgs-gui\\start\\gamma"}}));
    show([](OptionsWindow& o) {
        EXPECT_EQ(o.rows().size(), 3u);
        o.d.selectRow(o.lv, 1);
        o.d.screenshot(o.w, L"frmorgs");
    });
}

}  // namespace
}  // namespace sortivo::guitest
