// Which files of a watched folder are ready to be sorted: the bookkeeping of
// `sortivo watch` between a change in the folder and a move. No system call
// here: the changes and the clock come from the caller, the check whether a
// file still has a writer too, so that every decision can be tested alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/disk.h"
#include "platform/notify.h"

namespace sortivo::organise {

// The names a browser, a messenger or an office program gives a file while
// it is still writing it; such a file is sorted once it is renamed. The one
// list, which docs/watch.md shows.
inline constexpr const wchar_t* kTemporaryEndings[] = {L".part", L".crdownload", L".partial", L".tmp"};
inline constexpr const wchar_t* kTemporaryBeginnings[] = {L"~$"};
// Case does not matter: "X.PART" is as temporary as "x.part".
bool isTemporaryName(std::wstring_view name);

using Millis = int64_t;  // a steady clock's milliseconds

class Arrivals {
public:
    // settle: how long a file must be quiet (no change) before it is looked
    // at. retryBusy: when a file found with a writer is looked at again; -1
    // leaves it until the next change to it, for systems that tell when a
    // writer closes the file.
    Arrivals(Millis settle, Millis retryBusy);

    // A change to an entry of the folder. Folders and temporary names are
    // never candidates; a file removed or renamed away is forgotten.
    void changed(FolderChange::Kind kind, const std::wstring& name, Millis now);
    // A file found by a listing (the start, a rescan): due once the settle
    // time has passed, as a file that changed.
    void listed(const std::wstring& name, Millis now);
    // A ready file that could not be sorted yet (a run holds the rules): due
    // again at the time given, or sooner with a change to it.
    void later(const std::wstring& name, Millis at);

    // The names whose quiet time is over, in name order (as a run lists
    // them); until checked() they wait for nothing.
    std::vector<std::wstring> due(Millis now);
    // How long until the next name is due; -1 when none waits for the clock.
    Millis untilNext(Millis now) const;

    enum class Verdict {
        Take,       // complete: sort it now
        Wait,       // not yet; it is looked at again later
        WaitFirst,  // not yet, and the first time it was found with a writer: say so
    };
    // What the check of a due name found. A file that the system cannot say
    // about (Unknown) is taken once its stamp is the same as at the check
    // before, a settle time earlier.
    Verdict checked(const std::wstring& name, Writers writers, const FileStamp& stamp, Millis now);

    // A failed move of name with error, the file as stamp: true when it is to
    // be said, the first time for this error and this state of the file.
    bool failed(const std::wstring& name, int error, const FileStamp& stamp);

    size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        Millis dueAt = 0;
        bool timed = true;  // waits for dueAt; else for a change
        bool busySaid = false;
        bool stamped = false;
        FileStamp stamp;
    };
    Millis settle_, retryBusy_;
    std::unordered_map<std::wstring, Entry> entries_;
    struct Failure {
        int error;
        FileStamp stamp;
    };
    std::unordered_map<std::wstring, Failure> failed_;  // what was said of a file left where it is
};

}  // namespace sortivo::organise
