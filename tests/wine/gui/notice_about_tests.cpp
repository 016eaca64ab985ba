// The completion notice Form1 and the About window frmAbout, worked through
// the registered COM object as a host and a user would.
#include "tests/wine/gui/driver.h"

#include <commctrl.h>
#include "windows/control_ids.h"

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

void checkCommandSucceeded(const CallResult& call) {
    CHECK_EQ(call.hr, S_OK);
    CHECK_EQ(call.value, VARIANT_TRUE);
    CHECK_EQ(call.sResult, std::wstring());
}

void checkControls(Driver& d, HWND w, const std::vector<Expected>& table) {
    for (const Expected& e : table) {
        HWND c = d.item(w, e.id);
        CHECK_EQ(d.className(c), std::wstring(e.cls));
        CHECK_EQ(d.text(c), std::wstring(e.text));
        const RECT r = d.rectInParent(c);
        if (!(r == e.rect)) fail("control " + std::to_string(e.id) + " at " + show(r) + ", expected " + show(e.rect),
                                 __FILE__, __LINE__);
    }
}

// The screen's colour at a point of the window's client area.
COLORREF pixelAt(Driver& d, HWND w, int x, int y) {
    const POINT o = d.clientOrigin(w);
    HDC screen = ::GetDC(nullptr);
    const COLORREF c = ::GetPixel(screen, o.x + x, o.y + y);
    ::ReleaseDC(nullptr, screen);
    return c;
}

// The window's children from the front of the z-order to the back.
std::vector<int> zOrderIds(HWND w) {
    std::vector<int> ids;
    for (HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) ids.push_back(::GetDlgCtrlID(c));
    return ids;
}

std::string showIds(const std::vector<int>& ids) {
    std::string s;
    for (int id : ids) s += std::to_string(id) + " ";
    return s;
}

SIZE iconSize(HICON icon) {
    ICONINFO info = {};
    SIZE size = {0, 0};
    if (icon && ::GetIconInfo(icon, &info)) {
        BITMAP bm = {};
        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        size = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
    }
    return size;
}

LOGFONTW dialogFont() {
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof ncm;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    return ncm.lfMessageFont;
}

void checkDialogFont(Driver& d, HWND control) {
    const LOGFONTW expected = dialogFont(), got = d.font(control);
    CHECK_EQ(std::wstring(got.lfFaceName), std::wstring(expected.lfFaceName));
    CHECK_EQ(got.lfHeight, expected.lfHeight);
    CHECK_EQ(got.lfWeight, expected.lfWeight);
}

// An organise run with nothing to move: an empty inbox and no rules.
void prepareEmptyRun(Plugin& plugin) {
    removeTree(kWork);
    makeFolder(kInbox);
    ::DeleteFileW((pluginDir() + L"\\Organisations.dtb").c_str());
    setReceiveFolder(kInbox);
    const CallResult init = plugin.initialize();
    REQUIRE(init.hr == S_OK);
}

// ---------------------------------------------------------------------------
// frmAbout

