// sortivo watch: the files of a folder sorted as they arrive. The system tells
// of changes (platform/notify.h), organise::Arrivals decides when a file is
// ready, and each batch of ready files goes through the run's own plan,
// journal, moves and lines.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "cli/commands.h"
#include "cli/run_report.h"
#include "organise/arrivals.h"
#include "organise/journal.h"
#include "organise/plan.h"
#include "organise/run.h"
#include "platform/disk.h"
#include "platform/notify.h"
#include "platform/path.h"
#ifndef _WIN32
#include "platform/portable/portable.h"
#endif

namespace sortivo::cli {

namespace {
using organise::Millis;
using organise::Step;
using Kind = FolderChange::Kind;

Millis now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When a file found busy is looked at again. Natively the system also says
// when a writer closes a file, which takes it sooner; but it says so a moment
// before it stops counting that writer, so a look made at once can still find
// the writer and would then wait for a change that never comes.
#ifdef _WIN32
constexpr Millis kRetryBusy = 2000;
#else
constexpr Millis kRetryBusy = 1000;
#endif

// A batch that finds a run (or undo, or a change of the rules) holding the
// rules file does not wait in its lock, where no stop would reach it: its
// files are looked at again after this long, in the notifier's timed wait.
constexpr Millis kRetryLocked = 250;

// After a batch the rules file is left free this long before the next, so
// that a run or undo waiting for it gets its turn during a long burst.
constexpr Millis kBreath = 50;

// A stop asked in the middle of a batch: the batch ends after the move in progress.
struct StopAsked {};

class Watcher {
public:
    Watcher(Context& ctx, const WatchOptions& options, Disk& disk, ChangeNotifier& notifier, std::wstring folder)
        : ctx_(ctx),
          o_(options),
          disk_(disk),
          notifier_(notifier),
          folder_(std::move(folder)),
          rulesFile_(disk.fullPath(ctx.rules.path)),
          rulesFolder_(path::parentOf(rulesFile_)),
          rulesName_(path::nameOf(rulesFile_)),
          own_(organise::ownFiles(ctx.platform, rulesFile_)),
          arrivals_(options.settleMs, kRetryBusy) {}

    int run() {
        if (disk_.kind(folder_) != Disk::Kind::Folder) {
            printError(ctx_.err, Error(errPathNotFound), L"the folder " + displayPath(folder_));
            return o_.exitOnMissing ? exitMissing : exitError;
        }
        prepareRulesFolder(ctx_);
        hold_ = holdWatch(folder_, lockFolder());
        if (!hold_) return anotherWatcher();
        loadRules(true);
        mountRoot_ = isMountRoot(folder_);
        // Watched before it is listed: a file that arrives in between is seen twice, never missed.
        folderWatch_ = notifier_.watch(folder_);
        watchRulesFolder();
        noteOwnNames();
        say(L"watching " + displayPath(folder_) + L" (settle " + num(o_.settleMs) + L" ms, " + rulesText() + L")",
            L"{\"action\":\"watch\",\"folder\":" + jsonString(displayPath(folder_)) + L",\"rules_file\":" +
                jsonString(displayPath(rulesFile_)) + L",\"rules\":" + num(static_cast<int64_t>(rules_.size())) +
                L",\"settle_ms\":" + num(o_.settleMs) + L"}");
        if (o_.initial) {
            organise::Listing listing;
            try {
                listing = organise::listFiles(disk_, folder_, o_.run.engine.all, own_);
            } catch (const Error& e) {
                // Gone already since it was watched: its own change says so.
                if (e.number() != errPathNotFound)
                    throw ErrorWithDetail{
                        e, e.number() == errSubscript
                               ? displayPath(folder_) + L" holds more than 9999 files; --all takes them all"
                               : L"the folder " + displayPath(folder_)};
            }
            const Millis t = now();
            std::wstring room;
            for (size_t i = 0; i < listing.size(); ++i) arrivals_.listed(listedName(listing.path(i, room)), t);
        }

        int code = exitOk;
        std::vector<FolderChange> changes;
        while (!notifier_.stopAsked() && code == exitOk) {
            try {
                sortDue();
            } catch (const StopAsked&) {
                break;
            }
            changes.clear();
            if (!notifier_.wait(changes, arrivals_.untilNext(now()))) break;
            code = handle(changes);
        }
        say(L"stopped watching " + displayPath(folder_),
            L"{\"action\":\"stopped\",\"folder\":" + jsonString(displayPath(folder_)) + L"}");
        return code;
    }

private:
    // A line of the watch itself: shown under --quiet too.
    void say(const std::wstring& text, const std::wstring& json) {
        if (o_.run.json)
            ctx_.out.line(json);
        else
            writeShownLine(ctx_.out, text);  // a name's control characters escaped
    }

