// A window's pixels on the screen, as a PNG file: for the GUI tests' pictures
// and for the stand-in host, which shows a headless user what it closed.
#pragma once
#include <windows.h>

#include <string>

namespace sortivo::ui {

// An 8-bit RGB PNG of width x height pixels from rgb (3 bytes a pixel, rows
// top to bottom). Stored deflate blocks: no compression library needed.
std::string encodePng(int width, int height, const std::string& rgb);

// Repaints the window (children and frame too), gives its thread settleMs to
// paint, copies the window's rectangle from the screen and writes it to path.
// False when the window is empty or the bitmap or the file cannot be made.
// Safe from a thread other than the window's: it sends the window no message.
bool saveWindowPng(HWND window, const std::wstring& path, DWORD settleMs = 300);

}  // namespace sortivo::ui
