// The three windows, each shown by the window convention of the toolkit.
#include "windows/show.h"

#include "windows/forms.h"

namespace sortivo::windows {

// The Options window arrives with frmorgs.cpp; until then the command shows nothing.
void showOptions() {}
void showAbout() { ui::showModal(frmAbout()); }
void showNotice() { ui::showModal(form1()); }

}  // namespace sortivo::windows
