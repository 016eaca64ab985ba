// What an organise run does, decided in one place: the listing, the walk over
// rules and files that decides each step, and the one way a step is carried
// out. "/srtvfiles" streams the walk's steps straight into the executor; the
// command-line tool first collects them as a plan (for its preview and its
// journal) and then hands the same steps to the same executor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "organise/match.h"
#include "platform/disk.h"
#include "rules/organisation.h"

namespace sortivo::organise {

// The plug-in's file list holds at most this many paths.
constexpr size_t kMaxListed = 9999;
// From this many files moved into one folder, a preview looks each one's
// name up there a few files ahead: a table that big is far in memory.
constexpr size_t kLookAheadFrom = 32768;

enum class OnConflict { Stop, Skip, Rename };

struct RunOptions {
    OnConflict onConflict = OnConflict::Stop;  // the plug-in's behaviour
    bool makeFolders = false;                  // create a rule's missing folder
    bool all = false;                          // no 9999-file limit
};

// The files directly in the received-files folder, listed once before the
// first rule, in the order found: each file's name, one after another in one
// text, and each folder once where the names of the paths before lie in
// another, so that a big folder's listing makes no string per file and holds
// its folder once. A whole path is made only where one is needed, into room
// the caller keeps.
class Listing {
public:
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The path's name, as path::nameOf gives it.
    std::wstring_view name(size_t i) const {
        const Entry& e = entries_[i];
        return std::wstring_view(text_.data() + e.name, e.length);
    }
    // What comes before the name: the folder and its separator (empty for a
    // path with none). folder(i) followed by name(i) is the path.
    std::wstring_view folder(size_t i) const {
        const Folder& f = folders_[entries_[i].folder];
        return std::wstring_view(folderText_.data() + f.start, f.length);
    }
    // The whole path, made in room (valid until room is used again).
    const std::wstring& path(size_t i, std::wstring& room) const {
        room.assign(folder(i));
        room += name(i);
        return room;
    }
    void appendPath(std::wstring& out, size_t i) const {
        out += folder(i);
        out += name(i);
    }
    void add(std::wstring_view path);
    // Asks for where path i lies to be brought from memory, for a reader that
    // goes far ahead (see prefetch()).
    void fetchPlace(size_t i) const { __builtin_prefetch(&entries_[i]); }
    // Room for this many more paths of this many characters in all (at most).
    void reserve(size_t paths, size_t characters);
    // Whether no two entries share a name: so for the listing of one folder,
    // which holds each name once.
    bool distinctNames() const { return distinct_; }

private:
    friend Listing listFiles(Disk&, const std::wstring&, bool, const std::vector<std::wstring>&,
                             const std::function<bool(std::wstring_view)>&);
    // Where folder is kept: the last folder's place when it is the same.
    size_t folderIndex(std::wstring_view folder);
    // The names of a listing take less than 4 Gi characters (16 GiB), and the
    // small entries keep the pages first touched for them few.
    // Where the name starts in text_, its length, the index into folders_:
    // a lister's own, which hands its whole listing over at once.
    using Entry = FolderFiles::Place;
    // An entry's name at at, of length characters.
    static uint32_t entryAt(size_t at, size_t length);
    struct Folder {
        size_t start, length;
    };
    std::wstring text_;        // the names
    std::wstring folderText_;  // each folder once
    std::vector<Entry> entries_;
    std::vector<Folder> folders_;
    bool distinct_ = true;
};
// Lists the folder, leaving out the files named in passOver (as the disk tells
// paths apart). Beyond the 9999th file the list fails with error 9, unless all.
// leaveOut (may be empty) is asked about each other file's name as it is
// listed: those it gives true for are left out too, though they count towards
// the 9999.
using LeaveOut = std::function<bool(std::wstring_view name)>;
Listing listFiles(Disk& disk, const std::wstring& folder, bool all = false,
                  const std::vector<std::wstring>& passOver = {}, const LeaveOut& leaveOut = {});

// One decision of the run, in the order the run takes them.
struct Step {
    enum class Kind {
        Move,        // the entry's file moves to destination
        PassOver,    // an earlier rule already took this entry; nothing happens
        Skip,        // destination is taken and the policy is skip: the file stays
        MakeFolder,  // destination, a rule's missing folder, is created
        Stop,        // the move to destination is expected to fail with error: the run ends there
        Stay,        // the entry's file is in the rule's folder already: it stays as it is
    };
    Kind kind;
    int64_t record;  // the rule's record number, from 1
    size_t entry;    // index into the listing (unused for MakeFolder)
    // The file's new path, or the folder to make. A Move of the walk's second
    // form into its rule's folder under the file's own name leaves it empty
    // (Plan::destination gives it): no string per file.
    std::wstring destination;
    bool renamed = false;  // Move under a free name, not the file's own
    int error = 0;         // Stop: the error the move is expected to give
};

// What the walk asks of the disk to foresee conflicts and missing folders.
// Without one (the plug-in) nothing is foreseen: under stop each move is simply
// tried, and its own failure stops the run.
class DiskView {
public:
    virtual ~DiskView() = default;
    virtual bool taken(const std::wstring& path) = 0;  // a file or folder lies there
    // The same of folder's entry name (folder, a separator, name), which a
    // view may answer without making the path.
    virtual bool taken(const std::wstring& folder, std::wstring_view name);
    // The same where name is that of a listed entry the walk has not yet
    // moved: a view that knows the listing may answer it from that.
    virtual bool takenListed(const std::wstring& folder, std::wstring_view name) { return taken(folder, name); }
    virtual bool isFolder(const std::wstring& path) = 0;
    // The walk will soon ask taken(folder, name), for names in the order
    // told: a view may bring what that takes from memory now.
    virtual void comingUp(const std::wstring& folder, std::wstring_view name) {
        (void)folder;
        (void)name;
    }
};

// The walk: for each rule in record order, for each listed entry not yet
// taken, a lower-cased contains test, and on a match one decision.
class Walk {
public:
    using Act = std::function<void(Step&&)>;  // a step is handed over, to be kept or dropped
    Walk(const Listing& listing, const RunOptions& options, DiskView* disk);
    // One rule's pass. beforeTest (may be empty) runs before each test; each
    // step goes to act as soon as it is decided, so a failing act ends the pass
    // there. After a Stop step the walk decides nothing more.
    void rule(const std::wstring& fileContains, const std::wstring& moveTo, const std::function<void()>& beforeTest,
              const Act& act);
    // The same pass with its tests already made: matching holds the entries
    // whose paths contain the rule's text, ascending (see findMatches). A Move
    // under the file's own name leaves its destination empty, for the caller
    // to make (as Plan::destination() does) where it needs it.
    // inPlace: the rule's folder is the listed folder itself, so each entry it
    // takes stays (Stay) instead of moving onto itself.
    void rule(const std::vector<size_t>& matching, const std::wstring& moveTo, const Act& act, bool inPlace = false);
    bool stopped() const { return stopped_; }
    int64_t records() const { return record_; }

private:
    class Pass;
    const Listing& listing_;
    RunOptions options_;
    DiskView* disk_;
    std::vector<char> taken_;          // moved, or left for good by skip
    std::vector<ListedPath> lowered_;  // the listing lower-cased, once, for the tests of the first rule()
    std::wstring room_;                // a destination looked at, its room used again
    int64_t record_ = 0;
    bool stopped_ = false;
};

// What the executor does to the disk.
class Mover {
public:
    virtual ~Mover() = default;
    // Moves, never replacing: 53 no source, 58 destination taken, 76 no folder.
    virtual void move(const std::wstring& source, const std::wstring& destination) = 0;
    virtual void makeFolder(const std::wstring& folder) = 0;
    // Where perform() makes each move's source path, in the same room.
    std::wstring& room() { return room_; }

private:
    std::wstring room_;
};

// Carries out one step: a Move or a Stop tries the move (a Stop's move is
// expected to fail, and its own error is the one that counts), a MakeFolder
// makes the folder, the others do nothing.
void perform(const Step& step, const Listing& listing, Mover& mover);
// The same with the step's destination as its plan gives it.
void perform(const Step& step, const Listing& listing, const std::wstring& destination, Mover& mover);

// A whole run decided before anything moves: the listing and every step, in
// order; nothing on disk changes. With a disk to foresee against, conflicts
// and missing folders are decided as the steps before them would leave the
// disk (a preview; a run that must choose free names or make folders).
// Without one the plan is the plug-in's: each move is simply tried, and its
// outcome decides (under stop the run ends there, under skip the file stays).
struct Plan {
    Listing listing;
    std::vector<Step> steps;
    // By record: the folder of each rule that moves a file, for the
    // destinations the steps leave empty.
    std::vector<std::wstring> moveTo;
    bool stops() const { return !steps.empty() && steps.back().kind == Step::Kind::Stop; }
    // A step's destination: its own, or made in room (then valid until room
    // is used again).
    const std::wstring& destination(const Step& step, std::wstring& room) const;
    // The folder a step's destination is its entry's name joined to (by
    // path::appendJoin), for a Move that keeps none of its own; null for
    // any other step, whose destination is its own.
    const std::wstring* joinedFolder(const Step& step) const;
    // Asks for the paths of the step at index to be brought from memory, for
    // a reader of the steps in order to call a few steps ahead: they lie far
    // apart in a big plan, and a reader that waits for each costs more than
    // all its work. Nothing when there is no such step.
    void fetch(size_t index) const;
};
// Asks for every line of text's characters to be brought from memory.
void prefetch(std::wstring_view text);
// makePlan decides the steps for the listing already in plan; the listing
// itself stays where it is, so that others may read it meanwhile. inPlace
// (none, or from rulesInPlace) tells the rules whose folder is the one
// listed; it is asked only about the rules that match a file.
// follow (may be empty) hears each step, in order, as soon as it is decided,
// and the plan then keeps none of them: a preview writes each step's line
// while its paths are still in the cache, and holds no step in memory.
using InPlace = std::function<bool(size_t rule)>;
using Follow = std::function<void(const Step& step)>;
void makePlan(Plan& plan, const std::vector<rules::Organisation>& rules, const RunOptions& options, Disk* foresee,
              const InPlace& inPlace = {}, const Follow& follow = {});
// Whether rule r's folder is folder itself, as the disk tells folders apart
// (by identity, not by the path's text: a link or another spelling is the
// same folder). Each question looks at the disk, so a run with many rules
// asks only about those it needs; rules and disk must outlive the answer.
InPlace rulesInPlace(const std::vector<rules::Organisation>& rules, const std::wstring& folder, Disk& disk);
// Whether a run with these options needs a plan that foresees.
bool needsForesight(const RunOptions& options);

// Carries out a plan's steps in order through the disk, handing each step and
// its error (0 when it went as planned) to report. A move that finds its name
// taken after all leaves the file where it is and goes on under skip and
// rename; under stop, and for every other failure, the run ends with report's
// last error, which is then thrown. renaming (may be empty) hears of each
// numbered name, with the step's index, before the move to it is tried, so
// that a journal can name the file wherever it ends up; if it throws, the run
// ends there.
using Renaming = std::function<void(size_t step, const std::wstring& destination)>;
void executePlan(const Plan& plan, const RunOptions& options, Disk& disk,
                 const std::function<void(const Step&, int error)>& report, const Renaming& renaming = {});

// Whether a step that report hears failed with error is a move that found its
// name taken after all (58) under skip or rename: the file is left as a skip
// leaves it, and the run goes on. The one rule for the run and its tellers.
bool skippedAtTheMove(const Step& step, int error, OnConflict onConflict);

// The name a copy takes under rename: "name (n).ext", n from 2.
std::wstring numberedName(const std::wstring& destination, int n);

}  // namespace sortivo::organise