    std::wstring rulesText() const {
        if (!rulesFound_) return L"no rules file at " + displayPath(rulesFile_) + L" yet";
        return num(static_cast<int64_t>(rules_.size())) + (rules_.size() == 1 ? L" rule" : L" rules") + L" from " +
               displayPath(rulesFile_);
    }

    int anotherWatcher() {
        writeShownLine(ctx_.err, L"sortivo: another 'sortivo watch' is watching " + displayPath(folder_) +
                                     L" already; one watcher per folder");
        return exitError;
    }

    // Natively the lock lies in the user's runtime folder, else beside the rules file.
    std::wstring lockFolder() const {
#ifndef _WIN32
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            std::wstring folder = disk_.fullPath(portable::fromNativePath(runtime));
            if (disk_.kind(folder) == Disk::Kind::Folder) return folder;
        }
#endif
        return rulesFolder_;
    }

    // The names in FOLDER that are this program's own files: never sorted, and
    // their changes (the journal written by a batch) are no arrivals.
    void noteOwnNames() {
        ownNames_.clear();
        std::vector<std::wstring> own = own_;
        if (!hold_->path().empty()) own.push_back(hold_->path());
        for (const std::wstring& p : own)
            if (path::sameText(path::parentOf(p), folder_)) ownNames_.insert(std::wstring(path::nameOf(p)));
    }

    // A listed path's name: what the listing put after the folder and its separator.
    std::wstring listedName(std::wstring_view listed) const {
        return std::wstring(listed.substr(std::min(listed.size(), path::trimmed(folder_).size() + 1)));
    }

    void watchRulesFolder() {
        if (rulesWatch_ >= 0) return;
        try {
            rulesWatch_ = notifier_.watch(rulesFolder_);
        } catch (const Error&) {
            // A --rules file in a folder that is not there: read at the start only.
        }
    }

    void loadRules(bool first) {
        try {
            const auto found = readRulesFile(ctx_);
            rulesFound_ = found.has_value();
            rules_ = found.value_or(std::vector<rules::Organisation>{});
            rulesFailed_ = false;
            if (!first)
                say(L"read the rules file again: " + rulesText(),
                    L"{\"action\":\"rules\",\"rules_file\":" + jsonString(displayPath(rulesFile_)) + L",\"found\":" +
                        (rulesFound_ ? L"true" : L"false") + L",\"rules\":" + num(static_cast<int64_t>(rules_.size())) +
                        L"}");
        } catch (const ErrorWithDetail& e) {
            if (first) throw;
            // Said once, until the file can be read again.
            if (rulesFailed_) return;
            rulesFailed_ = true;
            printError(ctx_.err, e.error,
                       e.detail + L" cannot be read; the last good rules (" + num(static_cast<int64_t>(rules_.size())) +
                           L") are kept");
        }
    }

