// The journal of the command-line tool's last run, and its undo.
//
// A run writes, before its first move and with one flush, every move it plans:
// source, destination, and the file's size and last-write time. Undo then
// finds out from the disk which of them happened, so a run cut short at any
// point leaves a journal that undo can use.
//
// The file lies beside the rules file, under its name and ".journal": UTF-8
// lines, fields split by tabs, '%', tab, CR and LF in paths written as %XX.
//   sortivo-journal 2
//   rules <the rules file's full path>
//   folder <the received-files folder>
//   from <the folder of the sources that follow, its last separator included>
//   into <the folder of the destinations that follow, the same>
//   move <size> <last-write time> <name> [<new name>]   (one per planned move; the new
//                                                       name only where it differs)
//   end <number of moves> <FNV-1a 64 of every byte before this line, 16 hex digits>
//   undone                                               (added by undo)
// A "from" or "into" line comes before the first move and wherever the folder changes.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "organise/plan.h"
#include "platform/disk.h"
#include "platform/files.h"

namespace sortivo::organise {

struct JournalEntry {
    std::wstring source, destination;
    FileStamp stamp;
};

struct Journal {
    std::wstring rulesFile;  // which rules file's run this was
    std::wstring folder;
    std::vector<JournalEntry> moves;  // in the order of the run
    bool undone = false;
};

// A journal that cannot be used as it stands: why, in a sentence.
class JournalError : public std::runtime_error {
public:
    explicit JournalError(std::wstring reason) : std::runtime_error("journal refused"), reason_(std::move(reason)) {}
    const std::wstring& reason() const { return reason_; }

private:
    std::wstring reason_;
};

std::wstring JournalPath(const std::wstring& rulesFile);

std::string EncodeJournal(const Journal& journal);
// Throws JournalError for a file that is not a journal, of another version,
// cut short, or changed since it was written.
Journal DecodeJournal(std::string_view bytes);

// Writes, in place and flushed once, the journal of a plan about to run: its
// planned moves (a Stop's move too: it is tried), each with its file's stamp.
// listed holds the stamps of the plan's listing, entry by entry, asked for as
// soon as the listing was made. A file no longer there is left out: it cannot
// move. Gives the number of moves written.
size_t WriteJournal(FileBackend& files, const std::wstring& path, const Plan& plan, const std::wstring& rulesFile,
                    const std::wstring& folder, Disk::StampsAhead& listed);
// False when there is none; JournalError when it cannot be used.
bool ReadJournal(FileBackend& files, const std::wstring& path, Journal& out);
void MarkUndone(FileBackend& files, const std::wstring& path);

// What undo found for one move.
enum class UndoResult {
    Restored,     // moved back
    NotMoved,     // the file is at its old place, as the run found it: nothing to do
    Changed,      // a file at the destination, but not as the run left it: left there
    Missing,      // nothing at the destination: nothing to move back
    PlaceTaken,   // unchanged at the destination, but its old place is taken: left there
    Failed,       // the move back failed (error given)
};
// Moves back, newest first, every file that is at its destination as the run
// left it and whose old place is free; never replaces a file. report gets
// each move with what was found and the error of a failed move back.
void Undo(const Journal& journal, Disk& disk,
          const std::function<void(const JournalEntry&, UndoResult, int error)>& report);

}  // namespace sortivo::organise
