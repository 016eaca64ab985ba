// Files held in memory, so that a fuzz target runs the file table and the
// lookup's scratch round trip without touching the disk.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "errors/error.h"
#include "platform/files.h"

namespace sortivo::fuzz {

// Two maps hold the state: path to bytes, and handle to path. Each call on a handle looks its path
// up again, so bytes outlive a close, and a handle whose file was removed or replaced away fails
// with errFileNotFound unless that path exists again.
class MemoryBackend : public FileBackend {
public:
    Handle open(const std::wstring& path, Mode mode) override {
        auto it = files_.find(path);
        // CreatePrivate refuses a path that exists; ReadExisting and ReadPrivate refuse one that
        // does not. The other modes create a missing file empty.
        if (mode == Mode::CreatePrivate && it != files_.end()) throw Error(errFileAlreadyExists);
        if (it == files_.end()) {
            if (mode == Mode::ReadExisting || mode == Mode::ReadPrivate) throw Error(errFileNotFound);
            it = files_.emplace(path, std::vector<uint8_t>{}).first;
        }
        if (mode == Mode::WriteTruncate) it->second.clear();
        handles_[++last_] = path;
        return last_;
    }
    void close(Handle h) override { handles_.erase(h); }
    int64_t length(Handle h) override { return static_cast<int64_t>(data(h).size()); }
    std::vector<uint8_t> read(Handle h, int64_t offset, size_t count) override {
        const auto& d = data(h);
        if (offset >= static_cast<int64_t>(d.size())) return {};
        const size_t from = static_cast<size_t>(offset);
        // The count is cut to what is left: from 350 bytes, offset 200 and count 200 give 150
        // bytes.
        return std::vector<uint8_t>(d.begin() + from, d.begin() + from + std::min(count, d.size() - from));
    }
    void write(Handle h, int64_t offset, const uint8_t* bytes, size_t count) override {
        auto& d = data(h);
        const size_t from = static_cast<size_t>(offset);
        // A write past the end fills the gap with zeros: 3 bytes at offset 5 of an empty file make
        // it 8 long.
        if (d.size() < from + count) d.resize(from + count, 0);
        std::copy(bytes, bytes + count, d.begin() + from);
    }
    void flush(Handle) override {}
    void truncate(Handle h, int64_t length) override { data(h).resize(static_cast<size_t>(length)); }
    int64_t fileLength(const std::wstring& path) override { return static_cast<int64_t>(file(path).size()); }
    bool exists(const std::wstring& path) override { return files_.count(path) != 0; }
    void remove(const std::wstring& path) override {
        if (files_.erase(path) == 0) throw Error(errFileNotFound);
    }
    void replace(const std::wstring& from, const std::wstring& to) override {
        // The copy must come before the erase, which destroys the bytes that file() refers to. A
        // missing source throws here, before the target changes.
        std::vector<uint8_t> d = file(from);
        files_.erase(from);
        files_[to] = std::move(d);
    }
    // Memory files belong to one fuzz target's one thread: nobody else to keep out.
    std::unique_ptr<FolderHold> lockFolder(const std::wstring&) override { return std::make_unique<FolderHold>(); }
    std::unique_ptr<FolderHold> tryLockFolder(const std::wstring&) override { return std::make_unique<FolderHold>(); }
    size_t fileCount() const { return files_.size(); }

private:
    std::vector<uint8_t>& file(const std::wstring& path) {
        const auto it = files_.find(path);
        if (it == files_.end()) throw Error(errFileNotFound);
        return it->second;
    }
    // A closed or unknown handle throws errBadFileNameOrNumber.
    std::vector<uint8_t>& data(Handle h) {
        const auto it = handles_.find(h);
        if (it == handles_.end()) throw Error(errBadFileNameOrNumber);
        return file(it->second);
    }
    std::map<std::wstring, std::vector<uint8_t>> files_;
    std::map<Handle, std::wstring> handles_;
    Handle last_ = 0;
};

}  // namespace sortivo::fuzz
