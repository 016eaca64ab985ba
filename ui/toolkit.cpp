/*
 * Builds windows from layout tables, shows them modally and tears them down again. showModal calls
 * Form::build, which creates the frame and then the controls of the table; the window procedure
 * stores the Form at WM_NCCREATE and sends later messages through handle, which offers control
 * messages to the control's kind before the form's own virtual handlers. The end of a window runs
 * through WM_DESTROY, which moves the generation counter that the modal loop watches, and
 * WM_NCDESTROY, which frees controls, fonts and icons. The list of open windows, used to find
 * owners, and the count of existing forms are shared by all forms.
 */
#include "ui/toolkit.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/win32/win32_error.h"
#include "ui/controls.h"
#include "ui/gdi.h"

// Defined by the linker at the first byte of the module that contains this code, so its address is
// that module's handle. GetModuleHandle(nullptr) would give the host program instead when this is
// linked into a DLL.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace sortivo::ui {

HINSTANCE moduleHandle() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

UINT controlMessage() {
    // Registered: no other window's own message can be mistaken for it.
    static const UINT message = ::RegisterWindowMessageW(L"Sortivo.ControlMessage");
    return message;
}

// ---------------------------------------------------------------------------
// Units

int systemDpi() {
    // Read once and kept, so every size and font of the process uses the same scale. The
    // horizontal value also serves for heights; without a screen DC the scale falls back to 96.
    static const int dpi = [] {
        const win32::UniqueScreenDc dc = win32::screenDc();
        const int d = dc.get() ? ::GetDeviceCaps(dc.get(), LOGPIXELSX) : 0;
        return d > 0 ? d : 96;
    }();
    return dpi;
}

// An inch has 1440 twips, and MulDiv rounds to the nearest pixel: at 96 DPI 1500 twips give 100,
// and 100 twips (6.67) give 7.
int twipsToPixelsX(int twips) { return ::MulDiv(twips, systemDpi(), 1440); }
int twipsToPixelsY(int twips) { return ::MulDiv(twips, systemDpi(), 1440); }

// ---------------------------------------------------------------------------
// Visual styles: the DLL's own manifest (resource 2, the isolation-aware one)
// asks for comctl32 version 6; its activation context is active while the
// toolkit creates windows and runs their modal loops.

namespace {

// Created on first use and shared by every StylesScope. A failed creation is kept too: the scope
// then finds the context invalid and goes on without activating it.
const win32::UniqueActCtx& stylesContext() {
    static const win32::UniqueActCtx context = [] {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(moduleHandle(), path, MAX_PATH);
        ACTCTXW ctx = {};
        ctx.cbSize = sizeof ctx;
        // Tells CreateActCtxW which optional fields to read: without these flags it would ignore
        // hModule and the resource name.
        ctx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ctx.hModule = moduleHandle();
        ctx.lpSource = path;
        ctx.lpResourceName = MAKEINTRESOURCEW(2);
        return win32::UniqueActCtx(::CreateActCtxW(&ctx));
    }();
    return context;
}

void initCommonControls() {
    static const bool done = [] {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_WIN95_CLASSES};
        return ::InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)done;
}

}  // namespace

StylesScope::StylesScope() {
    // active_ becomes true only when activation succeeded, so the destructor never deactivates
    // with a cookie that was not issued. Contexts form a stack for each thread: scopes must end on
    // the thread that opened them, in reverse order.
    if (stylesContext().valid()) active_ = ::ActivateActCtx(stylesContext().get(), &cookie_) != FALSE;
    initCommonControls();
}

StylesScope::~StylesScope() {
    if (active_) ::DeactivateActCtx(0, cookie_);
}

// ---------------------------------------------------------------------------
// The plug-in's own top-level windows, and the hidden owner of those that have
// no owner of ours (an owned window gets no taskbar entry).

struct FormAccess {
    // Form::windowProc is private; this friend hands its address to registerClasses, a free
    // function.
    static WNDPROC windowProc() { return &Form::windowProc; }
};

