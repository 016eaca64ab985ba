#include "ui/shellitems.h"

#include <algorithm>
#include <string>

#include "platform/path.h"

namespace sortivo::ui::shellitems {

namespace {
// The system's own shell library, by its full path: a bare name is looked for
// in the host program's folder first, and a load as a data file passes over
// the known DLLs, so another shell32.dll there would give its pictures.
std::wstring systemShell32() {
    wchar_t dir[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return path::join(std::wstring_view(dir, n), L"shell32.dll");
}
}  // namespace

UniqueIcon smallIcon(ShellIcon which) {
    const std::wstring path = systemShell32();
    if (path.empty()) return UniqueIcon();
    // The shell library, held while an icon is loaded from it.
    const win32::UniqueLibrary shell(
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
    if (!shell.get()) return UniqueIcon();
    // LoadImage without LR_SHARED: the icon is our own copy and outlives the library.
    return UniqueIcon(static_cast<HICON>(::LoadImageW(shell.get(), MAKEINTRESOURCEW(static_cast<int>(which)),
                                                      IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                      ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));
}

int rowHeight(HFONT font) {
    const win32::UniqueScreenDc dc = win32::screenDc();
    int text = 13;
    if (dc.get()) {
        SelectScope select(dc.get(), font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm = {};
        if (::GetTextMetricsW(dc.get(), &tm)) text = tm.tmHeight;
    }
    return std::max(text, ::GetSystemMetrics(SM_CYSMICON)) + 2;
}

void drawRow(const DRAWITEMSTRUCT& d, HICON icon, int indent, std::wstring_view text) {
    HDC dc = d.hDC;
    RECT r = d.rcItem;
    const bool selected = (d.itemState & ODS_SELECTED) != 0;
    const bool disabled = (d.itemState & ODS_DISABLED) != 0;
    ::FillRect(dc, &r, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (d.itemID != static_cast<UINT>(-1)) {
        const int cx = ::GetSystemMetrics(SM_CXSMICON), cy = ::GetSystemMetrics(SM_CYSMICON);
        int x = r.left + 2 + indent;
        if (icon) ::DrawIconEx(dc, x, r.top + (r.bottom - r.top - cy) / 2, icon, cx, cy, 0, nullptr, DI_NORMAL);
        x += cx + 3;
        RECT t = {x, r.top, r.right - 1, r.bottom};
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(disabled   ? COLOR_GRAYTEXT
                                         : selected ? COLOR_HIGHLIGHTTEXT
                                                    : COLOR_WINDOWTEXT));
        ::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &t,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if ((d.itemState & ODS_FOCUS) && !(d.itemState & ODS_NOFOCUSRECT)) ::DrawFocusRect(dc, &r);
}

}  // namespace sortivo::ui::shellitems
