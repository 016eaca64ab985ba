// Control IDs of the windows, stable so that tests find each control by its ID.
// IDs stay clear of IDOK and IDCANCEL, which IsDialogMessage sends for Enter and Esc.
#pragma once

// Form1, the completion notice
#define IDC_FORM1_COMMAND1 1101
#define IDC_FORM1_IMAGE1 1102
#define IDC_FORM1_LABEL1 1103

// frmAbout
#define IDC_ABOUT_PICICON 1201
#define IDC_ABOUT_CMDOK 1202
#define IDC_ABOUT_LABEL1 1203
#define IDC_ABOUT_LBLDESCRIPTION 1204
#define IDC_ABOUT_LBLTITLE 1205
#define IDC_ABOUT_LBLVERSION 1206

// frmorgs, the Options window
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
