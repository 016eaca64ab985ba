// frmAbout: the plug-in's title, version, commands and credit line.
#include "forms/control_ids.h"
#include "forms/forms.h"
#include "forms/resource_ids.h"
#include "ui/toolkit.h"

namespace sortivo::forms {

namespace {

using namespace ui;

constexpr COLORREF kBlack = RGB(0, 0, 0);

// A layout table, a row per control, laid out by hand.
// clang-format off
const WindowSpec kFrmAbout = {
    L"frmAbout", L"About Wrennic File Sortivo", WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, {5730, 2910},
    Placement::Fixed, {2340, 1935}, IDI_SORTIVO,
    {
        // Front to back. Line1 is a group of two lines: index 1 (grey) is listed
        // before index 0 (white). A Line's place is X1, Y1, X2, Y2.
        {L"picIcon", &kinds::Picture, nullptr, {240, 240, 540, 540}, 1, IDC_ABOUT_PICICON,
         nullptr, Sunken | AutoSize, {}, NoColour, NoColour, 1, IDI_SORTIVO},
        {L"cmdOK", &kinds::Button, L"OK", {4320, 2520, 1260, 345}, 0, IDC_ABOUT_CMDOK,
         nullptr, DefaultButton | CancelButton},
        {L"Label1", &kinds::Label, L"Created By Wrennic", {120, 2520, 4095, 375}, -1, IDC_ABOUT_LABEL1,
         nullptr, Centre, {L"MS Sans Serif", 12, true}},
        {L"Line1", &kinds::Line, nullptr, {90, 2445, 5654, 2445}, -1, 0,
         nullptr, 0, {}, NoColour, RGB(128, 128, 128), 1},
        {L"lblDescription", &kinds::Label, L"", {1080, 840, 4245, 1410}, -1, IDC_ABOUT_LBLDESCRIPTION,
         nullptr, 0, {}, NoColour, kBlack},
        {L"lblTitle", &kinds::Label, L"Wrennic File Sortivo", {1080, 240, 2925, 480}, -1, IDC_ABOUT_LBLTITLE,
         nullptr, 0, {}, NoColour, kBlack},
        {L"Line1", &kinds::Line, nullptr, {105, 2460, 5654, 2460}, -1, 0,
         nullptr, 0, {}, NoColour, RGB(255, 255, 255), 2},
        {L"lblVersion", &kinds::Label, L"Version 1.0.0000", {4080, 240, 1245, 465}, -1, IDC_ABOUT_LBLVERSION},
    }};
// clang-format on

class FrmAbout : public Form {
public:
    FrmAbout() : Form(kFrmAbout) {}

protected:
    // The command list, set afresh at every load.
    void onLoad() override {
        const std::wstring crlf = L"\r\n";
        const std::wstring commands = L"Commands: " + crlf + crlf + L"/srtvfiles - Use after you recieve a file" +
                                      crlf + L"/srtvopts - File Sortivo Options" + crlf +
                                      L"/srtvabout - Shows this dialog";
        setText(IDC_ABOUT_LBLDESCRIPTION, commands);
    }

    // OK, Enter (default) and Esc (cancel) all arrive as the click of cmdOK.
    void onCommand(int id, int code) override {
        if (id == IDC_ABOUT_CMDOK && code == BN_CLICKED) unload();
    }
};

}  // namespace

Form& frmAbout() { return instance<FrmAbout>(); }

}  // namespace sortivo::forms
