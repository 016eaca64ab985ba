// sortivo run, preview and undo: the command-line side of the organise engine.
// What a run does is decided in organise/ (the plan, its execution, the
// journal and undo); this file only reads the options and writes the output.
#include <algorithm>
#include <string>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "cli/commands.h"
#include "cli/run_report.h"
#include "organise/journal.h"
#include "organise/plan.h"
#include "organise/run.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "rules/rulesfile.h"
#ifndef _WIN32
#include "platform/portable/portable.h"
#endif

namespace sortivo::cli {

// One run or undo at a time per rules file: the rules file's own lock, which
// the plug-in's run and every change of the rules take too, held from before
// the listing to the last move, so that a second run sees what the first left
// and never writes the same journals. None when the rules file's folder does
// not exist: then there are no rules, and nothing to write or move. With
// busy, it does not wait: none, and *busy set, while another holds it.
std::unique_ptr<FileBackend::FolderHold> lockRules(Context& ctx, Disk& disk, bool* busy) {
    const std::wstring_view folder = path::parentOf(ctx.rules.path);
    if (busy) *busy = false;
    if (disk.kind(folder.empty() ? L"." : std::wstring(folder)) != Disk::Kind::Folder) return nullptr;
    if (busy) {
        std::unique_ptr<FileBackend::FolderHold> hold = rules::tryLockRulesFile(ctx.platform, ctx.rules.path);
        *busy = !hold;
        return hold;
    }
    try {
        return rules::lockRulesFile(ctx.platform, ctx.rules.path);
    } catch (const Error& e) {
        if (e.number() != errPermissionDenied) throw;
        throw ErrorWithDetail{e, L"another run or undo with the rules file " + displayPath(ctx.rules.path) +
                                     L" is under way, or its rules are being changed, and it did not end within " +
                                     num(FileBackend::kFolderLockWait / 1000) +
                                     L" s; nothing was changed: try again once it has ended"};
    }
}

namespace {
using organise::Step;

int runOrPreview(Context& ctx, const RunOptions& options) {
#ifndef _WIN32
    portable::keepFreedMemory();  // the process ends with the run
#endif
    std::unique_ptr<Disk> disk = createDisk();
    // Full paths, so that the journal means the same files from any folder.
    const std::wstring folder = disk->fullPath(receivedFolder(ctx, options.folder));
    const std::unique_ptr<FileBackend::FolderHold> hold = options.dryRun ? nullptr : lockRules(ctx, *disk);
    organise::Plan plan;
    // Part files are never listed; those that killed moves (of an undo into
    // this folder) left go, where the listing shows one.
    bool parts = false;
    try {
        std::vector<std::wstring> own = organise::ownFiles(ctx.platform, disk->fullPath(ctx.rules.path));
        for (std::wstring& journal : organise::journalFiles(*disk, ctx.rules.path)) own.push_back(std::move(journal));
        plan.listing = organise::listFiles(*disk, folder, options.engine.all, own, [&parts](std::wstring_view name) {
            const bool part = isPartName(name);
            parts = parts || part;
            return part;
        });
    } catch (const Error& e) {
        throw ErrorWithDetail{e, e.number() == errSubscript
                                     ? displayPath(folder) + L" holds more than 9999 files; --all takes them all"
                                     : L"the folder " + displayPath(folder)};
    }
    if (parts && !options.dryRun) disk->removeLeftovers(folder);
    // A missing rules file is no rules, and is not created: a preview changes nothing on disk.
    std::optional<std::vector<rules::Organisation>> found = readRulesFile(ctx);
    const bool rulesFound = found.has_value();
    const std::vector<rules::Organisation> rules = std::move(found).value_or(std::vector<rules::Organisation>{});
    // The journal holds each moved file's stamp: asked for now, they come in
    // while the walk decides the moves.
    const organise::Listing& paths = plan.listing;
    std::unique_ptr<Disk::StampsAhead> stamps;
    if (rulesFound && !options.dryRun)
        stamps = disk->stampsAhead(paths.size(), [&paths](size_t i, std::wstring& room) -> const std::wstring& {
            return paths.path(i, room);
        });
    // A preview foresees every conflict; a run only what its policy needs to
    // choose, and otherwise tries each move as the plug-in does.
    const bool foresee = options.dryRun || organise::needsForesight(options.engine);
    RunReport report(ctx, options, plan);
    if (options.dryRun) {
        // Each step's line is written while the walk decides the next.
        organise::makePlan(plan, rules, options.engine, disk.get(), organise::rulesInPlace(rules, folder, *disk),
                           [&report](const Step& s) { report.step(s, 0); });
        report.finish(rulesFound);
        return exitOk;
    }
    organise::makePlan(plan, rules, options.engine, foresee ? disk.get() : nullptr,
                       organise::rulesInPlace(rules, folder, *disk));

    // The journal, flushed once, before the first move; beside the rules file,
    // so without one there is nothing to move and nothing to write.
    organise::RunJournal journal;
    if (rulesFound) {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        try {
            journal = organise::writeJournal(ctx.platform.fileBackend(), *disk, ctx.rules.path, plan,
                                             disk->fullPath(ctx.rules.path), folder, now, *stamps);
            report.plannedMoves(journal.moves());
        } catch (const Error& e) {
            throw ErrorWithDetail{e, L"the journal in " + displayPath(organise::journalFolder(ctx.rules.path)) +
                                         L", which a run writes beside the rules file before it moves anything; "
                                         L"nothing was moved"};
        }
    }
    // A folder moved into from another file system loses what killed moves
    // left there; only such moves make part files, and a folder on this one
    // is not read through for nothing.
    std::wstring looked, room;
    for (const Step& s : plan.steps) {
        if (s.kind != Step::Kind::Move && s.kind != Step::Kind::Stop) continue;
        const std::wstring_view into = path::folderOf(plan.destination(s, room));
        if (into == looked) continue;
        looked.assign(into);
        const std::wstring& intoFolder = looked;
        if (disk->acrossVolumes(folder, intoFolder)) disk->removeLeftovers(intoFolder);
    }
    try {
        // A name found taken only at the move gives way to a numbered one:
        // the journal hears of it first, so that undo finds the file there.
        organise::executePlan(
            plan, options.engine, *disk, [&](const Step& s, int error) { report.step(s, error); },
            [&journal](size_t step, const std::wstring& destination) { journal.renamed(step, destination); });
    } catch (const Error& e) {
        report.finish(rulesFound);
        printError(ctx.err, e, report.stopDetail());
        return exitError;
    }
    report.finish(rulesFound);
    return exitOk;
}

const wchar_t* undoText(organise::UndoResult r) {
    switch (r) {
    case organise::UndoResult::Restored: return L"restored";
    case organise::UndoResult::NotMoved: return L"not-moved";
    case organise::UndoResult::Changed: return L"changed";
    case organise::UndoResult::Missing: return L"missing";
    case organise::UndoResult::PlaceTaken: return L"place-taken";
    case organise::UndoResult::Failed: return L"failed";
    case organise::UndoResult::NoRule: return L"no-rule";
    }
    return L"";
}

// A journal's time as the reader's clock shows it.
std::wstring localTime(int64_t seconds) {
    if (seconds == 0) return L"(time not recorded)";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    const bool ok = ::localtime_s(&tm, &t) == 0;
#else
    const bool ok = ::localtime_r(&t, &tm) != nullptr;
#endif
    char text[32];
    if (!ok || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return num(seconds) + L" s";
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::wstring refusal(const organise::JournalFile& j) {
    return displayPath(j.path) + L": " + j.refused + L"; nothing was changed";
}
}  // namespace

int runCommand(Context& ctx, const RunOptions& options) { return runOrPreview(ctx, options); }

int previewCommand(Context& ctx, const RunOptions& options) {
    RunOptions dry = options;
    dry.dryRun = true;
    return runOrPreview(ctx, dry);
}

int historyCommand(Context& ctx, bool json) {
    std::unique_ptr<Disk> disk = createDisk();
    const std::vector<organise::JournalFile> journals =
        organise::listJournals(ctx.platform.fileBackend(), *disk, ctx.rules.path);
    int64_t n = 0;
    auto say = [&](const std::wstring& text) {
        if (json)
            ctx.out.line(text);
        else
            writeShownLine(ctx.out, text);
    };
    for (const organise::JournalFile& j : journals) {
        if (!j.refused.empty()) {
            say(json ? L"{\"journal\":" + jsonString(displayPath(j.path)) + L",\"error\":" + num(j.error) +
                           L",\"reason\":" + jsonString(j.refused) + L"}"
                     : L"-  " + displayPath(j.path) + L": cannot be used: " + j.refused);
            continue;
        }
        if (j.journal.moves.empty()) continue;
        const int64_t moves = static_cast<int64_t>(j.journal.moves.size());
        ++n;
        say(json ? L"{\"run\":" + num(n) + L",\"time\":" + num(j.journal.time) + L",\"folder\":" +
                       jsonString(displayPath(j.journal.folder)) + L",\"moves\":" + num(moves) + L",\"journal\":" +
                       jsonString(displayPath(j.path)) + L"}"
                 : num(n) + L"  " + localTime(j.journal.time) + L"  " + displayPath(j.journal.folder) + L"  " +
                       num(moves) + (moves == 1 ? L" move" : L" moves"));
    }
    if (n == 0 && !json) say(L"no run to undo");
    return exitOk;
}

int undoCommand(Context& ctx, const UndoOptions& options) {
    if (options.list) return historyCommand(ctx, options.json);
    int64_t wanted = 1;  // the run to undo, as history numbers them
    if (options.run) {
        wanted = 0;
        for (const wchar_t c : *options.run) {
            if (c < L'0' || c > L'9' || wanted > 1000)
                throw UsageError(L"RUN is a number that 'sortivo history' shows, not '" + *options.run + L"'");
            wanted = wanted * 10 + (c - L'0');
        }
        if (wanted < 1) throw UsageError(L"RUN is a number that 'sortivo history' shows, not '" + *options.run + L"'");
    }
    FileBackend& files = ctx.platform.fileBackend();
    std::unique_ptr<Disk> disk = createDisk();
    // --quiet keeps what was not undone and the summary.
    auto say = [&](const std::wstring& text) {
        if (options.json)
            ctx.out.line(text);
        else
            writeShownLine(ctx.out, text);
    };
    const std::unique_ptr<FileBackend::FolderHold> hold = lockRules(ctx, *disk);
    // The journals newest first, read only as far as the run to undo: a
    // journal that cannot be used before it stops the undo, as it may hold
    // the files of a newer run.
    organise::JournalFile* chosen = nullptr;
    std::vector<organise::JournalFile> journals =
        organise::listJournals(files, *disk, ctx.rules.path, static_cast<size_t>(wanted));
    int64_t n = 0;
    for (organise::JournalFile& j : journals) {
        if (!j.refused.empty()) throw ErrorWithDetail{Error(j.error), refusal(j)};
        if (!j.journal.moves.empty() && ++n == wanted) {
            chosen = &j;
            break;
        }
    }
    if (!chosen) {
        say(options.json  ? L"{\"summary\":{\"restored\":0,\"left\":0,\"nothing_to_undo\":true}}"
            : options.run ? L"nothing to undo: 'sortivo history' lists fewer runs than " + num(wanted)
                          : L"nothing to undo: no run has left a journal in " +
                                displayPath(organise::journalFolder(ctx.rules.path)));
        return exitOk;
    }
    organise::Journal& journal = chosen->journal;
    const std::wstring& path = chosen->path;
    if (!path::sameText(journal.rulesFile, disk->fullPath(ctx.rules.path)))
        throw ErrorWithDetail{Error(errInvalidFileFormat), displayPath(path) +
                                                               L": the journal is of a run with the rules file " +
                                                               displayPath(journal.rulesFile) + L", not " +
                                                               displayPath(ctx.rules.path) + L"; nothing was changed"};

    disk->removeLeftovers(journal.folder);  // what a killed undo left, where this one moves to
    // Files are taken back only from the folders of the rules: a journal
    // names nothing elsewhere that undo would move into the sorted folder.
    std::vector<std::wstring> ruleFolders;
    for (const rules::Organisation& o : readRulesFile(ctx).value_or(std::vector<rules::Organisation>{}))
        ruleFolders.push_back(o.MoveTo);

    int64_t restored = 0, left = 0;
    std::wstring line;  // the last restored file's line, its room used again
    organise::undoMoves(
        journal, *disk, ruleFolders, [&](const organise::JournalEntry& m, organise::UndoResult r, int error) {
            using organise::UndoResult;
            if (r == UndoResult::Restored) ++restored;
            if (r != UndoResult::Restored && r != UndoResult::NotMoved) ++left;
            if (options.json) {
                std::wstring o = L"{\"action\":\"" + std::wstring(undoText(r)) + L"\",\"source\":" +
                                 jsonString(displayPath(m.source)) + L",\"destination\":" +
                                 jsonString(displayPath(m.destination));
                if (error)
                    o += L",\"error\":" + num(error) + L",\"description\":" + jsonString(standardDescription(error));
                if (!options.quiet || r != UndoResult::Restored) say(o + L"}");
                return;
            }
            if (r == UndoResult::Restored) {  // by far the most frequent line, built in one piece
                if (options.quiet) return;
                line.assign(L"restored ");
                appendDisplayPath(line, m.destination);
                line += L" -> ";
                appendDisplayPath(line, m.source);
                say(line);
                return;
            }
            const std::wstring d = displayPath(m.destination), s = displayPath(m.source);
            switch (r) {
            case UndoResult::Restored:
            case UndoResult::NotMoved: break;  // moved back, or the run never got to it
            case UndoResult::Changed:
                say(L"left " + d + L": it changed after the run (size or last-write time)");
                break;
            case UndoResult::Missing: say(L"left " + s + L": it is no longer at " + d); break;
            case UndoResult::PlaceTaken: say(L"left " + d + L": its old place " + s + L" is taken"); break;
            case UndoResult::NoRule: say(L"left " + d + L": no rule moves files into that folder now"); break;
            case UndoResult::Failed:
                say(L"left " + d + L": error " + num(error) + L": " + standardDescription(error));
                break;
            }
        });
    // What was not moved back stays, for the next undo to try again.
    try {
        organise::keepJournal(files, path, journal);
    } catch (const Error& e) {
        throw ErrorWithDetail{e, L"the journal " + displayPath(path) + L" could not be brought up to date"};
    }
    say(options.json ? L"{\"summary\":{\"restored\":" + num(restored) + L",\"left\":" + num(left) + L"}}"
                     : L"restored " + num(restored) + L", left " + num(left));
    if (left == 0) return exitOk;
    ctx.err.line(L"sortivo: " + num(left) + (left == 1 ? L" file was" : L" files were") +
                 L" not moved back, as listed above");
    return exitError;
}

}  // namespace sortivo::cli
