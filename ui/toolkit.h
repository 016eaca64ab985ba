// The window toolkit of the plug-in: windows declared as tables, built into
// real Win32 windows of standard control classes, and shown by the one window
// convention (modal, owned by the plug-in's active window, single instance,
// unloaded on close).
//
// A window is a WindowSpec (frame, title, client size in twips, placement) with
// a list of ControlSpec rows that mirror its layout table. A Form is the single
// instance behind one WindowSpec: it builds the window when it is shown and not
// loaded, runs its load handler, and destroys everything again on close.
#pragma once
#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/handles.h"

namespace sortivo::ui {

class Form;
struct ControlSpec;

// ---------------------------------------------------------------------------
// Units

// A rectangle in twips: Left, Top, Width, Height. For a Line it is read as
// X1, Y1, X2, Y2 instead.
struct Twips {
    int left = 0, top = 0, width = 0, height = 0;
};

// Pixels of a length in twips at the system DPI (15 twips a pixel at 96 DPI).
int twipsToPixelsX(int twips);
int twipsToPixelsY(int twips);
int systemDpi();

// ---------------------------------------------------------------------------
// Control kinds

// What the builder hands a kind's creation hook.
struct CreateArgs {
    Form& form;
    const ControlSpec& spec;
    HWND parent;    // the form's window: every control is a child of it
    RECT pixels;    // the control's box in the form's client coordinates
    DWORD style;    // WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS [| WS_TABSTOP] | spec.style
    DWORD exStyle;  // spec.exStyle
    HFONT font;     // the control's font (default dialog font or the named one)
};

// Per-control state that a kind keeps for the life of the loaded window.
struct ControlState {
    virtual ~ControlState() = default;
};

// A control kind: how one is made, and which of the messages that its parent
// receives about it the kind answers itself. New kinds (a drive list, a folder
// list) are made by defining another KindDef next to their code.
struct KindDef {
    const wchar_t* name;
    // Creates the control window; returns null on failure (GetLastError set).
    // May put per-control state into *state.
    HWND (*create)(const CreateArgs& args, std::unique_ptr<ControlState>* state);
    // Whether the control can take the focus; such controls get WS_TABSTOP and
    // their place in the tab order from their tab index.
    bool takesFocus;
    // Optional: a message that the form's window received about this control
    // (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_CTLCOLOR*, and
    // controlMessage() with the control's ID as wp), offered to the kind before
    // the form's own handlers. Return true when answered, with the result in *result.
    bool (*parentMessage)(Form& form, int id, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) = nullptr;
};

// What a kind's creation hook calls: the child window of class windowClass at
// the control's box, with the kind's styles added to the builder's and the
// row's text (if any). A window taller than its box (a drop-down list with its
// list open) gives its height.
HWND createChild(const CreateArgs& args, const wchar_t* windowClass, DWORD style, DWORD exStyle = 0, int height = -1);

// A kind's parentMessage when its ControlState answers the messages: the state
// found by State::of(form, id), its parentMessage called.
template <class State>
bool stateMessage(Form& form, int id, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    State* state = State::of(form, id);
    return state && state->parentMessage(msg, wp, lp, result);
}

namespace kinds {
extern const KindDef Frame;     // BUTTON BS_GROUPBOX; controls naming it as parent sit inside it
extern const KindDef Label;     // STATIC, left-aligned unless Centre
extern const KindDef TextBox;   // EDIT with a sunken edge, no length limit
extern const KindDef Button;    // BUTTON; owner-drawn when it has a background colour
extern const KindDef ListView;  // SysListView32 in report view, single selection, no sorting; virtual, see listrows.h
extern const KindDef Picture;   // STATIC SS_ICON: the image at its own size; Sunken gives the 2 px frame
extern const KindDef Image;     // STATIC SS_ICON: the image stretched to fill its box
extern const KindDef Line;      // no window: painted by the form (place = X1, Y1, X2, Y2)
}  // namespace kinds

// ---------------------------------------------------------------------------
// Tables

// Flags of a control row.
enum ControlFlags : unsigned {
    DefaultButton = 1u << 0,  // Enter triggers it (DM_GETDEFID, BS_DEFPUSHBUTTON)
    CancelButton = 1u << 1,   // Esc triggers it
    Centre = 1u << 2,         // label text centred in its box
    SingleLine = 1u << 3,     // label text kept on one line
    Sunken = 1u << 4,         // sunken two-pixel frame (WS_EX_CLIENTEDGE)
    AutoSize = 1u << 5,       // picture box sizes itself to its picture (plus frame)
};

// A font: null face is the system's default dialog font (the message font of
// the non-client metrics); otherwise the named face at the given point size.
struct FontSpec {
    const wchar_t* face = nullptr;
    int points = 0;
    bool bold = false;
};

constexpr COLORREF NoColour = CLR_INVALID;

// A list-view column: header text and width in twips.
struct Column {
    const wchar_t* text;
    int width;
};

// One row of a window's layout table. The fields follow the table's columns;
// the trailing ones have defaults.
struct ControlSpec {
    const wchar_t* name;              // the control's name in the layout (Label1, cmdOK)
    const KindDef* kind;              // &kinds::Button, or a kind defined elsewhere
    const wchar_t* text;              // caption or initial text; null for none
    Twips place;                      // twips from the client area's (or the parent frame's) top-left
    int tabIndex = -1;                // tab position; -1 for controls without one
    int id = 0;                       // control ID, stable (tests find controls by it); 0 for a Line
    const wchar_t* parent = nullptr;  // name of the Frame that holds it (listed before it), or null
    unsigned flags = 0;               // ControlFlags
    FontSpec font = {};
    COLORREF back = NoColour;          // background colour (buttons: owner-drawn)
    COLORREF fore = NoColour;          // text colour, or for a Line its colour
    int lineWidth = 1;                 // Line: width in pixels
    int image = 0;                     // Picture/Image: icon resource ID in the DLL
    std::vector<Column> columns = {};  // ListView: report-view columns
    DWORD style = 0;                   // extra window styles
    DWORD exStyle = 0;                 // extra extended styles
};

enum class Placement {
    Default,  // the system's default position for a new window
    Fixed,    // the client area's top-left at WindowSpec::position on the screen
};

struct WindowSpec {
    const wchar_t* name;  // the window's name (Form1, frmAbout)
    const wchar_t* title;
    DWORD style;    // e.g. WS_CAPTION | WS_SYSMENU; WS_OVERLAPPED is implied
    DWORD exStyle;  // e.g. WS_EX_TOOLWINDOW, WS_EX_DLGMODALFRAME
    SIZE client;    // client area in twips
    Placement placement = Placement::Default;
    POINT position = {};                     // Fixed: screen twips of the client area's top-left
    int icon = 0;                            // window icon resource ID, 0 for none
    std::vector<ControlSpec> controls = {};  // front to back, as the layout lists them
};

// ---------------------------------------------------------------------------
// Forms

// One built control of a loaded form.
struct Control {
    const ControlSpec* spec = nullptr;
    HWND hwnd = nullptr;  // null for a Line
    RECT pixels = {};     // its box in client coordinates
    std::unique_ptr<ControlState> state;
};

// The single instance of one window. Handlers are virtual: a window derives
// from Form, passes its table, and overrides what it handles.
class Form {
public:
    explicit Form(const WindowSpec& spec);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const WindowSpec& spec() const { return spec_; }
    bool loaded() const { return window_.valid(); }
    HWND hwnd() const { return window_.get(); }

