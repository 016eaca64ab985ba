// The completion notice Form1 and the About window frmAbout, worked through
// the registered COM object as a host and a user would; and every way of
// closing each of the three windows.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "forms/control_ids.h"
#include "platform/win32/handles.h"
#include "tests/wine/gui/driver.h"
#include "tests/wine/gui/options_window.h"

namespace sortivo::guitest {
namespace {

const wchar_t kAboutTitle[] = L"About Wrennic File Sortivo";
const wchar_t kNoticeTitle[] = L"Files Organised";
const wchar_t kCommands[] =
    L"Commands: \r\n\r\n/srtvfiles - Use after you recieve a file\r\n/srtvopts - File Sortivo Options\r\n"
    L"/srtvabout - Shows this dialog";
const wchar_t kWork[] = L"C:\\sortivo-gui";
const wchar_t kInbox[] = L"C:\\sortivo-gui\\inbox";

struct Expected {
    int id;
    const wchar_t* cls;
    const wchar_t* text;
    RECT rect;  // in the window's client area, 96 DPI
};

void expectControls(Driver& d, HWND w, const std::vector<Expected>& table, Here at = {}) {
    const CalledFrom from(at);
    for (const Expected& e : table) {
        SCOPED_TRACE("control " + std::to_string(e.id));
        HWND c = d.item(w, e.id);
        EXPECT_EQ(d.className(c), e.cls);
        EXPECT_EQ(d.text(c), e.text);
        EXPECT_EQ(d.rectInParent(c), e.rect);
    }
}

// An organise run with nothing to move: an empty inbox and no rules.
void prepareEmptyRun(Plugin& plugin) {
    removeTree(kWork);
    makeFolder(kInbox);
    ::DeleteFileW(rulesPath().c_str());
    setReceiveFolder(kInbox);
    const CallResult init = plugin.initialize();
    REQUIRE(init.hr == S_OK);
}

// ---------------------------------------------------------------------------
// frmAbout

TEST(About, layout_and_texts) {
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvabout", [](Driver& d) {
        HWND w = d.waitWindow(kAboutTitle);
        EXPECT_FALSE(d.commandReturned());

        // Frame: a fixed dialog frame with a close box only, owned (so no
        // taskbar entry), with the program icon.
        const LONG style = d.style(w), ex = d.exStyle(w);
        EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
        EXPECT_TRUE(ex & WS_EX_DLGMODALFRAME);
        EXPECT_FALSE(ex & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW));
        EXPECT_NE(::GetWindow(w, GW_OWNER), nullptr);
        EXPECT_NE(d.windowIcon(w, true), nullptr);
        EXPECT_NE(d.windowIcon(w, false), nullptr);
        EXPECT_EQ(d.iconSize(d.windowIcon(w, false)).cx, ::GetSystemMetrics(SM_CXSMICON));

        EXPECT_EQ(d.clientRect(w), (RECT{0, 0, 382, 194}));
        const POINT origin = d.clientOrigin(w);
        EXPECT_EQ(origin.x, 156);
        EXPECT_EQ(origin.y, 129);

        expectControls(d, w,
                       {
                           {IDC_ABOUT_PICICON, L"Static", L"", {16, 16, 52, 52}},
                           {IDC_ABOUT_CMDOK, L"Button", L"OK", {288, 168, 372, 191}},
                           {IDC_ABOUT_LABEL1, L"Static", L"Created By Wrennic", {8, 168, 281, 193}},
                           {IDC_ABOUT_LBLDESCRIPTION, L"Static", kCommands, {72, 56, 355, 150}},
                           {IDC_ABOUT_LBLTITLE, L"Static", L"Wrennic File Sortivo", {72, 16, 267, 48}},
                           {IDC_ABOUT_LBLVERSION, L"Static", L"Version 1.0.0000", {272, 16, 355, 47}},
                       });

        // Label1: bold MS Sans Serif 12 pt (16 px at 96 DPI), centred.
        HWND label1 = d.item(w, IDC_ABOUT_LABEL1);
        const LOGFONTW lf = d.font(label1);
        EXPECT_STREQ(lf.lfFaceName, L"MS Sans Serif");
        EXPECT_EQ(lf.lfHeight, -16);
        EXPECT_EQ(lf.lfWeight, FW_BOLD);
        EXPECT_EQ(d.style(label1) & SS_TYPEMASK, SS_CENTER);
        for (int id : {IDC_ABOUT_LBLDESCRIPTION, IDC_ABOUT_LBLTITLE, IDC_ABOUT_LBLVERSION, IDC_ABOUT_CMDOK}) {
            SCOPED_TRACE("control " + std::to_string(id));
            expectDialogFont(d.font(d.item(w, id)));
            if (id != IDC_ABOUT_CMDOK) {
                EXPECT_EQ(d.style(d.item(w, id)) & SS_TYPEMASK, SS_LEFT);
            }
        }

