// frmorgs, the Options window: lists, adds and removes the rules.
#pragma once
#include "ui/toolkit.h"

// Control IDs of frmorgs, stable so that tests find each control by its ID.
#define IDC_ORGS_FRAME1 1301
#define IDC_ORGS_LABEL1 1302
#define IDC_ORGS_TEXT1 1303
#define IDC_ORGS_LABEL2 1304
#define IDC_ORGS_DRIVE1 1305
#define IDC_ORGS_DIR1 1306
#define IDC_ORGS_FIXADD 1307
#define IDC_ORGS_LISTVIEW1 1308
#define IDC_ORGS_FIXREM 1309
#define IDC_ORGS_FIXOK 1310

namespace sortivo::forms {

ui::Form& frmorgs();

}  // namespace sortivo::forms