    // A control of the loaded window, by ID or by name; null when absent.
    Control* control(int id);
    Control* control(std::wstring_view name);
    HWND item(int id) const;

    std::wstring text(int id) const;
    void setText(int id, std::wstring_view text);  // throws sortivo::Error on failure

    // Unloads the window: the owner is enabled again, the window and its
    // controls are destroyed, and the modal display ends.
    void unload();

protected:
    // Runs after the window has been built and before it is shown. Errors
    // propagate to the showing call, after the window has been unloaded.
    virtual void onLoad() {}
    // WM_COMMAND from a control (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE, ...).
    // Enter and Esc arrive as BN_CLICKED of the default and cancel buttons.
    virtual void onCommand(int id, int code) {
        (void)id;
        (void)code;
    }
    // WM_NOTIFY from a control.
    virtual LRESULT onNotify(int id, NMHDR* header) {
        (void)id;
        (void)header;
        return 0;
    }
    // The close box (WM_CLOSE): unloads unless overridden.
    virtual void onClose() { unload(); }
    // Any other message of the window; the default passes it on.
    virtual LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp);

private:
    friend void showModal(Form& form);
    friend struct FormAccess;
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void build(HWND owner);
    void destroyed();
    void paintLines(HDC dc);

    const WindowSpec& spec_;
    win32::UniqueWindow window_;  // set at WM_NCCREATE, released at WM_NCDESTROY
    HWND owner_ = nullptr;        // the owner that this show disabled, if any
    bool ownerDisabled_ = false;
    unsigned generation_ = 0;  // counts loads: a modal loop leaves when its load is gone
    int defaultId_ = 0, cancelId_ = 0;
    std::vector<Control> controls_;
    struct Resources;
    std::unique_ptr<Resources> res_;  // fonts, icons, brushes of the loaded window
    std::exception_ptr failure_;      // first error thrown by a handler while shown
};

// The state of control `id` of `form`, when that control is of `kind`.
template <class State>
State* stateOf(Form& form, int id, const KindDef& kind) {
    Control* c = form.control(id);
    return c && c->spec->kind == &kind ? static_cast<State*>(c->state.get()) : nullptr;
}

// The window convention: builds the form when it is not loaded (its load
// handler runs), with the plug-in's active window taken before the load as its
// owner, shows it modal and returns only once it has been closed. Errors of the
// load, or of a handler while shown, are thrown after the window is unloaded.
void showModal(Form& form);

// The toolkit's own message for one control, which any thread may post to the
// control's form with the control's ID as wp: the kind's parentMessage answers
// it on the window's thread, where an error it throws unloads the form as a
// handler's does.
UINT controlMessage();

// The single instance of a window, created on its first show.
template <class F>
F& instance() {
    static F form;
    return form;
}

// One of the plug-in's own windows if it is the active window, else null.
HWND activeWindow();

// Whether the window of any form exists, on whichever thread.
bool anyFormLoaded();

// A message box with only an OK button, the title "Sortivo" and the given
// icon, owned by the plug-in's active window.
enum class MessageIcon { Information, Warning };
void messageBox(std::wstring_view text, MessageIcon icon);

// The DLL (or program) that holds the toolkit and its resources.
HINSTANCE moduleHandle();

// Activates the visual-styles context of the DLL's manifest while it lives.
class StylesScope {
public:
    StylesScope();
    ~StylesScope();
    StylesScope(const StylesScope&) = delete;
    StylesScope& operator=(const StylesScope&) = delete;

private:
    ULONG_PTR cookie_ = 0;
    bool active_ = false;
};

}  // namespace sortivo::ui
