// The standard control kinds: each is a real child window of a standard class.
#include "ui/toolkit.h"

#include <commctrl.h>

#include "ui/controls.h"
#include "ui/gdi.h"
#include "ui/listrows.h"

namespace sortivo::ui {

HWND createChild(const CreateArgs& a, const wchar_t* windowClass, DWORD style, DWORD exStyle, int height) {
    const RECT& p = a.pixels;
    return ::CreateWindowExW(a.exStyle | exStyle, windowClass, a.spec.text ? a.spec.text : L"", a.style | style, p.left,
                             p.top, p.right - p.left, height >= 0 ? height : p.bottom - p.top, a.parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(a.spec.id)), moduleHandle(), nullptr);
}

namespace {

// A group box paints only its edge and caption; transparent, it is left out of
// the form's WS_CLIPCHILDREN clipping, so the form's background shows through it.
HWND createFrame(const CreateArgs& a, std::unique_ptr<ControlState>*) {
    return createChild(a, L"BUTTON", BS_GROUPBOX, WS_EX_TRANSPARENT);
}

HWND createLabel(const CreateArgs& a, std::unique_ptr<ControlState>*) {
    DWORD style = SS_NOPREFIX | ((a.spec.flags & Centre) ? SS_CENTER : SS_LEFT);
    // An ellipsis style draws the text on one line (DT_SINGLELINE).
    if (a.spec.flags & SingleLine) style |= SS_ENDELLIPSIS;
    return createChild(a, L"STATIC", style);
}

HWND createTextBox(const CreateArgs& a, std::unique_ptr<ControlState>*) {
    HWND h = createChild(a, L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
    if (h) removeTextLimit(h);
    return h;
}

// A button with a background colour draws itself: a themed button ignores colours.
bool buttonMessage(Form& form, int id, UINT msg, WPARAM, LPARAM lp, LRESULT* result) {
    if (msg != WM_DRAWITEM) return false;
    const Control* c = form.control(id);
    if (!c || c->spec->back == NoColour) return false;
    const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    HDC dc = d->hDC;
    RECT r = d->rcItem;
    const bool pressed = (d->itemState & ODS_SELECTED) != 0;
    {
        GdiObject<HBRUSH> fill(::CreateSolidBrush(c->spec->back));
        ::FillRect(dc, &r, fill.get());
    }
    ::DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    wchar_t text[256] = {};
    ::GetWindowTextW(d->hwndItem, text, 256);
    HFONT font = fontOf(d->hwndItem);
    SelectScope select(dc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);
    const bool disabled = (d->itemState & ODS_DISABLED) != 0;
    ::SetTextColor(dc, disabled                    ? ::GetSysColor(COLOR_GRAYTEXT)
                       : c->spec->fore != NoColour ? c->spec->fore
                                                   : ::GetSysColor(COLOR_BTNTEXT));
    RECT t = r;
    if (pressed) ::OffsetRect(&t, 1, 1);
    ::DrawTextW(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (d->itemState & ODS_FOCUS) {
        RECT f = r;
        ::InflateRect(&f, -4, -4);
        ::DrawFocusRect(dc, &f);
    }
    *result = TRUE;
    return true;
}

HWND createButton(const CreateArgs& a, std::unique_ptr<ControlState>*) {
    DWORD style = (a.spec.flags & DefaultButton) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (a.spec.back != NoColour) style = BS_OWNERDRAW;
    return createChild(a, L"BUTTON", style);
}

// Virtual: the rows live in its ListRows, the control asks for what it shows.
HWND createListView(const CreateArgs& a, std::unique_ptr<ControlState>* state) {
    UniqueWindow h(
        createChild(a, WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA, WS_EX_CLIENTEDGE));
    if (!h.valid()) return nullptr;
    const ListView list(h.get());
    list.setExtendedStyle(LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    int index = 0;
    for (const Column& col : a.spec.columns)
        if (!list.insertColumn(index++, col.text, twipsToPixelsX(col.width))) return nullptr;
    *state = std::make_unique<ListRows>(h.get(), index);
    return h.release();
}

// The builder loads the icon and hands it over (setStaticIcon).
HWND createPicture(const CreateArgs& a, std::unique_ptr<ControlState>*) {
    return createChild(a, L"STATIC", SS_ICON | SS_CENTERIMAGE | SS_NOTIFY);
}

HWND createImage(const CreateArgs& a, std::unique_ptr<ControlState>*) {
    return createChild(a, L"STATIC", SS_ICON | SS_REALSIZECONTROL);
}

}  // namespace

namespace kinds {
const KindDef Frame = {L"Frame", createFrame, false};
const KindDef Label = {L"Label", createLabel, false};
const KindDef TextBox = {L"TextBox", createTextBox, true};
const KindDef Button = {L"Button", createButton, true, buttonMessage};
const KindDef ListView = {L"ListView", createListView, true, stateMessage<ListRows>};
const KindDef Picture = {L"Picture", createPicture, true};
const KindDef Image = {L"Image", createImage, false};
const KindDef Line = {L"Line", nullptr, false};
}  // namespace kinds

}  // namespace sortivo::ui
