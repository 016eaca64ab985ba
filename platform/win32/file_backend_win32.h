// Raw file I/O over the Win32 file API.
#pragma once
#include <map>

#include "platform/files.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

class Win32FileBackend final : public FileBackend {
public:
    Handle open(const std::wstring& path, Mode mode) override;
    void close(Handle h) override;
    int64_t length(Handle h) override;
    std::vector<uint8_t> read(Handle h, int64_t offset, size_t count) override;
    void write(Handle h, int64_t offset, const uint8_t* data, size_t count) override;
    void flush(Handle h) override;
    void truncate(Handle h, int64_t length) override;
    int64_t fileLength(const std::wstring& path) override;
    bool exists(const std::wstring& path) override;
    void remove(const std::wstring& path) override;
    void replace(const std::wstring& from, const std::wstring& to) override;
    std::unique_ptr<FolderHold> lockFolder(const std::wstring& folder) override;
    std::unique_ptr<FolderHold> tryLockFolder(const std::wstring& folder) override;

private:
    HANDLE at(Handle h) const;
    std::map<Handle, UniqueHandle> open_;  // the backend owns every handle it gave out
};

}  // namespace sortivo::win32
