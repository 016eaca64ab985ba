// The Win32 system of the DLL: one instance per process.
#pragma once
#include "platform/system.h"

namespace sortivo::win32 {

System& theSystem();

// Handles the messages waiting in this thread's queue. A WM_QUIT is posted
// again for the caller's own loop; false then.
bool pumpMessages();

}  // namespace sortivo::win32
