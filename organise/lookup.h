// The received-files folder lookup behind RecievedFilesFolder.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace sortivo::organise {

// BinStart.bmc and BinEnd.BIN in the plug-in folder.
std::vector<std::wstring> scratchPaths(Platform& platform);

// shell is the object's own shell object, created through the platform on first use.
std::wstring RecievedFilesFolder(Platform& platform, std::unique_ptr<ShellObject>& shell);

// The folder path held in the scratch copy: its serialised byte array, decoded as
// UTF-16LE up to the first NUL character. Error 5 for bytes of any other shape.
std::wstring decodeFolderBytes(const std::vector<uint8_t>& serialised);

}  // namespace sortivo::organise