    int handle(const std::vector<FolderChange>& changes) {
        const Millis t = now();
        bool rescan = false, rules = false, look = false;
        for (const FolderChange& c : changes) {
            if (c.kind == Kind::Overflow) {
                rescan = true;
                continue;
            }
            if (c.kind == Kind::Mounts) {
                look = true;
                continue;
            }
            if (folderWatch_ >= 0 && c.watch == folderWatch_) {
                if (c.kind == Kind::FolderGone) {
                    if (!folderGone()) return exitMissing;
                    look = true;
                } else if (!c.folder && !ownNames_.count(c.name)) {
                    arrivals_.changed(c.kind, c.name, t);
                }
            }
            if (rulesWatch_ >= 0 && c.watch == rulesWatch_) {
                if (c.kind == Kind::FolderGone)
                    rulesWatch_ = -1;
                else if (c.name == rulesName_ &&
                         (c.kind == Kind::Closed || c.kind == Kind::MovedIn || c.kind == Kind::Removed))
                    rules = true;
            }
            if (parentWatch_ >= 0 && c.watch == parentWatch_ &&
                (c.kind == Kind::FolderGone || ((c.kind == Kind::Created || c.kind == Kind::MovedIn) && c.folder)))
                look = true;
        }
        if (rules) loadRules(false);
        if (look && folderWatch_ < 0) {
            if (!comeBack()) return exitError;
        } else if (rescan && folderWatch_ >= 0) {
            rescanFolder(L"rescanning " + displayPath(folder_) + L": changes were lost (the system's queue overflowed)",
                         L"overflow");
        }
        return exitOk;
    }

    // False when the watch is to end (--exit-on-missing).
    bool folderGone() {
        say(displayPath(folder_) + L" is gone" + (o_.exitOnMissing ? L"" : L"; waiting for it to come back"),
            L"{\"action\":\"gone\",\"folder\":" + jsonString(displayPath(folder_)) + L"}");
        if (rulesWatch_ == folderWatch_) rulesWatch_ = -1;
        notifier_.unwatch(folderWatch_);
        folderWatch_ = -1;
        arrivals_ = organise::Arrivals(o_.settleMs, kRetryBusy);
        notifier_.watchMounts(true);
        if (o_.exitOnMissing) {
            printError(ctx_.err, Error(errPathNotFound), L"the folder " + displayPath(folder_) + L" went away");
            return false;
        }
        return true;
    }

    // Watches the nearest folder above FOLDER that is there, for FOLDER (or a
    // folder on the way to it) to come back.
    void watchNearest() {
        std::wstring p = folder_;
        for (;;) {
            const std::wstring up(path::parentOf(p));
            if (up.empty() || up == p) return;
            p = up;
            try {
                const int id = notifier_.watch(p);
                if (parentWatch_ >= 0 && parentWatch_ != id && parentWatch_ != rulesWatch_)
                    notifier_.unwatch(parentWatch_);
                parentWatch_ = id;
                return;
            } catch (const Error&) {
            }
        }
    }

    // FOLDER as it was: a folder, and the root of a drive again if it was one
    // (unmounted, the empty folder beneath is no FOLDER).
    bool present() const { return disk_.kind(folder_) == Disk::Kind::Folder && (!mountRoot_ || isMountRoot(folder_)); }

    // After a change above the missing FOLDER, or a mount: watched again if
    // it is back. False when another watcher took it meanwhile.
    bool comeBack() {
        for (int tries = 0; tries < 64; ++tries) {
            if (!present()) {
                watchNearest();
                // What came back between the look and the watch is seen now.
                if (!present()) return true;
                continue;
            }
            int id;
            try {
                id = notifier_.watch(folder_);  // watched first, then listed
            } catch (const Error&) {
                continue;  // gone again
            }
            // The old folder's lock goes first: the new folder may have its number.
            hold_.reset();
            std::unique_ptr<WatchHold> hold = holdWatch(folder_, lockFolder());
            if (!hold) {
                notifier_.unwatch(id);
                return anotherWatcher() == exitOk;
            }
            hold_ = std::move(hold);
            if (parentWatch_ >= 0 && parentWatch_ != rulesWatch_ && parentWatch_ != id) notifier_.unwatch(parentWatch_);
            parentWatch_ = -1;
            folderWatch_ = id;
            notifier_.watchMounts(false);
            watchRulesFolder();
            noteOwnNames();
            rescanFolder(displayPath(folder_) + L" is back; rescanning", L"back");
            return true;
        }
        return true;
    }

