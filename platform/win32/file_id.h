// A file's identity on Windows: the volume's serial number and the file index.
#pragma once
#include <windows.h>

#include <string>

#include "platform/disk.h"

namespace sortivo::win32 {

bool fileIdOf(HANDLE file, FileId& out);

// A file's index on its volume, with what shows whether it changed since:
// size, last-write time and attributes. Two states are of the same file only
// when they are of the same volume: the index alone says nothing across
// volumes.
struct FileState {
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t written = 0;
    DWORD attributes = 0;
    bool unchanged(const FileState& o) const { return index == o.index && size == o.size && written == o.written; }
};
bool fileStateOf(HANDLE file, FileState& out);
// The index alone, by one query.
bool fileIndexOf(HANDLE file, uint64_t& index);
// Of what path names, a link followed; false when it cannot be opened.
bool fileIdOf(const std::wstring& path, FileId& out);
// Whether what path names, a link followed, is the file of identity id.
bool isFileAt(const std::wstring& path, const FileId& id);

}  // namespace sortivo::win32
