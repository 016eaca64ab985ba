// The command table of sortivo, its help texts, and the dispatch from the
// command line to the command bodies.
#include "cli/cli.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "sortivo_version.h"

namespace sortivo::cli {

namespace {

// Turns the words of the command line into one call of a command body and an exit code.
// sortivoMain handles the options that stand before a command, looks the command up by name in the
// table that commands() builds, and hands the remaining words to runCommandLine. There the table
// entry reads the words into the command's options struct, the argument count is checked and the
// rules file chosen, and then the body runs through a small adapter that turns arguments into
// options or parameters. Requested help goes to out with exit code 0; usage mistakes and thrown
// errors go to err with 2 or 1.
const wchar_t kQuietHelp[] = L"print only the summary (and errors)";
const wchar_t kJsonHelp[] =
    L"print one JSON object per line instead of text, for scripts; a name is a JSON string, or "
    L"{\"bytes\":\"BASE64\"} of the name as the system holds it when it is not valid Unicode";

// The options of the commands that take no more than these.
struct JsonOptions {
    bool json = false;
};
struct AddOptions {
    bool force = false;
};
// Stands in as the options struct of commands with no options of their own, because the Command
// constructor needs a struct type to bind to; --rules and --help are still added there.
struct NoOptions {};

using Args = Command::Args;

// Works on its own copy of the options, so the parsed ones stay as they were. Without an argument
// the folder stays unset, which is different from an empty one: unset means the default lookup,
// empty is refused. The UsageError is caught in runCommandLine, because the adapters run inside
// its second try block.
RunOptions withFolder(RunOptions o, const Args& args) {
    if (!args.empty()) {
        // An unset variable ("$DIR") would otherwise sort the working folder.
        if (args[0].empty()) throw UsageError(L"FOLDER is empty; name the folder to sort");
        o.folder = args[0];
    }
    return o;
}

// 'run --dry-run' goes to the same body as 'preview', so both show the same plan.
int doRun(Context& c, const RunOptions& given, const Args& args) {
    const RunOptions o = withFolder(given, args);
    return o.dryRun ? previewCommand(c, o) : runCommand(c, o);
}
// The preview entry in the table has no --dry-run option, so dryRun is set here before the body
// sees the options.
int doPreview(Context& c, const RunOptions& given, const Args& args) {
    RunOptions o = withFolder(given, args);
    o.dryRun = true;
    return previewCommand(c, o);
}
// RUN is passed on as text and is not checked here; when it is missing, o.run stays unset and the
// newest run is meant.
int doUndo(Context& c, const UndoOptions& given, const Args& args) {
    UndoOptions o = given;
    if (!args.empty()) o.run = args[0];
    return undoCommand(c, o);
}
int doHistory(Context& c, const JsonOptions& o, const Args&) { return historyCommand(c, o.json); }
// The options shared with run sit in the nested o.run, so FOLDER is filled in there, under the
// same refusal of an empty name.
int doWatch(Context& c, const WatchOptions& given, const Args& args) {
    WatchOptions o = given;
    o.run = withFolder(o.run, args);
    return watchCommand(c, o);
}
int doList(Context& c, const JsonOptions& o, const Args&) { return rulesList(c, o.json); }
// Both arguments are read without a size check. The table entry asks for exactly 2, and
// runCommandLine enforces that before it calls the body; lowering minArgs there would make these
// reads run past the end.
int doAdd(Context& c, const AddOptions& o, const Args& args) { return rulesAdd(c, args[0], args[1], o.force); }
// The table allows 1 or 2 arguments, and their count alone picks the form: 'rules remove 2' goes
// by number, 'rules remove .jpg ~/Pictures' by text and folder.
int doRemove(Context& c, const NoOptions&, const Args& args) {
    return args.size() == 1 ? rulesRemoveNumber(c, args[0]) : rulesRemove(c, args[0], args[1]);
}
int doPath(Context& c, const NoOptions&, const Args&) { return rulesPath(c); }

}  // namespace

// Stands outside the unnamed namespace because command_table.h declares it extern and
// commonOptions() there uses it.
const wchar_t* const kRulesHelp = L"use this rules file instead of the usual one (see 'sortivo rules path')";

// The lists are function statics, built in order on the first call and kept until the process
// ends, so references to a Command stay valid. Table order is also the order in which topHelp and
// the bare 'rules' command list the entries. A new command needs an entry here and an adapter
// whose options type matches its fields. A name of two words must begin with "rules ", since
// sortivoMain joins a second word only after "rules".
const std::vector<Command>& commands() {
    using organise::OnConflict;
    using Engine = organise::RunOptions;
    // What run, preview and watch share: how the moves are made.
    static const std::vector<Field<Engine>> engine = {
        flag(L"all",
             L"take every file in FOLDER; without it a folder of more than 9999 files is error 9, as in the plug-in",
             &Engine::all),
        choice(L"on-conflict", L"POLICY",
               L"when a file of the same name is already in the rule's folder: 'stop' the run there (error 58, the "
               L"default and the plug-in's way), 'skip' the file and go on, or 'rename' it to the next free "
               L"'name (2).ext'",
               &Engine::onConflict,
               {{L"stop", OnConflict::Stop}, {L"skip", OnConflict::Skip}, {L"rename", OnConflict::Rename}}),
        flag(L"make-folders", L"create a rule's folder when it is missing, instead of stopping with error 76",
             &Engine::makeFolders),
    };
    // Lifts the engine fields into RunOptions, so that --on-conflict is bound to
    // engine.onConflict; watch lifts this list once more, to run.engine.onConflict. --quiet and
    // --json are left out on purpose: preview takes no --quiet, and watch gives --quiet a help
    // text of its own.
    static const std::vector<Field<RunOptions>> runOpts = within(&RunOptions::engine, engine);
    // Each entry gives name, arguments, summary, description, options, least and greatest argument
    // count, examples and body. The two counts must agree with what the adapter indexes. In watch,
    // --no-initial carries false as its value because WatchOptions::initial starts out true, and
    // --settle is given the bounds 0 and 3600000 milliseconds, which is one hour.
    static const std::vector<Command> table = {
        {L"run",
         L"[FOLDER]",
         L"move each file that a rule matches into the rule's folder",
         L"Takes the files directly in FOLDER and, rule by rule in the order of the rules file, moves each file whose "
         L"full path contains the rule's text (case does not matter) into the rule's folder, exactly as the plug-in's "
         L"/srtvfiles does. A file that an earlier rule moved is not looked at again. Prints one line per move and a "
         L"summary, and writes a journal beside the rules file first, so that 'sortivo undo' can move the files back."
#ifdef _WIN32
         L" Without FOLDER, the messenger's own received-files folder is sorted."
#endif
         ,
         runOpts +
             std::vector<Field<RunOptions>>{
                 flag(L"dry-run", L"change nothing: show what would be done, as 'sortivo preview' does",
                      &RunOptions::dryRun),
                 flag(L"quiet", kQuietHelp, &RunOptions::quiet), flag(L"json", kJsonHelp, &RunOptions::json)},
         0,
         1,
         {L"sortivo run ~/Downloads", L"sortivo run --on-conflict rename --make-folders ~/Downloads"},
         doRun},
        {L"preview",
         L"[FOLDER]",
         L"show what run would do, and change nothing",
         L"Prints every move that 'sortivo run' with the same options would make, with the number of the rule that "
         L"makes it, the files no rule matches, every conflict and missing folder, and where a run under "
         L"'--on-conflict stop' would stop. Nothing on disk changes, the rules file included.",
         runOpts + std::vector<Field<RunOptions>>{flag(L"json", kJsonHelp, &RunOptions::json)},
         0,
         1,
         {L"sortivo preview --on-conflict skip ~/Downloads"},
         doPreview},
        {L"undo",
         L"[RUN]",
         L"move back the files of the last run",
         L"Moves the files of the newest run that 'sortivo history' lists back where they were, newest move first, "
         L"from its journal beside the rules file; with RUN, those of the run of that number in the history. A file "
         L"that is no longer where the run put it, that has changed since, or whose old place is taken, is left where "
         L"it is and reported; nothing is ever overwritten. What is left stays in the journal, so that the next undo "
         L"tries it again: undo again once a drive is back. Exit code 1 while any file is left. One run or undo at a "
         L"time uses a rules file; another waits for it.",
         {flag(L"quiet", kQuietHelp, &UndoOptions::quiet), flag(L"json", kJsonHelp, &UndoOptions::json),
          flag(L"list", L"list the runs that can be undone instead, as 'sortivo history' does", &UndoOptions::list)},
         0,
         1,
         {L"sortivo undo", L"sortivo undo 2"},
         doUndo},
        {L"history",
         L"",
         L"list the runs that can still be undone, newest first",
         L"Prints one line per run whose journal still holds files to move back, newest first: its number (as 'sortivo "
         L"undo RUN' takes it), when it began, the folder it sorted and the number of its moves still to undo. The "
         L"journals of the last 20 runs that moved anything are kept; a run that moves nothing leaves the history as "
         L"it was. A journal that cannot be used is listed with the reason.",
         {flag(L"json", kJsonHelp, &JsonOptions::json)},
         0,
         0,
         {L"sortivo history", L"sortivo history --json"},
         doHistory},
        {L"watch",
         L"[FOLDER]",
         L"sort each file as it arrives in FOLDER, once it is complete",
         L"Sorts what is in FOLDER as 'sortivo run' does, then waits for files to arrive and sorts each new or "
         L"renamed-in file by the same rules and options, until Ctrl+C or SIGTERM, which end it after the move in "
         L"progress. A file is taken only once no program has it open for writing and it has been quiet for the "
         L"settle time; a file under a name that a browser or messenger gives it while still writing it (such as "
         L"x.pdf.part) waits until it is renamed. The rules file is read again whenever it changes. Each batch of "
         L"moves is a run of its own, under the same lock and journaled: 'sortivo history' lists the batches and "
         L"'sortivo undo' moves the latest back. Every line begins with the time. One watcher per folder: a second "
         L"one says that one is running and ends with 1."
#ifdef _WIN32
         L" Without FOLDER, the messenger's own received-files folder is watched."
#endif
         ,
         within(&WatchOptions::run, runOpts) +
             std::vector<Field<WatchOptions>>{
                 flag(L"no-initial", L"leave what is in FOLDER now; sort only what arrives", &WatchOptions::initial,
                      false),
                 number(L"settle", L"MS",
                        L"how long a file must be quiet before it is taken, in milliseconds (default 500)",
                        &WatchOptions::settleMs, int64_t{0}, int64_t{3600000}, L"milliseconds"),
                 flag(L"exit-on-missing",
                      L"end with exit code 76 when FOLDER is removed or unmounted, instead of waiting for it to come "
                      L"back",
                      &WatchOptions::exitOnMissing)} +
             within(&WatchOptions::run,
                    std::vector<Field<RunOptions>>{
                        flag(L"quiet", L"print no line per move; the watch's own lines and errors stay",
                             &RunOptions::quiet),
                        flag(L"json", kJsonHelp, &RunOptions::json)}),
         0,
         1,
         {L"sortivo watch ~/Downloads", L"sortivo watch --on-conflict rename --settle 2000 ~/Downloads"},
         doWatch},
        {L"rules list",
         L"",
         L"list the rules, numbered from 1",
         L"Prints each rule of the rules file in its order, with its number (as 'rules remove N' takes it), its text "
         L"in quotes (its leading spaces count) and its folder. A missing rules file has no rules and is not created.",
         {flag(L"json", kJsonHelp, &JsonOptions::json)},
         0,
         0,
         {L"sortivo rules list", L"sortivo rules list --json"},
         doList},
        {L"rules add",
         L"TEXT FOLDER",
         L"add a rule: files whose path contains TEXT go to FOLDER",
         L"Appends a rule at the end of the rules file; a relative FOLDER is taken from the working folder and stored "
         L"as "
         L"a full path, without trailing separators. A FOLDER that does not exist is stored with a note, so that a "
         L"typo or a quoted '~' does not go unseen. A rule holds at most 35 characters of TEXT and 165 of FOLDER, "
         L"in the system's ANSI code page; a TEXT or FOLDER that the rule cannot hold exactly is refused, since the "
         L"plug-in would read back a different rule.",
         {flag(L"force", L"store such a TEXT or FOLDER anyway, cut to its field as the Options window does",
               &AddOptions::force)},
         2,
         2,
         {L"sortivo rules add .jpg ~/Pictures", L"sortivo rules add \" invoice\" ~/Documents/Invoices"},
         doAdd},
        {L"rules remove",
         L"N | TEXT FOLDER",
         L"remove rule N, or the first rule with this TEXT and FOLDER",
         L"Removes one rule; the others keep their order. N is the number 'rules list' shows. With TEXT and FOLDER, "
         L"the first rule whose text and folder are exactly these is removed; FOLDER is taken as 'rules add' takes it, "
         L"or else exactly as 'rules list' shows it. The file is replaced in one step, so it "
         L"is never left half written.",
         {},
         1,
         2,
         {L"sortivo rules remove 2", L"sortivo rules remove .jpg ~/Pictures"},
         doRemove},
        {L"rules path",
         L"",
         L"show which rules file is used, and why",
         L"Prints the rules file's path on the first line and, on the second, the rule that chose it: --rules, "
#ifdef _WIN32
         L"the folder of the registered FileSortivo.dll, or else the folder of sortivo.exe."
#else
         L"$XDG_CONFIG_HOME/sortivo, or else ~/.config/sortivo."
#endif
         ,
         {},
         0,
         0,
         {L"sortivo rules path"},
         doPath},
    };
    return table;
}

// The order matters: helpOption() and versionOption() pick these entries by position, 0 and 1.
// Both need a letter, since topHelp prints the short form without testing for one.
const std::vector<OptionSpec>& programOptions() {
    static const std::vector<OptionSpec> options = {
        {L"help", nullptr, L"show this help; 'sortivo COMMAND --help' explains a command", {}, L'h'},
        {L"version", nullptr, L"print the version", {}, L'V'},
    };
    return options;
}

// Compares the whole word, so "--help" and "-h" match the help option but "--help=x" does not. An
// option whose letter is zero has only its long form.
bool isOption(const std::wstring& word, const OptionSpec& o) {
    return word == L"--" + std::wstring(o.name) || (o.letter && word == std::wstring{L'-', o.letter});
}

// Fills lines greedily. Each line of the result ends with a newline, the last included, and empty
// text gives an empty string. Only spaces are break points; a newline inside the text would be
// carried along as part of a word and not counted as a break.
std::wstring wrap(const std::wstring& text, size_t indent, size_t width) {
    std::wstring out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L' ', at);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring word = text.substr(at, end - at);
        // The 1 is the space before the word. With indent 26 and width 79, a line of 50 characters
        // still takes a word of 2 (26+50+1+2 = 79), but a word of 3 starts a new line. A word too
        // long for any line is kept whole and overruns the width, as an empty line is never
        // flushed.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::wstring(indent, L' ') + line + L"\n";
            line.clear();
        }
        line += (line.empty() ? L"" : L" ") + word;
        // Steps over the space. After the last word this is one past the size, which ends the
        // loop.
        at = end + 1;
    }
    if (!line.empty()) out += std::wstring(indent, L' ') + line + L"\n";
    return out;
}

