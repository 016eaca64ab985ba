// Form1, the completion notice: "Your files have been organised" and "Ok".
#include "forms/control_ids.h"
#include "forms/forms.h"
#include "forms/resource_ids.h"
#include "ui/toolkit.h"

namespace sortivo::forms {

namespace {

using namespace ui;

// Command1 is the default button: Enter closes the notice like a click, Esc does nothing.
// A layout table, a row per control, laid out by hand.
// clang-format off
const WindowSpec kForm1 = {
    L"Form1", L"Files Organised", WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, {4215, 930},
    Placement::Default, {}, /*icon*/ 0,
    {
        // name        kind            text                               Left Top  Width Height  tab  id
        {L"Command1", &kinds::Button, L"Ok",                             {840, 480, 2535, 375}, 1, IDC_FORM1_COMMAND1,
         nullptr, DefaultButton},
        {L"Image1",   &kinds::Image,  nullptr,                           {120, 120, 615, 615}, -1, IDC_FORM1_IMAGE1,
         nullptr, 0, {}, NoColour, NoColour, 1, IDI_SORTIVO},
        {L"Label1",   &kinds::Label,  L"Your files have been organised", {120, 120, 3975, 375}, 0, IDC_FORM1_LABEL1,
         nullptr, Centre | SingleLine},
    }};
// clang-format on

class Form1 : public Form {
public:
    Form1() : Form(kForm1) {}

protected:
    void onCommand(int id, int code) override {
        if (id == IDC_FORM1_COMMAND1 && code == BN_CLICKED) unload();
    }
};

}  // namespace

Form& form1() { return instance<Form1>(); }

}  // namespace sortivo::forms
