// The three windows of the plug-in, each shown by the window convention:
// modal, owned by the plug-in's active window, returning once closed.
#pragma once

namespace sortivo::forms {

void showOptions();  // frmorgs
void showAbout();    // frmAbout
void showNotice();   // Form1

bool anyOpen();  // whether one of them exists, on any thread

}  // namespace sortivo::forms
