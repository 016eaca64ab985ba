// A window's pixels on the screen, as a PNG file: for the GUI tests' pictures
// and for the stand-in host, which shows a headless user what it closed. A
// library of its own (sortivo_screenshot), which the plug-in does not link.
#pragma once
#include <windows.h>

#include <string>

namespace sortivo::screenshot {

// Repaints the window (children and frame too), gives its thread settleMs to
// paint, copies the window's rectangle from the screen and writes it to path
// as an 8-bit RGB PNG through WIC's encoder.
// False, and no file, when the window is empty or the bitmap or the file
// cannot be made. Safe from a thread other than the window's: it sends the
// window no message.
bool saveWindowPng(HWND window, const std::wstring& path, DWORD settleMs = 300);

}  // namespace sortivo::screenshot
