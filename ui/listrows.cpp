#include "ui/listrows.h"

#include <commctrl.h>

#include <algorithm>

namespace sortivo::ui {

ListRows* ListRows::of(Form& form, int id) { return stateOf<ListRows>(form, id, kinds::ListView); }

ListRows::ListRows(HWND list, int columns) : list_(list), columns_(std::max(1, columns)) {}

void ListRows::clear() {
    texts_.clear();
    ends_.clear();
    // Not drawn until show(): the scroll bar would go and come again, each time
    // laying the control out and painting it afresh.
    setRedraw(list_, false);
    list().clear();
}

void ListRows::add(std::initializer_list<std::wstring_view> texts) {
    auto next = texts.begin();
    for (int c = 0; c < columns_; ++c) {
        if (next != texts.end()) {
            // A list-view's text ends at its first NUL, as one set by LVM_SETITEMTEXTW would.
            const std::wstring_view t = *next++;
            texts_.append(t.substr(0, std::min(t.size(), t.find(L'\0'))));
        }
        ends_.push_back(static_cast<uint32_t>(texts_.size()));
    }
}

void ListRows::show() {
    list().setCount(count());
    setRedraw(list_, true);
    if (count() > 0) list().scrollTo(0);  // filled afresh, from the top
}

std::wstring_view ListRows::text(int row, int column) const {
    if (row < 0 || row >= count() || column < 0 || column >= columns_) return {};
    const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column);
    const size_t begin = cell ? ends_[cell - 1] : 0;
    return std::wstring_view(texts_).substr(begin, ends_[cell] - begin);
}

// The first row from `start` on (then from the top, with LVFI_WRAP) whose
// first column is the text, or begins with it (LVFI_PARTIAL, as typing ahead
// asks), ignoring case.
int ListRows::find(const LVFINDINFOW& what, int start) const {
    if (!(what.flags & (LVFI_STRING | LVFI_PARTIAL)) || !what.psz) return -1;
    const std::wstring_view wanted(what.psz);
    const bool prefix = (what.flags & LVFI_PARTIAL) != 0;
    const auto matches = [&](int row) {
        const std::wstring_view t = text(row, 0);
        if (prefix ? t.size() < wanted.size() : t.size() != wanted.size()) return false;
        return ::CompareStringOrdinal(t.data(), static_cast<int>(wanted.size()), wanted.data(),
                                      static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
    };
    const int n = count();
    start = std::clamp(start, 0, n);
    for (int row = start; row < n; ++row)
        if (matches(row)) return row;
    if (what.flags & LVFI_WRAP)
        for (int row = 0; row < start; ++row)
            if (matches(row)) return row;
    return -1;
}

bool ListRows::parentMessage(UINT msg, WPARAM, LPARAM lp, LRESULT* result) {
    if (msg != WM_NOTIFY) return false;
    switch (reinterpret_cast<const NMHDR*>(lp)->code) {
    case LVN_GETDISPINFOW: {
        // The text goes into the asker's buffer, cut to fit as the control cuts its own.
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lp)->item;
        if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
            const std::wstring_view t = text(item.iItem, item.iSubItem);
            const size_t n = std::min(t.size(), static_cast<size_t>(item.cchTextMax) - 1);
            std::copy_n(t.data(), n, item.pszText);
            item.pszText[n] = L'\0';
        }
        *result = 0;
        return true;
    }
    case LVN_ODFINDITEMW: {
        const auto* find = reinterpret_cast<const NMLVFINDITEMW*>(lp);
        *result = this->find(find->lvfi, find->iStart);
        return true;
    }
    default: return false;
    }
}

}  // namespace sortivo::ui
