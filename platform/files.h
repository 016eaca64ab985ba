// The system's file I/O as the plug-in needs it: open, read, write, flush, cut
// back, replace and the lock of a folder. One implementation per build; the
// run-time's numbered file statements (runtime/files.h) are written over it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"

namespace sortivo {

// Raw file I/O. Every failure throws sortivo::Error with the run-time number.
class FileBackend {
public:
    using Handle = std::intptr_t;
    enum class Mode {
        ReadWriteCreate,  // open or create, keep contents (random access)
        WriteTruncate,    // create or empty a file of its own: one that is a link or
                          // has another name is refused (refusedLink) before it is emptied
        ReadExisting,     // must exist: 53 otherwise
        // Files that only their owner may have written (the journal): must
        // exist (53), and be a regular file, not a link, the user's own, that
        // no one else may write (75 otherwise). Never waits: a FIFO is refused.
        ReadPrivate,
        // A new file that only the user may read or write; 58 when anything,
        // a link or a FIFO included, lies at the path.
        CreatePrivate,
    };
    virtual ~FileBackend() = default;
    virtual Handle open(const std::wstring& path, Mode mode) = 0;
    virtual void close(Handle h) = 0;
    virtual int64_t length(Handle h) = 0;
    // Reads up to count bytes at offset; returns what was there.
    virtual std::vector<uint8_t> read(Handle h, int64_t offset, size_t count) = 0;
    virtual void write(Handle h, int64_t offset, const uint8_t* data, size_t count) = 0;
    virtual void flush(Handle h) = 0;  // to the disk, not only the OS cache
    // Cuts the file back to length bytes (no more than it holds).
    virtual void truncate(Handle h, int64_t length) = 0;
    virtual int64_t fileLength(const std::wstring& path) = 0;  // FileLen of a closed file
    virtual bool exists(const std::wstring& path) = 0;
    virtual void remove(const std::wstring& path) = 0;  // Kill: a missing file is 53
    // Puts from in place of to in one atomic step; to may exist.
    virtual void replace(const std::wstring& from, const std::wstring& to) = 0;

    // The lock of one folder, shared by every thread and process that asks for
    // it by the same folder; held until the returned object goes. Waits at most
    // kFolderLockWait milliseconds for another holder, then fails with 70.
    class FolderHold {
    public:
        virtual ~FolderHold() = default;
    };
    static constexpr unsigned kFolderLockWait = 10000;
    virtual std::unique_ptr<FolderHold> lockFolder(const std::wstring& folder) = 0;
    // The same lock without waiting: none while another holds it.
    virtual std::unique_ptr<FolderHold> tryLockFolder(const std::wstring& folder) = 0;
};

// Error 75 for a file that a WriteTruncate open will not write through: the
// scratch and temporary files are the plug-in's own, and writing one that is a
// second name of another file, or a link to it, would change that file.
Error refusedLink(const std::wstring& path);

}  // namespace sortivo
