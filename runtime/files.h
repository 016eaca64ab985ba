// The run-time's numbered file statements: one table of open files shared by
// the whole plug-in, over the system's file I/O (platform/files.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/shell.h"

namespace sortivo {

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
    void open(int number, const std::wstring& path, Mode mode,
              int recordLength = 128);  // 55 if in use, 52 if out of range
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

private:
    struct Open;
    Open& at(int number) const;
    FileBackend& backend_;
    mutable ThreadLock lock_;  // over files_ and the backend's handles
    std::unique_ptr<Open> files_[kMaxFiles + 1];
};

}  // namespace sortivo
