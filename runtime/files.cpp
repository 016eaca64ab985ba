#include "runtime/files.h"

#include <algorithm>
#include <cstring>

#include "errors/error.h"
#include "platform/system.h"
#include "runtime/value.h"

namespace sortivo {

namespace {
// Reads ahead and writes behind in blocks of this size, so that record-at-a-time
// work on a large file costs a few system calls instead of one per record.
constexpr size_t kBlock = size_t{64} * 1024;

FileBackend::Mode backendMode(FileTable::Mode mode) {
    switch (mode) {
    case FileTable::Mode::BinaryWrite: return FileBackend::Mode::WriteTruncate;
    case FileTable::Mode::Random: return FileBackend::Mode::ReadWriteCreate;
    case FileTable::Mode::BinaryRead:
    case FileTable::Mode::RandomRead:
    case FileTable::Mode::Input: break;
    }
    return FileBackend::Mode::ReadExisting;
}
}  // namespace

struct FileTable::Open {
    Open(FileBackend& b, FileBackend::Handle h, Mode m, int64_t len)
        : backend(b), handle(h), mode(m), recordLength(len) {}
    FileBackend& backend;
    FileBackend::Handle handle;
    Mode mode;
    int64_t recordLength;
    int64_t position = 0;  // 0-based offset of the next sequential access

    std::vector<uint8_t> readBuf;
    int64_t readAt = 0;
    std::vector<uint8_t> writeBuf;
    int64_t writeAt = 0;

    void flushWrites() {
        if (writeBuf.empty()) return;
        std::vector<uint8_t> pending;
        pending.swap(writeBuf);  // dropped even when the write fails: it is reported once
        backend.write(handle, writeAt, pending.data(), pending.size());
    }

    // The bytes present in [offset, offset + count): fewer at the end of the file.
    std::vector<uint8_t> readRange(int64_t offset, size_t count) {
        flushWrites();
        const int64_t end = offset + static_cast<int64_t>(count);
        if (offset < readAt || end > readAt + static_cast<int64_t>(readBuf.size())) {
            if (count >= kBlock) {
                readBuf.clear();
                return backend.read(handle, offset, count);
            }
            readBuf = backend.read(handle, offset, kBlock);
            readAt = offset;
        }
        const int64_t from = offset - readAt;
        const int64_t have =
            std::min<int64_t>(static_cast<int64_t>(count), static_cast<int64_t>(readBuf.size()) - from);
        if (have <= 0) return {};
        return std::vector<uint8_t>(readBuf.begin() + from, readBuf.begin() + from + have);
    }

    void writeRange(int64_t offset, const uint8_t* data, size_t count) {
        if (count == 0) return;
        readBuf.clear();
        if (!writeBuf.empty() && offset == writeAt + static_cast<int64_t>(writeBuf.size()) &&
            writeBuf.size() + count <= kBlock) {
            writeBuf.insert(writeBuf.end(), data, data + count);
            return;
        }
        flushWrites();
        if (count >= kBlock) {
            backend.write(handle, offset, data, count);
            return;
        }
        writeAt = offset;
        writeBuf.assign(data, data + count);
    }

