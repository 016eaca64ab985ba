// The rows of a list-view (kinds::ListView). The control is virtual
// (LVS_OWNERDATA): it keeps only the number of rows, the selection and the
// focus, and asks its parent for every text it draws or is asked for, so the
// usual messages (LVM_GETITEMCOUNT, LVM_GETITEMTEXTW, LVM_FINDITEMW) still
// read the rows. A fill of any size is then one message, not one per row.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls.h"
#include "ui/toolkit.h"

namespace sortivo::ui {

class ListRows final : public ControlState {
public:
    // The rows of the list-view with that ID on a loaded form; null when there is none.
    static ListRows* of(Form& form, int id);

    ListRows(HWND list, int columns);

    ListView list() const { return ListView(list_); }

    // Takes every row away: the list shows none, and none is selected or
    // focused. It is not drawn again until show().
    void clear();
    // Keeps a row at the end, one text per column from the first (missing ones
    // empty); the list shows it from the next show().
    void add(std::initializer_list<std::wstring_view> texts);
    // Shows the rows kept so far.
    void show();

    int count() const { return static_cast<int>(ends_.size() / static_cast<size_t>(columns_)); }
    // A kept row's text; empty for a row or column that does not exist.
    std::wstring_view text(int row, int column) const;

    bool parentMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

private:
    int find(const LVFINDINFOW& what, int start) const;

    HWND list_;
    int columns_;
    std::wstring texts_;          // every text, row by row, end to end
    std::vector<uint32_t> ends_;  // where each text ends in texts_
};

}  // namespace sortivo::ui