    void rescanFolder(const std::wstring& text, const wchar_t* reason) {
        say(text, L"{\"action\":\"rescan\",\"folder\":" + jsonString(displayPath(folder_)) + L",\"reason\":\"" +
                      reason + L"\"}");
        try {
            const organise::Listing listing = organise::listFiles(disk_, folder_, true, own_);
            const Millis t = now();
            std::wstring room;
            for (size_t i = 0; i < listing.size(); ++i) arrivals_.listed(listedName(listing.path(i, room)), t);
        } catch (const Error&) {
            // Gone again: its own change says so.
        }
    }

    // The files whose quiet time is over: those that no program writes any
    // more are sorted, the others wait.
    void sortDue() {
        const std::vector<std::wstring> names = arrivals_.due(now());
        if (names.empty()) return;
        std::unordered_set<std::wstring> ready;
        for (const std::wstring& name : names) {
            const std::wstring p = path::join(folder_, name);
            FileStamp stamp;
            // No file there any more (or a folder): checked as if complete, so forgotten.
            const Writers writers = disk_.stamp(p, stamp) ? writersOf(p) : Writers::None;
            switch (arrivals_.checked(name, writers, stamp, now())) {
            case organise::Arrivals::Verdict::Take: ready.insert(name); break;
            case organise::Arrivals::Verdict::WaitFirst:
                if (!o_.run.quiet)
                    say(L"waiting for " + displayPath(p) + L": another program has it open for writing",
                        L"{\"action\":\"busy\",\"source\":" + jsonString(displayPath(p)) + L"}");
                break;
            case organise::Arrivals::Verdict::Wait: break;
            }
        }
        sortReady(std::move(ready));
    }

