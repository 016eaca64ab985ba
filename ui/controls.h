// Thin wrappers over the standard controls: each message that the toolkit and
// the forms send is named once here, with its quirk. A wrapper holds only the
// control's window and owns nothing; it may be used from any thread of the
// process (a message sent to another thread's window waits for that thread).
// The GUI tests' driver sends its own probes, with a time-out, so that a hung
// window fails a test instead of stopping it.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace sortivo::ui {

// The messages of a list of text rows: a list box's LB_* or a combo box's CB_*.
struct RowMessages {
    UINT count, selection, select, length, text, clear, add, rowHeight;
};

// The rows of a list box or a combo box (with LBS_HASSTRINGS / CBS_HASSTRINGS).
class TextRows {
public:
    HWND hwnd() const { return h_; }

    int count() const;
    // The selected row, -1 when there is none. A combo box's follows the row
    // under the keys or mouse while its list is open, before the pick is made.
    int selection() const;
    void select(int row) const;  // -1 clears the selection
    // A row's text; empty when the row does not exist (any more).
    std::wstring text(int row) const;
    // Every row's text, read while the list may be filled again: a row that
    // has gone ends the list.
    std::vector<std::wstring> texts() const;
    void clear() const;
    int add(const std::wstring& text) const;  // the new row's index, -1 on failure
    void setRowHeight(int pixels) const;      // of every row (fixed-height owner-drawn rows)

protected:
    TextRows(HWND h, const RowMessages& m) : h_(h), m_(&m) {}
    HWND h_;
    const RowMessages* m_;
};

class ListBox : public TextRows {
public:
    explicit ListBox(HWND h);
    RECT rowRect(int row) const;  // in the list's client coordinates
};

class ComboBox : public TextRows {
public:
    explicit ComboBox(HWND h);
    bool dropped() const;                   // whether the list is open
    void setFieldHeight(int pixels) const;  // of the selection field (the closed box)
};

// Turns a control's drawing off while it is filled, or on again with the whole
// control drawn afresh. Off, a list-view leaves its scroll bars alone too.
void setRedraw(HWND control, bool on);

// The font a control draws its text in, set without drawing it again (it is
// not shown yet), and read back: null for the system font.
void setFont(HWND control, HFONT font);
HFONT fontOf(HWND control);

// A window's icons: the big one for the task switcher, the small one for its
// title bar. The window does not own them.
void setIcons(HWND window, HICON big, HICON caption);

// The icon of a STATIC control with SS_ICON, which does not own it.
void setStaticIcon(HWND control, HICON icon);

// An EDIT control that takes text of any length (the default stops at 32767).
void removeTextLimit(HWND edit);

// A list-view (SysListView32) in report view: rows of texts in columns.
class ListView {
public:
    explicit ListView(HWND h) : h_(h) {}
    HWND hwnd() const { return h_; }

    int count() const;
    void clear() const;
    // A virtual list (LVS_OWNERDATA): how many rows it has; their texts come
    // from its parent (see ListRows). The focused row is scrolled into view.
    void setCount(int rows) const;
    // The text of a row's column in full, however long; empty for no such row.
    std::wstring text(int row, int column) const;
    // The first selected row, -1 when none is.
    int selected() const;
    // The row shown at the top, and scrolling a row into view.
    int topRow() const;
    void scrollTo(int row) const;
    // Selects and focuses a row; -1 takes the selection off every row.
    void select(int row) const;

    void setExtendedStyle(DWORD mask, DWORD style) const;
    // Inserts a column at `index`; false on failure.
    bool insertColumn(int index, std::wstring_view title, int widthPixels) const;
    int columnCount() const;  // the header's items
    int columnWidth(int column) const;
    std::wstring columnTitle(int column) const;

private:
    HWND h_;
};

}  // namespace sortivo::ui
