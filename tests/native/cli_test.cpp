// sortivo as a process: its command line, help, rules commands, exit codes and
// the rules file it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "cli/cli.h"
#include "cli/command_table.h"
#include "cli/options.h"
#include "process.h"
#include "rules/organisation.h"
#include "sortivo_version.h"
#include "support.h"
#include "tests/support/test_platform.h"

namespace sortivo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::runSortivo;

// Lays out one stored rule: text from byte 0, folder from byte 35, spaces everywhere else. Callers
// pass bytes already in the file's code page, with text of at most 35 and folder of at most 165: a
// longer text is overwritten by the folder, and a longer folder would run past the vector.
Bytes record(const std::string& text, const std::string& folder) {
    Bytes r(200, ' ');
    std::copy(text.begin(), text.end(), r.begin());
    std::copy(folder.begin(), folder.end(), r.begin() + 35);
    return r;
}

// Serves escapes of several characters, which the fill constructor of std::string cannot repeat:
// "\\0" 35 times gives 70 characters. A count of zero gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Records lie in the file with nothing between them, so the parts are joined bare and rule 3
// starts at byte 400.
Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A scratch folder that is also the tool's home, so nothing reads the real user's rules.
struct CliTest : ::testing::Test {
    test::TempDir dir;
    // Declared after dir because its initialiser, like that of env, uses it. The fixture only
    // names this file: several tests depend on its not existing at the start.
    std::string dtb = dir.file("rules.dtb");
    // With no value for XDG_CONFIG_HOME the usual rules file lies under HOME, which is the scratch
    // folder. Tests change the map before they start the process.
    std::map<std::string, std::optional<std::string>> env{{"HOME", dir.path()}, {"XDG_CONFIG_HOME", std::nullopt}};

    test::ProcessResult sortivo(const std::vector<std::string>& args) { return runSortivo(args, env); }
    // The first argument must be the subcommand, since the option goes in right behind it: {"add",
    // "--", "-x-", "/p/dash"} becomes rules add --rules=... -- -x- /p/dash. Behind "--" the option
    // would be read as a plain argument.
    test::ProcessResult rules(std::vector<std::string> args) {
        args.insert(args.begin() + 1, "--rules=" + dtb);  // before any "--"
        args.insert(args.begin(), "rules");
        return sortivo(args);
    }
};

TEST_F(CliTest, CommandLineMistakesGiveUsageOnStandardErrorAndExitTwo) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no command given"},
        {{"frob"}, "unknown command 'frob'"},
        {{"rules", "frob"}, "unknown command 'rules frob'"},
        {{"rules"}, "'rules' needs a command: list, add, remove or path"},
        {{"--frob"}, "unknown option '--frob'"},
        {{"run", "--frob", "x"}, "unknown option '--frob'"},
        {{"run", "-q", "x"}, "unknown option '-q'"},
        {{"run", "x", "--on-conflict"}, "option '--on-conflict' needs a value (POLICY)"},
        {{"run", "x", "--on-conflict=overwrite"}, "'--on-conflict' is stop, skip or rename, not 'overwrite'"},
        {{"run", "--quiet=yes", "x"}, "option '--quiet' takes no value"},
        {{"watch", "--settle", "soon", "x"}, "'--settle' is a number of milliseconds from 0 to 3600000, not 'soon'"},
        {{"watch", "--settle=3600001", "x"}, "'--settle' is a number of milliseconds from 0 to 3600000, not '3600001'"},
        {{"run", "a", "b"}, "unexpected argument 'b'"},
        {{"undo", "1", "x"}, "unexpected argument 'x'"},
        {{"undo", "x"}, "RUN is a number that 'sortivo history' shows, not 'x'"},
        {{"undo", "0"}, "RUN is a number that 'sortivo history' shows, not '0'"},
        {{"history", "x"}, "unexpected argument 'x'"},
        {{"rules", "add", "only-text"}, "too few arguments"},
        {{"rules", "remove", "0"}, "N is a rule's number, from 1, not '0'"},
        {{"rules", "remove", "two"}, "N is a rule's number, not 'two'"},
        {{"rules", "list", "--rules="}, "'--rules' needs a file name"},
        {{"run", ""}, "FOLDER is empty"},  // an unset $DIR: not the working folder
        {{"preview", "--", ""}, "FOLDER is empty"},
#ifndef _WIN32
        {{"preview"}, "FOLDER is needed"},