GUI_TEST(about_layout_and_texts) {
    Plugin plugin;
    const CallResult call = runCommand(plugin, L"/srtvabout", [](Driver& d) {
        HWND w = d.waitWindow(kAboutTitle);
        CHECK(!d.commandReturned());

        // Frame: a fixed dialog frame with a close box only, owned (so no
        // taskbar entry), with the program icon.
        const LONG style = d.style(w), ex = d.exStyle(w);
        CHECK((style & WS_CAPTION) == WS_CAPTION);
        CHECK(style & WS_SYSMENU);
        CHECK(!(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)));
        CHECK(ex & WS_EX_DLGMODALFRAME);
        CHECK(!(ex & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW)));
        CHECK(::GetWindow(w, GW_OWNER) != nullptr);
        HICON big = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, ICON_BIG, 0));
        HICON small = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, ICON_SMALL, 0));
        CHECK(big != nullptr);
        CHECK(small != nullptr);
        CHECK_EQ(iconSize(small).cx, ::GetSystemMetrics(SM_CXSMICON));

        CHECK_EQ(d.clientRect(w), (RECT{0, 0, 382, 194}));
        const POINT origin = d.clientOrigin(w);
        CHECK_EQ(origin.x, 156);
        CHECK_EQ(origin.y, 129);

        checkControls(d, w, {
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
        CHECK_EQ(std::wstring(lf.lfFaceName), std::wstring(L"MS Sans Serif"));
        CHECK_EQ(lf.lfHeight, -16);
        CHECK_EQ(lf.lfWeight, FW_BOLD);
        CHECK_EQ(d.style(label1) & SS_TYPEMASK, SS_CENTER);
        for (int id : {IDC_ABOUT_LBLDESCRIPTION, IDC_ABOUT_LBLTITLE, IDC_ABOUT_LBLVERSION, IDC_ABOUT_CMDOK}) {
            checkDialogFont(d, d.item(w, id));
            if (id != IDC_ABOUT_CMDOK) CHECK_EQ(d.style(d.item(w, id)) & SS_TYPEMASK, SS_LEFT);
        }

        // picIcon: the 32x32 image at its own size inside a sunken 2 px frame.
        HWND pic = d.item(w, IDC_ABOUT_PICICON);
        CHECK(d.exStyle(pic) & WS_EX_CLIENTEDGE);
        CHECK_EQ(d.clientRect(pic), (RECT{0, 0, 32, 32}));
        CHECK_EQ(d.style(pic) & SS_TYPEMASK, SS_ICON);
        const SIZE picSize = iconSize(reinterpret_cast<HICON>(::SendMessageW(pic, STM_GETICON, 0, 0)));
        CHECK_EQ(picSize.cx, 32);
        CHECK_EQ(picSize.cy, 32);

        // cmdOK: the default button, themed by comctl32 version 6 (which alone
        // answers BCM_GETIDEALSIZE); the focus starts on it and Tab goes to picIcon.
        HWND ok = d.item(w, IDC_ABOUT_CMDOK);
        CHECK_EQ(d.style(ok) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        SIZE ideal = {0, 0};
        CHECK(::SendMessageW(ok, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) != 0);
        CHECK_EQ(::SendMessageW(w, DM_GETDEFID, 0, 0), MAKELRESULT(IDC_ABOUT_CMDOK, DC_HASDEFID));
        CHECK_EQ(d.focus(), ok);
        d.key(VK_TAB);
        ::Sleep(300);
        CHECK_EQ(d.focus(), pic);
        CHECK(!d.commandReturned());
        d.key(VK_TAB);
        ::Sleep(300);
        CHECK_EQ(d.focus(), ok);

        // Tab order cmdOK, picIcon; then the labels front to back.
        const std::vector<int> z = zOrderIds(w);
        const std::vector<int> expectedZ = {IDC_ABOUT_CMDOK, IDC_ABOUT_PICICON, IDC_ABOUT_LABEL1,
                                            IDC_ABOUT_LBLDESCRIPTION, IDC_ABOUT_LBLTITLE, IDC_ABOUT_LBLVERSION};
        if (z != expectedZ) fail("z-order " + showIds(z), __FILE__, __LINE__);

        // The etched rule: grey (128) at y 163, white at y 164 and 165, from x 6/7 to 376.
        d.screenshot(w, L"frmAbout");
        CHECK_EQ(pixelAt(d, w, 6, 163), RGB(128, 128, 128));
        CHECK_EQ(pixelAt(d, w, 376, 163), RGB(128, 128, 128));
        CHECK_EQ(pixelAt(d, w, 7, 164), RGB(255, 255, 255));
        CHECK_EQ(pixelAt(d, w, 376, 165), RGB(255, 255, 255));
        CHECK(pixelAt(d, w, 200, 166) != RGB(255, 255, 255));
        CHECK(pixelAt(d, w, 5, 163) != RGB(128, 128, 128));

        CHECK(!d.commandReturned());
        d.click(ok);
        CHECK(d.waitGone(w));
        CHECK(d.waitReturned());
    });
    checkCommandSucceeded(call);
}

// Each way of closing ends the modal show, and only then does the call return.
// Every show is built anew: a text changed in one show is back to its layout
// text (and the command list is not appended to) in the next.
GUI_TEST(about_closes_by_ok_enter_esc_and_close_box) {
    enum How { Ok, Enter, EnterOnPicture, Esc, CloseBox, SentClose };
    const struct {
        How how;
        const char* name;
    } ways[] = {{Ok, "OK"},   {Enter, "Enter"},         {EnterOnPicture, "Enter with the focus on picIcon"},
                {Esc, "Esc"}, {CloseBox, "close box"}, {SentClose, "WM_CLOSE"}};
    Plugin plugin;
    for (const auto& way : ways) {
        const CallResult call = runCommand(plugin, L"/srtvabout", [&](Driver& d) {
            HWND w = d.waitWindow(kAboutTitle);
            CHECK_EQ(d.text(d.item(w, IDC_ABOUT_LBLDESCRIPTION)), std::wstring(kCommands));
            CHECK_EQ(d.text(d.item(w, IDC_ABOUT_LBLTITLE)), std::wstring(L"Wrennic File Sortivo"));
            CHECK_EQ(d.clientOrigin(w).x, 156);
            CHECK_EQ(d.clientOrigin(w).y, 129);
            d.setText(d.item(w, IDC_ABOUT_LBLTITLE), L"changed by the test");
            ::Sleep(300);
            if (d.commandReturned()) fail(std::string("returned before ") + way.name, __FILE__, __LINE__);
            switch (way.how) {
            case Ok: d.click(d.item(w, IDC_ABOUT_CMDOK)); break;
            case Enter: d.key(VK_RETURN); break;
            case EnterOnPicture:
                d.key(VK_TAB);
                ::Sleep(200);
                CHECK_EQ(d.focus(), d.item(w, IDC_ABOUT_PICICON));
                d.key(VK_RETURN);
                break;
            case Esc: d.key(VK_ESCAPE); break;
            case CloseBox: d.closeBox(w); break;
            case SentClose: d.sendClose(w); break;
            }
            if (!d.waitGone(w)) fail(std::string("not closed by ") + way.name, __FILE__, __LINE__);
            if (!d.waitReturned()) fail(std::string("no return after ") + way.name, __FILE__, __LINE__);
        });
        checkCommandSucceeded(call);
    }
}

