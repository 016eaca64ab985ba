// The Win32 platform of the DLL: one instance, and so one file table, per process.
#pragma once
#include "platform/system.h"

namespace sortivo::win32 {

Platform& thePlatform();

// Handles the messages waiting in this thread's queue. A WM_QUIT is posted
// again for the caller's own loop; false then.
bool pumpMessages();

}  // namespace sortivo::win32
