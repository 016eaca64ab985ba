// The script host's shell object and the scripting run-time's file-system
// object, both reached late-bound as a script would.
#pragma once
#include <memory>

#include "platform/disk.h"
#include "platform/shell.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

std::unique_ptr<ShellObject> createShellObject();
// The plug-in's file system, listing and moving through the scripting
// object; the rest is the system's disk.
std::unique_ptr<Disk> createFileSystemObject();

// The variant that RegRead handed over, in portable form.
RegValue regValueOf(const VARIANT& value);

}  // namespace sortivo::win32