// ---------------------------------------------------------------------------
// Form1

GUI_TEST(notice_layout_and_texts) {
    Plugin plugin;
    prepareEmptyRun(plugin);
    const CallResult call = runCommand(plugin, L"/srtvfiles", [](Driver& d) {
        HWND w = d.waitWindow(kNoticeTitle);
        CHECK(!d.commandReturned());

        // A fixed tool window with a close box only, owned, without an icon.
        const LONG style = d.style(w), ex = d.exStyle(w);
        CHECK((style & WS_CAPTION) == WS_CAPTION);
        CHECK(style & WS_SYSMENU);
        CHECK(!(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)));
        CHECK(ex & WS_EX_TOOLWINDOW);
        CHECK(!(ex & WS_EX_APPWINDOW));
        CHECK(::GetWindow(w, GW_OWNER) != nullptr);
        CHECK(::SendMessageW(w, WM_GETICON, ICON_BIG, 0) == 0);
        CHECK(::SendMessageW(w, WM_GETICON, ICON_SMALL, 0) == 0);
        CHECK(::GetClassLongPtrW(w, GCLP_HICON) == 0);

        CHECK_EQ(d.clientRect(w), (RECT{0, 0, 281, 62}));
        checkControls(d, w, {
            {IDC_FORM1_COMMAND1, L"Button", L"Ok", {56, 32, 225, 57}},
            {IDC_FORM1_IMAGE1, L"Static", L"", {8, 8, 49, 49}},
            {IDC_FORM1_LABEL1, L"Static", L"Your files have been organised", {8, 8, 273, 33}},
        });
        for (int id : {IDC_FORM1_COMMAND1, IDC_FORM1_LABEL1}) checkDialogFont(d, d.item(w, id));
        HWND label = d.item(w, IDC_FORM1_LABEL1);
        CHECK_EQ(d.style(label) & SS_TYPEMASK, SS_CENTER);
        CHECK(d.style(label) & SS_ENDELLIPSIS);  // drawn on one line

        // Image1: the icon stretched to 41x41, in front of Label1.
        HWND image = d.item(w, IDC_FORM1_IMAGE1);
        CHECK_EQ(d.style(image) & SS_TYPEMASK, SS_ICON);
        const SIZE s = iconSize(reinterpret_cast<HICON>(::SendMessageW(image, STM_GETICON, 0, 0)));
        CHECK_EQ(s.cx, 41);
        CHECK_EQ(s.cy, 41);
        const std::vector<int> z = zOrderIds(w);
        const std::vector<int> expectedZ = {IDC_FORM1_COMMAND1, IDC_FORM1_IMAGE1, IDC_FORM1_LABEL1};
        if (z != expectedZ) fail("z-order " + showIds(z), __FILE__, __LINE__);

        // Command1 has one dialog-key role, the default button: Esc does nothing.
        HWND ok = d.item(w, IDC_FORM1_COMMAND1);
        CHECK_EQ(d.style(ok) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        CHECK_EQ(d.focus(), ok);
        d.screenshot(w, L"Form1");
        d.key(VK_ESCAPE);
        ::Sleep(500);
        CHECK(::IsWindow(w));
        CHECK(!d.commandReturned());
        d.key(VK_RETURN);
        CHECK(d.waitGone(w));
        CHECK(d.waitReturned());
    });
    checkCommandSucceeded(call);
}

