// What the drive list and the folder list share: the system's small drive and
// folder icons, drawing a row as icon and text, and keeping the system's
// "insert a disk" box away while a drive is probed.
#pragma once
#include <windows.h>

#include <string_view>

#include "ui/gdi.h"

namespace sortivo::ui::shellitems {

// Icons of the system's shell library by their classic resource numbers.
enum class ShellIcon : int {
    Folder = 4,
    FolderOpen = 5,
    Floppy = 7,
    Removable = 8,
    Fixed = 9,
    Network = 10,
    CdRom = 12,
    RamDisk = 13,
};

// The small (SM_CXSMICON) image of a shell icon; an empty owner when the
// system has none, and the row is then drawn without it.
UniqueIcon smallIcon(ShellIcon which);

// While it lives, a drive without a medium fails at once instead of asking the
// user to insert one.
class QuietDriveErrors {
public:
    QuietDriveErrors() { ok_ = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_) != FALSE; }
    ~QuietDriveErrors() {
        if (ok_) ::SetThreadErrorMode(old_, nullptr);
    }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD old_ = 0;
    bool ok_ = false;
};

// Row height for a list of icon-and-text rows in that font.
int rowHeight(HFONT font);

// Paints one owner-drawn row: background, the icon indent pixels in, the text,
// and the focus rectangle, in the system's selection colours when selected.
void drawRow(const DRAWITEMSTRUCT& d, HICON icon, int indent, std::wstring_view text);

}  // namespace sortivo::ui::shellitems