        // picIcon: the 32x32 image at its own size inside a sunken 2 px frame.
        HWND pic = d.item(w, IDC_ABOUT_PICICON);
        EXPECT_TRUE(d.exStyle(pic) & WS_EX_CLIENTEDGE);
        EXPECT_EQ(d.clientRect(pic), (RECT{0, 0, 32, 32}));
        EXPECT_EQ(d.style(pic) & SS_TYPEMASK, SS_ICON);
        const SIZE picSize = d.iconSize(d.pictureIcon(pic));
        EXPECT_EQ(picSize.cx, 32);
        EXPECT_EQ(picSize.cy, 32);

        // cmdOK: the default button, themed by comctl32 version 6 (which alone
        // answers BCM_GETIDEALSIZE); the focus starts on it and Tab goes to picIcon.
        HWND ok = d.item(w, IDC_ABOUT_CMDOK);
        EXPECT_EQ(d.style(ok) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        SIZE ideal = {0, 0};
        EXPECT_NE(::SendMessageW(ok, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)), 0);
        EXPECT_EQ(::SendMessageW(w, DM_GETDEFID, 0, 0), MAKELRESULT(IDC_ABOUT_CMDOK, DC_HASDEFID));
        EXPECT_EQ(d.focus(), ok);
        d.key(VK_TAB);
        EXPECT_TRUE(d.waitFocus(pic));
        EXPECT_FALSE(d.commandReturned());
        d.key(VK_TAB);
        EXPECT_TRUE(d.waitFocus(ok));

        // Tab order cmdOK, picIcon; then the labels front to back.
        EXPECT_EQ(d.zOrder(w), (std::vector<int>{IDC_ABOUT_CMDOK, IDC_ABOUT_PICICON, IDC_ABOUT_LABEL1,
                                                 IDC_ABOUT_LBLDESCRIPTION, IDC_ABOUT_LBLTITLE, IDC_ABOUT_LBLVERSION}));

        // The etched rule: grey (128) at y 163, white at y 164 and 165, from x 6/7 to 376.
        EXPECT_TRUE(d.waitPixel(w, 6, 163, RGB(128, 128, 128)));
        EXPECT_TRUE(d.waitPixel(w, 376, 163, RGB(128, 128, 128)));
        EXPECT_TRUE(d.waitPixel(w, 7, 164, RGB(255, 255, 255)));
        EXPECT_TRUE(d.waitPixel(w, 376, 165, RGB(255, 255, 255)));
        EXPECT_NE(d.pixelAt(w, 200, 166), RGB(255, 255, 255));
        EXPECT_NE(d.pixelAt(w, 5, 163), RGB(128, 128, 128));
        d.screenshot(w, L"frmAbout");
        d.clickToClose(w, ok);
    });
    expectSucceeded(call);
}

// ---------------------------------------------------------------------------
// Form1

