// The commands of sortivo: the options structs that the command table
// (command_table.h, filled in cli.cpp) binds each option to, and the context
// every command runs in. cli.cpp reads the command line through the table and
// calls these; the bodies live in run_commands.cpp (run, preview, undo,
// history), watch_command.cpp and rules_commands.cpp (rules ...).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "organise/plan.h"
#include "platform/disk.h"
#include "errors/error.h"
#include "runtime/platform.h"
#include "rules/organisation.h"

namespace sortivo::cli {

// Exit codes, as --help lists them.
enum Exit : int {
    exitOk = 0,
    exitError = 1,     // a numbered error, printed as "sortivo: error N: description"
    exitUsage = 2,     // the command line itself is wrong
    exitMissing = 76,  // watch --exit-on-missing: the watched folder went away
};

// Which rules file a command uses, and the rule that chose it ("sortivo rules path").
struct RulesLocation {
    std::wstring path;
    std::wstring why;
    bool createFolder = false;  // the usual place, whose folder may not exist yet
};

struct Context {
    Platform& platform;  // the file table and the registry read; files are listed and moved by createDisk()
    RulesLocation rules;
    Output& out;
    Output& err;
};

// sortivo run / preview.
struct RunOptions {
    std::optional<std::wstring> folder;  // FOLDER; none: the messenger's setting (Windows)
    organise::RunOptions engine;         // --on-conflict, --make-folders, --all
    bool dryRun = false;                 // run --dry-run, and always for preview
    bool quiet = false;                  // --quiet: no line per move
    bool json = false;                   // --json: one object per line
};

// sortivo watch.
struct WatchOptions {
    RunOptions run;              // FOLDER and the options it shares with run
    bool initial = true;         // sort what is there first; --no-initial leaves it
    int64_t settleMs = 500;      // --settle: how long a file must be quiet
    bool exitOnMissing = false;  // --exit-on-missing: end with 76 when FOLDER goes
};

// sortivo undo.
struct UndoOptions {
    bool quiet = false;
    bool json = false;
    bool list = false;                // --list: as 'sortivo history'
    std::optional<std::wstring> run;  // RUN: which run of the history; none: the newest
};

// Each returns the process's exit code. A failure may also be thrown: the
// command line (cli.cpp) prints a UsageError with the usage and exits with
// exitUsage, and anything else through printError, as its numbered error
// (errorOf), exiting with exitError.
int runCommand(Context& ctx, const RunOptions& options);
int previewCommand(Context& ctx, const RunOptions& options);
int undoCommand(Context& ctx, const UndoOptions& options);
// One run or undo at a time per rules file (and one batch of sortivo watch):
// the rules file's lock, held until the returned object goes; none when the
// rules file's folder is not there. Waits a while for a run under way, then
// fails with a sentence saying so; with busy, does not wait but sets *busy.
std::unique_ptr<FileBackend::FolderHold> lockRules(Context& ctx, Disk& disk, bool* busy = nullptr);

// sortivo history: the runs that can still be undone, newest first.
int historyCommand(Context& ctx, bool json);
// Returns exitOk after a stop request, exitMissing when FOLDER went under
// --exit-on-missing.
int watchCommand(Context& ctx, const WatchOptions& options);

// A path from the command line as a full path (the working folder's, before
// a relative one), so that what the rules file keeps means the same from
// anywhere. The empty text stays empty.
std::wstring absolutePath(const std::wstring& path);

// The received-files folder a run works on: FOLDER when given, else (on
// Windows) the messenger's own setting through the plug-in's lookup. Natively
// there is no such setting, and FOLDER is a usage error when missing.
std::wstring receivedFolder(Context& ctx, const std::optional<std::wstring>& folder);

// The rules file's records in record order, read without creating or writing
// it; none when there is no file. A failure names the file.
std::optional<std::vector<rules::Organisation>> readRulesFile(Context& ctx);

// sortivo rules list / add / remove / path.
int rulesList(Context& ctx, bool json);
int rulesAdd(Context& ctx, const std::wstring& text, const std::wstring& folder, bool force);
int rulesRemoveNumber(Context& ctx, const std::wstring& number);
int rulesRemove(Context& ctx, const std::wstring& text, const std::wstring& folder);
int rulesPath(Context& ctx);

// Where the rules file is when --rules does not say: locate.cpp.
RulesLocation defaultRulesLocation(Platform& platform);

// A numbered error with a line that says more about it (which file, what to do).
struct ErrorWithDetail {
    Error error;
    std::wstring detail;
};

// Creates the folder of the rules file when it is the usual one and missing
// (a fresh ~/.config); a command that writes the rules file or beside it calls
// this first. A file named by --rules is used as it is.
void prepareRulesFolder(Context& ctx);

// "sortivo: error N: description" on standard error, with an optional line that
// says more; the one way a numbered error is shown.
void printError(Output& err, const Error& error, const std::wstring& detail = {});

}  // namespace sortivo::cli