    // One batch or more: the files of ready that are still there go through a
    // run of their own, in name order as a run lists them. A file whose move
    // fails is left with its error, said once, and the batch goes on with the
    // files after it.
    void sortReady(std::unordered_set<std::wstring> ready) {
        const organise::RunOptions& engine = o_.run.engine;
        while (!ready.empty() && rulesFound_) {
            if (const Millis t = now(); t < breathUntil_) {
                for (const std::wstring& name : ready) arrivals_.later(name, breathUntil_);
                return;
            }
            // Each batch is a run: one at a time per rules file, so that a
            // run beside the watch sees what the batch left, and the other way round.
            bool busy = false;
            const std::unique_ptr<FileBackend::FolderHold> hold = lockRules(ctx_, disk_, &busy);
            if (busy) {
                // Said once while it lasts; the files are tried again soon.
                if (!lockSaid_ && !o_.run.quiet)
                    say(L"waiting for another run or undo with the rules file " + displayPath(rulesFile_) +
                            L", or a change of its rules, to end",
                        L"{\"action\":\"locked\",\"rules_file\":" + jsonString(displayPath(rulesFile_)) + L"}");
                lockSaid_ = true;
                const Millis at = now() + kRetryLocked;
                for (const std::wstring& name : ready) arrivals_.later(name, at);
                return;
            }
            lockSaid_ = false;
            // Whichever way the batch ends, the breath counts from its end.
            struct Breath {
                Millis& until;
                ~Breath() { until = now() + kBreath; }
            } breath{breathUntil_};
            organise::Plan plan;
            try {
                std::vector<std::wstring> own = own_;
                for (std::wstring& j : organise::journalFiles(disk_, ctx_.rules.path)) own.push_back(std::move(j));
                const organise::Listing listed = organise::listFiles(disk_, folder_, true, own);
                std::wstring room;
                for (size_t i = 0; i < listed.size(); ++i)
                    if (ready.count(listedName(listed.path(i, room)))) plan.listing.add(room);
            } catch (const Error&) {
                return;  // the folder is gone: its own change says so
            }
            ready.clear();
            if (plan.listing.empty()) return;
            const organise::Listing& paths = plan.listing;
            std::unique_ptr<Disk::StampsAhead> stamps = disk_.stampsAhead(
                paths.size(),
                [&paths](size_t i, std::wstring& room) -> const std::wstring& { return paths.path(i, room); });
            organise::makePlan(plan, rules_, engine, organise::needsForesight(engine) ? &disk_ : nullptr,
                               organise::rulesInPlace(rules_, folder_, disk_));
            // One journal per batch in the history; a batch that moves nothing writes none.
            const int64_t time =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            organise::RunJournal journal = organise::writeJournal(ctx_.platform.fileBackend(), disk_, ctx_.rules.path,
                                                                  plan, rulesFile_, folder_, time, *stamps);

            RunReport report(ctx_, o_.run, plan);
            std::vector<char> moved(paths.size(), 0);
            // A copy: the step handed over may be one made for the report alone.
            std::optional<Step> failed;
            bool sayFailure = false;
            try {
                organise::executePlan(
                    plan, engine, disk_,
                    [&](const Step& s, int error) {
                        const bool conflictGoesOn = organise::skippedAtTheMove(s, error, engine.onConflict);
                        bool shown = true;
                        if ((s.kind == Step::Kind::Move || s.kind == Step::Kind::Stop) && !error) {
                            moved[s.entry] = 1;
                        } else if (error == errFileNotFound && s.kind != Step::Kind::MakeFolder) {
                            // Another program (a run, a person) took it meanwhile: nothing to say.
                            shown = false;
                            failed = s;
                        } else if (error || s.kind == Step::Kind::Skip) {
                            // A file left where it is is said once, not at every rescan.
                            FileStamp stamp;
                            stamps->get(s.entry, stamp);
                            std::wstring room;
                            shown = arrivals_.failed(listedName(paths.path(s.entry, room)),
                                                     error ? error : errFileAlreadyExists, stamp);
                            if (error && !conflictGoesOn) {
                                failed = s;
                                sayFailure = shown;
                            }
                        }
                        if (shown) report.step(s, error);
                        if (notifier_.stopAsked()) throw StopAsked{};
                    },
                    [&journal](size_t step, const std::wstring& destination) { journal.renamed(step, destination); });
            } catch (const Error& e) {
                if (!failed) throw;
                std::wstring room;  // a listed path
                if (sayFailure) {
                    const std::wstring what =
                        failed->kind == Step::Kind::MakeFolder
                            ? L"making folder " + displayPath(failed->destination)
                            : paths.path(failed->entry, room) + L" -> " + displayPath(failed->destination);
                    printError(ctx_.err, e, L"rule " + num(failed->record) + L": " + what + L": left where it is");
                }
                for (size_t i = 0; i < paths.size(); ++i)
                    if (!moved[i] && i != failed->entry) ready.insert(listedName(paths.path(i, room)));
            }
        }
    }

    Context& ctx_;
    const WatchOptions& o_;
    Disk& disk_;
    ChangeNotifier& notifier_;
    const std::wstring folder_;
    const std::wstring rulesFile_, rulesFolder_, rulesName_;
    const std::vector<std::wstring> own_;
    std::unordered_set<std::wstring> ownNames_;
    organise::Arrivals arrivals_;
    std::unique_ptr<WatchHold> hold_;
    std::vector<rules::Organisation> rules_;
    bool rulesFound_ = false;
    bool rulesFailed_ = false;  // said that the rules file cannot be read
    bool lockSaid_ = false;     // said that a run holds the rules file
    Millis breathUntil_ = 0;    // no batch before this
    int folderWatch_ = -1, rulesWatch_ = -1, parentWatch_ = -1;
    bool mountRoot_ = false;  // FOLDER is the root of a mounted drive
};
}  // namespace

int watchCommand(Context& base, const WatchOptions& options) {
    // Every line with its time, handed on as it ends.
    StampedOutput out(base.out, options.run.json), err(base.err, false);
    Context ctx{base.platform, base.rules, out, err};
    // First, before any thread starts: natively it blocks the stop signals,
    // and the threads started later inherit that.
    std::unique_ptr<ChangeNotifier> notifier = createChangeNotifier();
    std::unique_ptr<Disk> disk = createDisk();
    const std::wstring folder = disk->fullPath(receivedFolder(ctx, options.run.folder));
    return Watcher(ctx, options, *disk, *notifier, folder).run();
}

}  // namespace sortivo::cli
