// What the command-line tool asks of the disk beyond the file-system object:
// what lies at a path, a file's size and last-write time, folders made on
// request, and moves that never replace and never lose a file. One
// implementation per build, made by createDisk().
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sortivo {

// A file's size and last-write time (the platform's finest unit: nanoseconds
// natively, 100-nanosecond ticks on Windows). A move keeps both.
struct FileStamp {
    int64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp& o) const { return size == o.size && modified == o.modified; }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

class Disk {
public:
    enum class Kind { Missing, File, Folder, Other };
    virtual ~Disk() = default;
    // The path made absolute against the current folder, as the system does.
    virtual std::wstring fullPath(const std::wstring& path) = 0;
    // What lies at path; a link is what it points to.
    virtual Kind kind(const std::wstring& path) = 0;
    // The names of everything directly in folder; false when it cannot be listed.
    virtual bool names(const std::wstring& folder, std::vector<std::wstring>& out) = 0;
    // The stamp of the file at path; false when no file lies there.
    virtual bool stamp(const std::wstring& path, FileStamp& out) = 0;
    // The stamps of many files; found[i] false where no file lies. The
    // native disk asks for them side by side.
    virtual void stamps(const std::vector<std::wstring>& paths, std::vector<FileStamp>& out, std::vector<char>& found) {
        out.assign(paths.size(), FileStamp{});
        found.assign(paths.size(), 0);
        for (size_t i = 0; i < paths.size(); ++i) found[i] = stamp(paths[i], out[i]);
    }
    // Makes the folder and whatever of its parents is missing.
    virtual void makeFolders(const std::wstring& folder) = 0;
    // Moves a file, never replacing one: 53 no file at source, 58 destination
    // taken, 76 destination folder missing; other failures by their system
    // reason. Across file systems the file is copied, made durable and renamed
    // into place before the source goes, so it is whole at one of the two
    // places at every moment.
    virtual void move(const std::wstring& source, const std::wstring& destination) = 0;
};

std::unique_ptr<Disk> createDisk();

}  // namespace sortivo
