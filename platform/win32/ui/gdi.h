// Owners of the window-system resources that the toolkit holds: GDI objects,
// icons, windows and device contexts. The raw release calls appear only here.
#pragma once
#include <windows.h>

#include <utility>

#include "platform/win32/handles.h"

namespace sortivo::ui {

template <class T>
struct GdiObjectTraits {
    using Handle = T;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::DeleteObject(h) != 0; }
};
struct IconTraits {
    using Handle = HICON;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::DestroyIcon(h) != 0; }
};
struct WindowTraits {
    using Handle = HWND;
    static Handle none() { return nullptr; }
    // The window may already be gone, destroyed by its owner or the user.
    static bool free(Handle h) { return !::IsWindow(h) || ::DestroyWindow(h); }
};

// A GDI object (font, brush, pen, bitmap) that this code created.
template <class T>
using GdiObject = win32::UniqueAny<GdiObjectTraits<T>>;
using UniqueIcon = win32::UniqueAny<IconTraits>;
// A window that this code created and destroys.
using UniqueWindow = win32::UniqueAny<WindowTraits>;

// The screen's device context, released when done.
class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// A memory device context compatible with another DC.
class MemoryDc {
public:
    explicit MemoryDc(HDC like) : dc_(::CreateCompatibleDC(like)) {}
    ~MemoryDc() {
        if (dc_) ::DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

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
