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
