// The module (DLL or program) that this code was linked into.
#pragma once
#include <windows.h>

#include <string>

namespace sortivo::win32 {

HMODULE thisModule();
std::wstring thisModulePath();  // full path of the module file

}  // namespace sortivo::win32