TEST(Notice, layout_and_texts) {
    Plugin plugin;
    prepareEmptyRun(plugin);
    const CallResult call = runCommand(plugin, L"/srtvfiles", [](Driver& d) {
        HWND w = d.waitWindow(kNoticeTitle);
        EXPECT_FALSE(d.commandReturned());

        // A fixed tool window with a close box only, owned, without an icon.
        const LONG style = d.style(w), ex = d.exStyle(w);
        EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
        EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(ex & WS_EX_APPWINDOW);
        EXPECT_NE(::GetWindow(w, GW_OWNER), nullptr);
        EXPECT_EQ(d.windowIcon(w, true), nullptr);
        EXPECT_EQ(d.windowIcon(w, false), nullptr);
        EXPECT_EQ(::GetClassLongPtrW(w, GCLP_HICON), 0u);

        EXPECT_EQ(d.clientRect(w), (RECT{0, 0, 281, 62}));
        expectControls(d, w,
                       {
                           {IDC_FORM1_COMMAND1, L"Button", L"Ok", {56, 32, 225, 57}},
                           {IDC_FORM1_IMAGE1, L"Static", L"", {8, 8, 49, 49}},
                           {IDC_FORM1_LABEL1, L"Static", L"Your files have been organised", {8, 8, 273, 33}},
                       });
        for (int id : {IDC_FORM1_COMMAND1, IDC_FORM1_LABEL1}) expectDialogFont(d.font(d.item(w, id)));
        HWND label = d.item(w, IDC_FORM1_LABEL1);
        EXPECT_EQ(d.style(label) & SS_TYPEMASK, SS_CENTER);
        EXPECT_TRUE(d.style(label) & SS_ENDELLIPSIS);  // drawn on one line

        // Image1: the icon stretched to 41x41, in front of Label1.
        HWND image = d.item(w, IDC_FORM1_IMAGE1);
        EXPECT_EQ(d.style(image) & SS_TYPEMASK, SS_ICON);
        const SIZE s = d.iconSize(d.pictureIcon(image));
        EXPECT_EQ(s.cx, 41);
        EXPECT_EQ(s.cy, 41);
        EXPECT_EQ(d.zOrder(w), (std::vector<int>{IDC_FORM1_COMMAND1, IDC_FORM1_IMAGE1, IDC_FORM1_LABEL1}));

        // Command1 is the default button and holds the focus.
        HWND ok = d.item(w, IDC_FORM1_COMMAND1);
        EXPECT_EQ(d.style(ok) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(d.focus(), ok);
        d.screenshot(w, L"Form1");
        d.clickToClose(w, ok);
    });
    expectSucceeded(call);
}

// A run that fails (a file of the same name already lies in the destination)
// fails the command and shows no notice.
TEST(Notice, none_after_a_failing_run) {
    Plugin plugin;
    prepareEmptyRun(plugin);
    const std::wstring dest = std::wstring(kWork) + L"\\pictures";
    makeFolder(dest);
    writeFile(std::wstring(kInbox) + L"\\photo.jpg", "new");
    writeFile(dest + L"\\photo.jpg", "old");
    writeFile(rulesPath(), ruleRecord(".jpg", narrow(dest)));
    const CallResult call = runCommand(plugin, L"/srtvfiles", [](Driver& d) {
        EXPECT_EQ(d.findWindow(kNoticeTitle, 3000), nullptr);
        EXPECT_TRUE(d.waitReturned());
    });
    EXPECT_EQ(call.hr, static_cast<HRESULT>(0x800A003A));  // 58, file already exists
    EXPECT_TRUE(fileExists(std::wstring(kInbox) + L"\\photo.jpg"));
    ::DeleteFileW(rulesPath().c_str());
}

// ---------------------------------------------------------------------------
// Closing, for every window: each way ends the modal show, and only then does
// the call return; a key that does not close leaves the window as it is. Every
// show is built anew: a text changed in one show is back to its layout text
// (and the command list is not appended to) in the next.

struct Shown {
    const char* name;
    const wchar_t* command;
    const wchar_t* title;
    int button;                                         // the button that closes it
    std::vector<std::pair<int, const wchar_t*>> texts;  // layout texts checked at each show; the test changes the first
    bool fixedPlace;                                    // the client area at (156, 129) each time
};

const Shown kAbout = {"frmAbout",
                      L"/srtvabout",
                      kAboutTitle,
                      IDC_ABOUT_CMDOK,
                      {{IDC_ABOUT_LBLTITLE, L"Wrennic File Sortivo"}, {IDC_ABOUT_LBLDESCRIPTION, kCommands}},
                      true};
const Shown kNotice = {"Form1",
                       L"/srtvfiles",
                       kNoticeTitle,
                       IDC_FORM1_COMMAND1,
                       {{IDC_FORM1_LABEL1, L"Your files have been organised"}, {IDC_FORM1_COMMAND1, L"Ok"}},
                       false};
const Shown kOptions = {"frmorgs", L"/srtvopts", kOptionsTitle, IDC_ORGS_FIXOK, {{IDC_ORGS_TEXT1, L".jpg"}}, false};

enum class Way { Button, Enter, EnterOnPicture, Esc, CloseBox, SentClose };

const struct Closing {
    const Shown& window;
    Way way;
    const char* name;
    bool closes;
} kClosings[] = {
    {kAbout, Way::Button, "OK", true},
    {kAbout, Way::Enter, "Enter", true},
    {kAbout, Way::EnterOnPicture, "Enter with the focus on picIcon", true},
    {kAbout, Way::Esc, "Esc", true},
    {kAbout, Way::CloseBox, "close box", true},
    {kAbout, Way::SentClose, "WM_CLOSE", true},
    {kNotice, Way::Button, "Ok", true},
    {kNotice, Way::Enter, "Enter", true},
    {kNotice, Way::CloseBox, "close box", true},
    {kNotice, Way::SentClose, "WM_CLOSE", true},
    {kNotice, Way::Esc, "Esc (no cancel button)", false},
    {kOptions, Way::Button, "Exit", true},
    {kOptions, Way::CloseBox, "close box", true},
    {kOptions, Way::SentClose, "WM_CLOSE", true},
    {kOptions, Way::Esc, "Esc (no cancel button)", false},
    {kOptions, Way::Enter, "Enter (no default button)", false},
};

void close(Driver& d, HWND w, const Closing& c) {
    switch (c.way) {
    case Way::Button: d.click(d.item(w, c.window.button)); break;
    case Way::Enter: d.key(VK_RETURN); break;
    case Way::EnterOnPicture:
        d.key(VK_TAB);
        EXPECT_TRUE(d.waitFocus(d.item(w, IDC_ABOUT_PICICON)));
        d.key(VK_RETURN);
        break;
    case Way::Esc: d.key(VK_ESCAPE); break;
    case Way::CloseBox: d.closeBox(w); break;
    case Way::SentClose: d.sendClose(w); break;
    }
}

TEST(Windows, close_each_way_and_show_fresh) {
    Plugin plugin;
    prepareEmptyRun(plugin);  // a run that shows the notice
    for (const Closing& c : kClosings) {
        const std::string trace = std::string(c.window.name) + " by " + c.name;
        SCOPED_TRACE(trace);
        const CallResult call = runCommand(plugin, c.window.command, [&](Driver& d) {
            SCOPED_TRACE(trace);
            HWND w = d.waitWindow(c.window.title);
            for (const auto& [id, text] : c.window.texts) EXPECT_EQ(d.text(d.item(w, id)), text);
            if (c.window.fixedPlace) {
                EXPECT_EQ(d.clientOrigin(w).x, 156);
                EXPECT_EQ(d.clientOrigin(w).y, 129);
            }
            d.setText(d.item(w, c.window.texts.front().first), L"changed by the test");
            d.settle(w);
            EXPECT_FALSE(d.commandReturned());
            close(d, w, c);
            if (!c.closes) {
                d.settle(w);
                EXPECT_TRUE(::IsWindow(w));
                EXPECT_FALSE(d.messageBoxShowing());
                EXPECT_FALSE(d.commandReturned());
                d.click(d.item(w, c.window.button));
            }
            EXPECT_TRUE(d.waitGone(w));
            EXPECT_TRUE(d.waitReturned());
        });
        expectSucceeded(call);
    }
    ::DeleteFileW(rulesPath().c_str());
}

// While the About window is the active window, a nested command shows its
// window owned by it: the About window is disabled until the nested one closes.
TEST(Windows, nested_show_is_owned_by_the_active_window) {
    Plugin plugin;
    prepareEmptyRun(plugin);
    IStream* stream = nullptr;  // the object, marshalled for the nested caller
    ASSERT_TRUE(SUCCEEDED(::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, plugin.dispatch(), &stream)));
    const CallResult call = runCommand(plugin, L"/srtvabout", [&](Driver& d) {
        HWND about = d.waitWindow(kAboutTitle);
        ::SetForegroundWindow(about);
        EXPECT_TRUE(waitFor([&] { return d.active() == about; }));
        NestedCall nested(stream, L"/srtvfiles");  // arrives on the plug-in's thread inside the About window's loop
        HWND notice = d.waitWindow(kNoticeTitle);
        EXPECT_EQ(::GetWindow(notice, GW_OWNER), about);
        EXPECT_FALSE(::IsWindowEnabled(about));
        d.click(d.item(notice, IDC_FORM1_COMMAND1));
        EXPECT_TRUE(d.waitGone(notice));
        EXPECT_TRUE(nested.wait());
        EXPECT_EQ(nested.result().hr, S_OK);
        EXPECT_TRUE(::IsWindow(about));
        EXPECT_TRUE(::IsWindowEnabled(about));
        EXPECT_FALSE(d.commandReturned());
        d.click(d.item(about, IDC_ABOUT_CMDOK));
        EXPECT_TRUE(d.waitGone(about));
    });
    expectSucceeded(call);
}

// The DLL carries the program icon with its two 16-colour images.
TEST(Dll, icon_resource) {
    const std::wstring dll = pluginDir() + L"\\FileSortivo.dll";
    const win32::UniqueLibrary library(::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(library.valid());
    HMODULE m = library.get();
    HRSRC res = ::FindResourceW(m, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(res, nullptr);
    const auto* dir = static_cast<const BYTE*>(::LockResource(::LoadResource(m, res)));
    ASSERT_NE(dir, nullptr);
    const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    EXPECT_EQ(count, 2);
    std::vector<int> sizes;
    for (WORD i = 0; i < count && i < 8; ++i) {
        const BYTE* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
        sizes.push_back(e[0]);
        EXPECT_EQ(e[0], e[1]);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(e + 6), 4);  // bits per pixel
    }
    EXPECT_TRUE((sizes == std::vector<int>{32, 16}) || (sizes == std::vector<int>{16, 32}));
}

}  // namespace
}  // namespace sortivo::guitest
