// A file's identity on Windows: the volume's serial number and the file index.
#pragma once
#include <windows.h>

#include <string>

#include "platform/fso.h"

namespace sortivo::win32 {

bool fileIdOf(HANDLE file, FileId& out);
// Of what path names, a link followed; false when it cannot be opened.
bool fileIdOf(const std::wstring& path, FileId& out);

}  // namespace sortivo::win32