    int64_t length() {
        const int64_t onDisk = backend.length(handle);
        if (writeBuf.empty()) return onDisk;
        return std::max(onDisk, writeAt + static_cast<int64_t>(writeBuf.size()));
    }
};

FileTable::FileTable(FileBackend& backend) : backend_(backend) {}

FileTable::~FileTable() {
    try {
        closeAll();
    } catch (...) {
        // Nothing can be reported from here; every handle has been released.
    }
}

int FileTable::freeFile() const {
    const HeldLock held(lock_);
    for (int n = 1; n <= kMaxFiles; ++n)
        if (!files_[n]) return n;
    throw Error(errTooManyFiles);
}

static void checkNumber(int number) {
    if (number < 1 || number > FileTable::kMaxFiles) throw Error(errBadFileNameOrNumber);
}

void FileTable::open(int number, const std::wstring& path, Mode mode, int recordLength) {
    const HeldLock held(lock_);
    checkNumber(number);
    if (files_[number]) throw Error(errFileAlreadyOpen);
    if ((mode == Mode::Random || mode == Mode::RandomRead) && (recordLength < 1 || recordLength > 32767))
        throw Error(errBadRecordLength);
    const FileBackend::Handle h = backend_.open(path, backendMode(mode));
    files_[number] = std::make_unique<Open>(backend_, h, mode, recordLength);
}

bool FileTable::isOpen(int number) const {
    const HeldLock held(lock_);
    return number >= 1 && number <= kMaxFiles && files_[number] != nullptr;
}

FileTable::Open& FileTable::at(int number) const {
    checkNumber(number);
    if (!files_[number]) throw Error(errBadFileNameOrNumber);
    return *files_[number];
}

int64_t FileTable::lof(int number) const {
    const HeldLock held(lock_);
    return at(number).length();
}

namespace {
void requireMode(FileTable::Mode actual, FileTable::Mode wanted, FileTable::Mode deniedAccess) {
    if (actual == wanted) return;
    // A binary file opened for the other direction is an access error, any
    // other mode the wrong kind of file.
    throw Error(actual == deniedAccess ? errPathFileAccess : errBadFileMode);
}

int64_t offsetOf(const int64_t position, const int64_t current) {
    if (position < 0) throw Error(errBadRecordNumber);
    return position == 0 ? current : position - 1;
}
}  // namespace

void FileTable::put(int number, const std::vector<uint8_t>& bytes, int64_t position) {
    const HeldLock held(lock_);
    Open& f = at(number);
    requireMode(f.mode, Mode::BinaryWrite, Mode::BinaryRead);
    const int64_t offset = offsetOf(position, f.position);
    f.writeRange(offset, bytes.data(), bytes.size());
    f.position = offset + static_cast<int64_t>(bytes.size());
}

void FileTable::putVariant(int number, const RegValue& value, int64_t position) {
    const HeldLock held(lock_);
    switch (value.kind) {
    case RegValue::Kind::Bytes: put(number, serializeByteArrayVariant(value.bytes, value.lowerBound), position); return;
    case RegValue::Kind::String: {
        // A string variant: its type, a 16-bit length, then its ANSI characters.
        const std::string ansi = toAnsi(value.text);
        if (ansi.size() > 0xFFFF) throw Error(errOverflow);
        std::vector<uint8_t> out{0x08, 0x00, static_cast<uint8_t>(ansi.size()), static_cast<uint8_t>(ansi.size() >> 8)};
        out.insert(out.end(), ansi.begin(), ansi.end());
        put(number, out, position);
        return;
    }
    case RegValue::Kind::Other: break;
    }
    // Nothing but its type is known of such a value, so it has no serialised form here.
    throw Error(errTypeMismatch);
}

std::vector<uint8_t> FileTable::get(int number, size_t count, int64_t position) {
    const HeldLock held(lock_);
    Open& f = at(number);
    requireMode(f.mode, Mode::BinaryRead, Mode::BinaryWrite);
    const int64_t offset = offsetOf(position, f.position);
    std::vector<uint8_t> bytes = f.readRange(offset, count);
    bytes.resize(count, 0);  // past the end the buffer keeps its zeros
    f.position = offset + static_cast<int64_t>(count);
    return bytes;
}

std::vector<uint8_t> FileTable::getRecord(int number, int64_t record) { return getRecords(number, record, 1); }

std::vector<uint8_t> FileTable::getRecords(int number, int64_t first, size_t count) {
    const HeldLock held(lock_);
    Open& f = at(number);
    if (f.mode != Mode::Random && f.mode != Mode::RandomRead) throw Error(errBadFileMode);
    if (first < 1) throw Error(errBadRecordNumber);
    const int64_t offset = (first - 1) * f.recordLength, length = static_cast<int64_t>(count) * f.recordLength;
    std::vector<uint8_t> bytes = f.readRange(offset, static_cast<size_t>(length));
    f.position = offset + length;
    return bytes;
}

void FileTable::putRecord(int number, int64_t record, const std::vector<uint8_t>& bytes) {
    const HeldLock held(lock_);
    Open& f = at(number);
    if (f.mode != Mode::Random) throw Error(errBadFileMode);
    if (record < 1) throw Error(errBadRecordNumber);
    if (static_cast<int64_t>(bytes.size()) > f.recordLength) throw Error(errBadRecordLength);
    const int64_t offset = (record - 1) * f.recordLength;
    f.writeRange(offset, bytes.data(), bytes.size());
    f.position = offset + f.recordLength;
}

std::vector<uint8_t> FileTable::inputBytes(int number, size_t count) {
    const HeldLock held(lock_);
    Open& f = at(number);
    if (f.mode != Mode::Input) throw Error(errBadFileMode);
    std::vector<uint8_t> bytes = f.readRange(f.position, count);
    if (bytes.size() < count) throw Error(errInputPastEnd);
    f.position += static_cast<int64_t>(count);
    return bytes;
}

void FileTable::flush(int number) {
    const HeldLock held(lock_);
    Open& f = at(number);
    f.flushWrites();
    backend_.flush(f.handle);
}

void FileTable::truncate(int number, int64_t length) {
    const HeldLock held(lock_);
    Open& f = at(number);
    f.writeBuf.clear();
    f.readBuf.clear();
    backend_.truncate(f.handle, length);
}

void FileTable::close(int number) {
    const HeldLock held(lock_);
    checkNumber(number);
    std::unique_ptr<Open> f = std::move(files_[number]);
    if (!f) return;  // closing a number not in use does nothing
    try {
        f->flushWrites();
    } catch (...) {
        try {
            backend_.close(f->handle);
        } catch (...) {
        }
        throw;
    }
    backend_.close(f->handle);
}

void FileTable::closeAll() {
    const HeldLock held(lock_);
    std::exception_ptr first;
    for (int n = 1; n <= kMaxFiles; ++n) {
        if (!files_[n]) continue;
        try {
            close(n);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace sortivo
