// The organise run behind "/srtvfiles", and GetFilesNam.
#pragma once
#include <memory>
#include <string>

#include "platform/system.h"

namespace sortivo::organise {

// The text after the last backslash.
std::wstring GetFilesNam(const std::wstring& toShorten);

// Moves every file directly in receivedFolder that a rule matches into the rule's
// folder, then beeps. fso is the object's own file-system object, created on
// first use. On failure all files are closed and the error propagates.
void OrganiseRun(Platform& platform, std::unique_ptr<FileSystemObject>& fso, const std::wstring& receivedFolder);

}  // namespace sortivo::organise
