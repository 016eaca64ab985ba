// The organise run behind "/srtvfiles", and GetFilesNam.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace sortivo::organise {

// The text after the last backslash.
std::wstring GetFilesNam(const std::wstring& toShorten);

// The plug-in's own files, which no run moves even when the received-files
// folder is the plug-in folder: its DLL and the command-line tool beside it,
// the rules file, the removal's temporary file and the tool's journal, and the
// lookup's scratch files.
std::vector<std::wstring> ownFiles(Platform& platform);
// The same, and the tool's rules file wherever it is, with its temporary file
// and journal: the command-line tool's run passes over these.
std::vector<std::wstring> ownFiles(Platform& platform, const std::wstring& rulesFile);

// Moves every file directly in receivedFolder that a rule matches into the rule's
// folder, then beeps. fileSystem is the object's own (the platform's
// createFileSystem()), created on first use. On failure all files are closed
// and the error propagates.
void organiseRun(Platform& platform, std::unique_ptr<Disk>& fileSystem, const std::wstring& receivedFolder);

}  // namespace sortivo::organise
