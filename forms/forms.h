// The single instances of the windows, for the window convention in show.cpp.
#pragma once
#include "ui/toolkit.h"

namespace sortivo::forms {

ui::Form& form1();     // the completion notice
ui::Form& frmAbout();  // the About window
ui::Form& frmorgs();   // the Options window: lists, adds and removes the rules

}  // namespace sortivo::forms