namespace {

// Tied to the order of the list in programOptions().
const OptionSpec& helpOption() { return programOptions()[0]; }
const OptionSpec& versionOption() { return programOptions()[1]; }

// A command without arguments has an empty args text, and the test keeps a trailing space out of
// its usage line.
std::wstring usageLine(const Command& c) {
    std::wstring u = L"usage: sortivo " + std::wstring(c.name) + L" [OPTIONS]";
    if (*c.args) u += L" " + std::wstring(c.args);
    return u;
}

const wchar_t kTopUsage[] = L"usage: sortivo [--version] [--help] COMMAND [OPTIONS] [ARGS]";

// The options come from the table entry, where the Command constructor has already put --rules and
// --help after the command's own, so they need no separate lines here.
void commandHelp(Output& out, const Command& c) {
    out.line(usageLine(c));
    out.line(L"");
    out.write(wrap(c.description, 0));
    out.line(L"");
    out.line(L"Options:");
    for (const OptionSpec& o : c.options) {
        std::wstring head = L"  --" + std::wstring(o.name);
        if (o.value) head += L" " + std::wstring(o.value);
        // Help texts start at column 26, with at least two spaces after the head. "  --on-conflict
        // POLICY" is 22 characters, becomes 24 with the gap and is padded to 26; a head of more
        // than 24 grows past the column and gets a line to itself.
        head.resize(std::max<size_t>(head.size() + 2, 26), L' ');
        const std::wstring body = wrap(o.help, 26);
        if (head.size() == 26) {
            // Head and help share the first line, so the 26 spaces that wrap() put before it are
            // cut off. This relies on a help text that is not empty: for an empty one wrap()
            // returns nothing, and substr would throw.
            out.write(head + body.substr(26));
        } else {
            out.line(head);
            out.write(body);
        }
    }
    out.line(L"");
    out.line(c.examples.size() == 1 ? L"Example:" : L"Examples:");
    for (const wchar_t* e : c.examples) out.line(L"  " + std::wstring(e));
}

// The command list comes from the table and follows it by itself, but the exit codes below are
// written by hand and must be kept in step with the Exit enum in commands.h.
void topHelp(Output& out) {
    out.line(kTopUsage);
    out.line(L"");
    out.write(
        wrap(L"Sorts the files of a received-files folder by the rules of Organisations.dtb, the rules that the "
             L"plug-in's Options window edits: a file whose path contains a rule's text moves into the rule's "
             L"folder.",
             0));
    out.line(L"");
    out.line(L"Commands:");
    for (const Command& c : commands()) {
        std::wstring head = L"  " + std::wstring(c.name);
        if (*c.args) head += L" " + std::wstring(c.args);
        // The widest head sets this column: "  rules remove N | TEXT FOLDER" has 30 characters,
        // and two spaces make 32. A longer one would push only its own summary to the right.
        // Summaries are not wrapped, so they should stay short.
        head.resize(std::max<size_t>(head.size() + 2, 32), L' ');
        out.line(head + c.summary);
    }
    out.line(L"");
    out.line(L"Options:");
    for (const OptionSpec& o : programOptions()) {
        std::wstring head = L"  -" + std::wstring{o.letter} + L", --" + o.name;
        // Unlike the columns above, this is a fixed size: the prefix takes 8 characters, so a name
        // of more than 20 would be cut.
        head.resize(28, L' ');
        out.line(head + o.help);
    }
    out.line(L"");
    out.line(L"Exit codes:");
    out.line(L"  0  success");
    out.line(L"  1  an error, shown as 'sortivo: error N: description' with the plug-in's error numbers");
    out.line(L"     (for example 53 file not found, 58 file already exists, 76 path not found)");
    out.line(L"  2  the command line is wrong; a short usage is shown");
    out.line(L"  76 watch --exit-on-missing: the watched folder went away");
}

// helpCommand is either empty or a command name with its trailing space, so the last line reads
// 'sortivo --help' or 'sortivo run --help'. Returns the exit code so that callers can report and
// return in one statement.
int usageError(Output& err, const std::wstring& message, const std::wstring& usage, const std::wstring& helpCommand) {
    err.line(L"sortivo: " + message);
    err.line(usage);
    err.line(L"Try 'sortivo " + helpCommand + L"--help' for more.");
    return exitUsage;
}

// rest holds the words after the command's own name. The steps depend on their order: read the
// words, answer --help, check the arguments, choose the rules file, and only then run the body.
int runCommandLine(const Command& c, const std::vector<std::wstring>& rest, Platform& platform, Output& out,
                   Output& err) {
    const std::wstring helpCommand = std::wstring(c.name) + L" ";
    Invocation given;
    try {
        given = c.read(rest);
    } catch (const UsageError& e) {
        return usageError(err, e.message(), usageLine(c), helpCommand);
    }
    // Comes before the argument count, so that 'sortivo rules add --help' works although the
    // command needs two arguments.
    if (given.help) {  // help is asked for; what else is there does not matter
        commandHelp(out, c);
        return exitOk;
    }
    // Covers the body as well as the checks, so a UsageError thrown deep inside a command is shown
    // with that command's usage, just like one found here.
    try {
        // The adapters index the arguments on the strength of these two checks, so they must stay
        // ahead of given.run.
        if (given.args.size() < c.minArgs) throw UsageError(L"too few arguments");
        // Index maxArgs is the first word too many: for 'run a b', with a maximum of 1, the
        // message names 'b'.
        if (given.args.size() > c.maxArgs) throw UsageError(L"unexpected argument '" + given.args[c.maxArgs] + L"'");
        // An option that is present but empty is refused rather than treated as absent; otherwise
        // an unset variable in a script would pass silently.
        if (given.rules && given.rules->empty()) throw UsageError(L"'--rules' needs a file name");
        // With --rules, createFolder keeps its default of false, so the folder of a file named by
        // the user is not marked for creation. The usual place is looked up only when --rules is
        // absent, and inside the try, so that a failure there is printed like any other.
        RulesLocation rules;
        if (given.rules)
            rules = {*given.rules, L"given by --rules"};
        else
            rules = defaultRulesLocation(platform);
        Context ctx{platform, std::move(rules), out, err};
        // The parsed options and arguments are already bound into run by the table entry; only the
        // context is still to be supplied.
        return given.run(ctx);
    } catch (const UsageError& e) {
        // The specific handlers must stand before the catch-all, which would otherwise swallow the
        // usage text and the detail line.
        return usageError(err, e.message(), usageLine(c), helpCommand);
    } catch (const ErrorWithDetail& e) {
        printError(err, e.error, e.detail);
    } catch (...) {
        // Any other exception is turned into a numbered error by errorOf, so that it ends in a
        // message and exit code 1 instead of leaving this function.
        printError(err, errorOf(std::current_exception()));
    }
    return exitError;
}

}  // namespace

