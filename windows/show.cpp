// The three windows, each shown by the window convention of the toolkit.
#include "windows/show.h"

#include "windows/forms.h"
#include "windows/frmorgs.h"

namespace sortivo::windows {

void showOptions() { ui::showModal(frmorgs()); }
void showAbout() { ui::showModal(frmAbout()); }
void showNotice() { ui::showModal(form1()); }
bool anyOpen() { return ui::anyFormLoaded(); }

}  // namespace sortivo::windows
