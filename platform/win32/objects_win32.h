// The script host's shell object and the scripting run-time's file-system
// object, both reached late-bound as a script would.
#pragma once
#include <memory>

#include "platform/fso.h"
#include "platform/shell.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

std::unique_ptr<ShellObject> createShellObject();
std::unique_ptr<FileSystemObject> createFileSystemObject();
// The command-line tool's: folders listed by the system's own calls, files
// moved as its disk moves them (disk_win32.cpp).
std::unique_ptr<FileSystemObject> createSystemFileSystem();

// The variant that RegRead handed over, in portable form.
RegValue regValueOf(const VARIANT& value);

}  // namespace sortivo::win32
