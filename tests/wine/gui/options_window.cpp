/*
 * Drives the Options window from the test side and sets up the folders and the command call around
 * it. A test hands its script to show, which wraps it in run; run issues the command, lets the
 * script work the window, closes whatever is still open and then checks the call's result. The
 * OptionsWindow helpers each wait for the window to react before returning, so a script can chain
 * them without pauses of its own.
 */
#include "tests/wine/gui/options_window.h"

namespace sortivo::guitest {

// The handles are looked up through w, so w has to stay declared ahead of them in the struct.
OptionsWindow::OptionsWindow(Driver& driver, Here at)
    : d(driver),
      w(d.waitWindow(kOptionsTitle, 10000, at)),
      lv(d.item(w, IDC_ORGS_LISTVIEW1, at)),
      text1(d.item(w, IDC_ORGS_TEXT1, at)),
      drive1(d.item(w, IDC_ORGS_DRIVE1, at)),
      dir1(d.item(w, IDC_ORGS_DIR1, at)),
      fixadd(d.item(w, IDC_ORGS_FIXADD, at)),
      fixrem(d.item(w, IDC_ORGS_FIXREM, at)),
      fixok(d.item(w, IDC_ORGS_FIXOK, at)) {}

void OptionsWindow::expectBox(const std::wstring& text, bool warning, Here at) {
    const CalledFrom from(at);
    const MessageBoxInfo box = d.waitMessageBox(10000, at);
    EXPECT_EQ(box.title, L"Sortivo");
    EXPECT_EQ(box.text, text);
    EXPECT_TRUE(box.onlyOk);
    EXPECT_EQ(box.warning, warning);
    EXPECT_EQ(box.information, !warning);
    // Checked before the box is answered, because the state that matters is the one while it is
    // up; without a rules file there is nothing to test.
    if (fileExists(rulesPath())) {
        EXPECT_TRUE(notHeldOpen(rulesPath())) << "the rules file is held open while the box shows";
    }
    d.answer(box, at);
    d.settle(w, at);
}

void OptionsWindow::add(Here at) {
    d.press(fixadd);
    expectBox(L"New Organisation Added", false, at);
}

void OptionsWindow::remove(int row, Here at) {
    const CalledFrom from(at);
    d.selectRow(lv, row);
    EXPECT_EQ(d.selectedRow(lv), row);
    d.click(fixrem);
    // Settling first gives a message box caused by the click time to appear before its absence is
    // checked.
    d.settle(w, at);
    EXPECT_FALSE(d.messageBoxShowing());
}

void OptionsWindow::openFolder(int row, const std::vector<std::wstring>& expected, Here at) {
    const CalledFrom from(at);
    d.doubleClickRow(dir1, row);
    EXPECT_TRUE(waitFor([&] { return folders() == expected; })) << "Dir1 shows " << ::testing::PrintToString(folders());
}

void OptionsWindow::focusDrive1(int tabs, Here at) {
    d.key(VK_TAB, tabs);
    if (!d.waitFocus(drive1)) abortTest("Tab did not reach Drive1", at);
}

void OptionsWindow::exit(Here at) { d.clickToClose(w, fixok, at); }

void Options::SetUp() {
    removeTree(kOptionsWork);
    // No call creates kOptionsStart itself; it comes into being as a parent of these paths.
    for (const wchar_t* sub : {L"\\alpha\\deep", L"\\Beta", L"\\gamma", L"\\.cache"})
        makeFolder(kOptionsStart + std::wstring(sub));
}

void Options::TearDown() {
    ::DeleteFileW(rulesPath().c_str());
    removeTree(kOptionsWork);
}

void Options::noRulesFile() { ::DeleteFileW(rulesPath().c_str()); }

void Options::show(const std::function<void(OptionsWindow&)>& script, Here at) {
    run(
        [&](Driver& d) {
            OptionsWindow o(d, at);
            // Dir1 may show kOptionsStart's ancestors a moment before its subfolders.
            if (!waitFor([&] { return o.folders().size() > 3; }, 10000))
                abortTest("Dir1 lists only " + ::testing::PrintToString(o.folders()), at);
            script(o);
        },
        at);
}

void Options::run(const std::function<void(Driver&)>& script, Here at) {
    const CurrentFolder cwd(kOptionsStart);
    const CallResult call = runCommand(plugin, L"/srtvopts", [&](Driver& d) {
        script(d);
        // A zero timeout only looks: if the script has already closed the window, there is nothing
        // left to exit.
        if (d.findWindow(kOptionsTitle, 0)) OptionsWindow(d, at).exit(at);
    });
    expectSucceeded(call, at);
}

std::vector<std::wstring> folderRows(std::initializer_list<const wchar_t*> ancestors,
                                     std::initializer_list<const wchar_t*> subfolders) {
    std::vector<std::wstring> rows(ancestors.begin(), ancestors.end());
    rows.insert(rows.end(), subfolders.begin(), subfolders.end());
    return rows;
}

}  // namespace sortivo::guitest
