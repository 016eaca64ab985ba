// frmorgs: the rules of Organisations.dtb in a list, and the controls that add
// and remove them. Every change goes to the file at once; the list is then read
// again from it.
#include "forms/forms.h"

#include <new>
#include <string>
#include <utility>

#include "forms/control_ids.h"
#include "forms/resource_ids.h"
#include "errors/error.h"
#include "platform/path.h"
#include "runtime/platform.h"
#include "rules/rulesfile.h"
#include "ui/controls.h"
#include "ui/dirlist.h"
#include "ui/drivelist.h"
#include "ui/listrows.h"

namespace sortivo::forms {

namespace {

using namespace ui;

const FontSpec kSansSerif12 = {L"MS Sans Serif", 12, false};

// A layout table, a row per control, laid out by hand.
// clang-format off
const WindowSpec kFrmOrgs = {
    L"frmorgs", L"Wrennic File Sortivo - Options", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, {6960, 5625},
    Placement::Default, {}, IDI_SORTIVO,
    {
        {L"Frame1", &kinds::Frame, L"Add New Organisation", {4200, 120, 2655, 4695}, 0, IDC_ORGS_FRAME1},
        {L"Label1", &kinds::Label, L"If file name contains...", {120, 360, 1935, 255}, 2, IDC_ORGS_LABEL1, L"Frame1"},
        {L"Text1", &kinds::TextBox, L".jpg", {120, 600, 2415, 405}, 3, IDC_ORGS_TEXT1, L"Frame1", 0, kSansSerif12},
        {L"Label2", &kinds::Label, L"Move to...", {120, 1200, 2055, 255}, 4, IDC_ORGS_LABEL2, L"Frame1"},
        {L"Drive1", &kinds::DriveList, nullptr, {120, 1440, 2415, 315}, 5, IDC_ORGS_DRIVE1, L"Frame1"},
        {L"Dir1", &kinds::DirList, nullptr, {120, 1800, 2415, 2115}, 6, IDC_ORGS_DIR1, L"Frame1"},
        {L"fixadd", &kinds::Button, L"Add", {120, 4200, 2415, 375}, 7, IDC_ORGS_FIXADD, L"Frame1", 0, {},
         RGB(128, 255, 128)},
        {L"ListView1", &kinds::ListView, nullptr, {120, 120, 3855, 4215}, 1, IDC_ORGS_LISTVIEW1, nullptr, 0, {},
         NoColour, NoColour, 1, 0, {{L"If File Contains", 1440}, {L"Move To", 2340}}},
        {L"fixrem", &kinds::Button, L"Remove Selected Organisation", {120, 4440, 3855, 375}, 8, IDC_ORGS_FIXREM,
         nullptr, 0, {}, RGB(255, 128, 128)},
        {L"fixok", &kinds::Button, L"Exit", {2520, 5040, 2175, 495}, 9, IDC_ORGS_FIXOK, nullptr, 0, kSansSerif12},
    }};
// clang-format on

void closeAllFiles() {
    try {
        win32::thePlatform().files().closeAll();
    } catch (...) {
        // Closing is best effort here: the failure being reported is the one that matters.
    }
}

// "Error Number " + number + CRLF + description. A foreign failure shows its
// HRESULT as the run-time shows such an error's number: a negative decimal.
void showError(const Error& e) {
    const long number = e.number() ? e.number() : static_cast<long>(e.hresult());
    messageBox(L"Error Number " + std::to_wstring(number) + L"\r\n" + e.description(), MessageIcon::Warning);
}

class FrmOrgs : public Form {
public:
    FrmOrgs() : Form(kFrmOrgs) {}

protected:
    void onLoad() override {
        DriveList::of(*this, IDC_ORGS_DRIVE1)->onChange([this] { driveChanged(); });
        GetOrgs();
    }

    void onCommand(int id, int code) override {
        if (code != BN_CLICKED) return;
        switch (id) {
        case IDC_ORGS_FIXADD: fixaddClick(); break;
        case IDC_ORGS_FIXREM: fixremClick(); break;
        case IDC_ORGS_FIXOK: unload(); break;
        default: break;
        }
    }

private:
    ListView list() const { return ListView(item(IDC_ORGS_LISTVIEW1)); }

    // Closes all files, then tells the user; the handler ends after this.
    static void failed(std::exception_ptr failure) {
        const Error e = errorOf(std::move(failure));
        closeAllFiles();
        showError(e);
    }

    // Row i shows record i. The rows reach the screen at once when the file
    // has been read, or when reading it failed, with the records read until then.
    void GetOrgs() {
        ListRows& rows = *ListRows::of(*this, IDC_ORGS_LISTVIEW1);
        rows.clear();
        try {
            rules::ReadOrgs(win32::thePlatform(), [&](const std::wstring& fileContains, const std::wstring& moveTo) {
                rows.add({fileContains, moveTo});
            });
        } catch (...) {
            rows.show();
            failed(std::current_exception());
            return;
        }
        rows.show();
    }

    void fixaddClick() {
        try {
            const std::wstring fileContains = text(IDC_ORGS_TEXT1);
            const std::wstring moveTo = DirList::of(*this, IDC_ORGS_DIR1)->path();
            rules::AppendOrg(win32::thePlatform(), fileContains, moveTo);  // closes the file again
            messageBox(L"New Organisation Added", MessageIcon::Information);
            setText(IDC_ORGS_TEXT1, L"");
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        GetOrgs();
    }

    // The texts of the selected row, asked for only once the file holds a record.
    std::pair<std::wstring, std::wstring> selectedRow() const {
        const ListView lv = list();
        const int row = lv.selected();
        // No row selected: the selected item is Nothing.
        if (row < 0) throw Error(errObjectNotSet);
        return {lv.text(row, 0), lv.text(row, 1)};
    }

    void fixremClick() {
        try {
            rules::RemoveOrg(win32::thePlatform(), [this] { return selectedRow(); });
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        GetOrgs();
    }

    // To the root of the chosen drive; on failure the folder list stays where it was.
    void driveChanged() {
        const std::wstring drive = DriveList::of(*this, IDC_ORGS_DRIVE1)->drive();
        try {
            DirList::of(*this, IDC_ORGS_DIR1)->setPath(path::join(drive.substr(0, 2), {}));  // the drive's root, "C:\"
        } catch (...) {
            const Error e = errorOf(std::current_exception());
            if (e.number() == errDeviceUnavailable)
                messageBox(L"Drive " + drive + L" is not available", MessageIcon::Warning);
            else
                showError(e);
        }
    }
};

}  // namespace

Form& frmorgs() { return instance<FrmOrgs>(); }

}  // namespace sortivo::forms
