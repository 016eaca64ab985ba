// The disk of the Windows build: attributes, folders, and moves: a rename
// on one volume, and across volumes a copy of this program's own that never
// leaves a partial file under the real name.
#include <windows.h>

#include <vector>

#include "platform/disk.h"
#include "platform/path.h"
#include "platform/win32/file_id.h"
#include "platform/win32/handles.h"
#include "platform/win32/move_guard.h"
#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

namespace {
constexpr DWORD kCopyChunk = 1u << 20;

bool isFolder(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path::systemForm(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Each entry directly in folder, by the system's own listing, which takes
// every name the volume holds; 0 when the whole folder was listed, else the
// system's reason (ERROR_FILE_NOT_FOUND: an empty root).
template <class Each>
DWORD listFolder(const std::wstring& folder, Each each) {
    std::wstring pattern = folder;
    if (!pattern.empty() && !path::isSeparator(pattern.back())) pattern += path::kSeparator;
    pattern += L'*';
    WIN32_FIND_DATAW d;
    const UniqueFind h(::FindFirstFileExW(path::systemForm(pattern).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!h.valid()) return ::GetLastError();
    do {
        const std::wstring_view n = d.cFileName;
        if (n != L"." && n != L"..") each(n, d.dwFileAttributes);
    } while (::FindNextFileW(h.get(), &d));
    const DWORD err = ::GetLastError();
    return err == ERROR_NO_MORE_FILES ? 0 : err;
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
        const DWORD a = ::GetFileAttributesW(path::systemForm(path).c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
        if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
        return a & FILE_ATTRIBUTE_DEVICE ? Kind::Other : Kind::File;
    }
    bool identity(const std::wstring& path, FileId& out) override { return fileIdOf(path, out); }
    bool isFile(const std::wstring& path, const FileId& id) override { return isFileAt(path, id); }
    // By the system's own calls, so that one name the scripting object cannot
    // take (one that ends in a dot, "aux.txt", a name from a volume that
    // allows "?") does not stop the listing of all the others. Each such file
    // then meets its own error when it is moved.
    std::unique_ptr<FolderFiles> files(const std::wstring& folder) override {
        class Listed final : public FolderFiles {
        public:
            std::vector<std::wstring> paths;
            size_t next_ = 0;
            bool next(std::wstring& path) override {
                if (next_ == paths.size()) return false;
                path = std::move(paths[next_++]);
                return true;
            }
        };
        if (folder.empty()) throw Error(errPathNotFound);
        auto listed = std::make_unique<Listed>();
        const std::wstring base(path::trimmed(folder));
        const DWORD err = listFolder(base, [&](std::wstring_view name, DWORD attributes) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) listed->paths.push_back(path::entry(base, name));
        });
        if (err == ERROR_FILE_NOT_FOUND && isFolder(base)) return listed;
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_DIRECTORY) throw Error(errPathNotFound);
        if (err) throw errorFromWin32(err);
        return listed;
    }
    bool names(const std::wstring& folder, std::vector<std::wstring>& out) override {
        const DWORD err = listFolder(folder, [&](std::wstring_view name, DWORD) { out.emplace_back(name); });
        return err == 0 || err == ERROR_FILE_NOT_FOUND;  // an empty root
    }
    bool stamp(const std::wstring& path, FileStamp& out) override {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (!::GetFileAttributesExW(path::systemForm(path).c_str(), GetFileExInfoStandard, &d) ||
            (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        out.size = static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
        out.modified = static_cast<int64_t>((static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                            d.ftLastWriteTime.dwLowDateTime);
        return true;
    }
    // What killed moves left: names of the part files' form only, files
    // only, and only those that no move under way holds. A move keeps its
    // part file open sharing nothing but its removal, so an open that shares
    // nothing fails on it.
    void removeLeftovers(const std::wstring& folder) override {
        std::vector<std::wstring> parts;
        listFolder(folder, [&](std::wstring_view name, DWORD attributes) {
            if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && isPartName(name))
                parts.emplace_back(name);
        });
        for (const std::wstring& name : parts) {
            const UniqueHandle h(::CreateFileW(path::systemForm(path::entry(folder, name)).c_str(),
                                               DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (h.valid()) removeOpenFile(h.get());
        }
    }
    // By the folders' volume paths, which tell a volume mounted in a folder
    // too: under Wine a volume's serial number costs a call of its volume
    // manager, about a millisecond a folder, where this costs a few looks.
    // One volume mounted at two places only makes a needless look for part
    // files.
    bool acrossVolumes(const std::wstring& from, const std::wstring& into) override {
        wchar_t a[MAX_PATH + 1], b[MAX_PATH + 1];
        if (!::GetVolumePathNameW(path::systemForm(from).c_str(), a, MAX_PATH + 1)) return true;
        return ::GetVolumePathNameW(path::systemForm(into).c_str(), b, MAX_PATH + 1) && !path::sameText(a, b);
    }
    void makeFolders(const std::wstring& folder) override {
        const std::wstring path(path::trimmed(folder));
        if (path.empty() || isFolder(path)) return;
        const std::wstring_view parent = path::parentOf(path);
        if (parent.size() == path.size()) return;  // a root, which no one makes: the folder below fails
        if (!parent.empty()) makeFolders(std::wstring(parent));
        if (!::CreateDirectoryW(path::systemForm(path).c_str(), nullptr)) {
            const DWORD err = ::GetLastError();
            if (!(err == ERROR_ALREADY_EXISTS && isFolder(path))) throw errorFromWin32(err);
        }
    }
    void move(const std::wstring& sourcePath, const std::wstring& destinationPath) override {
        const std::wstring source = path::systemForm(sourcePath), destination = path::systemForm(destinationPath);
        // The rename goes through the guard's own handle: one open of the
        // file per move. Neither replaces: a taken name fails as the
        // file-system object's MoveFile fails, with the same number.
        MoveGuard guard(source, MoveGuard::Use::Rename);
        DWORD err = 0;
        if (guard.valid())
            err = guard.rename(destination);
        else if (!::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH))
            err = ::GetLastError();
        if (!err) return;
        if (err != ERROR_NOT_SAME_DEVICE) throw errorFromWin32(err);
        if (!guard.valid()) throw Error(errPermissionDenied);  // there, but not to be read
        moveAcross(guard, source, destination);
    }

private:
    // A copy to a part file beside the destination, written through and
    // renamed into place without replacing; the source goes only if it is
    // still the very file that was copied, unchanged, and only by its handle.
    // Whatever fails, the part file or the placed copy goes again and the
    // source stays whole: the file is at one of the two places at every
    // moment, under its real name.
    void moveAcross(MoveGuard& guard, const std::wstring& source, const std::wstring& destination) {
        if (!guard.state()) throw Error(errPermissionDenied);
        const FileState original = *guard.state();
        // A read-only file could be copied but not removed.
        if (original.attributes & FILE_ATTRIBUTE_READONLY) throw Error(errPermissionDenied);
        if (::GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES) throw Error(errFileAlreadyExists);
        const std::wstring folder(path::folderOf(destination));
        if (!isFolder(folder.empty() ? L"." : folder)) throw Error(errPathNotFound);
        UniqueHandle copy = createPart(folder, original.attributes);
        FileState copied;
        if (!fileStateOf(copy.get(), copied))
            throw fail(copy, false, destination, copied, errorFromWin32(::GetLastError()));
        bool placed = false;
        try {
            copyContents(guard.handle(), copy.get());
            FILETIME created{}, accessed{}, written{};
            if (!::GetFileTime(guard.handle(), &created, &accessed, &written) ||
                !::SetFileTime(copy.get(), &created, &accessed, &written) || !::FlushFileBuffers(copy.get()))
                throwLastError();
            if (!::MoveFileExW(part_.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) throwLastError();
            placed = true;
            // The source still the file copied, unchanged since: nobody could
            // write it meanwhile, but it may have been replaced by a rename.
            FileState now;
            if (!fileStateOf(guard.handle(), now) || !now.unchanged(original)) throw Error(errPermissionDenied);
            const UniqueHandle gone(::CreateFileW(source.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!gone.valid()) throwLastError();
            FileState at;
            if (!fileStateOf(gone.get(), at) || at.index != original.index) throw Error(errPermissionDenied);
            if (!removeOpenFile(gone.get())) throwLastError();
        } catch (const Error& e) {
            throw fail(copy, placed, destination, copied, e);
        } catch (...) {
            fail(copy, placed, destination, copied, Error(errOutOfMemory));
            throw;
        }
        // Some volumes refuse the removal without a word (Wine on read-only
        // media): the move counts once the source is gone.
        guard.release();
        if (stillAt(source, original)) throw fail(copy, true, destination, copied, Error(errPermissionDenied));
    }

    // Removes the copy of a move that failed, and gives the failure back. Once
    // renamed into place it is removed by its new name, checked to be the
    // very copy: a handle opened before the rename would, under Wine, remove
    // the old name only.
    static Error fail(UniqueHandle& copy, bool placed, const std::wstring& destination, const FileState& copied,
                      const Error& e) {
        if (!placed) {
            removeOpenFile(copy.get());
            return e;
        }
        const UniqueHandle at(::CreateFileW(destination.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        FileState there;
        if (at.valid() && fileStateOf(at.get(), there) && there.index == copied.index) removeOpenFile(at.get());
        return e;
    }

    // A new file of this program's own name in folder, open for writing and
    // for its removal; part_ holds its path.
    UniqueHandle createPart(const std::wstring& folder, DWORD sourceAttributes) {
        const DWORD kept =
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD attributes = (sourceAttributes & kept) ? (sourceAttributes & kept) : FILE_ATTRIBUTE_NORMAL;
        for (int attempt = 0; attempt < 100; ++attempt) {
            part_ = folder + partName();
            UniqueHandle h(::CreateFileW(part_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr));
            if (h.valid()) return h;
            const DWORD err = ::GetLastError();
            if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) throw errorFromWin32(err);
        }
        throw Error(errFileAlreadyExists);
    }
    std::wstring partName() {
        static const wchar_t kDigits[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        uint64_t seed = ::GetTickCount64() ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^
                        ++parts_ * 0x9E3779B97F4A7C15ull;
        std::wstring name(kPartPrefix.begin(), kPartPrefix.end());
        for (size_t i = 0; i < kPartRandom; ++i, seed /= 62) name += kDigits[seed % 62];
        return name;
    }
    static void copyContents(HANDLE from, HANDLE to) {
        std::vector<char> buffer(kCopyChunk);
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) throwLastError();
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(from, buffer.data(), kCopyChunk, &got, nullptr)) throwLastError();
            if (got == 0) return;
            for (DWORD done = 0; done < got;) {
                DWORD put = 0;
                if (!::WriteFile(to, buffer.data() + done, got - done, &put, nullptr)) throwLastError();
                if (put == 0) throw Error(errDiskFull);
                done += put;
            }
        }
    }

    std::wstring part_;
    uint64_t parts_ = 0;
};
}  // namespace

}  // namespace sortivo::win32

namespace sortivo {
std::unique_ptr<Disk> createDisk() { return std::make_unique<win32::Win32Disk>(); }
}  // namespace sortivo
