// The three windows, each shown by the window convention of the toolkit.
#include "forms/show.h"

#include <optional>

#include "forms/forms.h"
#include "ui/dirlist.h"

namespace sortivo::forms {

void showOptions() {
    // Dir1's folder is read while the rest of the window is built.
    std::optional<ui::DirList::ReadAhead> folders;
    if (!frmorgs().loaded()) folders.emplace();
    ui::showModal(frmorgs());
}
void showAbout() { ui::showModal(frmAbout()); }
void showNotice() { ui::showModal(form1()); }
bool anyOpen() { return ui::anyFormLoaded(); }

}  // namespace sortivo::forms
