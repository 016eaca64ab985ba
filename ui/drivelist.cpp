#include "ui/drivelist.h"

#include <commctrl.h>

#include <cwctype>

#include "ui/controls.h"
#include "ui/shellitems.h"

namespace sortivo::ui {

namespace {

using shellitems::ShellIcon;

// Icon slots by drive type, in the order of icons_.
enum IconSlot { SlotFixed, SlotRemovable, SlotFloppy, SlotCdRom, SlotNetwork, SlotRamDisk, SlotCount };

IconSlot slotOf(const std::wstring& root, UINT type) {
    switch (type) {
    case DRIVE_REMOVABLE: return (root[0] == L'A' || root[0] == L'B') ? SlotFloppy : SlotRemovable;
    case DRIVE_CDROM: return SlotCdRom;
    case DRIVE_REMOTE: return SlotNetwork;
    case DRIVE_RAMDISK: return SlotRamDisk;
    default: return SlotFixed;
    }
}

wchar_t currentDriveLetter() {
    wchar_t dir[MAX_PATH + 1] = {};
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, dir);
    return n >= 2 && n <= MAX_PATH && dir[1] == L':' ? static_cast<wchar_t>(std::towupper(dir[0])) : L'\0';
}

HWND createDriveList(const CreateArgs& a, std::unique_ptr<ControlState>* state) {
    const int height = a.pixels.bottom - a.pixels.top;
    // The window's height includes the opened list: room for eight drives.
    const int dropped = height + 8 * shellitems::rowHeight(a.font) + 2;
    HWND h =
        createChild(a, L"COMBOBOX", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL, 0, dropped);
    if (!h) return nullptr;
    *state = std::make_unique<DriveList>(h, a.font, height);
    return h;
}

}  // namespace

namespace kinds {
const KindDef DriveList = {L"DriveList", createDriveList, true, stateMessage<ui::DriveList>};
}  // namespace kinds

DriveList* DriveList::of(Form& form, int id) { return stateOf<DriveList>(form, id, kinds::DriveList); }

DriveList::DriveList(HWND combo, HFONT font, int height) : combo_(combo) {
    icons_.resize(SlotCount);
    icons_[SlotFixed] = shellitems::smallIcon(ShellIcon::Fixed);
    icons_[SlotRemovable] = shellitems::smallIcon(ShellIcon::Removable);
    icons_[SlotFloppy] = shellitems::smallIcon(ShellIcon::Floppy);
    icons_[SlotCdRom] = shellitems::smallIcon(ShellIcon::CdRom);
    icons_[SlotNetwork] = shellitems::smallIcon(ShellIcon::Network);
    icons_[SlotRamDisk] = shellitems::smallIcon(ShellIcon::RamDisk);

    // The builder sets the font after creation; the rows are sized for it now.
    setFont(combo_, font);
    row_ = shellitems::rowHeight(font);
    ComboBox(combo_).setRowHeight(row_);
    // The closed list keeps the height of its layout box: the selection field
    // is what is left of it inside the control's own edges. The field's height
    // is also the answer to WM_MEASUREITEM, which a new font asks again.
    RECT r;
    ComboBox(combo_).setFieldHeight(height);
    ::GetWindowRect(combo_, &r);
    const int field = height - ((r.bottom - r.top) - height);
    if (field > 0) {
        field_ = field;
        ComboBox(combo_).setFieldHeight(field);
    }
    // A font set later would size the field to the font again.
    subclassed_ = ::SetWindowSubclass(combo_, &DriveList::comboProc, 1, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
    fill(currentDriveLetter());
}

DriveList::~DriveList() {
    if (subclassed_ && ::IsWindow(combo_)) ::RemoveWindowSubclass(combo_, &DriveList::comboProc, 1);
}

LRESULT CALLBACK DriveList::comboProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
    auto* list = reinterpret_cast<DriveList*>(self);
    if (msg == WM_NCDESTROY) {
        ::RemoveWindowSubclass(hwnd, &DriveList::comboProc, 1);
        list->subclassed_ = false;
        return ::DefSubclassProc(hwnd, msg, wp, lp);
    }
    const LRESULT r = ::DefSubclassProc(hwnd, msg, wp, lp);
    if (msg == WM_SETFONT && list->field_) ComboBox(hwnd).setFieldHeight(list->field_);
    return r;
}

std::wstring DriveList::drive() const {
    const int i = ComboBox(combo_).selection();
    return i >= 0 && i < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(i)].text : std::wstring();
}

void DriveList::refresh() {
    const int i = ComboBox(combo_).selection();
    fill(i >= 0 && i < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(i)].root[0] : L'\0');
}

void DriveList::fill(wchar_t letter) {
    shellitems::QuietDriveErrors quiet;
    std::vector<Entry> entries;
    std::wstring roots(512, L'\0');
    DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (n > roots.size()) {
        roots.assign(n, L'\0');
        n = ::GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    }
    for (size_t at = 0; at < n && at < roots.size() && roots[at];) {
        std::wstring root(roots.c_str() + at);
        at += root.size() + 1;
        if (root.size() < 2 || root[1] != L':') continue;
        root[0] = static_cast<wchar_t>(std::towupper(root[0]));
        Entry e{root, std::wstring(1, static_cast<wchar_t>(std::towlower(root[0]))) + L":",
                ::GetDriveTypeW(root.c_str())};
        // Floppy drives are not read for a label, so the list opens without
        // spinning them up.
        if (slotOf(root, e.type) != SlotFloppy) {
            wchar_t label[MAX_PATH + 1] = {};
            if (::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0) &&
                label[0])
                e.text += std::wstring(L" [") + label + L"]";
        }
        entries.push_back(std::move(e));
    }

    setRedraw(combo_, false);
    const ComboBox combo(combo_);
    combo.clear();
    entries_ = std::move(entries);
    int select = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        combo.add(entries_[i].text);
        if (entries_[i].root[0] == letter) select = static_cast<int>(i);
    }
    combo.select(select);
    chosen_ = select;
    setRedraw(combo_, true);
}

void DriveList::committed() {
    const int i = ComboBox(combo_).selection();
    if (i < 0 || i == chosen_) return;
    chosen_ = i;
    if (onChange_) onChange_();
}

void DriveList::draw(const DRAWITEMSTRUCT& d) {
    const bool row = d.itemID < entries_.size();
    const Entry* e = row ? &entries_[d.itemID] : nullptr;
    shellitems::drawRow(d, e ? icons_[slotOf(e->root, e->type)].get() : nullptr, 0,
                        e ? std::wstring_view(e->text) : L"");
}

bool DriveList::parentMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    switch (msg) {
    case WM_COMMAND:
        switch (HIWORD(wp)) {
        case CBN_SELENDOK:  // picked in the open list
            committed();
            break;
        case CBN_SELCHANGE:  // a key while closed; in the open list wait for the pick
            if (!ComboBox(combo_).dropped()) committed();
            break;
        case CBN_DROPDOWN:  // drives come and go: the list opens with the ones there now
            refresh();
            break;
        default: return false;
        }
        *result = 0;
        return true;
    case WM_MEASUREITEM: {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (m->itemID == static_cast<UINT>(-1) ? !field_ : !row_) return false;
        m->itemHeight = static_cast<UINT>(m->itemID == static_cast<UINT>(-1) ? field_ : row_);
        *result = TRUE;
        return true;
    }
    case WM_DRAWITEM:
        draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        *result = TRUE;
        return true;
    default: return false;
    }
}

}  // namespace sortivo::ui
