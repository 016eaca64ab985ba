// The change notifier of sortivo.exe: ReadDirectoryChangesW on each folder,
// overlapped, and the console's stop requests as an event, all in one
// WaitForMultipleObjects, so that the wait sleeps until something happens.
#include "platform/notify.h"

#include <windows.h>

#include <cwchar>
#include <map>

#include "errors/error.h"
#include "platform/path.h"
#include "platform/win32/handles.h"
#include "platform/win32/move_guard.h"
#include "platform/win32/win32_error.h"

namespace sortivo {

namespace {
using win32::UniqueHandle;

// Set by the console's handler; the notifier's wait wakes on it.
HANDLE stopEvent = nullptr;
// A watcher started without a console window (at log-on) has no console to
// be stopped from: an installer that replaces or removes sortivo.exe sets
// this event of the user's session instead, which stops every watcher in it.
constexpr wchar_t kNamedStop[] = L"Local\\Sortivo.Watch.Stop";
// Set when the notifier goes, after the move in progress: a console closed,
// a log-off or a shut-down ends the process as soon as the handler returns,
// so the handler waits for this first (the system allows it five seconds).
HANDLE doneEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: ::SetEvent(stopEvent); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ::SetEvent(stopEvent);
        ::WaitForSingleObject(doneEvent, 4000);
        return TRUE;
    default: return FALSE;
    }
}

[[noreturn]] void failLast() {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY)
        throw Error(errPathNotFound);
    win32::throwLastError();
}

// The change buffer, in bytes: 64 KiB, the most a watch of a network share
// can hold; more changes than fit are the overflow that a rescan makes good.
// A test build makes it tiny, so that a burst overflows it.
#ifndef SORTIVO_CHANGE_BUFFER
#define SORTIVO_CHANGE_BUFFER 65536
#endif

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE;

struct Watched {
    std::wstring folder;
    UniqueHandle dir;
    UniqueHandle event;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(SORTIVO_CHANGE_BUFFER / sizeof(DWORD));
    bool armed = false;

    bool arm() {
        ::ResetEvent(event.get());
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        armed = ::ReadDirectoryChangesW(dir.get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                                        FALSE, kFilter, nullptr, &overlapped, nullptr) != 0;
        return armed;
    }
    ~Watched() {
        if (armed && ::CancelIoEx(dir.get(), &overlapped)) {
            DWORD bytes;
            ::GetOverlappedResult(dir.get(), &overlapped, &bytes, TRUE);  // the buffer stays until the system lets go
        }
    }
};

class Win32Notifier final : public ChangeNotifier {
public:
    Win32Notifier() {
        stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        done_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        named_.reset(::CreateEventW(nullptr, TRUE, FALSE, kNamedStop));
        if (!stop_.valid() || !done_.valid() || !named_.valid()) failLast();
        stopEvent = stop_.get();
        doneEvent = done_.get();
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
    ~Win32Notifier() override {
        watches_.clear();
        ::SetEvent(done_.get());
        ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
    }

    int watch(const std::wstring& folder) override {
        for (const auto& [id, w] : watches_)
            if (path::sameText(w->folder, folder)) return id;
        if (watches_.size() >= MAXIMUM_WAIT_OBJECTS - 2) throw Error(errTooManyFiles);
        auto w = std::make_unique<Watched>();
        w->folder = folder;
        w->dir.reset(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!w->dir.valid()) failLast();
        w->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!w->event.valid() || !w->arm()) failLast();
        const int id = next_++;
        watches_[id] = std::move(w);
        return id;
    }

    void unwatch(int id) override { watches_.erase(id); }
    // A drive's folder that went away is looked for again at its parent's changes.
    void watchMounts(bool) override {}

