// The three windows, each shown by the window convention of the toolkit.
#include "windows/show.h"

#include <optional>

#include "platform/win32/ui/dirlist.h"
#include "windows/forms.h"
#include "windows/frmorgs.h"

namespace sortivo::windows {

void showOptions() {
    // Dir1's folder is read while the rest of the window is built.
    std::optional<ui::DirList::ReadAhead> folders;
    if (!frmorgs().loaded()) folders.emplace();
    ui::showModal(frmorgs());
}
void showAbout() { ui::showModal(frmAbout()); }
void showNotice() { ui::showModal(form1()); }
bool anyOpen() { return ui::anyFormLoaded(); }

}  // namespace sortivo::windows