namespace {

// Filled at WM_NCCREATE and emptied at WM_DESTROY, so the last entry is the newest window still
// open. The hidden owner is not listed, because its class does not use Form::windowProc.
std::vector<HWND>& ourWindows() {
    static std::vector<HWND> windows;
    return windows;
}

const wchar_t kFormClass[] = L"SortivoForm";
const wchar_t kOwnerClass[] = L"SortivoOwner";

void registerClasses() {
    // Runs once for the process. A failure is remembered, so later calls throw without trying to
    // register again.
    static const bool done = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.hInstance = moduleHandle();
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // A class brush may be a system colour index plus one; the added one keeps index 0
        // distinct from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        // A class left behind by an earlier load of the DLL at this address
        // would point into the old image: register it afresh.
        ::UnregisterClassW(kFormClass, moduleHandle());
        ::UnregisterClassW(kOwnerClass, moduleHandle());
        wc.lpszClassName = kFormClass;
        wc.lpfnWndProc = FormAccess::windowProc();
        if (!::RegisterClassExW(&wc)) return false;
        // The hidden owner runs no code of the DLL, so it is harmless even if it
        // outlives the DLL in the host.
        wc.lpszClassName = kOwnerClass;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hbrBackground = nullptr;
        return ::RegisterClassExW(&wc) != 0;
    }();
    if (!done) win32::throwLastError();
}

HWND hiddenOwner() {
    registerClasses();
    static UniqueWindow owner;
    // The window can be destroyed behind this object's back, so the handle is tested on each call
    // and a new owner made when it is stale.
    if (!owner.get() || !::IsWindow(owner.get())) {
        owner.reset(::CreateWindowExW(0, kOwnerClass, L"Sortivo", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      moduleHandle(), nullptr));
        if (!owner.get()) win32::throwLastError();
    }
    return owner.get();
}

// Forms whose window exists, on any thread: the DLL must stay while there is one.
LONG formsLoaded = 0;

}  // namespace

// Exchanging 0 for 0 changes nothing and returns the present value, which makes this an atomic
// read for counts changed on other threads.
bool anyFormLoaded() { return ::InterlockedCompareExchange(&formsLoaded, 0, 0) != 0; }

HWND activeWindow() {
    // GetActiveWindow looks only at the calling thread's windows, so a form that is active on
    // another thread yields null here.
    const HWND active = ::GetActiveWindow();
    const auto& ours = ourWindows();
    return active && std::find(ours.begin(), ours.end(), active) != ours.end() ? active : nullptr;
}

void messageBox(std::wstring_view text, MessageIcon icon) {
    StylesScope styles;
    HWND owner = activeWindow();
    // With no active window of ours, the newest open one owns the box, so that the box stays in
    // front of it. With none open the owner is null.
    if (!owner && !ourWindows().empty()) owner = ourWindows().back();
    // A string_view need not end in a null character, which MessageBoxW requires.
    const std::wstring body(text);
    const UINT type = MB_OK | (icon == MessageIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION);
    if (!::MessageBoxW(owner, body.c_str(), L"Sortivo", type)) win32::throwLastError();
}

// ---------------------------------------------------------------------------
// Forms

struct Form::Resources {
    // Keyed by face, points and bold, so controls with the same FontSpec share one font. The
    // handles stay valid until WM_NCDESTROY drops the whole Resources object.
    std::map<std::tuple<std::wstring, int, bool>, GdiObject<HFONT>> fonts;
    GdiObject<HFONT> dialogFont;
    std::vector<UniqueIcon> icons;
    std::map<COLORREF, GdiObject<HBRUSH>> brushes;
    // The control to give the focus back to: set at the first show and whenever the form is
    // deactivated. It is not owned and may be stale, so each use tests it with IsWindow first.
    HWND lastFocus = nullptr;

