#include "ui/controls.h"

#include <commctrl.h>

namespace sortivo::ui {

namespace {

LRESULT send(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageW(h, msg, wp, lp); }

WPARAM index(int row) { return static_cast<WPARAM>(row); }

}  // namespace

void setRedraw(HWND control, bool on) {
    send(control, WM_SETREDRAW, on ? TRUE : FALSE);
    // Turned on, the flag alone paints nothing.
    if (on) ::InvalidateRect(control, nullptr, TRUE);
}

void setFont(HWND control, HFONT font) { send(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE); }
HFONT fontOf(HWND control) { return reinterpret_cast<HFONT>(send(control, WM_GETFONT)); }

void setIcons(HWND window, HICON big, HICON caption) {
    send(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    send(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(caption));
}

void setStaticIcon(HWND control, HICON icon) { send(control, STM_SETICON, reinterpret_cast<WPARAM>(icon)); }

// Zero asks for the largest limit the control has.
void removeTextLimit(HWND edit) { send(edit, EM_SETLIMITTEXT, 0); }

// ---------------------------------------------------------------------------
// ListBox and ComboBox

namespace {
const RowMessages kListBox = {LB_GETCOUNT, LB_GETCURSEL,    LB_SETCURSEL, LB_GETTEXTLEN,
                              LB_GETTEXT,  LB_RESETCONTENT, LB_ADDSTRING, LB_SETITEMHEIGHT};
const RowMessages kComboBox = {CB_GETCOUNT,  CB_GETCURSEL,    CB_SETCURSEL, CB_GETLBTEXTLEN,
                               CB_GETLBTEXT, CB_RESETCONTENT, CB_ADDSTRING, CB_SETITEMHEIGHT};
}  // namespace

int TextRows::count() const { return static_cast<int>(send(h_, m_->count)); }
int TextRows::selection() const { return static_cast<int>(send(h_, m_->selection)); }
void TextRows::select(int row) const { send(h_, m_->select, index(row)); }

namespace {
// False when the row does not exist (any more): LB_ERR / CB_ERR (both -1)
// answers either message for a row that has gone.
bool readRow(HWND h, const RowMessages& m, int row, std::wstring* out) {
    const LRESULT len = send(h, m.length, index(row));
    if (len < 0) return false;
    out->assign(static_cast<size_t>(len) + 1, L'\0');
    const LRESULT got = send(h, m.text, index(row), reinterpret_cast<LPARAM>(out->data()));
    if (got < 0 || got > len) return false;
    out->resize(static_cast<size_t>(got));
    return true;
}
}  // namespace

std::wstring TextRows::text(int row) const {
    std::wstring s;
    return readRow(h_, *m_, row, &s) ? s : std::wstring();
}

std::vector<std::wstring> TextRows::texts() const {
    std::vector<std::wstring> texts;
    const int n = count();
    std::wstring s;
    for (int i = 0; i < n && readRow(h_, *m_, i, &s); ++i) texts.push_back(s);
    return texts;
}

void TextRows::clear() const { send(h_, m_->clear); }

// Without a copy of the text: a large folder adds a row for every subfolder.
int TextRows::add(const std::wstring& text) const {
    const LRESULT r = send(h_, m_->add, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return r < 0 ? -1 : static_cast<int>(r);
}

// Item 0 stands for every row of a fixed-height list (a combo box's -1 is its field).
void TextRows::setRowHeight(int pixels) const { send(h_, m_->rowHeight, 0, pixels); }

ListBox::ListBox(HWND h) : TextRows(h, kListBox) {}

RECT ListBox::rowRect(int row) const {
    RECT r = {};
    send(h_, LB_GETITEMRECT, index(row), reinterpret_cast<LPARAM>(&r));
    return r;
}

ComboBox::ComboBox(HWND h) : TextRows(h, kComboBox) {}
bool ComboBox::dropped() const { return send(h_, CB_GETDROPPEDSTATE) != 0; }
void ComboBox::setFieldHeight(int pixels) const { send(h_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), pixels); }

// ---------------------------------------------------------------------------
// ListView

int ListView::count() const { return static_cast<int>(send(h_, LVM_GETITEMCOUNT)); }
void ListView::clear() const { send(h_, LVM_DELETEALLITEMS); }

void ListView::setCount(int rows) const { send(h_, LVM_SETITEMCOUNT, index(rows)); }

std::wstring ListView::text(int row, int column) const {
    // The answer is the count of characters copied, with no sign of a cut:
    // a text that fills the buffer may be longer, so ask again with more room.
    std::wstring s(256, L'\0');
    for (;;) {
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = s.data();
        item.cchTextMax = static_cast<int>(s.size());
        const auto n = static_cast<size_t>(send(h_, LVM_GETITEMTEXTW, index(row), reinterpret_cast<LPARAM>(&item)));
        if (n + 1 < s.size()) {
            s.resize(n);
            return s;
        }
        s.assign(s.size() * 2, L'\0');
    }
}

int ListView::topRow() const { return static_cast<int>(send(h_, LVM_GETTOPINDEX)); }
void ListView::scrollTo(int row) const { send(h_, LVM_ENSUREVISIBLE, index(row), FALSE); }

int ListView::selected() const {
    return static_cast<int>(send(h_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ListView::select(int row) const {
    // Row -1 applies the state to every row.
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = row < 0 ? 0 : LVIS_SELECTED | LVIS_FOCUSED;
    send(h_, LVM_SETITEMSTATE, index(row), reinterpret_cast<LPARAM>(&state));
}

void ListView::setExtendedStyle(DWORD mask, DWORD style) const { send(h_, LVM_SETEXTENDEDLISTVIEWSTYLE, mask, style); }

bool ListView::insertColumn(int at, std::wstring_view title, int widthPixels) const {
    std::wstring s(title);
    LVCOLUMNW c = {};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = s.data();
    c.cx = widthPixels;
    c.iSubItem = at;
    return send(h_, LVM_INSERTCOLUMNW, index(at), reinterpret_cast<LPARAM>(&c)) >= 0;
}

int ListView::columnCount() const {
    // The list-view has no message for it; its header has.
    HWND header = reinterpret_cast<HWND>(send(h_, LVM_GETHEADER));
    return header ? static_cast<int>(send(header, HDM_GETITEMCOUNT)) : 0;
}

int ListView::columnWidth(int column) const { return static_cast<int>(send(h_, LVM_GETCOLUMNWIDTH, index(column))); }

std::wstring ListView::columnTitle(int column) const {
    wchar_t buf[260] = {};
    LVCOLUMNW c = {};
    c.mask = LVCF_TEXT;
    c.pszText = buf;
    c.cchTextMax = 260;
    return send(h_, LVM_GETCOLUMNW, index(column), reinterpret_cast<LPARAM>(&c)) ? std::wstring(buf) : std::wstring();
}

}  // namespace sortivo::ui
