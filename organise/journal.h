// The journals of the command-line tool's runs, and their undo.
//
// A run that plans any move writes, before its first move and with one flush,
// every move it plans: source, destination, and the file's size and last-write
// time. Undo then finds out from the disk which of them happened, so a run cut
// short at any point leaves a journal that undo can use. Undo keeps in the
// journal what it could not move back, so that a later undo tries again.
//
// The journals lie in a folder beside the rules file, under its name and
// ".journals", one file per run, "<n>.journal", n counting up from 1: the
// highest is the newest. The newest kJournalsKept are kept. Each is UTF-8
// lines, fields split by tabs, '%', tab, CR and LF in paths written as %XX.
//   sortivo-journal 4
//   rules <the rules file's full path>
//   folder <the received-files folder>
//   time <when the run began: seconds since 1970-01-01 UTC>
//   from <the folder of the sources that follow, its last separator included>
//   into <the folder of the destinations that follow, the same>
//   move <size> <last-write time> <name> [<new name>]   (one per planned move; the new
//                                                       name only where it differs)
//   end <number of moves> <FNV-1a 64 of every byte before this line, 16 hex digits>
//   rename <n> <new name> <FNV-1a 64 of every byte before this sum>    (any number)
// A "from" or "into" line comes before the first move and wherever the folder changes.
// A "rename" line, appended while the run goes on, gives the nth move (from 1)
// another name in its folder: the name it found taken at the move, under
// rename, gives way to a numbered one. It is flushed before the move it
// announces, so that the journal names the file wherever a kill leaves it;
// one cut short by a kill announced a move that was never begun, and is
// passed over. Version 3 is the same without "rename" lines. Version 2, the
// single journal "<rules file>.journal" of earlier versions, is read too: it
// has no time, and an "undone" line after its end.
//
// A journal is untrusted input: it is read only from a regular file of the
// user's own that no one else may write, every number is range-checked, and
// every move must go from a plain name in the folder that run sorted to a
// plain name in a folder given in full.
#pragma once
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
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
    int64_t time = 0;                 // seconds since 1970 UTC; 0 for a version 2 journal
    std::vector<JournalEntry> moves;  // those still to undo, in the order of the run
};

// A journal that cannot be used as it stands: why, in a sentence.
class JournalError : public std::runtime_error {
public:
    explicit JournalError(std::wstring reason) : std::runtime_error("journal refused"), reason_(std::move(reason)) {}
    const std::wstring& reason() const { return reason_; }

private:
    std::wstring reason_;
};

constexpr size_t kJournalsKept = 20;

// The folder of the journals of a rules file, and the single journal of
// earlier versions beside it.
std::wstring journalFolder(const std::wstring& rulesFile);
std::wstring legacyJournalPath(const std::wstring& rulesFile);

std::string encodeJournal(const Journal& journal);
// Throws JournalError for a file that is not a journal, of another version,
// cut short, changed since it was written, or naming a move that no run of
// this program makes.
Journal decodeJournal(std::string_view bytes);

// Whether a file found with stamp found is, as far as its stamp tells, the
// file that had stamp recorded, moved since: the same size, and the same
// last-write time, or that time as a file system that keeps coarser times
// stores it.
bool stampUnchanged(const FileStamp& recorded, const FileStamp& found);

// The journal of a run under way, kept open for what the run learns at its
// moves. Empty (no moves) when the plan moved nothing.
class RunJournal {
public:
    RunJournal();
    RunJournal(RunJournal&&) noexcept;
    RunJournal& operator=(RunJournal&&) noexcept;
    ~RunJournal();
    size_t moves() const { return moves_; }
    // Records, flushed, that the plan's step (by index) moves its file to
    // destination, a name in the planned destination's folder, instead; to be
    // called before that move is tried. Nothing for a step the journal does
    // not hold (its file was gone when the journal was written).
    void renamed(size_t step, const std::wstring& destination);

private:
    friend RunJournal writeJournal(FileBackend&, Disk&, const std::wstring&, const Plan&, const std::wstring&,
                                   const std::wstring&, int64_t, Disk::StampsAhead&);
    struct Open;
    std::unique_ptr<Open> open_;
    size_t moves_ = 0;
};

// Writes, as the newest journal of rulesPath and flushed, the journal of a
// plan about to run: its planned moves (a Stop's move too: it is tried), each
// with its file's stamp, and then drops the journals beyond kJournalsKept.
// listed holds the stamps of the plan's listing, entry by entry, asked for as
// soon as the listing was made. A file no longer there is left out: it cannot
// move. A plan that moves nothing writes nothing, so the journal before it
// stays the newest. Gives the journal, open, with the number of moves
// written. rulesFile is the rules file's full path, as the journal names it.
RunJournal writeJournal(FileBackend& files, Disk& disk, const std::wstring& rulesPath, const Plan& plan,
                        const std::wstring& rulesFile, const std::wstring& folder, int64_t time,
                        Disk::StampsAhead& listed);

// The files of a rules file's journals, newest first, the legacy one last.
std::vector<std::wstring> journalFiles(Disk& disk, const std::wstring& rulesPath);

// The journals of a rules file, newest first: each with its file and either
// its contents or why it cannot be used, read until enough of them hold moves
// to undo.
struct JournalFile {
    std::wstring path;
    Journal journal;
    std::wstring refused;  // why it cannot be used; empty when it can
    int error = 0;         // the error of that refusal
};
std::vector<JournalFile> listJournals(FileBackend& files, Disk& disk, const std::wstring& rulesPath,
                                      size_t enough = SIZE_MAX);

// False when there is none; JournalError when it cannot be used, Error 75 when
// it is not a regular file of the user's own that no one else may write.
bool readJournal(FileBackend& files, const std::wstring& path, Journal& out);
// Puts journal in place of the journal at path in one step, or removes the
// file when journal holds no moves.
void keepJournal(FileBackend& files, const std::wstring& path, const Journal& journal);

// What undo found for one move.
enum class UndoResult {
    Restored,    // moved back
    NotMoved,    // the file is at its old place, as the run found it: nothing to do
    Changed,     // a file at the destination, but not as the run left it: left there
    Missing,     // nothing at the destination: nothing to move back
    PlaceTaken,  // unchanged at the destination, but its old place is taken: left there
    Failed,      // the move back failed (error given)
    NoRule,      // the destination is in no rule's folder now: not looked at, left there
};
// Moves back, newest first, every file that is at its destination as the run
// left it and whose old place is free; never replaces a file, and takes no
// file from a folder that is not one of ruleFolders, the folders of the rules
// now. report gets each move with what was found and the error of a failed
// move back. After it, journal.moves holds the moves left to undo: all but the
// restored and the never made.
void undoMoves(Journal& journal, Disk& disk, const std::vector<std::wstring>& ruleFolders,
               const std::function<void(const JournalEntry&, UndoResult, int error)>& report);

}  // namespace sortivo::organise
