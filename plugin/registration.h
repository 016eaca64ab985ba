// What registration records for FileSortivo.dll (class, ProgID, type library,
// interface), for the whole machine or for the current user alone.
#pragma once
#include <windows.h>

#include <optional>

namespace sortivo::plugin {

enum class RegistrationScope {
    machine,  // HKLM\Software\Classes: plain regsvr32
    user,     // HKCU\Software\Classes: regsvr32 /n /i:user, no elevation needed
};

// DllInstall's command line: "user" (any case) for the current user, none or
// empty for the machine; anything else is not understood.
std::optional<RegistrationScope> scopeFromCommandLine(const wchar_t* commandLine);

// Records this DLL; the class key and the ProgID are written anew, whole. On
// failure, what was recorded is removed again.
HRESULT registerServer(RegistrationScope scope);

// Removes what points at this DLL and nothing that another copy (the other
// bitness, or a copy in another folder registered since) still uses.
HRESULT unregisterServer(RegistrationScope scope);

}  // namespace sortivo::plugin
