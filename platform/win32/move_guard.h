// What a move on Windows holds on to: the file as the system tells files
// apart, and a guard that keeps writers off the file while it moves.
#pragma once
#include <string>

#include "platform/win32/file_id.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

// The state of the file at path now; false when none can be opened there.
bool stateAt(const std::wstring& path, FileState& out);

// Whether the very file was still at path after a move that should have
// removed it. A file whose removal only waits for another program to close it
// (an indexer reading it) counts as gone: a volume that refuses the removal in
// silence (Wine on read-only media) leaves one that nobody holds.
bool stillAt(const std::wstring& path, const FileState& file);

// Removes the file that h is open on (opened with DELETE and
// FILE_WRITE_ATTRIBUTES), clearing its read-only attribute first; the file
// goes when the last handle on it closes.
bool removeOpenFile(HANDLE h);

// Fails with error 70 when another program has the file open for writing (a
// download still being written): a move to another drive copies and then
// deletes, and would cut such a file short even when its writer shares
// deletion. Readers, however they share, do not stop it: an indexer or a
// virus scanner holding the file is no reason to leave it. While the guard
// lives nobody else can open the file for writing; reading, renaming and
// deleting it are not hindered. A file that cannot be opened at all gets no
// guard, and the move reports its own failure. Taken for a rename, the guard
// also holds the right to rename the file, so that the move needs no open of
// its own; a reader that does not share deletion then stops it, as it would
// stop the rename anyway.
class MoveGuard {
public:
    enum class Use { Look, Rename };
    explicit MoveGuard(const std::wstring& path, Use use = Use::Look);
    bool valid() const { return held_.valid(); }
    HANDLE handle() const { return held_.get(); }
    // The file as it was when the guard was taken (nobody could write it
    // since), read at the first ask, which most moves never make; null when
    // not valid() or the system cannot tell.
    const FileState* state();
    // Renames the held file to destination without replacing; 0 when done,
    // else the system's reason (ERROR_NOT_SAME_DEVICE: another volume).
    // Use::Rename only.
    DWORD rename(const std::wstring& destination);
    void release() { held_.reset(); }

private:
    UniqueHandle held_;
    FileState state_;
    enum class Read { Not, Done, Failed } read_ = Read::Not;
};

}  // namespace sortivo::win32
