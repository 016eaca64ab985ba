#include "platform/win32/file_backend_win32.h"

#include <algorithm>

#include "platform/fnv1a.h"
#include "platform/path.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

namespace {
constexpr DWORD kChunk = 1u << 30;

// A named mutex in the session's namespace: the users of one plug-in folder
// are the programs of one user, in one session. A kernel object's name may not
// hold a backslash and is limited in length, so it carries a hash of the
// folder's path, upper-cased as the file system compares names.
std::wstring folderLockName(const std::wstring& folder) {
    std::wstring upper = folder;
    if (!upper.empty()) ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    uint64_t hash = fnv1a(upper.data(), upper.size());  // over the UTF-16 units
    wchar_t hex[17];
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789ABCDEF"[hash & 15];
    hex[16] = 0;
    return std::wstring(L"Local\\Sortivo.Folder.") + hex;
}

// Who holds a folder's lock, for the message of one who waits too long: a
// small shared record beside the mutex, written by each holder.
struct HolderRecord {
    DWORD process;
    wchar_t program[MAX_PATH];
};

class MutexHold final : public FileBackend::FolderHold {
public:
    MutexHold(UniqueHandle mutex, const std::wstring& name) : mutex_(std::move(mutex)), owned_(mutex_.get()) {
        record_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HolderRecord),
                                           (name + L".Holder").c_str()));
        if (record_.valid()) view_.reset(::MapViewOfFile(record_.get(), FILE_MAP_WRITE, 0, 0, sizeof(HolderRecord)));
        if (!view_.valid()) return;
        auto* r = static_cast<HolderRecord*>(view_.get());
        r->process = ::GetCurrentProcessId();
        const DWORD n = ::GetModuleFileNameW(nullptr, r->program, MAX_PATH);
        r->program[n < MAX_PATH ? n : 0] = 0;
    }
    ~MutexHold() override {
        if (view_.valid()) static_cast<HolderRecord*>(view_.get())->process = 0;
    }

private:
    UniqueHandle mutex_;
    UniqueMutexOwnership owned_;  // released before the handle closes
    UniqueHandle record_;
    UniqueView view_;
};

// The holder that the record names, as a reader knows it: "sortivo.exe
// (process 123)"; empty when no holder left a record.
std::wstring holderOf(const std::wstring& name) {
    const UniqueHandle record(::OpenFileMappingW(FILE_MAP_READ, FALSE, (name + L".Holder").c_str()));
    if (!record.valid()) return {};
    const UniqueView view(::MapViewOfFile(record.get(), FILE_MAP_READ, 0, 0, sizeof(HolderRecord)));
    if (!view.valid()) return {};
    HolderRecord r = *static_cast<const HolderRecord*>(view.get());
    if (r.process == 0) return {};
    r.program[MAX_PATH - 1] = 0;
    return std::wstring(path::nameOf(r.program)) + L" (process " + std::to_wstring(r.process) + L")";
}

// Waits for the mutex. On a thread with windows their messages are handled
// meanwhile, so that they keep painting and answering; elsewhere a plain wait.
DWORD waitFor(HANDLE mutex, DWORD milliseconds) {
    if (!::IsGUIThread(FALSE)) return ::WaitForSingleObject(mutex, milliseconds);
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
        const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &mutex, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r != WAIT_OBJECT_0 + 1) return r;
        if (!pumpMessages()) return WAIT_TIMEOUT;  // the thread is ending: give up the wait
    }
}

OVERLAPPED overlappedAt(int64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return o;
}
}  // namespace

FileBackend::Handle Win32FileBackend::open(const std::wstring& path, Mode mode) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case Mode::ReadWriteCreate:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    case Mode::WriteTruncate:
        // The link itself, not what it points at, and emptied only once checked.
        access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = OPEN_ALWAYS;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    case Mode::ReadExisting: break;
    // Named pipes live outside the file system, so no path of one waits; a
    // link is refused below. The owner is not checked: a file made in the
    // user's own folders gets its rights from them, and the ownership APIs
    // answer for the folder's rights, not for who wrote the file.
    case Mode::ReadPrivate: flags |= FILE_FLAG_OPEN_REPARSE_POINT; break;
    case Mode::CreatePrivate:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
    }
    // Others may read and write the file while it is open, as with the run-time's
    // default (no Lock clause); a process that holds it exclusively makes this fail.
    UniqueHandle h(
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr));
    if (!h.valid()) throwLastError();
    if (mode == Mode::ReadPrivate) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h.get(), &info)) throwLastError();
        if (::GetFileType(h.get()) != FILE_TYPE_DISK ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
            throw Error(errPathFileAccess);
    }
    if (mode == Mode::WriteTruncate) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h.get(), &info)) throwLastError();
        if (info.nNumberOfLinks > 1 || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) throw refusedLink(path);
        if (!::SetEndOfFile(h.get())) throwLastError();  // the pointer of a new handle is at 0
    }
    const auto key = reinterpret_cast<Handle>(h.get());
    open_[key] = std::move(h);
    return key;
}