    bool wait(std::vector<FolderChange>& out, int64_t timeoutMs) override {
        std::vector<HANDLE> handles{stop_.get(), named_.get()};
        std::vector<int> ids{0, 0};
        for (const auto& [id, w] : watches_) {
            if (!w->armed) continue;
            handles.push_back(w->event.get());
            ids.push_back(id);
        }
        const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(timeoutMs, 0x7FFFFFFF));
        const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
        if (r == WAIT_FAILED) failLast();
        if (stopAsked()) return false;
        // Every folder whose changes are in, not only the first.
        for (size_t i = 2; i < handles.size(); ++i)
            if (::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) collect(ids[i], *watches_[ids[i]], out);
        return true;
    }

    bool stopAsked() override {
        return ::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0 ||
               ::WaitForSingleObject(named_.get(), 0) == WAIT_OBJECT_0;
    }

private:
    static void collect(int id, Watched& w, std::vector<FolderChange>& out) {
        using Kind = FolderChange::Kind;
        DWORD bytes = 0;
        w.armed = false;
        if (!::GetOverlappedResult(w.dir.get(), &w.overlapped, &bytes, FALSE)) {
            // Too many changes for the buffer, or the folder itself is gone.
            const DWORD code = ::GetLastError();
            if (code == ERROR_NOTIFY_ENUM_DIR)
                out.push_back({Kind::Overflow, -1, {}});
            else
                out.push_back({Kind::FolderGone, id, {}});
        } else if (bytes == 0) {
            out.push_back({Kind::Overflow, -1, {}});  // the buffer overflowed: what was lost is not said
        } else {
            const auto* base = reinterpret_cast<const BYTE*>(w.buffer.data());
            for (DWORD at = 0;;) {
                const auto* n = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
                const std::wstring name(n->FileName, n->FileNameLength / sizeof(wchar_t));
                const DWORD attributes = ::GetFileAttributesW(path::join(w.folder, name).c_str());
                const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
                switch (n->Action) {
                case FILE_ACTION_ADDED: out.push_back({Kind::Created, id, name, folder}); break;
                case FILE_ACTION_MODIFIED: out.push_back({Kind::Written, id, name, folder}); break;
                case FILE_ACTION_RENAMED_NEW_NAME: out.push_back({Kind::MovedIn, id, name, folder}); break;
                case FILE_ACTION_REMOVED:
                case FILE_ACTION_RENAMED_OLD_NAME: out.push_back({Kind::Removed, id, name, folder}); break;
                default: break;
                }
                if (n->NextEntryOffset == 0) break;
                at += n->NextEntryOffset;
            }
        }
        if (!w.arm()) out.push_back({Kind::FolderGone, id, {}});
    }

    UniqueHandle stop_, done_, named_;
    std::map<int, std::unique_ptr<Watched>> watches_;
    int next_ = 1;
};

class MutexWatchHold final : public WatchHold {
public:
    explicit MutexWatchHold(UniqueHandle mutex) : mutex_(std::move(mutex)), owned_(mutex_.get()) {}

private:
    UniqueHandle mutex_;
    win32::UniqueMutexOwnership owned_;  // released before the handle closes
};
}  // namespace

std::unique_ptr<ChangeNotifier> createChangeNotifier() { return std::make_unique<Win32Notifier>(); }

Writers writersOf(const std::wstring& path) {
    // The move's own guard: it fails while another program has the file open
    // for writing (readers, an indexer say, do not count).
    try {
        win32::MoveGuard guard(path);
        return Writers::None;
    } catch (const Error&) {
        return Writers::Some;
    }
}

bool isMountRoot(const std::wstring&) { return false; }

std::unique_ptr<WatchHold> holdWatch(const std::wstring& folder, const std::wstring&) {
    // The folder's identity: its volume and its file index, whatever the path's spelling.
    UniqueHandle dir(::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir.valid()) failLast();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(dir.get(), &info)) failLast();
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\sortivo-watch-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name));
    if (!mutex.valid()) failLast();
    switch (::WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: return std::make_unique<MutexWatchHold>(std::move(mutex));
    case WAIT_TIMEOUT: return nullptr;
    default: failLast();
    }
}

}  // namespace sortivo
