// Win32 and automation failures as sortivo::Error values.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "errors/error.h"

namespace sortivo::win32 {

// The run-time error number of a Win32 error code: the one mapping in the plug-in.
int numberFromWin32(DWORD code);

// Error of a failed Win32 call (GetLastError() by default).
Error errorFromWin32(DWORD code);
[[noreturn]] void throwLastError();

// A failing HRESULT of a platform call, passed through as it is, with the
// texts that came with it; without a description, a run-time error's standard
// text or the system's text for the HRESULT.
Error errorFromHresult(HRESULT hr, std::wstring description = {}, std::wstring source = {});

}  // namespace sortivo::win32
