// The window-system owners under the toolkit's names (they live in
// platform/win32/handles.h with the others), and the selection of a GDI
// object into a device context for a while.
#pragma once
#include <windows.h>

#include "platform/win32/handles.h"

namespace sortivo::ui {

using win32::GdiObject;
using win32::UniqueIcon;
using win32::UniqueWindow;

// Selects an object into a DC and puts the old one back.
class SelectScope {
public:
    SelectScope(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
    ~SelectScope() {
        if (old_) ::SelectObject(dc_, old_);
    }
    SelectScope(const SelectScope&) = delete;
    SelectScope& operator=(const SelectScope&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace sortivo::ui