#endif
    };
    for (const auto& c : cases) {
        const auto r = sortivo(c.args);
        const std::string name = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.exitCode, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        // rfind with position 0 can match only at the start, so this is a "starts with" test. The
        // message must be the first thing on standard error; the usage line and the pointer to
        // --help may follow anywhere after it.
        EXPECT_EQ(r.err.rfind("sortivo: " + c.message, 0), 0u) << name << ": " << r.err;
        EXPECT_NE(r.err.find("\nusage: sortivo "), std::string::npos) << name;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << name;
    }
    EXPECT_FALSE(test::exists(dtb));
}

TEST_F(CliTest, VersionAndHelpForEveryCommand) {
    const auto v = sortivo({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // The adjacent literals are joined by the compiler, so SORTIVO_VERSION has to be a macro for a
    // string literal.
    EXPECT_EQ(v.out, "sortivo " SORTIVO_VERSION "\n");
    // The check above follows the macro whatever it holds. This one pins the number, so a new
    // version has to be entered here as well.
    EXPECT_EQ(std::string(SORTIVO_VERSION), "1.0.0.8");

    const auto top = sortivo({"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_EQ(top.err, "");
    for (const char* word : {"run [FOLDER]", "preview [FOLDER]", "undo", "rules list", "rules add TEXT FOLDER",
                             "rules remove N", "rules path", "Exit codes:", "  2  "})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;

    // These are the options each help text must show. One that is missing fails the test; one that
    // the help shows beyond them does not, so a new option has to be added here to be covered.
    const struct {
        std::vector<std::string> command;
        std::vector<std::string> options;
    } cases[] = {
        {{"run"},
         {"--all", "--on-conflict POLICY", "--make-folders", "--dry-run", "--quiet", "--json", "--rules FILE"}},
        {{"preview"}, {"--all", "--on-conflict POLICY", "--make-folders", "--json", "--rules FILE"}},
        {{"undo"}, {"--quiet", "--json", "--rules FILE"}},
        {{"rules", "list"}, {"--json", "--rules FILE"}},
        {{"rules", "add"}, {"--force", "--rules FILE"}},
        {{"rules", "remove"}, {"--rules FILE"}},
        {{"rules", "path"}, {"--rules FILE"}},
    };
    for (const auto& c : cases) {
        for (const char* help : {"--help", "-h"}) {
            std::vector<std::string> args = c.command;
            args.push_back(help);
            const auto r = sortivo(args);
            const std::string name = c.command.back();
            EXPECT_EQ(r.exitCode, 0) << name;
            // Only the first word of the command is compared, so the four rules commands share the
            // start "usage: sortivo rules".
            EXPECT_EQ(r.out.rfind("usage: sortivo " + c.command[0], 0), 0u) << name;
            // Two spaces before and one after make the option an entry of its own in the list: a
            // mention in running text after a single space, or a longer name that begins the same
            // way, does not count.
            for (const std::string& o : c.options)
                EXPECT_NE(r.out.find("  " + o + " "), std::string::npos) << name << o;
            EXPECT_NE(r.out.find("\nExample"), std::string::npos) << name;
        }
    }
}

TEST_F(CliTest, RulesPathSaysWhichFileAndWhy) {
    const std::string home = dir.path();
    const struct {
        std::optional<std::string> xdg;
        std::vector<std::string> extra;
        std::string path, why;
    } cases[] = {
        {std::nullopt, {}, home + "/.config/sortivo/Organisations.dtb", "$XDG_CONFIG_HOME is not set"},
        {"", {}, home + "/.config/sortivo/Organisations.dtb", "$XDG_CONFIG_HOME is not set"},
        {"relative/cfg", {}, home + "/.config/sortivo/Organisations.dtb", "$XDG_CONFIG_HOME is not an absolute path"},
        {home + "/cfg", {}, home + "/cfg/sortivo/Organisations.dtb", "$XDG_CONFIG_HOME/sortivo"},
        {home + "/cfg", {"--rules", home + "/mine.dtb"}, home + "/mine.dtb", "given by --rules"},
    };
    for (const auto& c : cases) {
        // Each case sets the variable anew, so nothing carries over from the case before. No value
        // and an empty value are separate cases with the same answer.
        env["XDG_CONFIG_HOME"] = c.xdg;
        std::vector<std::string> args{"rules", "path"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = sortivo(args);
        EXPECT_EQ(r.exitCode, 0);
        // The first line must be the path and nothing else, so that a script can take it as it is;
        // the reason and the note on a missing file come after it.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.path);
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("does not exist yet"), std::string::npos) << r.out;
    }
    EXPECT_EQ(test::listNames(home), std::vector<std::string>{});  // asking creates nothing
}

TEST_F(CliTest, AddListRemoveRoundTripOnDisk) {
    EXPECT_EQ(rules({"list"}).out, "");  // a missing file has no rules...
    EXPECT_FALSE(test::exists(dtb));     // ...and is not created by listing

    // The list has a leading space that must be kept, the same rule twice, and a text with a dash
    // that needs "--" before it. The folder is last in each entry, which the check of the note
    // relies on through args.back().
    for (auto args : std::vector<std::vector<std::string>>{{"add", ".jpg", "/p/Pictures"},
                                                           {"add", " invoice", "/p/Docs"},
                                                           {"add", ".jpg", "/p/Pictures"},
                                                           {"add", "--", "-x-", "/p/dash"},
                                                           {"add", "caf\xC3\xA9", "/p/\xE2\x82\xAC"}}) {
        const auto r = rules(args);
        EXPECT_EQ(r.exitCode, 0) << args[1] << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("sortivo: note: there is no folder " + args.back() + " (yet)", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // the note alone
    }
    // The command line gives é as the two bytes C3 A9 and € as the three bytes E2 82 AC. The file
    // holds one byte for each, E9 and 80, as in Windows code page 1252, so a character takes one
    // place of its field.
    EXPECT_EQ(test::readBytes(dtb),
              concat({record(".jpg", "/p/Pictures"), record(" invoice", "/p/Docs"), record(".jpg", "/p/Pictures"),
                      record("-x-", "/p/dash"), record("caf\xE9", "/p/\x80")}));
    auto list = rules({"list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out,
              "1  \".jpg\"  /p/Pictures\n2  \" invoice\"  /p/Docs\n3  \".jpg\"  /p/Pictures\n4  \"-x-\"  /p/dash\n"
              "5  \"caf\xC3\xA9\"  /p/\xE2\x82\xAC\n");

    // Rule 3 equals rule 1: removing either leaves the same file.
    EXPECT_EQ(rules({"remove", "3"}).exitCode, 0);
    // Removal by text and folder rather than by number. Of the five rules three are left, and the
    // numbers close up: "-x-" was rule 4 and is rule 2 in the list below.
    EXPECT_EQ(rules({"remove", " invoice", "/p/Docs"}).exitCode, 0);
    EXPECT_EQ(test::readBytes(dtb),
              concat({record(".jpg", "/p/Pictures"), record("-x-", "/p/dash"), record("caf\xE9", "/p/\x80")}));
    list = rules({"list", "--json"});
    EXPECT_EQ(list.out,
              "{\"number\":1,\"text\":\".jpg\",\"folder\":\"/p/Pictures\"}\n"
              "{\"number\":2,\"text\":\"-x-\",\"folder\":\"/p/dash\"}\n"
              "{\"number\":3,\"text\":\"caf\xC3\xA9\",\"folder\":\"/p/\xE2\x82\xAC\"}\n");

    // No such rule: error 9, and the file stays as it was.
    const Bytes before = test::readBytes(dtb);
    // Number 4 is just past the last of the three rules. The second case gives a folder that a
    // rule has with a text that none has: both must match for a removal.
    for (auto args : std::vector<std::vector<std::string>>{{"remove", "4"}, {"remove", ".png", "/p/Pictures"}}) {
        const auto r = rules(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_EQ(r.err.rfind("sortivo: error 9: Subscript out of range\n", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(rules({"remove", "4"}).err.find("there is no rule 4; the rules file holds 3"), std::string::npos);
    EXPECT_EQ(test::readBytes(dtb), before);
    EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"rules.dtb"});  // no scratch file left
}

TEST_F(CliTest, AddStoresARelativeFolderAsAFullPath) {
    std::filesystem::create_directory(dir.file("work"));
    // The last argument is the working folder of the process, against which "Pictures" is made
    // full. The folder does not exist, which is no reason to fail.
    const auto r = runSortivo({"rules", "add", "--rules=" + dtb, ".jpg", "Pictures"}, env, dir.file("work"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readBytes(dtb), record(".jpg", dir.file("work/Pictures")));
    // Too long once it is full: refused as any other.
    const std::string name(165 - dir.file("work/").size() + 1, 'n');
    // The name makes the full path one character too long: with 25 characters up to and including
    // "work/", it has 165 - 25 + 1 = 141, and 25 + 141 = 166. The name alone would fit, so the
    // length has to be checked after the path is made full. The scratch path itself must stay
    // below 165 characters, or the unsigned subtraction wraps.
    EXPECT_EQ(runSortivo({"rules", "add", "--rules=" + dtb, ".png", name}, env, dir.file("work")).exitCode, 1);
    EXPECT_EQ(test::readBytes(dtb), record(".jpg", dir.file("work/Pictures")));
}

// FOLDER is taken the same way by add and by remove: from the working folder,
// without trailing slashes. A folder that is not there is stored all the same,
// with a note: the shell leaves a quoted '~' as it is.
TEST_F(CliTest, AddAndRemoveTakeFolderTheSameWay) {
    const std::string work = dir.file("work");
    // Only pics and afile are made. No folder named "~" exists under work, which is what the case
    // with the note about a missing folder needs.
    std::filesystem::create_directories(work + "/pics");
    test::writeBytes(work + "/afile", {'x'});
    const struct {
        std::string added, removed, stored, note;
    } cases[] = {
        {"pics", "pics", "pics", ""},
        {"pics", "pics/", "pics", ""},
        {"pics/", "./pics", "pics", ""},
        {"pics", work + "/pics//", "pics", ""},
        {"~/Pictures", "~/Pictures", "~/Pictures", "sortivo: note: there is no folder " + work + "/~/Pictures"},
        {"afile", "afile", "afile", "sortivo: note: " + work + "/afile is not a folder"},
    };
    for (const auto& c : cases) {
        const auto add = runSortivo({"rules", "add", "--rules=" + dtb, ".jpg", c.added}, env, work);
        EXPECT_EQ(add.exitCode, 0) << c.added << ": " << add.err;
        EXPECT_EQ(add.err.substr(0, c.note.size()), c.note) << c.added;
        // With an empty note the prefix check above compares two empty strings and passes whatever
        // was printed, so silence needs a check of its own.
        if (c.note.empty()) {
            EXPECT_EQ(add.err, "") << c.added;
        }
        // Every spelling must come down to the same stored bytes, because removal finds a rule by
        // equality: added as "pics/" and removed as "./pics", both become the full path of pics.
        EXPECT_EQ(test::readBytes(dtb), record(".jpg", work + "/" + c.stored)) << c.added;
        const auto remove = runSortivo({"rules", "remove", "--rules=" + dtb, ".jpg", c.removed}, env, work);
        EXPECT_EQ(remove.exitCode, 0) << c.removed << ": " << remove.err;
        // The file has to be empty again here, since the next case compares all of it with a
        // single record.
        EXPECT_EQ(test::readBytes(dtb), Bytes{}) << c.removed;
    }
}

// A folder that holds the rules file itself: the run never moves the rules
// file, its journal or a removal's leftover, even under a rule for every file.
TEST_F(CliTest, RunLeavesTheRulesFileAndItsJournalInPlace) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("all"));
    const std::string rulesFile = dir.file("in/rules.dtb");
    // The empty text makes this a rule for every file, so whatever stays in the folder stays
    // because the run leaves it out and not for want of a rule.
    test::writeBytes(rulesFile, record("", dir.file("all")));
    test::writeBytes(dir.file("in/rules.dtb.tmp"), {'x'});
    // One run for each file. The second finds the journal that the first left behind, so it also
    // shows that an existing journal is not moved, and it gives the undo below two runs to choose
    // from.
    for (const char* name : {"a.txt", "b.txt"}) {
        test::writeBytes(dir.file(std::string("in/") + name), {'f'});
        const auto r = sortivo({"run", "--rules", rulesFile, dir.file("in")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test::listNames(dir.file("in")),
                  (std::vector<std::string>{"rules.dtb", "rules.dtb.journals", "rules.dtb.tmp"}));
    }
    EXPECT_EQ(test::listNames(dir.file("all")), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(test::readBytes(rulesFile), record("", dir.file("all")));
    // Without a number undo takes back the latest run alone: b.txt returns and a.txt, moved by the
    // first run, stays where it is.
    EXPECT_EQ(sortivo({"undo", "--rules", rulesFile}).exitCode, 0);
    EXPECT_EQ(test::listNames(dir.file("all")), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(test::exists(dir.file("in/b.txt")));
}

// Fields are padded with spaces, so "trailing " and "trailing" would be the same 200 bytes and the
// final space would be lost on reading. That is why spaces at the end are refused along with texts
// that are too long.
TEST_F(CliTest, AddRefusesWhatTheRecordCannotHoldExactlyAndForceCutsIt) {
    // Both are exactly at the limit: 35 characters, and "/" with 164 more for 165. The cases add
    // one character to go over it.
    const std::string text35(35, 't'), folder165 = "/" + std::string(164, 'f');
    const struct {
        std::string text, folder, reason;
        Bytes forced;  // what --force stores; none: the rules file refuses it too
    } cases[] = {
        {text35 + "u", "/d", "TEXT is 36 characters long and a rule holds 35", record(text35, "/d")},
        {"t", folder165 + "g", "FOLDER is 166 characters long and a rule holds 165", record("t", folder165)},
        {"trailing ", "/d", "TEXT ends in spaces", record("trailing", "/d")},
        {"t", "/d ", "FOLDER ends in spaces", record("t", "/d")},
        {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", "/d", "TEXT has characters outside the ANSI code page", {}},
        {"t", "/\xC5\x81ukasz", "FOLDER has characters outside the ANSI code page", {}},
    };
    for (const auto& c : cases) {
        const auto r = rules({"add", c.text, c.folder});
        EXPECT_EQ(r.exitCode, 1) << c.reason;
        EXPECT_EQ(r.err.rfind("sortivo: error 5: Invalid procedure call or argument\nsortivo: " + c.reason, 0), 0u)
            << r.err;
        // A refusal must come before the file is opened for writing: not even an empty file may
        // appear.
        EXPECT_FALSE(test::exists(dtb)) << c.reason;
    }
    // Exactly full fields are no reason to refuse.
    EXPECT_EQ(rules({"add", text35, folder165}).exitCode, 0);
    // 35 + 165 = 200, so this record has no padding at all.
    EXPECT_EQ(test::readBytes(dtb), record(text35, folder165));
    // The forced cases compare the whole file with one record, so each must start without a file.
    std::filesystem::remove(dtb);

    // --force cuts as the Options window does; a character the code page
    // lacks is refused there as well, and nothing is written.
    for (const auto& c : cases) {
        const auto r = rules({"add", "--force", c.text, c.folder});
        // A stored record is 200 bytes long, so an empty vector is free to mark the cases that are
        // refused even with --force.
        if (c.forced.empty()) {
            EXPECT_EQ(r.exitCode, 1) << c.reason;
            EXPECT_EQ(r.err.rfind("sortivo: error 5: ", 0), 0u) << r.err;
            EXPECT_FALSE(test::exists(dtb)) << c.reason;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << c.reason << r.err;
        EXPECT_EQ(test::readBytes(dtb), c.forced) << c.reason;
        std::filesystem::remove(dtb);
    }
}

// The count is the length over 200, rounded: 350 bytes give 1.75 and so 2 rules, 250 give 1.25 and
// so 1. In the first case the 150 bytes of the second record fill the text with 35 and leave 115
// for the folder.
TEST_F(CliTest, ListShowsOddFilesAsThePluginReadsThem) {
    const struct {
        const char* name;
        Bytes file;
        std::string out, err;
    } cases[] = {
        {"350 bytes: the rounded count takes a partial record", concat({record("a", "/x"), Bytes(150, 'b')}),
         "1  \"a\"  /x\n2  \"" + std::string(35, 'b') + "\"  " + std::string(115, 'b') + "\n",
         "sortivo: the rules file is 350 bytes long, not a whole number of 200-byte records"},
        {"250 bytes: the half record is not counted", concat({record("a", "/x"), Bytes(50, 'b')}), "1  \"a\"  /x\n",
         "sortivo: the rules file is 250 bytes long"},
        {"a record of zero bytes", concat({record("a", "/x"), Bytes(200, 0)}),
         "1  \"a\"  /x\n2  \"" + repeat("\\0", 35) + "\"  " + repeat("\\0", 165) + "\n",
         "sortivo: rule 2 holds control characters"},
    };
    for (const auto& c : cases) {
        test::writeBytes(dtb, c.file);
        const auto r = rules({"list"});
        EXPECT_EQ(r.exitCode, 0) << c.name;
        // A file of odd length is still listed with exit code 0: what could be read goes to
        // standard output, and the remark about it goes to standard error only.
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(test::readBytes(dtb), c.file) << c.name;  // listing changes nothing
    }
    // JSON gives the NULs exactly.
    test::writeBytes(dtb, Bytes(200, 0));
    EXPECT_EQ(rules({"list", "--json"}).out, "{\"number\":1,\"text\":\"" + repeat("\\u0000", 35) + "\",\"folder\":\"" +
                                                 repeat("\\u0000", 165) + "\"}\n");
}

TEST_F(CliTest, RulesFileThatCannotBeOpenedIsANumberedError) {
    std::filesystem::create_directory(dtb);  // a folder where the file should be
    // Reading, adding and removing each have to report the same error and name the file. It must
    // stand first, before anything add might say about the folder /b.
    for (auto args : std::vector<std::vector<std::string>>{{"list"}, {"add", "a", "/b"}, {"remove", "1"}}) {
        const auto r = rules(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err.rfind("sortivo: error 75: Path/File access error\nsortivo: the rules file " + dtb, 0), 0u)
            << args[0] << ": " << r.err;
    }
}

TEST_F(CliTest, AddCreatesTheUsualFolderPrivateToTheUser) {
    // The folder cfg does not exist yet, so the add has to make it and the sortivo folder in it.
    env["XDG_CONFIG_HOME"] = dir.file("cfg");
    // Called through sortivo() and not rules(), which would put in --rules and so pass by the
    // usual folder that this test is about.
    const auto r = sortivo({"rules", "add", ".jpg", "/p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readBytes(dir.file("cfg/sortivo/Organisations.dtb")), record(".jpg", "/p"));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("cfg/sortivo").c_str(), &st), 0);
    // The mask takes off the bits for the file type and leaves the permissions: read, write and
    // enter for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(sortivo({"rules", "list"}).out, "1  \".jpg\"  /p\n");
}

// Started with standard input closed (<&-), sortivo's first open file gets
// descriptor 0: a file like any other.
TEST_F(CliTest, StandardInputClosedIsNoObstacle) {
    std::filesystem::create_directories(dir.file("in"));
    std::filesystem::create_directories(dir.file("out"));
    test::writeBytes(dir.file("in/a.jpg"), {'a'});
    // The order matters, as each command works on what the one before left: the rule is added,
    // listed, used to move a.jpg, the move is undone and the rule removed. Run alone, the later
    // ones would print something else.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"rules", "add", "--rules=" + dtb, ".jpg", dir.file("out")}, ""},
        {{"rules", "list", "--rules=" + dtb}, "1  \".jpg\"  " + dir.file("out") + "\n"},
        {{"run", "--quiet", "--rules=" + dtb, dir.file("in")}, "moved 1, passed over 0, left 0\n"},
        {{"undo", "--quiet", "--rules=" + dtb}, "restored 1, left 0\n"},
        {{"rules", "remove", "--rules=" + dtb, "1"}, ""},
    };
    for (const auto& c : cases) {
        // The empty braces leave the working folder unset; the true asks for standard input to be
        // closed.
        const auto r = runSortivo(c.args, env, {}, true);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    }
    // The whole chain ends where it began: no rule in the file and a.jpg back in its folder.
    EXPECT_EQ(test::readBytes(dtb), Bytes{});
    EXPECT_TRUE(test::exists(dir.file("in/a.jpg")));
}

// A full disk: 40 rules on a 16 KiB tmpfs, the rest of it taken, so that the
// next record fits only part-way. The add fails with 61 and leaves the file
// exactly as it was, so the next run reads no rule cut short.
TEST_F(CliTest, AddOnAFullDiskLeavesTheFileAsItWas) {
    const std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    // The user is checked first, so without root no mount is tried. A mount that fails for root
    // skips the test too.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Undone at the end of the test body, also when an ASSERT returns early, and so before the
    // fixture removes the scratch folder, which could not delete a mount point. MNT_DETACH lets
    // the unmount succeed even if something in it is still open. The struct keeps a reference, so
    // small has to be declared before it.
    struct Unmount {
        const std::string& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // Points the fixture's rules() at the small file system for the rest of this test.
    dtb = small + "/rules.dtb";
    Bytes forty;
    // 40 records are 8000 bytes. With pages of 4096 bytes they take two, 8192 bytes, so 192 are
    // left in the second: too few for another 200.
    for (int i = 0; i < 40; ++i) forty = concat({forty, record("r" + std::to_string(i), "/d")});
    test::writeBytes(dtb, forty);
    {
        const int fd = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> page(4096, 'f');
        // Writes until the file system gives no more. The filler takes the free pages; the 192
        // bytes at the end of the rules file's own page stay open to the next record, which is how
        // it gets part-way.
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        ::close(fd);
    }
    const auto r = rules({"add", ".jpg", "/" + std::string(150, 'p')});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("sortivo: error 61: Disk full\nsortivo: the rules file " + dtb, 0), 0u) << r.err;
    EXPECT_EQ(test::readBytes(dtb), forty);
    const std::string list = rules({"list"}).out;
    // The count would betray a leftover part: 8192 / 200 is 40.96, which rounds to 41 rules.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 40) << list;
}

// A failure that is no numbered error (a fault of the code, a library's own
// exception) ends the command as error 51 through the one error map, rather
// than escaping the command line's chain.
TEST_F(CliTest, AFailureOfAnyKindIsANumberedError) {
    // Replacing the platform needs the command line run inside the test and not as a process. The
    // first use of the file table then throws a std::logic_error, which carries no error number.
    struct Failing : test::TestPlatform {
        FileTable& files() override { throw std::logic_error("not a numbered error"); }
    } platform;
    // Collects what is written so that it can be compared as a whole, and says it is no terminal.
    struct Text final : cli::Output {
        std::wstring text;
        void write(std::wstring_view t) override { text += t; }
        bool terminal() const override { return false; }
    } out, err;
    test::writeBytes(dtb, record(".jpg", "/p/Pictures"));
    EXPECT_EQ(cli::sortivoMain({L"rules", L"list", L"--rules", portable::fromNativePath(dtb)}, platform, out, err), 1);
    EXPECT_EQ(out.text, L"");
    // The whole text is compared: the error line stands alone, without the exception's own words.
    EXPECT_EQ(err.text, L"sortivo: error 51: Internal error\n");
}

// A text is taken as printable ASCII bytes only when each of its characters
// is, at every length and wherever the one that is not lies: the narrowing
// goes a block at a time, its last block over the one before.
TEST(Output, OnlyPrintableAsciiIsTakenAsItsBytes) {
    // Length 0 counts as printable: the call succeeds and adds nothing.
    for (size_t n = 0; n <= 40; ++n) {
        std::wstring text;
        // Steps of 7 through 95 values do not repeat within 40 characters, so a block put in the
        // wrong place would show. Position 0 gives 0x20 and position 27 gives 27 * 7 - 95 = 94, so
        // 0x7E: both ends of the range are met.
        for (size_t k = 0; k < n; ++k) text += static_cast<wchar_t>(0x20 + (k * 7) % 0x5F);  // 0x20 to 0x7E
        // The "x" shows that the text is added behind what is there and that a refusal leaves it
        // alone.
        std::string bytes = "x";
        ASSERT_TRUE(cli::appendPlain(bytes, text)) << n;
        ASSERT_EQ(bytes, "x" + std::string(text.begin(), text.end()));
        // Each just outside the range, or with a low byte or half that is in it.
        for (const wchar_t odd : {0x1F, 0x7F, 0xE9, 0x120, 0xDC80, 0x10020, -0x7FFFFFDF}) {
            for (size_t at = 0; at < n; ++at) {
                std::wstring mixed = text;
                // Cut to its low byte 0x120 would look like a space, and so would 0x10020 cut to
                // its low 16 bits. The negative value has the bits 0x80000021: it passes a signed
                // test of the upper limit alone, and ends in 0x21.
                mixed[at] = odd;
                bytes = "x";
                EXPECT_FALSE(cli::appendPlain(bytes, mixed)) << n << " " << at << " " << static_cast<int64_t>(odd);
                // A refusal adds nothing, even when the odd character comes last and all those
                // before it were good.
                EXPECT_EQ(bytes, "x");
            }
        }
    }
}

// The one parser, on a field of each kind: what it stores, what it leaves as
// arguments, and the message of each mistake.
TEST(Options, EachKindOfFieldReadFromTheCommandLine) {
    enum class Mode { A, B };
    // The defaults are chosen to tell "not given" from "given": n starts at 5, so a stored 0
    // shows, and t is optional, so --t= with an empty value differs from no --t.
    struct S {
        bool on = false;
        int64_t n = 5;
        std::optional<std::wstring> t;
        std::vector<std::wstring> many;
        Mode mode = Mode::A;
    };
    using namespace cli;
    const std::vector<Field<S>> options = {
        flag(L"on", L"", &S::on).withLetter(L'o'),
        number(L"n", L"N", L"", &S::n, int64_t{0}, int64_t{9}, L"things"),
        text(L"t", L"T", L"", &S::t),
        list(L"many", L"M", L"", &S::many),
        choice(L"mode", L"MODE", L"", &S::mode, {{L"a", Mode::A}, {L"b", Mode::B}}),
    };
    // Turns one parse into one line of text, so that a case compares every field at once, those
    // that should be untouched included. Each call starts from a fresh S.
    const auto read = [&](const std::vector<std::wstring>& args) -> std::wstring {
        S s;
        try {
            std::wstring plain;
            // The mark before each argument keeps the borders visible: "a" and "b" give |a|b,
            // which the single argument "ab" could not.
            for (const std::wstring& a : parseArgs(args, options, s)) plain += L"|" + a;
            std::wstring many;
            for (const std::wstring& m : s.many) many += L"|" + m;
            return L"on=" + std::to_wstring(s.on) + L" n=" + std::to_wstring(s.n) + L" t=" + s.t.value_or(L"-") +
                   L" many=" + many + L" mode=" + std::to_wstring(static_cast<int>(s.mode)) + L" args=" + plain;
        } catch (const UsageError& e) {
            return L"error: " + e.message();
        }
    };
    // An option with a value takes the next argument whatever it looks like: --many --on stores
    // "--on", and --t -- stores "--" without ending the options. A lone "-" is a plain argument,
    // --of is not completed to a longer name, and letters cannot be joined as in -oo.
    const struct {
        std::vector<std::wstring> args;
        std::wstring read;
    } cases[] = {
        {{}, L"on=0 n=5 t=- many= mode=0 args="},
        {{L"a", L"--on", L"b"}, L"on=1 n=5 t=- many= mode=0 args=|a|b"},
        {{L"-o"}, L"on=1 n=5 t=- many= mode=0 args="},
        {{L"--n=7", L"--mode", L"b"}, L"on=0 n=7 t=- many= mode=1 args="},
        {{L"--n", L"0", L"--t", L"x", L"--t=y"}, L"on=0 n=0 t=y many= mode=0 args="},  // the last one counts
        {{L"--t="}, L"on=0 n=5 t= many= mode=0 args="},
        {{L"--many", L"a", L"--many=b", L"--many", L"--on"}, L"on=0 n=5 t=- many=|a|b|--on mode=0 args="},
        {{L"--", L"--on", L"-o"}, L"on=0 n=5 t=- many= mode=0 args=|--on|-o"},
        {{L"-", L"--t", L"--"}, L"on=0 n=5 t=-- many= mode=0 args=|-"},
        {{L"--on=1"}, L"error: option '--on' takes no value"},
        {{L"x", L"--t"}, L"error: option '--t' needs a value (T)"},
        {{L"--of"}, L"error: unknown option '--of'"},
        {{L"-x"}, L"error: unknown option '-x'"},
        {{L"-oo"}, L"error: unknown option '-oo'"},
        {{L"--n", L"10"}, L"error: '--n' is a number of things from 0 to 9, not '10'"},
        {{L"--n=-1"}, L"error: '--n' is a number of things from 0 to 9, not '-1'"},
        {{L"--n=3x"}, L"error: '--n' is a number of things from 0 to 9, not '3x'"},
        {{L"--n="}, L"error: '--n' is a number of things from 0 to 9, not ''"},
        {{L"--mode=c"}, L"error: '--mode' is a or b, not 'c'"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.args), c.read) << (c.args.empty() ? L"" : c.args[0]);
}

// A name or short form given twice in a command's entries would leave one of
// them out of reach of the command line, though --help lists both.
TEST(Options, EachCommandsOptionsHaveTheirOwnNames) {
    for (const cli::Command& c : cli::commands()) {
        // Both sets are new for each command: different commands may share a name, as --rules
        // does.
        std::set<std::wstring> names;
        std::set<wchar_t> letters;
        for (const cli::OptionSpec& o : c.options) {
            EXPECT_TRUE(names.insert(o.name).second) << c.name << L" --" << o.name;
            // A zero letter means that the option has no short form. Without this test two such
            // options would count as a clash.
            if (o.letter) {
                EXPECT_TRUE(letters.insert(o.letter).second) << c.name << L" -" << o.letter;
            }
        }
    }
}

}  // namespace
}  // namespace sortivo
