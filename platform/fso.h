// The scripting run-time's file-system object, as far as the organise run needs it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace sortivo {

class FolderFiles {
public:
    virtual ~FolderFiles() = default;
    // The full Path of the next file directly in the folder; false at the end.
    virtual bool next(std::wstring& path) = 0;
};

// What makes a file itself whatever path names it: device and inode natively,
// volume serial number and file index on Windows.
struct FileId {
    uint64_t volume = 0, index = 0;
    bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

class FileSystemObject {
public:
    virtual ~FileSystemObject() = default;
    // The identity of what path names, a link followed; false when nothing lies there.
    virtual bool identity(const std::wstring& path, FileId& out) = 0;
    // GetFolder(path).Files; fails when path is empty or names no folder.
    virtual std::unique_ptr<FolderFiles> files(const std::wstring& folder) = 0;
    // MoveFile: 53 no source, 58 destination exists, 76 destination folder missing.
    virtual void moveFile(const std::wstring& source, const std::wstring& destination) = 0;
};

}  // namespace sortivo
