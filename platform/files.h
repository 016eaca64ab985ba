// The run-time's numbered file statements: one table of open files shared by
// the whole plug-in, over a small backend that does the real I/O.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/lock.h"
#include "platform/value.h"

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

// The table of numbered open files (1..511). The threads of a process share
// it, one call at a time.
class FileTable {
public:
    enum class Mode {
        BinaryWrite,  // Open ... For Binary Access Write, emptied first
        BinaryRead,   // Open ... For Binary Access Read, must exist
        Random,       // Open ... For Random, created when missing
        RandomRead,   // Open ... For Random Access Read, must exist
        Input,        // Open ... For Input, must exist
    };
    static constexpr int kMaxFiles = 511;

    explicit FileTable(FileBackend& backend);
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    int freeFile() const;  // FreeFile: lowest free number; 67 when none
    void open(int number, const std::wstring& path, Mode mode, int recordLength = 128);  // 55 if in use, 52 if out of range
    bool isOpen(int number) const;
    int64_t lof(int number) const;
    // Binary Put/Get at a 1-based byte position, or at the current one (0).
    void put(int number, const std::vector<uint8_t>& bytes, int64_t position = 0);
    void putVariant(int number, const RegValue& value, int64_t position = 0);
    std::vector<uint8_t> get(int number, size_t count, int64_t position = 0);
    // Random Get/Put of a 1-based record. getRecord gives the bytes present:
    // fewer than the record length for a last record only partly in the file.
    std::vector<uint8_t> getRecord(int number, int64_t record);
    // Records first .. first + count - 1 in one read: the bytes present.
    std::vector<uint8_t> getRecords(int number, int64_t first, size_t count);
    void putRecord(int number, int64_t record, const std::vector<uint8_t>& bytes);
    // InputB(count, #n): the next count raw bytes of a file open for Input; 62 past the end.
    std::vector<uint8_t> inputBytes(int number, size_t count);
    void flush(int number);
    // Drops the writes not yet made and cuts the file back to length bytes:
    // how a write that failed part-way is undone.
    void truncate(int number, int64_t length);
    void close(int number);
    void closeAll();

    int64_t fileLen(const std::wstring& path) { return backend_.fileLength(path); }
    void kill(const std::wstring& path) { backend_.remove(path); }
    std::unique_ptr<FileBackend::FolderHold> lockFolder(const std::wstring& folder) {
        return backend_.lockFolder(folder);
    }
    FileBackend& backend() { return backend_; }

private:
    struct Open;
    Open& at(int number) const;
    FileBackend& backend_;
    mutable ThreadLock lock_;  // over files_ and the backend's handles
    std::unique_ptr<Open> files_[kMaxFiles + 1];
};

}  // namespace sortivo