HANDLE Win32FileBackend::at(Handle h) const {
    const auto it = open_.find(h);
    if (it == open_.end()) throw Error(errBadFileNameOrNumber);
    return it->second.get();
}

void Win32FileBackend::close(Handle h) {
    const auto it = open_.find(h);
    if (it == open_.end()) return;
    UniqueHandle owned = std::move(it->second);
    open_.erase(it);
    if (!owned.close()) throwLastError();
}

int64_t Win32FileBackend::length(Handle h) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(at(h), &size)) throwLastError();
    return size.QuadPart;
}

std::vector<uint8_t> Win32FileBackend::read(Handle h, int64_t offset, size_t count) {
    const HANDLE file = at(h);
    std::vector<uint8_t> out(count);
    size_t done = 0;
    while (done < count) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kChunk));
        OVERLAPPED o = overlappedAt(offset + static_cast<int64_t>(done));
        DWORD got = 0;
        if (!::ReadFile(file, out.data() + done, want, &got, &o)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            throw errorFromWin32(err);
        }
        done += got;
        if (got < want) break;
    }
    out.resize(done);
    return out;
}

void Win32FileBackend::write(Handle h, int64_t offset, const uint8_t* data, size_t count) {
    const HANDLE file = at(h);
    size_t done = 0;
    while (done < count) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, kChunk));
        OVERLAPPED o = overlappedAt(offset + static_cast<int64_t>(done));
        DWORD put = 0;
        if (!::WriteFile(file, data + done, want, &put, &o)) throwLastError();
        if (put == 0) throw Error(errDiskFull);
        done += put;
    }
}

void Win32FileBackend::flush(Handle h) {
    if (!::FlushFileBuffers(at(h))) throwLastError();
}

void Win32FileBackend::truncate(Handle h, int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!::SetFileInformationByHandle(at(h), FileEndOfFileInfo, &end, sizeof end)) throwLastError();
}

int64_t Win32FileBackend::fileLength(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) throwLastError();
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw Error(errFileNotFound);
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Win32FileBackend::exists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void Win32FileBackend::remove(const std::wstring& path) {
    if (!::DeleteFileW(path.c_str())) throwLastError();
}

void Win32FileBackend::replace(const std::wstring& from, const std::wstring& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) throwLastError();
}

namespace {
// None when another still holds it after waitMs; a wait that gives up on a
// holder names it in its error where it left its record.
std::unique_ptr<FileBackend::FolderHold> mutexOf(const std::wstring& folder, DWORD waitMs) {
    const std::wstring name = folderLockName(folder);
    UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex.valid()) throwLastError();
    // A lock nobody holds is taken at once, without the message queue that a
    // wait on a thread with windows looks at.
    DWORD got = ::WaitForSingleObject(mutex.get(), 0);
    if (got == WAIT_TIMEOUT && waitMs != 0) got = waitFor(mutex.get(), waitMs);
    switch (got) {
    case WAIT_OBJECT_0:
    // A holder that died while holding it left at most half-written scratch
    // files, which the next lookup writes afresh, and a rules file that is
    // whole: changes replace it in one step.
    case WAIT_ABANDONED: return std::make_unique<MutexHold>(std::move(mutex), name);
    case WAIT_TIMEOUT: return nullptr;
    default: throwLastError();
    }
}
}  // namespace

std::unique_ptr<FileBackend::FolderHold> Win32FileBackend::lockFolder(const std::wstring& folder) {
    std::unique_ptr<FolderHold> hold = mutexOf(folder, kFolderLockWait);
    if (!hold) {
        const std::wstring holder = holderOf(folderLockName(folder));
        throw Error(errPermissionDenied, std::wstring(standardDescription(errPermissionDenied)) + L": " + folder +
                                             L" is in use by " + (holder.empty() ? L"another program" : holder));
    }
    return hold;
}

std::unique_ptr<FileBackend::FolderHold> Win32FileBackend::tryLockFolder(const std::wstring& folder) {
    return mutexOf(folder, 0);
}

}  // namespace sortivo::win32
