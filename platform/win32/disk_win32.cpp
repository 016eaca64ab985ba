// The disk of the Windows build: attributes, folders, and moves by
// MoveFileExW, which copies across volumes and returns only once the file is
// written through.
#include <windows.h>

#include "platform/disk.h"
#include "platform/win32/file_id.h"
#include "platform/win32/handles.h"
#include "platform/win32/move_guard.h"
#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

namespace {
bool isFolder(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

class Win32Disk final : public Disk {
public:
    std::wstring fullPath(const std::wstring& path) override {
        const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        if (n == 0) throwLastError();
        std::wstring full(n, L'\0');
        const DWORD m = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
        if (m == 0 || m >= n) throwLastError();
        full.resize(m);
        return full;
    }
    Kind kind(const std::wstring& path) override {
        const DWORD a = ::GetFileAttributesW(path.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
        if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
        return a & FILE_ATTRIBUTE_DEVICE ? Kind::Other : Kind::File;
    }
    bool identity(const std::wstring& path, FileId& out) override { return fileIdOf(path, out); }
    bool names(const std::wstring& folder, std::vector<std::wstring>& out) override {
        std::wstring pattern = folder;
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW d;
        const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH);
        if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty root
        const UniqueFind owner(h);
        do {
            const std::wstring n = d.cFileName;
            if (n != L"." && n != L"..") out.push_back(n);
        } while (::FindNextFileW(h, &d));
        return ::GetLastError() == ERROR_NO_MORE_FILES;
    }
    bool stamp(const std::wstring& path, FileStamp& out) override {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d) ||
            (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        out.size = static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
        out.modified = static_cast<int64_t>((static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                            d.ftLastWriteTime.dwLowDateTime);
        return true;
    }
    void makeFolders(const std::wstring& folder) override {
        std::wstring path = folder;
        while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
        if (path.empty() || isFolder(path) || (path.size() == 2 && path[1] == L':')) return;
        const size_t slash = path.find_last_of(L"\\/");
        if (slash != std::wstring::npos && slash > 0) makeFolders(path.substr(0, slash));
        if (!::CreateDirectoryW(path.c_str(), nullptr)) {
            const DWORD err = ::GetLastError();
            if (!(err == ERROR_ALREADY_EXISTS && isFolder(path))) throw errorFromWin32(err);
        }
    }
    void move(const std::wstring& source, const std::wstring& destination) override {
        const MoveGuard guard(source);
        // No MOVEFILE_REPLACE_EXISTING: a taken name fails as the file-system
        // object's MoveFile fails, with the same number.
        if (!::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
            throwLastError();
    }
};
}  // namespace

}  // namespace sortivo::win32

namespace sortivo {
std::unique_ptr<Disk> createDisk() { return std::make_unique<win32::Win32Disk>(); }
}  // namespace sortivo