// Error number 0 means there is no plain number to show, and the HRESULT is printed in its place:
// number 58 gives "error 58", while 0 with HRESULT 0x80004005 gives "error 0x80004005".
void printError(Output& err, const Error& error, const std::wstring& detail) {
    std::wstring number;
    if (error.number() != 0) {
        number = std::to_wstring(error.number());
    } else {
        // "0x", eight digits and the terminating null take 11 of the 16 places. The cast is there
        // because %X expects an unsigned value, and HRESULTs of failures are negative when signed.
        wchar_t hex[16];
        swprintf(hex, 16, L"0x%08X", static_cast<unsigned>(error.hresult()));
        number = hex;
    }
    // The error's own description wins; the standard text for the number fills in only when there
    // is none.
    const std::wstring description =
        error.description().empty() ? std::wstring(standardDescription(error.number())) : error.description();
    // A description or detail may name a file, whose name may hold anything.
    writeShownLine(err, L"sortivo: error " + number + L": " + description);
    if (!detail.empty()) writeShownLine(err, L"sortivo: " + detail);
}

// Only the first word is tested against the program's own options; --help after a command belongs
// to that command and is read in runCommandLine. Words after a leading --help or --version are
// ignored.
int sortivoMain(const std::vector<std::wstring>& args, Platform& platform, Output& out, Output& err) {
    if (args.empty()) return usageError(err, L"no command given", kTopUsage, L"");
    const std::wstring& first = args[0];
    if (isOption(first, helpOption())) {
        topHelp(out);
        return exitOk;
    }
    if (isOption(first, versionOption())) {
        // The two literals are joined at compile time, so SORTIVO_VERSION has to be a string
        // literal, not a variable.
        out.line(L"sortivo " SORTIVO_VERSION);
        return exitOk;
    }
    // Options other than the two above must follow the command, so 'sortivo --rules FILE run' ends
    // here. A single "-" is let through and is reported as an unknown command further down.
    if (first.size() > 1 && first[0] == L'-')
        return usageError(err, L"unknown option '" + first + L"'", kTopUsage, L"");

    // A command is one word, or "rules" and a second word.
    size_t words = 1;
    std::wstring name = first;
    // A bare 'rules' and 'rules --help' print the same list of usage lines, but the first is a
    // mistake (err, exit code 2) and the second a request (out, exit code 0).
    if (first == L"rules") {
        if (args.size() < 2 || isOption(args[1], helpOption())) {
            Output& to = args.size() < 2 ? err : out;
            if (args.size() < 2) err.line(L"sortivo: 'rules' needs a command: list, add, remove or path");
            // rfind with position 0 can match only at the start, which makes it a prefix test; the
            // space in "rules " keeps out a name that merely begins with these letters.
            for (const Command& c : commands())
                if (std::wstring(c.name).rfind(L"rules ", 0) == 0) to.line(usageLine(c));
            to.line(L"Try 'sortivo rules COMMAND --help' for more.");
            return args.size() < 2 ? exitUsage : exitOk;
        }
        // 'rules list --json' gives the name "rules list" and words = 2, so only "--json" is left
        // for the command. A second word that fits no entry, as in 'rules foo', falls through to
        // the unknown command message with both words in it.
        name += L" " + args[1];
        words = 2;
    }
    // Names are compared whole and with case, without abbreviations. The slice starts after the
    // one or two words of the name and may be empty.
    for (const Command& c : commands())
        if (name == c.name)
            return runCommandLine(c, std::vector<std::wstring>(args.begin() + static_cast<long>(words), args.end()),
                                  platform, out, err);
    return usageError(err, L"unknown command '" + name + L"'", kTopUsage, L"");
}

}  // namespace sortivo::cli
