#include "platform/win32/ui/controls.h"

#include <commctrl.h>

namespace sortivo::ui {

namespace {

LRESULT send(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageW(h, msg, wp, lp); }

WPARAM index(int row) { return static_cast<WPARAM>(row); }

// The list box and the combo box ask a row's length first; a row that has
// gone answers LB_ERR / CB_ERR (both -1) to either message.
std::wstring rowText(HWND h, UINT lengthMsg, UINT textMsg, int row, bool* gone = nullptr) {
    const LRESULT len = send(h, lengthMsg, index(row));
    std::wstring s;
    if (len >= 0) {
        s.assign(static_cast<size_t>(len) + 1, L'\0');
        const LRESULT got = send(h, textMsg, index(row), reinterpret_cast<LPARAM>(s.data()));
        if (got >= 0 && got <= len) {
            s.resize(static_cast<size_t>(got));
            if (gone) *gone = false;
            return s;
        }
    }
    if (gone) *gone = true;
    return {};
}

std::vector<std::wstring> rowTexts(HWND h, UINT countMsg, UINT lengthMsg, UINT textMsg) {
    std::vector<std::wstring> texts;
    const auto n = static_cast<int>(send(h, countMsg));
    for (int i = 0; i < n; ++i) {
        bool gone = false;
        std::wstring s = rowText(h, lengthMsg, textMsg, i, &gone);
        if (gone) break;
        texts.push_back(std::move(s));
    }
    return texts;
}

LPARAM textArg(std::wstring_view text, std::wstring& holder) {
    holder.assign(text);
    return reinterpret_cast<LPARAM>(holder.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// ListBox

int ListBox::count() const { return static_cast<int>(send(h_, LB_GETCOUNT)); }
int ListBox::selection() const { return static_cast<int>(send(h_, LB_GETCURSEL)); }
void ListBox::select(int row) const { send(h_, LB_SETCURSEL, index(row)); }
std::wstring ListBox::text(int row) const { return rowText(h_, LB_GETTEXTLEN, LB_GETTEXT, row); }
std::vector<std::wstring> ListBox::texts() const { return rowTexts(h_, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT); }
void ListBox::clear() const { send(h_, LB_RESETCONTENT); }

int ListBox::add(std::wstring_view text) const {
    std::wstring s;
    const LRESULT r = send(h_, LB_ADDSTRING, 0, textArg(text, s));
    return r < 0 ? -1 : static_cast<int>(r);
}

void ListBox::setRowHeight(int pixels) const { send(h_, LB_SETITEMHEIGHT, 0, pixels); }

RECT ListBox::rowRect(int row) const {
    RECT r = {};
    send(h_, LB_GETITEMRECT, index(row), reinterpret_cast<LPARAM>(&r));
    return r;
}

// ---------------------------------------------------------------------------
// ComboBox

int ComboBox::count() const { return static_cast<int>(send(h_, CB_GETCOUNT)); }
int ComboBox::selection() const { return static_cast<int>(send(h_, CB_GETCURSEL)); }
void ComboBox::select(int row) const { send(h_, CB_SETCURSEL, index(row)); }
std::wstring ComboBox::text(int row) const { return rowText(h_, CB_GETLBTEXTLEN, CB_GETLBTEXT, row); }
std::vector<std::wstring> ComboBox::texts() const { return rowTexts(h_, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT); }
void ComboBox::clear() const { send(h_, CB_RESETCONTENT); }

int ComboBox::add(std::wstring_view text) const {
    std::wstring s;
    const LRESULT r = send(h_, CB_ADDSTRING, 0, textArg(text, s));
    return r < 0 ? -1 : static_cast<int>(r);
}

bool ComboBox::dropped() const { return send(h_, CB_GETDROPPEDSTATE) != 0; }
// Item 0 stands for every row of a fixed-height list; -1 is the selection field.
void ComboBox::setRowHeight(int pixels) const { send(h_, CB_SETITEMHEIGHT, 0, pixels); }
void ComboBox::setFieldHeight(int pixels) const { send(h_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), pixels); }

// ---------------------------------------------------------------------------
// ListView

int ListView::count() const { return static_cast<int>(send(h_, LVM_GETITEMCOUNT)); }
void ListView::clear() const { send(h_, LVM_DELETEALLITEMS); }

int ListView::append(std::wstring_view text) const {
    std::wstring s(text);
    LVITEMW row = {};
    row.mask = LVIF_TEXT;
    row.iItem = count();
    row.pszText = s.data();
    return static_cast<int>(send(h_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)));
}

bool ListView::setText(int row, int column, std::wstring_view text) const {
    std::wstring s(text);
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = s.data();
    return send(h_, LVM_SETITEMTEXTW, index(row), reinterpret_cast<LPARAM>(&item)) != FALSE;
}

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

void ListView::setExtendedStyle(DWORD mask, DWORD style) const {
    send(h_, LVM_SETEXTENDEDLISTVIEWSTYLE, mask, style);
}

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