GUI_TEST(notice_closes_by_ok_and_close_box_fresh_each_run) {
    enum How { Ok, CloseBox, SentClose };
    const struct {
        How how;
        const char* name;
    } ways[] = {{Ok, "Ok"}, {CloseBox, "close box"}, {SentClose, "WM_CLOSE"}};
    Plugin plugin;
    prepareEmptyRun(plugin);
    for (const auto& way : ways) {
        const CallResult call = runCommand(plugin, L"/srtvfiles", [&](Driver& d) {
            HWND w = d.waitWindow(kNoticeTitle);
            HWND label = d.item(w, IDC_FORM1_LABEL1);
            CHECK_EQ(d.text(label), std::wstring(L"Your files have been organised"));
            CHECK_EQ(d.text(d.item(w, IDC_FORM1_COMMAND1)), std::wstring(L"Ok"));
            d.setText(label, L"changed by the test");
            ::Sleep(300);
            if (d.commandReturned()) fail(std::string("returned before ") + way.name, __FILE__, __LINE__);
            switch (way.how) {
            case Ok: d.click(d.item(w, IDC_FORM1_COMMAND1)); break;
            case CloseBox: d.closeBox(w); break;
            case SentClose: d.sendClose(w); break;
            }
            if (!d.waitGone(w)) fail(std::string("not closed by ") + way.name, __FILE__, __LINE__);
            if (!d.waitReturned()) fail(std::string("no return after ") + way.name, __FILE__, __LINE__);
        });
        checkCommandSucceeded(call);
    }
}

// A run that fails (a file of the same name already lies in the destination)
// fails the command and shows no notice.
GUI_TEST(failing_run_shows_no_notice) {
    Plugin plugin;
    prepareEmptyRun(plugin);
    const std::wstring dest = std::wstring(kWork) + L"\\pictures";
    makeFolder(dest);
    writeFile(std::wstring(kInbox) + L"\\photo.jpg", "new");
    writeFile(dest + L"\\photo.jpg", "old");
    writeFile(pluginDir() + L"\\Organisations.dtb", ruleRecord(".jpg", narrow(dest)));
    const CallResult call = runCommand(plugin, L"/srtvfiles", [](Driver& d) {
        CHECK(d.findWindow(kNoticeTitle, 3000) == nullptr);
        CHECK(d.waitReturned());
    });
    CHECK_EQ(call.hr, static_cast<HRESULT>(0x800A003A));  // 58, file already exists
    CHECK(fileExists(std::wstring(kInbox) + L"\\photo.jpg"));
    ::DeleteFileW((pluginDir() + L"\\Organisations.dtb").c_str());
}

// While the About window is the active window, a nested command shows its
// window owned by it: the About window is disabled until the nested one closes.
GUI_TEST(nested_show_is_owned_by_the_active_window) {
    Plugin plugin;
    prepareEmptyRun(plugin);
    IStream* stream = nullptr;  // the object, marshalled for the nested caller
    REQUIRE(SUCCEEDED(::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, plugin.dispatch(), &stream)));
    const CallResult call = runCommand(plugin, L"/srtvabout", [&](Driver& d) {
        HWND about = d.waitWindow(kAboutTitle);
        ::SetForegroundWindow(about);
        ::Sleep(200);
        NestedCall nested(stream, L"/srtvfiles");  // arrives on the plug-in's thread inside the About window's loop
        HWND notice = d.waitWindow(kNoticeTitle);
        CHECK_EQ(::GetWindow(notice, GW_OWNER), about);
        CHECK(!::IsWindowEnabled(about));
        d.click(d.item(notice, IDC_FORM1_COMMAND1));
        CHECK(d.waitGone(notice));
        CHECK(nested.wait());
        CHECK_EQ(nested.result().hr, S_OK);
        CHECK(::IsWindow(about));
        CHECK(::IsWindowEnabled(about));
        CHECK(!d.commandReturned());
        d.click(d.item(about, IDC_ABOUT_CMDOK));
        CHECK(d.waitGone(about));
    });
    checkCommandSucceeded(call);
}

// The DLL carries the program icon with its two 16-colour images.
GUI_TEST(dll_icon_resource) {
    const std::wstring dll = pluginDir() + L"\\FileSortivo.dll";
    HMODULE m = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(m != nullptr);
    HRSRC res = ::FindResourceW(m, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    REQUIRE(res != nullptr);
    const auto* dir = static_cast<const BYTE*>(::LockResource(::LoadResource(m, res)));
    REQUIRE(dir != nullptr);
    const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    CHECK_EQ(count, 2);
    std::vector<int> sizes;
    for (WORD i = 0; i < count && i < 8; ++i) {
        const BYTE* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
        sizes.push_back(e[0]);
        CHECK_EQ(e[0], e[1]);
        CHECK_EQ(*reinterpret_cast<const WORD*>(e + 6), 4);  // bits per pixel
    }
    CHECK((sizes == std::vector<int>{32, 16}) || (sizes == std::vector<int>{16, 32}));
    ::FreeLibrary(m);
}

}  // namespace
}  // namespace sortivo::guitest
