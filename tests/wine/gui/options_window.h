// The fixture of the Options window's tests: a rules file and folders to start
// from, the object, "/srtvopts", the window and its controls, closing it, and
// the check of the call. A case is one short function:
//
//   TEST_F(Options, removes_the_selected_rule) {
//       rulesFile(records({{".jpg", "C:\\pics"}, {".png", "C:\\img"}}));
//       show([](OptionsWindow& o) {
//           o.remove(0);
//           EXPECT_EQ(o.rows(), (Rows{{L".png", L"C:\\img"}}));
//       });
//   }
#pragma once
#include <functional>
#include <string>

#include "forms/control_ids.h"
#include "tests/wine/gui/driver.h"

namespace sortivo::guitest {

inline constexpr wchar_t kOptionsTitle[] = L"Wrennic File Sortivo - Options";
// The folders of a test: the current folder kOptionsStart holds alpha (with
// deep), Beta, gamma and the dot-named .cache, which the folder list hides.
inline constexpr wchar_t kOptionsWork[] = L"C:\\orgs-gui";
inline constexpr wchar_t kOptionsStart[] = L"C:\\orgs-gui\\start";

// The shown window and its controls, worked from the driver thread.
struct OptionsWindow {
    explicit OptionsWindow(Driver& driver, Here at = {});  // waits for the window

    Driver& d;
    HWND w, lv, text1, drive1, dir1, fixadd, fixrem, fixok;

    Rows rows() { return d.rows(lv); }
    std::vector<std::wstring> folders() { return d.texts(dir1); }
    // The message box that must come now: its title, text, icon and single OK
    // button, and the rules file closed while it shows; answered, then settled.
    void expectBox(const std::wstring& text, bool warning, Here at = {});
    // "Add" with what Text1 and Dir1 hold: the box "New Organisation Added".
    void add(Here at = {});
    // Selects `row` (-1: none) and clicks "Remove Selected Organisation", which
    // must show no message.
    void remove(int row, Here at = {});
    // Double-clicks a row of Dir1 and waits until it lists `expected`.
    void openFolder(int row, const std::vector<std::wstring>& expected, Here at = {});
    // Tab until Drive1 has the focus.
    void focusDrive1(int tabs, Here at = {});
    // Closes the window with Exit; the command returns only then.
    void exit(Here at = {});
};

class Options : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The rules file the window finds: these bytes, or none at all.
    void rulesFile(const std::string& bytes) { writeFile(rulesPath(), bytes); }
    void noRulesFile();

    // "/srtvopts" with kOptionsStart as the current folder: `script` works the
    // window once Dir1 lists the folder's subfolders; it is then closed with
    // Exit unless the script closed it, and the call must have returned True.
    void show(const std::function<void(OptionsWindow&)>& script, Here at = {});
    // The same for a script that meets something before the window (a message
    // box of the load): it opens the OptionsWindow itself.
    void run(const std::function<void(Driver&)>& script, Here at = {});

    Plugin plugin;
};

// The Dir1 rows expected for a folder: its ancestors, then its subfolders.
std::vector<std::wstring> folderRows(std::initializer_list<const wchar_t*> ancestors,
                                     std::initializer_list<const wchar_t*> subfolders);

}  // namespace sortivo::guitest
