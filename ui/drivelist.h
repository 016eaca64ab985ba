// The drive list: a drop-down list (COMBOBOX, CBS_DROPDOWNLIST) of every
// logical drive as "c:" plus " [volume label]" where the drive has one,
// starting at the process's current drive, read again each time the list
// opens. Choosing another drive calls the
// change handler once the choice is made (a click in the open list, or a key
// while the list is closed), not for every row passed on the way.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/gdi.h"
#include "ui/toolkit.h"

namespace sortivo::ui {

namespace kinds {
extern const KindDef DriveList;
}  // namespace kinds

class DriveList final : public ControlState {
public:
    // The drive list with that ID on a loaded form; null when there is none.
    static DriveList* of(Form& form, int id);

    DriveList(HWND combo, HFONT font, int height);
    ~DriveList() override;
    DriveList(const DriveList&) = delete;
    DriveList& operator=(const DriveList&) = delete;

    HWND hwnd() const { return combo_; }
    // The chosen drive as the list shows it ("c: [System]"); empty when none.
    std::wstring drive() const;
    // Runs after the user has chosen another drive; the list already shows it.
    void onChange(std::function<void()> handler) { onChange_ = std::move(handler); }
    // Reads the drives and their labels again, keeping the chosen drive.
    void refresh();

    bool parentMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

private:
    struct Entry {
        std::wstring root;  // "C:\"
        std::wstring text;  // "c: [System]"
        UINT type;          // GetDriveTypeW
    };
    void fill(wchar_t letter);
    void committed();
    void draw(const DRAWITEMSTRUCT& d);
    static LRESULT CALLBACK comboProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);

    HWND combo_;
    std::vector<Entry> entries_;
    int row_ = 0, field_ = 0;  // heights of a row and of the selection field
    bool subclassed_ = false;
    int chosen_ = -1;  // the index whose change was last reported
    std::function<void()> onChange_;
    std::vector<UniqueIcon> icons_;  // per drive type, see drivelist.cpp
};

}  // namespace sortivo::ui
