// The toolkit's window convention and builder, on windows of this program
// (which carries the windows' resources itself: icon and manifest).
#include "tests/wine/gui/driver.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "errors/error.h"
#include "platform/win32/handles.h"
#include "ui/controls.h"
#include "ui/dirlist.h"
#include "ui/toolkit.h"

namespace sortivo::guitest {
namespace {

using namespace ui;

enum : int { IdFrame = 2001, IdInner, IdEdit, IdGreen, IdList, IdOk, IdLabel };

const wchar_t kTitle[] = L"Toolkit test window";

const WindowSpec kSpec = {
    L"frmTest",
    kTitle,
    WS_CAPTION | WS_SYSMENU,
    0,
    {6000, 3000},
    Placement::Default,
    {},
    0,
    {
        // name      kind               text       Left  Top  Width Height  tab  id
        {L"Frame1", &kinds::Frame, L"Group", {3000, 120, 2880, 2400}, 0, IdFrame},
        {L"Inner", &kinds::Label, L"Inside", {120, 360, 1500, 255}, 1, IdInner, L"Frame1"},
        {L"Text1", &kinds::TextBox, L"x", {120, 720, 2400, 405}, 3, IdEdit, L"Frame1"},
        {L"Green", &kinds::Button, L"Add", {120, 1440, 2400, 375}, 4, IdGreen, L"Frame1", 0, {}, RGB(128, 255, 128)},
        {L"List",
         &kinds::ListView,
         nullptr,
         {120, 120, 2700, 2400},
         2,
         IdList,
         nullptr,
         0,
         {},
         NoColour,
         NoColour,
         1,
         0,
         {{L"First", 1440}, {L"Second", 1200}}},
        {L"OK", &kinds::Button, L"OK", {120, 2580, 1200, 345}, 5, IdOk},
        {L"Label", &kinds::Label, L"Label", {1500, 2580, 1200, 345}, -1, IdLabel},
    }};

// A window whose steps do what the test asks of them.
class TestForm : public Form {
public:
    TestForm() : Form(kSpec) {}
    int loads = 0;
    bool failLoad = false;
    bool failClick = false;
    bool nestedShow = false;
    bool messageOnClick = false;
    int nestedReturns = 0;

protected:
    void onLoad() override {
        ++loads;
        if (failLoad) throw Error(errTypeMismatch);
    }
    void onCommand(int id, int code) override {
        if (code != BN_CLICKED) return;
        if (id == IdGreen && failClick) throw Error(errDeviceUnavailable);
        if (id == IdGreen && messageOnClick) messageBox(L"Shown by the handler", MessageIcon::Warning);
        if (id == IdGreen && nestedShow) {
            showModal(*this);  // shown again while open: waits with the first show
            ++nestedReturns;
        }
        if (id == IdOk) unload();
    }
};

int errorNumberOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

TEST(Toolkit, builder_places_frames_children_tab_order_and_colours) {
    TestForm form;
    runWithScript(
        [&] { showModal(form); },
        [](Driver& d) {
            HWND w = d.waitWindow(kTitle);
            EXPECT_EQ(d.clientRect(w), (RECT{0, 0, 400, 200}));
            // Inside the frame: placed from the frame's corner (200, 8).
            EXPECT_EQ(d.rectInParent(d.item(w, IdInner)), (RECT{208, 32, 308, 49}));
            EXPECT_EQ(d.rectInParent(d.item(w, IdEdit)), (RECT{208, 56, 368, 83}));
            EXPECT_TRUE(d.exStyle(d.item(w, IdEdit)) & WS_EX_CLIENTEDGE);
            // The frame lies behind what it holds; the focus takers follow their tab indexes.
            EXPECT_EQ(d.zOrder(w), (std::vector<int>{IdInner, IdList, IdEdit, IdGreen, IdFrame, IdOk, IdLabel}));
            EXPECT_FALSE((d.style(d.item(w, IdInner)) & WS_TABSTOP));
            EXPECT_FALSE((d.style(d.item(w, IdFrame)) & WS_TABSTOP));
            EXPECT_TRUE(d.style(d.item(w, IdList)) & WS_TABSTOP);
            EXPECT_EQ(d.focus(), d.item(w, IdList));
            d.key(VK_TAB);
            EXPECT_TRUE(d.waitFocus(d.item(w, IdEdit)));
            // The list view: report view, its columns at their widths in pixels.
            HWND list = d.item(w, IdList);
            EXPECT_EQ(d.style(list) & LVS_TYPEMASK, LVS_REPORT);
            EXPECT_TRUE(d.style(list) & LVS_SINGLESEL);
            EXPECT_FALSE((d.style(list) & (LVS_SORTASCENDING | LVS_SORTDESCENDING)));
            EXPECT_EQ(ui::ListView(list).columnWidth(0), 96);
            EXPECT_EQ(ui::ListView(list).columnWidth(1), 80);
            // A coloured button draws itself in its colour.
            HWND green = d.item(w, IdGreen);
            EXPECT_EQ(d.style(green) & BS_TYPEMASK, BS_OWNERDRAW);
            const RECT g = d.rectInParent(green);
            EXPECT_TRUE(d.waitPixel(w, g.left + 6, g.top + (g.bottom - g.top) / 2, RGB(128, 255, 128)));
            // Inside the frame, between its controls, the form's face colour shows.
            EXPECT_TRUE(d.waitPixel(w, g.left + 20, g.top - 12, ::GetSysColor(COLOR_BTNFACE)));
            // No default or cancel button: Enter and Esc leave the window open.
            d.key(VK_RETURN);
            d.key(VK_ESCAPE);
            d.settle(w);
            EXPECT_TRUE(::IsWindow(w));
            d.click(d.item(w, IdOk));
            EXPECT_TRUE(d.waitGone(w));
        });
    EXPECT_FALSE(form.loaded());
}

// A failing load step reaches the showing call, and the window is gone.
TEST(Toolkit, load_failure_propagates_after_unload) {
    TestForm form;
    form.failLoad = true;
    int number = 0;
    runWithScript([&] { number = errorNumberOf([&] { showModal(form); }); },
                  [](Driver& d) {
                      EXPECT_TRUE(d.waitReturned());
                      EXPECT_TRUE(d.findWindow(kTitle, 200) == nullptr);
                  });
    EXPECT_EQ(number, static_cast<int>(errTypeMismatch));
    EXPECT_FALSE(form.loaded());
    EXPECT_TRUE(activeWindow() == nullptr);
    // The next show builds it anew and runs the load again.
    form.failLoad = false;
    runWithScript([&] { showModal(form); },
                  [](Driver& d) {
                      HWND w = d.waitWindow(kTitle);
                      d.click(d.item(w, IdOk));
                      EXPECT_TRUE(d.waitGone(w));
                  });
    EXPECT_EQ(form.loads, 2);
}

// An error thrown by a handler ends the show and is thrown by the showing call.
TEST(Toolkit, handler_failure_ends_the_show) {
    TestForm form;
    form.failClick = true;
    int number = 0;
    runWithScript([&] { number = errorNumberOf([&] { showModal(form); }); },
                  [](Driver& d) {
                      HWND w = d.waitWindow(kTitle);
                      d.press(d.item(w, IdGreen));
                      EXPECT_TRUE(d.waitGone(w));
                      EXPECT_TRUE(d.waitReturned());
                  });
    EXPECT_EQ(number, static_cast<int>(errDeviceUnavailable));
    EXPECT_FALSE(form.loaded());
}

// Showing a window that is already open waits with the first show: both calls
// return once it is closed.
TEST(Toolkit, show_of_an_open_window_waits_for_its_close) {
    TestForm form;
    form.nestedShow = true;
    runWithScript([&] { showModal(form); },
                  [&](Driver& d) {
                      HWND w = d.waitWindow(kTitle);
                      d.press(d.item(w, IdGreen));
                      d.settle(w);  // taken by the second show's loop
                      EXPECT_TRUE(::IsWindow(w));
                      EXPECT_EQ(form.nestedReturns, 0);
                      d.closeBox(w);
                      EXPECT_TRUE(d.waitGone(w));
                      EXPECT_TRUE(d.waitReturned());
                  });
    EXPECT_EQ(form.nestedReturns, 1);
    EXPECT_EQ(form.loads, 1);
}

// WM_QUIT ends the modal show and is left for the caller's own loop.
TEST(Toolkit, quit_message_ends_the_show_and_is_kept) {
    TestForm form;
    runWithScript([&] { showModal(form); },
                  [](Driver& d) {
                      HWND w = d.waitWindow(kTitle);
                      ::PostMessageW(w, WM_QUIT, 7, 0);
                      EXPECT_TRUE(d.waitGone(w));
                      EXPECT_TRUE(d.waitReturned());
                  });
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(7));
}

// Message boxes: OK only, the title "Sortivo", the icon asked for, owned by the active window.
TEST(Toolkit, message_box_of_a_handler) {
    TestForm form;
    form.messageOnClick = true;
    runWithScript([&] { showModal(form); },
                  [](Driver& d) {
                      HWND w = d.waitWindow(kTitle);
                      d.press(d.item(w, IdGreen));
                      const MessageBoxInfo box = d.waitMessageBox();
                      EXPECT_EQ(box.title, std::wstring(L"Sortivo"));
                      EXPECT_EQ(box.text, std::wstring(L"Shown by the handler"));
                      EXPECT_TRUE(box.warning);
                      EXPECT_FALSE(box.information);
                      EXPECT_TRUE(box.onlyOk);
                      EXPECT_EQ(::GetWindow(box.hwnd, GW_OWNER), w);
                      d.answer(box);
                      EXPECT_TRUE(::IsWindow(w));
                      d.click(d.item(w, IdOk));
                      EXPECT_TRUE(d.waitGone(w));
                  });
}

// A folder list alone, to watch where it starts.
enum : int { IdFolders = 2101, IdFoldersOk };
const wchar_t kFoldersTitle[] = L"Toolkit folder list";
const WindowSpec kFoldersSpec = {L"frmFolders",
                                 kFoldersTitle,
                                 WS_CAPTION | WS_SYSMENU,
                                 0,
                                 {3000, 3000},
                                 Placement::Default,
                                 {},
                                 0,
                                 {
                                     {L"Dir1", &kinds::DirList, nullptr, {120, 120, 2700, 2100}, 0, IdFolders},
                                     {L"OK", &kinds::Button, L"OK", {120, 2400, 1200, 345}, 1, IdFoldersOk},
                                 }};

class FoldersForm : public Form {
public:
    FoldersForm() : Form(kFoldersSpec) {}

protected:
    void onCommand(int id, int code) override {
        if (id == IdFoldersOk && code == BN_CLICKED) unload();
    }
};

// A folder of the temp folder for one test, removed again with the current
// folder set back to where it was.
class WorkFolder {
public:
    explicit WorkFolder(const wchar_t* name) {
        wchar_t temp[MAX_PATH] = {};
        if (!::GetTempPathW(MAX_PATH, temp) || !::GetCurrentDirectoryW(MAX_PATH, before_)) abortTest("no temp folder");
        path_ = std::wstring(temp) + name;
        makeFolder(path_);
    }
    ~WorkFolder() {
        ::SetCurrentDirectoryW(before_);
        removeTree(path_);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring sub(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
    wchar_t before_[MAX_PATH] = {};
};

// The rows of a folder list as it opens, once it lists the subfolders of its
// folder (every folder shown here has some), and its selected row.
struct FolderRows {
    std::vector<std::wstring> rows;
    int selected = -1;
};

FolderRows showFolders() {
    FoldersForm form;
    FolderRows shown;
    runWithScript(
        [&] { showModal(form); },
        [&](Driver& d) {
            HWND w = d.waitWindow(kFoldersTitle);
            HWND list = d.item(w, IdFolders);
            EXPECT_TRUE(waitFor([&] { return static_cast<int>(d.texts(list).size()) > d.selection(list) + 1; }));
            shown.rows = d.texts(list);
            shown.selected = d.selection(list);
            d.click(d.item(w, IdFoldersOk));
            EXPECT_TRUE(d.waitGone(w));
        });
    return shown;
}

// The folder list shows the folder it starts in, whether the folder read ahead
// is that one or one the process has since left.
TEST(Toolkit, folder_list_after_a_read_ahead) {
    const WorkFolder work(L"sortivo-read-ahead");
    makeFolder(work.sub(L"first\\one"));
    makeFolder(work.sub(L"first\\uno"));
    makeFolder(work.sub(L"second\\two"));
    const struct {
        const wchar_t* readAheadIn;
        const wchar_t* startIn;
        std::vector<std::wstring> lastRows;
    } cases[] = {
        {L"first", L"first", {L"first", L"one", L"uno"}},
        {L"first", L"second", {L"second", L"two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.readAheadIn) + " read ahead, started in " + narrow(c.startIn));
        ASSERT_TRUE(::SetCurrentDirectoryW(work.sub(c.readAheadIn).c_str()));
        DirList::ReadAhead ahead;
        ASSERT_TRUE(::SetCurrentDirectoryW(work.sub(c.startIn).c_str()));
        const FolderRows shown = showFolders();
        ASSERT_GE(shown.rows.size(), c.lastRows.size());
        EXPECT_EQ(std::vector<std::wstring>(shown.rows.end() - static_cast<std::ptrdiff_t>(c.lastRows.size()),
                                            shown.rows.end()),
                  c.lastRows);
        ASSERT_GE(shown.selected, 0);
        EXPECT_EQ(shown.rows[static_cast<size_t>(shown.selected)], c.startIn);
    }
}

// While its folder is still being read ahead, the list shows the folder's
// ancestors with the folder chosen, and its subfolders once they come. What
// the user did meanwhile stands: an ancestor chosen stays chosen, and a folder
// opened stays open.
TEST(Toolkit, folder_list_while_its_folder_is_read_ahead) {
    const WorkFolder work(L"sortivo-read-late");
    makeFolder(work.sub(L"inside\\one"));
    makeFolder(work.sub(L"inside\\two"));
    makeFolder(work.sub(L"other"));
    ASSERT_TRUE(::SetCurrentDirectoryW(work.sub(L"inside").c_str()));
    enum class Meanwhile { Nothing, ChooseParent, OpenParent };
    for (const Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::ChooseParent, Meanwhile::OpenParent}) {
        SCOPED_TRACE("case " + std::to_string(static_cast<int>(meanwhile)));
        const win32::UniqueHandle hold(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(hold.valid());
        DirList::ReadAhead ahead(hold.get());
        // Released before the read-ahead waits for its worker, however the script ends.
        const struct Release {
            HANDLE event;
            ~Release() { ::SetEvent(event); }
        } release{hold.get()};
        FoldersForm form;
        runWithScript([&] { showModal(form); },
                      [&](Driver& d) {
                          HWND w = d.waitWindow(kFoldersTitle);
                          HWND list = d.item(w, IdFolders);
                          const std::vector<std::wstring> ancestors = d.texts(list);
                          ASSERT_GE(ancestors.size(), 3u);
                          EXPECT_EQ(std::vector<std::wstring>(ancestors.end() - 2, ancestors.end()),
                                    (std::vector<std::wstring>{L"sortivo-read-late", L"inside"}));
                          const int inside = static_cast<int>(ancestors.size()) - 1, parent = inside - 1;
                          EXPECT_EQ(d.selection(list), inside);

                          std::vector<std::wstring> expected = ancestors;
                          int selected = inside;
                          switch (meanwhile) {
                          case Meanwhile::Nothing: expected.insert(expected.end(), {L"one", L"two"}); break;
                          case Meanwhile::ChooseParent:
                              d.key(VK_UP);
                              d.settle(w);
                              EXPECT_EQ(d.selection(list), parent);
                              expected.insert(expected.end(), {L"one", L"two"});
                              selected = parent;
                              break;
                          case Meanwhile::OpenParent:
                              d.doubleClickRow(list, parent);
                              expected.back() = L"inside";
                              expected.push_back(L"other");
                              EXPECT_TRUE(waitFor([&] { return d.texts(list) == expected; }));
                              selected = parent;
                              break;
                          }
                          ::SetEvent(hold.get());
                          ahead.wait();
                          d.settle(w);  // the news of the end, posted before, has been handled
                          EXPECT_EQ(d.texts(list), expected);
                          EXPECT_EQ(d.selection(list), selected);
                          d.click(d.item(w, IdFoldersOk));
                          EXPECT_TRUE(d.waitGone(w));
                      });
    }
}

// A folder of more subfolders than the listing hands on at once: all of them,
// each once, in the order lstrcmpiW gives their names.
TEST(Toolkit, folder_list_of_many_subfolders) {
    const WorkFolder work(L"sortivo-many-folders");
    std::vector<std::wstring> names;
    constexpr int kFolders = 1300;
    for (int i = 0; i < kFolders; ++i) {
        wchar_t name[32];
        const int n = (i * 7919) % kFolders;  // not made in name order
        std::swprintf(name, 32, n % 3 ? L"sub %04d" : n % 2 ? L"Sub-%04d" : L"SUB_%04d", n);
        names.push_back(name);
        makeFolder(work.sub(name));
    }
    ASSERT_TRUE(::SetCurrentDirectoryW(work.path().c_str()));
    const std::vector<std::wstring> rows = showFolders().rows;
    const auto current = std::find(rows.begin(), rows.end(), L"sortivo-many-folders");
    ASSERT_NE(current, rows.end());
    std::vector<std::wstring> shown(current + 1, rows.end());
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LE(::lstrcmpiW(shown[i - 1].c_str(), shown[i].c_str()), 0)
            << narrow(shown[i - 1]) << " before " << narrow(shown[i]);
    std::sort(shown.begin(), shown.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(shown, names);
}

}  // namespace
}  // namespace sortivo::guitest
