// The Win32 platform of the DLL: one instance, and so one file table, per process.
#pragma once
#include "platform/system.h"

namespace sortivo::win32 {

Platform& thePlatform();

}  // namespace sortivo::win32
