// What `sortivo watch` asks of the system: changes in folders as they happen,
// a blocked wait that a stop request (Ctrl+C, SIGTERM, log-off) ends at once,
// whether a file still has a writer, and the one watcher per folder. One
// implementation per build: inotify natively, ReadDirectoryChangesW on Windows.
// What a change means for the sorting is decided above this, in
// organise/arrivals.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sortivo {

// One change to an entry directly in a watched folder.
struct FolderChange {
    enum class Kind {
        Created,     // a new entry
        Written,     // a file's data changed
        Closed,      // a writer closed the file (natively only)
        MovedIn,     // renamed to this name, from inside the folder or from elsewhere
        Removed,     // deleted or renamed away
        Overflow,    // changes were lost: whatever is in the folder must be looked at again
        FolderGone,  // the watched folder itself was removed, moved or unmounted
        Mounts,      // a file system was mounted or unmounted (see watchMounts)
    };
    Kind kind;
    int watch;            // the id watch() gave; -1 for an overflow, which concerns every folder
    std::wstring name;    // the entry's name; empty for Overflow and FolderGone
    bool folder = false;  // the entry is a folder
};

class ChangeNotifier {
public:
    virtual ~ChangeNotifier() = default;
    // Starts watching the entries directly in folder; the id its changes
    // carry. Watching a folder already watched gives the same id. Throws
    // Error 76 when folder is not there.
    virtual int watch(const std::wstring& folder) = 0;
    // Forgets a watch (of a folder that is gone, too).
    virtual void unwatch(int id) = 0;
    // While on, a mount or unmount anywhere is a change too: a folder on a
    // drive comes back with a mount, which no folder's watch tells of.
    virtual void watchMounts(bool on) = 0;
    // Blocks until changes come (appended to out), timeoutMs passes (-1: no
    // limit) or a stop is asked. False once a stop has been asked.
    virtual bool wait(std::vector<FolderChange>& out, int64_t timeoutMs) = 0;
    // Whether a stop has been asked, without waiting.
    virtual bool stopAsked() = 0;
};

// The process's notifier; it takes over the stop requests (SIGINT, SIGTERM;
// on Windows Ctrl+C, Ctrl+Break, console close, log-off and shut-down), which
// from then on only end the wait. Throws a numbered Error when the system
// refuses (no inotify instance left).
std::unique_ptr<ChangeNotifier> createChangeNotifier();

// Whether another process has the file open for writing. Unknown where the
// system cannot say (natively: a file of another user without the lease
// capability, a file system without leases); the caller then waits for the
// file's size and time to stay the same.
enum class Writers { None, Some, Unknown };
// Whether folder is the root of a mounted file system (natively: its device
// differs from its parent's). False on Windows, where drives are no folders.
bool isMountRoot(const std::wstring& folder);
Writers writersOf(const std::wstring& path);

// Held while this process watches a folder; none when another watcher of the
// same folder (by the folder's identity, not its path's spelling) holds it.
// Natively the lock is a file in lockFolder; on Windows a named mutex.
class WatchHold {
public:
    virtual ~WatchHold() = default;
    // The lock's own file, which the watch must not sort; empty for none.
    virtual std::wstring path() const { return {}; }
};
std::unique_ptr<WatchHold> holdWatch(const std::wstring& folder, const std::wstring& lockFolder);

}  // namespace sortivo