    HFONT font(const FontSpec& f) {
        if (!f.face) {
            if (!dialogFont.get()) {
                NONCLIENTMETRICSW ncm = {};
                ncm.cbSize = sizeof ncm;
                if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0))
                    dialogFont.reset(::CreateFontIndirectW(&ncm.lfMessageFont));
            }
            // The stock font is returned without storing it in dialogFont, because stock objects
            // belong to the system and are not ours to delete.
            return dialogFont.get() ? dialogFont.get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        }
        auto key = std::make_tuple(std::wstring(f.face), f.points, f.bold);
        auto it = fonts.find(key);
        if (it == fonts.end()) {
            LOGFONTW lf = {};
            // A negative height asks for the character height without internal leading, which is
            // what a point size measures. At 96 DPI 9 points give -12.
            lf.lfHeight = -::MulDiv(f.points, systemDpi(), 72);
            lf.lfWeight = f.bold ? FW_BOLD : FW_NORMAL;
            lf.lfCharSet = DEFAULT_CHARSET;
            lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
            lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
            lf.lfQuality = DEFAULT_QUALITY;
            lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
            // Copies at most LF_FACESIZE - 1 characters and always adds the terminator, so a long
            // face name is cut short instead of running past the array.
            lstrcpynW(lf.lfFaceName, f.face, LF_FACESIZE);
            it = fonts.emplace(key, GdiObject<HFONT>(::CreateFontIndirectW(&lf))).first;
            if (!it->second.get()) win32::throwLastError();
        }
        return it->second.get();
    }

    // Brushes are cached because the system goes on using one returned from a WM_CTLCOLOR message
    // after the handler has ended; a local brush would be deleted too early.
    HBRUSH brush(COLORREF c) {
        auto it = brushes.find(c);
        if (it == brushes.end()) it = brushes.emplace(c, GdiObject<HBRUSH>(::CreateSolidBrush(c))).first;
        return it->second.get();
    }

    HICON icon(int id, int cx, int cy) {
        HICON h =
            static_cast<HICON>(::LoadImageW(moduleHandle(), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
        if (!h) win32::throwLastError();
        // Loaded without LR_SHARED, so the icon is ours to destroy. Nothing is looked up first:
        // each call loads and keeps another icon until the window is gone.
        icons.emplace_back(h);
        return h;
    }
};

// Only a reference is kept, and each built Control points into the spec's rows. The table must
// outlive the form and its rows must not move while the form is loaded.
Form::Form(const WindowSpec& layout) : spec_(layout) {}

// The window goes while the whole form is there for its last messages.
Form::~Form() { window_.reset(); }

// ID 0 finds nothing, since windowless rows share it; among duplicate IDs the first row wins. The
// pointer is good only until the window is unloaded, which clears controls_.
Control* Form::control(int id) {
    for (auto& c : controls_)
        if (c.spec->id == id && id != 0) return &c;
    return nullptr;
}

Control* Form::control(std::wstring_view name) {
    for (auto& c : controls_)
        if (name == c.spec->name) return &c;
    return nullptr;
}

HWND Form::item(int id) const {
    for (const auto& c : controls_)
        if (c.spec->id == id && id != 0) return c.hwnd;
    return nullptr;
}

std::wstring Form::text(int id) const {
    HWND h = item(id);
    if (!h) return {};
    // One character more than the reported length leaves room for the terminator. The length may
    // be an overestimate, so the string is then cut to the count really copied: "abc" takes a
    // buffer of 4 and ends with size 3.
    std::wstring s(static_cast<size_t>(::GetWindowTextLengthW(h)) + 1, L'\0');
    s.resize(static_cast<size_t>(::GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
    return s;
}

void Form::setText(int id, std::wstring_view text) {
    HWND h = item(id);
    // An unknown ID is an error here, whereas text() answers it with an empty string.
    if (!h) throw Error(errInvalidCall);
    const std::wstring s(text);
    if (!::SetWindowTextW(h, s.c_str())) win32::throwLastError();
}

void Form::unload() {
    if (!hwnd()) return;
    // The owner is enabled before the window goes, so that activation returns to it.
    if (ownerDisabled_ && owner_ && ::IsWindow(owner_)) ::EnableWindow(owner_, TRUE);
    // Cleared before the window is destroyed, so that destroyed(), which runs inside the reset
    // below, does not enable the owner a second time.
    ownerDisabled_ = false;
    // Destruction is synchronous: when this returns, WM_DESTROY and WM_NCDESTROY have been handled
    // and controls_ and res_ are empty. A handler that unloads its own form must not touch its
    // controls afterwards. The Form itself survives and can be built again.
    window_.reset();
}

LRESULT Form::onMessage(UINT msg, WPARAM wp, LPARAM lp) { return ::DefWindowProcW(hwnd(), msg, wp, lp); }

namespace {

// The place of every control in the z-order, front first: as listed, except
// that the controls that take the focus fill their places in the order of
// their tab indexes (Win32 tabs through the z-order), and a frame goes behind
// the last of the controls that it holds.
std::vector<size_t> zOrder(const std::vector<ControlSpec>& specs) {
    std::vector<size_t> order;
    for (size_t i = 0; i < specs.size(); ++i) order.push_back(i);
    // slots holds positions in order, stops the rows that compete for them. With row 0 a label and
    // rows 1, 2, 3 at tab indexes 2, 0, 1, slots is {1, 2, 3}, stops sorts to {2, 3, 1}, and order
    // becomes {0, 2, 3, 1}.
    std::vector<size_t> slots, stops;
    for (size_t k = 0; k < order.size(); ++k) {
        const ControlSpec& c = specs[order[k]];
        if (c.kind->takesFocus && c.tabIndex >= 0) {
            slots.push_back(k);
            stops.push_back(order[k]);
        }
    }
    // Stable, so rows with equal tab indexes keep their listed order.
    std::stable_sort(stops.begin(), stops.end(),
                     [&](size_t a, size_t b) { return specs[a].tabIndex < specs[b].tabIndex; });
    for (size_t k = 0; k < slots.size(); ++k) order[slots[k]] = stops[k];
    for (size_t f = 0; f < specs.size(); ++f) {
        if (specs[f].kind != &kinds::Frame || !specs[f].name) continue;
        order.erase(std::find(order.begin(), order.end(), f));
        size_t at = std::min(f, order.size());  // a frame that holds nothing keeps its place
        // Searches from the back for the rearmost control of the frame. For frame 0 holding rows 1
        // and 2, order is {1, 2} after the erase, the match is at k = 1, and the frame goes in at
        // 2: {1, 2, 0}. In front of them it would cover its own controls, as all are siblings.
        for (size_t k = order.size(); k-- > 0;) {
            const ControlSpec& c = specs[order[k]];
            if (c.parent && std::wstring_view(c.parent) == specs[f].name) {
                at = k + 1;
                break;
            }
        }
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), f);
    }
    return order;
}

}  // namespace

void Form::build(HWND owner) {
    registerClasses();
    // Starts every load with fresh state, including failure_, so nothing of an earlier display
    // carries over. The caller must make sure that no window is loaded.
    res_ = std::make_unique<Resources>();
    controls_.clear();
    defaultId_ = cancelId_ = 0;
    owner_ = owner;
    ownerDisabled_ = false;
    failure_ = nullptr;

    const DWORD style = WS_OVERLAPPED | WS_CLIPCHILDREN | spec_.style;
    // WS_EX_APPWINDOW would force a taskbar button even on an owned window, so it is removed
    // whatever the table says.
    const DWORD exStyle = spec_.exStyle & ~static_cast<DWORD>(WS_EX_APPWINDOW);
    const int cw = twipsToPixelsX(spec_.client.cx), ch = twipsToPixelsY(spec_.client.cy);
    RECT frame = {0, 0, cw, ch};
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (spec_.placement == Placement::Fixed) {
        // frame.left and frame.top are negative or zero, the frame's reach beyond the client area.
        // Adding them places the client area, not the window's corner, at the given position.
        x = twipsToPixelsX(spec_.position.x) + frame.left;
        y = twipsToPixelsY(spec_.position.y) + frame.top;
    }
    // The last argument carries this form to WM_NCCREATE, where the window procedure stores it.
    // window_ is therefore already set while messages arrive during this call.
    HWND hwnd = ::CreateWindowExW(exStyle, kFormClass, spec_.title, style, x, y, frame.right - frame.left,
                                  frame.bottom - frame.top, owner, nullptr, moduleHandle(), this);
    if (!hwnd) win32::throwLastError();
    // From here on a failure unloads what was built.
    try {
        RECT client;
        ::GetClientRect(hwnd, &client);
        // AdjustWindowRectEx only predicts the frame, so the real client area is measured and the
        // difference added: wanting 300 but getting 298 in a window 306 wide makes it 308.
        if (client.right != cw || client.bottom != ch) {
            RECT wr;
            ::GetWindowRect(hwnd, &wr);
            ::SetWindowPos(hwnd, nullptr, 0, 0, wr.right - wr.left + cw - client.right,
                           wr.bottom - wr.top + ch - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (spec_.placement == Placement::Fixed) {
            POINT origin = {0, 0};
            ::ClientToScreen(hwnd, &origin);
            // The same check for the position: a client area meant for x = 100 that landed at 102
            // gives dx = -2, and the window moves by that much.
            const int dx = twipsToPixelsX(spec_.position.x) - origin.x,
                      dy = twipsToPixelsY(spec_.position.y) - origin.y;
            if (dx || dy) {
                RECT wr;
                ::GetWindowRect(hwnd, &wr);
                ::SetWindowPos(hwnd, nullptr, wr.left + dx, wr.top + dy, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
        if (spec_.icon) {
            HICON big = res_->icon(spec_.icon, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
            HICON caption = res_->icon(spec_.icon, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON));
            setIcons(hwnd, big, caption);
        }

        // Every row first, so that messages sent while a control is created
        // (WM_MEASUREITEM) find their row by ID.
        controls_.resize(spec_.controls.size());
        for (size_t i = 0; i < spec_.controls.size(); ++i) {
            const ControlSpec& s = spec_.controls[i];
            Control& c = controls_[i];
            c.spec = &s;
            RECT origin = {0, 0, 0, 0};
            if (s.parent) {
                // Only earlier rows are searched, as only their pixels are known, so a frame must
                // be listed before its controls. A frame's box already includes its own parent's
                // offset, which makes nesting work. An unknown parent leaves the origin at 0, 0.
                for (size_t f = 0; f < i; ++f)
                    if (spec_.controls[f].name && std::wstring_view(spec_.controls[f].name) == s.parent)
                        origin = controls_[f].pixels;
            }
            if (s.kind == &kinds::Line) {
                // For a Line, width and height hold the end point, so they are offset from the
                // origin and not from the line's start.
                c.pixels = {origin.left + twipsToPixelsX(s.place.left), origin.top + twipsToPixelsY(s.place.top),
                            origin.left + twipsToPixelsX(s.place.width), origin.top + twipsToPixelsY(s.place.height)};
            } else {
                const int l = origin.left + twipsToPixelsX(s.place.left);
                const int t = origin.top + twipsToPixelsY(s.place.top);
                // The width is converted by itself, so equal widths stay equal in pixels wherever
                // the control stands. At 96 DPI left 22 and width 22 give 1 and 1, a right edge of
                // 2; converting the sum 44 would give 3.
                c.pixels = {l, t, l + twipsToPixelsX(s.place.width), t + twipsToPixelsY(s.place.height)};
            }
            // If several rows carry the flag, the last one wins.
            if (s.flags & DefaultButton) defaultId_ = s.id;
            if (s.flags & CancelButton) cancelId_ = s.id;
        }
        for (size_t i = 0; i < spec_.controls.size(); ++i) {
            const ControlSpec& s = spec_.controls[i];
            Control& c = controls_[i];
            if (!s.kind->create) continue;
            DWORD cs = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | s.style;
            // The same condition as in zOrder, so exactly the controls that were sorted by tab
            // index get the tab stop.
            if (s.kind->takesFocus && s.tabIndex >= 0) cs |= WS_TABSTOP;
            DWORD cx = s.exStyle | ((s.flags & Sunken) ? WS_EX_CLIENTEDGE : 0);
            HFONT font = res_->font(s.font);
            CreateArgs args{*this, s, hwnd, c.pixels, cs, cx, font};
            ::SetLastError(0);
            // c.hwnd is set only when the hook returns. Messages that the control sends while
            // being created find its row, but with a null window.
            c.hwnd = s.kind->create(args, &c.state);
            if (!c.hwnd) win32::throwLastError();
            setFont(c.hwnd, font);
            if ((s.kind == &kinds::Picture || s.kind == &kinds::Image) && s.image) {
                int w = c.pixels.right - c.pixels.left, h = c.pixels.bottom - c.pixels.top;
                RECT inner;
                ::GetClientRect(c.hwnd, &inner);
                // What the border takes from the box: a box 36 wide with a client area of 32 gives
                // 4. An Image fills the remaining area, while a Picture uses the system icon size.
                const int bw = w - inner.right, bh = h - inner.bottom;  // the frame's share
                if (s.kind == &kinds::Picture) {
                    w = ::GetSystemMetrics(SM_CXICON);
                    h = ::GetSystemMetrics(SM_CYICON);
                } else {
                    w -= bw;
                    h -= bh;
                }
                setStaticIcon(c.hwnd, res_->icon(s.image, w, h));
                // The box becomes the icon plus the border, 32 + 4 = 36. For an Image this is the
                // size it already had.
                if (s.flags & AutoSize) {
                    c.pixels.right = c.pixels.left + w + bw;
                    c.pixels.bottom = c.pixels.top + h + bh;
                    ::SetWindowPos(c.hwnd, nullptr, 0, 0, w + bw, h + bh, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                }
            }
        }
        // Each window is placed directly behind the previous one, which turns the list into the
        // real z-order. Rows without a window are skipped and leave the chain intact.
        HWND after = HWND_TOP;
        for (size_t i : zOrder(spec_.controls)) {
            if (!controls_[i].hwnd) continue;
            ::SetWindowPos(controls_[i].hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            after = controls_[i].hwnd;
        }
    } catch (...) {
        // Destroying the frame destroys the children made so far, and WM_NCDESTROY then frees
        // their states and resources.
        window_.reset();
        throw;
    }
}

void Form::destroyed() {
    auto& ours = ourWindows();
    ours.erase(std::remove(ours.begin(), ours.end(), hwnd()), ours.end());
    // Covers a window that is destroyed without unload(), which would otherwise leave its owner
    // disabled.
    if (ownerDisabled_ && owner_ && ::IsWindow(owner_)) ::EnableWindow(owner_, TRUE);
    ownerDisabled_ = false;
    ++generation_;
    // Wakes a modal loop that waits in GetMessage, also when the window went
    // inside a sent message, which GetMessage does not return for.
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

void Form::paintLines(HDC dc) {
    // Back to front, so a line listed earlier lies over one listed later.
    for (size_t i = controls_.size(); i-- > 0;) {
        const Control& c = controls_[i];
        if (c.spec->kind != &kinds::Line) continue;
        const COLORREF colour = c.spec->fore == NoColour ? RGB(0, 0, 0) : c.spec->fore;
        const int w = std::max(1, c.spec->lineWidth);
        const RECT& p = c.pixels;  // left, top = start; right, bottom = end
        // FillRect leaves out the right and bottom edges: from (10, 20) to (110, 20) with width 2
        // it fills columns 10 to 109 of rows 20 and 21.
        if (p.top == p.bottom || p.left == p.right) {
            // Straight lines as filled rows or columns: exactly w pixels wide,
            // starting at the line's own row or column.
            RECT r = p.top == p.bottom ? RECT{std::min(p.left, p.right), p.top, std::max(p.left, p.right), p.top + w}
                                       : RECT{p.left, std::min(p.top, p.bottom), p.left + w, std::max(p.top, p.bottom)};
            ::FillRect(dc, &r, res_->brush(colour));
        } else {
            GdiObject<HPEN> pen(::CreatePen(PS_SOLID, w, colour));
            // Declared after the pen and so destroyed before it: a pen must be out of the DC
            // before it is deleted.
            SelectScope select(dc, pen.get());
            ::MoveToEx(dc, p.left, p.top, nullptr);
            ::LineTo(dc, p.right, p.bottom);
        }
    }
}

LRESULT CALLBACK Form::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Form* form = reinterpret_cast<Form*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        // Taken here and not after CreateWindowExW returns, because hwnd() must already match for
        // the messages that creation still sends.
        form->window_.reset(hwnd);
        ++form->generation_;
        ourWindows().push_back(hwnd);
        ::InterlockedIncrement(&formsLoaded);
    }
    // Messages before WM_NCCREATE and after WM_NCDESTROY find no form and get the default
    // treatment.
    if (!form || form->hwnd() != hwnd) return ::DefWindowProcW(hwnd, msg, wp, lp);
    try {
        return form->handle(msg, wp, lp);
    } catch (...) {
        // No exception crosses the system's message dispatch: the first one
        // ends the modal display and is thrown again by the showing call.
        if (!form->failure_) form->failure_ = std::current_exception();
        // The failed form is closed at once; this changes generation_, so the modal loop ends and
        // showModal can throw the stored error.
        form->unload();
        return 0;
    }
}

LRESULT Form::handle(UINT msg, WPARAM wp, LPARAM lp) {
    // Returns false when the ID has no row, its kind has no hook, or the hook declines; the
    // message then goes on to the form's handlers.
    auto kindAnswer = [&](int id, LRESULT* result) {
        Control* c = control(id);
        return c && c->spec->kind->parentMessage && c->spec->kind->parentMessage(*this, id, msg, wp, lp, result);
    };
    LRESULT result = 0;
    // A registered message number is known only at run time, so it cannot be a case label below. A
    // message for a control that does not exist answers 0.
    if (msg == controlMessage()) return kindAnswer(static_cast<int>(wp), &result) ? result : 0;
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wp), code = HIWORD(wp);
        // A zero lp means that no control window sent the command. A default button is reported
        // through DM_GETDEFID and arrives under its own ID, so an IDOK that gets here has no
        // button and is dropped.
        if (!lp && (id == IDCANCEL || id == IDOK)) {
            // Esc and Enter as IsDialogMessage reports them when no control has these IDs.
            if (id == IDCANCEL && cancelId_) onCommand(cancelId_, BN_CLICKED);
            return 0;
        }
        // The same translation for an IDCANCEL that carries a window handle although no row has
        // that ID. If a row does have it, the command goes on as that control's own.
        if (id == IDCANCEL && cancelId_ && !control(IDCANCEL)) {
            onCommand(cancelId_, BN_CLICKED);
            return 0;
        }
        if (kindAnswer(id, &result)) return result;
        onCommand(id, code);
        return 0;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lp);
        const int id = static_cast<int>(header->idFrom);
        if (kindAnswer(id, &result)) return result;
        return onNotify(id, header);
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        // wp is the control's ID; menus send these messages with 0, and those go on to onMessage.
        if (wp && kindAnswer(static_cast<int>(wp), &result)) return result;
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
        const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        if (kindAnswer(id, &result)) return result;
        // Even a row with only a text colour needs a background brush returned here, since default
        // handling would replace the colour just set. The system colour for the control's type
        // fills that gap.
        if (Control* c = control(id);
            c && (c->spec->fore != NoColour || c->spec->back != NoColour) && c->spec->kind != &kinds::Button) {
            HDC dc = reinterpret_cast<HDC>(wp);
            if (c->spec->fore != NoColour) ::SetTextColor(dc, c->spec->fore);
            const COLORREF back =
                c->spec->back != NoColour
                    ? c->spec->back
                    : ::GetSysColor(msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE);
            ::SetBkColor(dc, back);
            return reinterpret_cast<LRESULT>(res_->brush(back));
        }
        break;
    }
    case DM_GETDEFID: return defaultId_ ? MAKELRESULT(defaultId_, DC_HASDEFID) : 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd(), &ps);
        paintLines(dc);
        ::EndPaint(hwnd(), &ps);
        return 0;
    }
    case WM_ACTIVATE:
        // Keep the focus on the control that had it, as dialogs do.
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND f = ::GetFocus();
            if (res_ && f && ::IsChild(hwnd(), f)) res_->lastFocus = f;
        } else if (res_ && res_->lastFocus && ::IsWindow(res_->lastFocus)) {
            ::SetFocus(res_->lastFocus);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        if (res_ && res_->lastFocus && ::IsWindow(res_->lastFocus)) ::SetFocus(res_->lastFocus);
        return 0;
    case WM_CLOSE: onClose(); return 0;
    case WM_DESTROY: destroyed(); return 0;
    // The order matters. The stored pointer goes first, so no later message reaches the form; the
    // default handling still needs hwnd(), so the handle is released after it. formsLoaded drops
    // last, because anyFormLoaded must not report the form as gone while its resources are still
    // being freed.
    case WM_NCDESTROY: {
        ::SetWindowLongPtrW(hwnd(), GWLP_USERDATA, 0);
        const LRESULT r = ::DefWindowProcW(hwnd(), msg, wp, lp);
        window_.release();  // gone: nothing left to destroy
        owner_ = nullptr;
        controls_.clear();
        res_.reset();  // fonts and icons go after the controls that used them
        ::InterlockedDecrement(&formsLoaded);
        return r;
    }
    default: break;
    }
    return onMessage(msg, wp, lp);
}

// ---------------------------------------------------------------------------
// The window convention

void showModal(Form& form) {
    StylesScope styles;
    if (!form.loaded()) {
        // The owner is taken before the window is loaded.
        HWND owner = activeWindow();
        // Loading happens while the window is still hidden, so onLoad can fill the controls before
        // the user sees them.
        form.build(owner ? owner : hiddenOwner());
        form.ownerDisabled_ = false;
        if (!owner) form.owner_ = nullptr;  // the hidden owner is never disabled
        try {
            form.onLoad();
        } catch (...) {
            form.unload();
            throw;
        }
        if (!form.loaded()) {  // the load handler closed it
            if (auto f = std::exchange(form.failure_, nullptr)) std::rethrow_exception(f);
            return;
        }
        // EnableWindow returns nonzero if the window was already disabled. ownerDisabled_ is thus
        // set only when this call did it, and an owner disabled by someone else is not enabled on
        // close.
        if (form.owner_) form.ownerDisabled_ = ::EnableWindow(form.owner_, FALSE) == 0;
        ::ShowWindow(form.hwnd(), SW_SHOWNORMAL);
        ::SetForegroundWindow(form.hwnd());
        // Tabbing follows the z-order that build arranged, so this is the first usable control by
        // tab index.
        if (HWND first = ::GetNextDlgTabItem(form.hwnd(), nullptr, FALSE)) {
            ::SetFocus(first);
            form.res_->lastFocus = first;
        }
        ::UpdateWindow(form.hwnd());
    } else {
        // Shown again while open (a nested call): wait with the first show.
        ::SetForegroundWindow(form.hwnd());
    }

    // The first load raises generation_ from 0 to 1, and closing makes it 2. Testing loaded()
    // instead would miss a form closed and shown again by a handler: the count is then 3, and this
    // older loop still ends.
    const unsigned load = form.generation_;
    bool quit = false;
    WPARAM quitCode = 0;
    MSG msg;
    while (form.generation_ == load) {
        // No window filter: other windows of the thread keep working, and the WM_NULL posted by
        // destroyed(), which belongs to no window, is received.
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        if (got == -1) break;
        if (!form.hwnd() || !::IsDialogMessageW(form.hwnd(), &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // True only when the loop ended by WM_QUIT or an error. A newer load of the same form has
    // another generation and is left alone.
    if (form.generation_ == load) form.unload();
    // GetMessage has consumed the WM_QUIT, so it is posted again for the loop outside this one,
    // with its exit code.
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    // The exchange empties failure_, so that only one showing call throws the error even when
    // nested calls waited on the same window.
    if (auto f = std::exchange(form.failure_, nullptr)) std::rethrow_exception(f);
}

}  // namespace sortivo::ui
