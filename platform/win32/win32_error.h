// Win32 and automation failures as sortivo::Error values.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "platform/error.h"

namespace sortivo::win32 {

// The run-time error number of a Win32 error code: the one mapping in the plug-in.
int numberFromWin32(DWORD code);

// Error of a failed Win32 call (GetLastError() by default).
Error errorFromWin32(DWORD code);
[[noreturn]] void throwLastError();

// The failure of IDispatch::Invoke on a platform object. DISP_E_EXCEPTION gives
// the exception's own code and texts; any other HRESULT passes through as it is.
Error errorFromInvoke(HRESULT hr, EXCEPINFO& info);

// A failing HRESULT of a platform call other than Invoke, passed through.
Error errorFromHresult(HRESULT hr);

}  // namespace sortivo::win32
