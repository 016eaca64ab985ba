// sortivo run, preview and undo as a process: what the preview promises is
// what the run does, undo brings back what the run moved, a run killed at any
// moment loses nothing, and bad input is refused without a change on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "platform/disk.h"
#include "organise/journal.h"
#include "process.h"
#include "tests/support/spawn.h"
#include "support.h"

namespace sortivo {
namespace {

namespace fs = std::filesystem;
using test::runSortivo;

// Every file under a folder with its bytes, by path relative to the folder.
using Tree = std::map<std::string, std::string>;

Tree tree(const std::string& root) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const auto bytes = test::readBytes(e.path().string());
        t[fs::relative(e.path(), root).string()] = std::string(bytes.begin(), bytes.end());
    }
    return t;
}

// The (source, destination) pairs of the "move" objects of --json output, and
// the stop object's source when there is one.
struct JsonMoves {
    std::vector<std::pair<std::string, std::string>> moves;
    std::string stopAt;
};
// The value of "key":"..." in one line (the test's paths hold no quotes).
std::string field(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\":\"";
    const size_t at = line.find(open);
    if (at == std::string::npos) return {};
    const size_t start = at + open.size();
    return line.substr(start, line.find('"', start) - start);
}
JsonMoves movesOf(const std::string& out) {
    JsonMoves m;
    size_t pos = 0;
    for (size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        const std::string line = out.substr(pos, nl - pos);
        if (line.rfind("{\"action\":\"move\"", 0) == 0)
            m.moves.emplace_back(field(line, "source"), field(line, "destination"));
        if (line.rfind("{\"action\":\"stop\"", 0) == 0) m.stopAt = field(line, "source");
    }
    return m;
}

struct RunCli : ::testing::Test {
    test::TempDir dir;
    std::string root = dir.file("w");  // everything a case touches
    std::string recv = root + "/recv";
    std::string dtb = dir.file("rules.dtb");
    std::map<std::string, std::optional<std::string>> env{{"HOME", dir.path()}, {"XDG_CONFIG_HOME", std::nullopt}};

    test::ProcessResult sortivo(std::vector<std::string> args) {
        args.insert(args.begin() + (args[0] == "rules" ? 2 : 1), "--rules=" + dtb);
        return runSortivo(args, env);
    }
    void fresh() {
        fs::remove_all(root);
        fs::remove(dtb);
        fs::remove(dtb + ".journal");
        fs::remove_all(dtb + ".journals");
        fs::create_directories(recv);
    }
    // The newest journal of a rules file: its highest "<n>.journal".
    static std::string newestJournal(const std::string& rules) {
        long newest = 0;
        for (const std::string& name : test::listNames(rules + ".journals"))
            newest = std::max(newest, std::atol(name.c_str()));
        return rules + ".journals/" + std::to_string(newest) + ".journal";
    }
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        test::writeBytes(root + "/" + rel, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    void rule(const std::string& text, const std::string& folder) {
        ASSERT_EQ(sortivo({"rules", "add", "--", text, root + "/" + folder}).exitCode, 0);
    }
};

// The cases of the round trip: files, files already in place, rules, options.
struct Case {
    const char* name;
    std::vector<std::string> files;  // in recv, each holding its own name
    std::vector<std::string> taken;  // already there, relative to the root
    std::vector<std::pair<std::string, std::string>> rules;
    std::vector<std::string> options;
    int runExit;
    Tree after;  // what the run leaves, relative to the root (each file holds its own name)
};

std::vector<Case> cases() {
    const std::string longest = std::string(251, 'n') + ".jpg";  // 255 bytes, the most a name may hold
    std::string euros;  // 253 bytes: 83 characters of three bytes each, and ".jpg"
    for (int i = 0; i < 83; ++i) euros += "\xE2\x82\xAC";
    std::vector<Case> all{
        {"plain",
         {"a.jpg", "b.JPG", "c.doc"},
         {},
         {{".jpg", "pics"}, {".doc", "docs"}},
         {},
         0,
         {{"pics/a.jpg", "a.jpg"}, {"pics/b.JPG", "b.JPG"}, {"docs/c.doc", "c.doc"}}},
        {"two rules match one file: the first takes it",
         {"a.jpg", "holiday.jpg"},
         {},
         {{"holiday", "trips"}, {".jpg", "pics"}},
         {},
         0,
         {{"trips/holiday.jpg", "holiday.jpg"}, {"pics/a.jpg", "a.jpg"}}},
        {"stop at a taken name",
         {"a.jpg", "b.jpg", "c.jpg"},
         {"pics/b.jpg"},
         {{".jpg", "pics"}},
         {},
         1,
         {{"pics/a.jpg", "a.jpg"}, {"pics/b.jpg", "old"}, {"recv/b.jpg", "b.jpg"}, {"recv/c.jpg", "c.jpg"}}},
        {"skip a taken name",
         {"a.jpg", "b.jpg", "c.jpg"},
         {"pics/b.jpg"},
         {{".jpg", "pics"}},
         {"--on-conflict=skip"},
         0,
         {{"pics/a.jpg", "a.jpg"}, {"pics/b.jpg", "old"}, {"recv/b.jpg", "b.jpg"}, {"pics/c.jpg", "c.jpg"}}},
        {"rename past taken names",
         {"a.jpg", "b.jpg", "notes"},
         {"pics/b.jpg", "pics/b (2).jpg", "pics/notes"},
         {{".jpg", "pics"}, {"notes", "pics"}},
         {"--on-conflict", "rename"},
         0,
         {{"pics/a.jpg", "a.jpg"},
          {"pics/b.jpg", "old"},
          {"pics/b (2).jpg", "old"},
          {"pics/b (3).jpg", "b.jpg"},
          {"pics/notes", "old"},
          {"pics/notes (2)", "notes"}}},
        {"missing folder stops under every policy",
         {"a.jpg", "c.doc"},
         {},
         {{".doc", "docs"}, {".jpg", "nowhere"}},
         {"--on-conflict=rename"},
         1,
         {{"docs/c.doc", "c.doc"}, {"recv/a.jpg", "a.jpg"}}},
        {"make folders the rules name",
         {"a.jpg", "c.doc"},
         {},
         {{".doc", "docs"}, {".jpg", "new/deeper"}},
         {"--make-folders"},
         0,
         {{"docs/c.doc", "c.doc"}, {"new/deeper/a.jpg", "a.jpg"}}},
        // Natively only '/' separates: each of these is one file of recv, and
        // none of them reaches the file its name would spell on Windows.
        {"a name holding backslashes is one name",
         {"a.jpg\\..\\..\\.ssh\\id_rsa", "AC\\DC.jpg", "a\\b.jpg"},
         {".ssh/id_rsa", "recv/a.jpg/kept", "recv/a/b.jpg"},
         {{".jpg", "pics"}},
         {},
         0,
         {{"pics/a.jpg\\..\\..\\.ssh\\id_rsa", "a.jpg\\..\\..\\.ssh\\id_rsa"},
          {"pics/AC\\DC.jpg", "AC\\DC.jpg"},
          {"pics/a\\b.jpg", "a\\b.jpg"},
          {".ssh/id_rsa", "old"},
          {"recv/a.jpg/kept", "old"},
          {"recv/a/b.jpg", "old"}}},
        {"a rule's text holding the folder's own separator",
         {"a.txt", "b.txt"},
         {},
         {{"recv/a", "docs"}},
         {},
         0,
         {{"docs/a.txt", "a.txt"}, {"recv/b.txt", "b.txt"}}},
        {"a rule's folder that is a file stops even with --make-folders",
         {"a.jpg", "c.doc"},
         {"afile"},
         {{".doc", "docs"}, {".jpg", "afile"}},
         {"--make-folders"},
         1,
         {{"docs/c.doc", "c.doc"}, {"recv/a.jpg", "a.jpg"}}},
        {"rename fits the numbered name within the name limit, its extension kept",
         {longest},
         {"pics/" + longest},
         {{".jpg", "pics"}},
         {"--on-conflict=rename"},
         0,
         {{"pics/" + longest, "old"}, {"pics/" + std::string(247, 'n') + " (2).jpg", longest}}},
        {"a name shortened by whole characters, counted in bytes",
         {euros + ".jpg"},
         {"pics/" + euros + ".jpg"},
         {{".jpg", "pics"}},
         {"--on-conflict=rename"},
         0,
         {{"pics/" + euros + ".jpg", "old"}, {"pics/" + euros.substr(3) + " (2).jpg", euros + ".jpg"}}},
    };
    // Enough names that the preview's view of the folder outgrows its first
    // room, with listed files that bear the numbered names a rename would
    // choose ("f1 (2).jpg" comes first and takes its number from "f1.jpg").
    Case many{
        "rename among many names, some numbered already", {}, {}, {{".jpg", "pics"}}, {"--on-conflict=rename"}, 0, {}};
    for (int i = 0; i < 30; ++i) {
        const std::string f = "f" + std::to_string(i), numbered = f + " (2).jpg";
        many.files.push_back(f + ".jpg");
        many.files.push_back(numbered);
        many.after["pics/" + numbered] = numbered;
        if (i < 13) {
            many.taken.push_back("pics/" + f + ".jpg");
            many.after["pics/" + f + ".jpg"] = "old";
            many.after["pics/" + f + " (3).jpg"] = f + ".jpg";
        } else {
            many.after["pics/" + f + ".jpg"] = f + ".jpg";
        }
    }
    all.push_back(many);
    return all;
}

// For each case: the preview changes nothing, the run does exactly the moves
// the preview listed and stops where it said, and undo brings the tree back.
TEST_F(RunCli, PreviewRunUndoRoundTrip) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        fresh();
        for (const std::string& f : c.files) put("recv/" + f, f);
        for (const std::string& t : c.taken) put(t, "old");
        fs::create_directories(root + "/pics");
        fs::create_directories(root + "/docs");
        fs::create_directories(root + "/trips");
        for (const auto& [text, folder] : c.rules) rule(text, folder);
        const Tree before = tree(root);

        std::vector<std::string> args{"preview", recv, "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const test::ProcessResult preview = sortivo(args);
        ASSERT_EQ(preview.exitCode, 0) << preview.err;
        EXPECT_EQ(tree(root), before);
        EXPECT_FALSE(test::exists(dtb + ".journals"));

        args[0] = "run";
        const test::ProcessResult run = sortivo(args);
        EXPECT_EQ(run.exitCode, c.runExit) << run.err;
        const JsonMoves promised = movesOf(preview.out), done = movesOf(run.out);
        EXPECT_EQ(done.moves, promised.moves);
        EXPECT_EQ(done.stopAt, promised.stopAt);
        Tree expected = c.after;
        for (const auto& [rel, bytes] : before)
            if (rel.rfind("recv/", 0) != 0 && !expected.count(rel)) expected[rel] = bytes;
        EXPECT_EQ(tree(root), expected);

        const test::ProcessResult undo = sortivo({"undo"});
        EXPECT_EQ(undo.exitCode, 0) << undo.err;
        EXPECT_EQ(tree(root), before);
        const test::ProcessResult again = sortivo({"undo"});
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_NE(again.out.find("nothing to undo"), std::string::npos) << again.out;
        EXPECT_EQ(tree(root), before);
    }
}

TEST_F(RunCli, TextOutputAndSummary) {
    fresh();
    put("recv/a.jpg", "a");
    put("recv/b.jpg", "b");
    put("recv/c.txt", "c");
    put("pics/b.jpg", "old");
    rule(".jpg", "pics");
    const test::ProcessResult preview = sortivo({"preview", recv});
    EXPECT_EQ(preview.out, "rule 1: would move " + recv + "/a.jpg -> " + root + "/pics/a.jpg\n" +
                               "rule 1: would stop at " + recv + "/b.jpg -> " + root +
                               "/pics/b.jpg: error 58: File already exists\n" + "would leave " + recv + "/b.jpg\n" +
                               "would leave " + recv + "/c.txt\n" + "would move 1, pass over 0, leave 2\n");
    const test::ProcessResult run = sortivo({"run", "--on-conflict=skip", recv});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "rule 1: moved " + recv + "/a.jpg -> " + root + "/pics/a.jpg\n" + "rule 1: skipped " + recv +
                           "/b.jpg: " + root + "/pics/b.jpg exists\n" + "moved 1, passed over 1, left 2\n");
    EXPECT_EQ(run.err, "");
    const test::ProcessResult quiet = sortivo({"undo", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "restored 1, left 0\n");  // only the summary
    const test::ProcessResult quietRun = sortivo({"run", "--quiet", "--on-conflict=skip", recv});
    EXPECT_EQ(quietRun.out, "moved 1, passed over 1, left 2\n");
}

// A move's line is written from parts kept from one line to the next (the
// rule's words and folders): each line still says its own rule, folders and
// name, plain ASCII or not (then escaped the other way), renamed or not.
TEST_F(RunCli, EachMoveLineSaysItsOwnRuleFoldersAndName) {
    const std::string accented = "t\xC3\xABxt";  // a rule's folder that is not ASCII
    fresh();
    for (const char* name : {"a.jpg", "b\xC3\xA9.jpg", "c.jpg", "d.txt", "e.doc", "f.doc", "g.dat"})
        put(std::string("recv/") + name, "x");
    put("docs/e.doc", "taken");
    fs::create_directories(root + "/pics");
    fs::create_directories(root + "/" + accented);
    rule(".jpg", "pics");
    rule(".txt", accented);
    rule(".doc", "docs");
    const auto sortedLines = [](const std::string& out) {
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(out.substr(at, nl - at));
        std::sort(lines.begin(), lines.end());  // the listing's order is the file system's
        return lines;
    };
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "preview" : "run");
        const std::string verb = dry ? ": would move " : ": moved ";
        const test::ProcessResult r = sortivo({dry ? "preview" : "run", "--on-conflict=rename", recv});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> expected = {
            "rule 1" + verb + recv + "/a.jpg -> " + root + "/pics/a.jpg",
            "rule 1" + verb + recv + "/b\xC3\xA9.jpg -> " + root + "/pics/b\xC3\xA9.jpg",
            "rule 1" + verb + recv + "/c.jpg -> " + root + "/pics/c.jpg",
            "rule 2" + verb + recv + "/d.txt -> " + root + "/" + accented + "/d.txt",
            "rule 3" + verb + recv + "/e.doc -> " + root + "/docs/e (2).doc (its own name is taken)",
            "rule 3" + verb + recv + "/f.doc -> " + root + "/docs/f.doc",
            dry ? "would move 6, pass over 0, leave 1" : "moved 6, passed over 0, left 1",
        };
        if (dry) expected.push_back("would leave " + recv + "/g.dat");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedLines(r.out), expected) << r.out;
    }
}

// Standard error keeps its place after the lines written before it when both
// go to one file, where those lines wait in the block.
TEST_F(RunCli, AnErrorFollowsTheLinesBeforeItInOneFile) {
    const auto setUp = [&] {
        fresh();
        for (int i = 0; i < 40; ++i) put("recv/f" + std::to_string(100 + i) + ".jpg", "x");
        put("pics/f120.jpg", "taken");
        rule(".jpg", "pics");
    };
    setUp();
    const test::ProcessResult apart = sortivo({"run", recv});
    ASSERT_EQ(apart.exitCode, 1);
    ASSERT_NE(apart.err, "");
    setUp();
    const std::string both = dir.file("both");
    test::RunningSortivo together({"run", "--rules=" + dtb, recv}, env,
                                  {"sh", "-c", "exec \"$0\" \"$@\" >'" + both + "' 2>&1"});
    EXPECT_EQ(together.wait(), 1);
    const std::vector<uint8_t> bytes = test::readBytes(both);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), apart.out + apart.err);
}

// Undo leaves a file that changed since the run, one that is gone, and one
// whose old place is taken; it moves back the rest and says it did not finish.
TEST_F(RunCli, UndoLeavesWhatChangedAndNeverOverwrites) {
    fresh();
    for (const char* f : {"changed.jpg", "gone.jpg", "taken.jpg", "fine.jpg"}) put(std::string("recv/") + f, f);
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
    put("pics/changed.jpg", "changed.jpg, edited");
    fs::remove(root + "/pics/gone.jpg");
    put("recv/taken.jpg", "a new file");

    const test::ProcessResult undo = sortivo({"undo"});
    EXPECT_EQ(undo.exitCode, 1);
    EXPECT_NE(undo.out.find("left " + root + "/pics/changed.jpg: it changed after the run"), std::string::npos)
        << undo.out;
    EXPECT_NE(undo.out.find("left " + recv + "/gone.jpg: it is no longer at"), std::string::npos);
    EXPECT_NE(undo.out.find("left " + root + "/pics/taken.jpg: its old place " + recv + "/taken.jpg is taken"),
              std::string::npos);
    EXPECT_NE(undo.err.find("3 files were not moved back"), std::string::npos) << undo.err;
    EXPECT_EQ(tree(root), (Tree{{"pics/changed.jpg", "changed.jpg, edited"},
                                {"pics/taken.jpg", "taken.jpg"},
                                {"recv/taken.jpg", "a new file"},
                                {"recv/fine.jpg", "fine.jpg"}}));
    // What was left stays in the journal: a second undo tries it again, and
    // brings back what it now can.
    fs::remove(recv + "/taken.jpg");
    const test::ProcessResult again = sortivo({"undo"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out.substr(again.out.rfind("restored")), "restored 1, left 2\n") << again.out;
    EXPECT_EQ(tree(root), (Tree{{"pics/changed.jpg", "changed.jpg, edited"},
                                {"recv/taken.jpg", "taken.jpg"},
                                {"recv/fine.jpg", "fine.jpg"}}));
}

// Bad input: each refused with its error on standard error, nothing changed.
TEST_F(RunCli, BadInputIsRefusedAndChangesNothing) {
    fresh();
    put("recv/a.jpg", "a");
    put("afile", "x");
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    const Tree before = tree(root);
    struct Bad {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    const Bad folders[] = {
        {"missing folder", {"run", root + "/nowhere"}, 1, "sortivo: error 76: Path not found\n"},
        {"a file for FOLDER", {"preview", root + "/afile"}, 1, "sortivo: error 76: Path not found\n"},
    };
    for (const Bad& b : folders) {
        const test::ProcessResult r = sortivo(b.args);
        EXPECT_EQ(r.exitCode, b.exit) << b.name;
        EXPECT_EQ(r.err.substr(0, b.err.size()), b.err) << b.name << ": " << r.err;
        EXPECT_EQ(tree(root), before) << b.name;
    }
    fs::create_directories(root + "/empty");
    const test::ProcessResult empty = sortivo({"run", root + "/empty"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "moved 0, passed over 0, left 0\n");
    // A missing rules file is no rules, and neither preview nor run makes one.
    const std::string none = dir.file("none.dtb");
    for (const char* command : {"preview", "run"}) {
        const test::ProcessResult r = runSortivo({command, "--rules=" + none, recv}, env);
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find("no rules file at " + none), std::string::npos) << r.out;
        EXPECT_FALSE(test::exists(none)) << command;
        EXPECT_EQ(tree(root), before) << command;
    }

    // Journals that undo must refuse: cut short, changed, of another rules file.
    ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
    const std::string journal = newestJournal(dtb);
    const auto good = test::readBytes(journal);
    const Tree moved = tree(root);
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), changed = good;
    changed[good.size() / 2] ^= 0x20;
    const std::string otherRules = dir.file("other.dtb");
    ASSERT_EQ(runSortivo({"rules", "add", "--rules=" + otherRules, "x", dir.file("other/to")}, env).exitCode, 0);
    fs::create_directories(dir.file("other/to"));
    test::writeBytes(dir.file("other/x"), {'x'});
    ASSERT_EQ(runSortivo({"run", "--rules=" + otherRules, dir.file("other")}, env).exitCode, 0);
    const auto foreign = test::readBytes(newestJournal(otherRules));
    const std::pair<const char*, std::vector<uint8_t>> journals[] = {
        {"truncated", cut}, {"corrupt", changed}, {"of another rules file", foreign}};
    for (const auto& [what, bytes] : journals) {
        test::writeBytes(journal, bytes);
        const test::ProcessResult r = sortivo({"undo"});
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_EQ(r.err.substr(0, 40), "sortivo: error 321: Invalid file format\n") << what << ": " << r.err;
        EXPECT_NE(r.err.find(what == std::string("of another rules file") ? otherRules : what), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("nothing was changed"), std::string::npos);
        EXPECT_EQ(tree(root), moved) << what;
        EXPECT_EQ(test::readBytes(journal), bytes) << what;
    }
}

// The folder named with "." or ".." parts is the same folder: the rules file
// in it is still passed over, and the journal's paths are the plain ones.
// However the folder is spelt (with dots, through a link to it), the run's
// own files in it are told by what they are and stay.
TEST_F(RunCli, AFolderSpeltAnotherWayKeepsTheRunsOwnFiles) {
    fresh();
    dtb = recv + "/rules.dtb";
    put("recv/a.jpg", "a");
    fs::create_directories(root + "/all");
    fs::create_directory_symlink(recv, root + "/link");
    rule("", "all");
    for (const auto& [folder, full] : std::vector<std::pair<std::string, std::string>>{
             {recv + "/.", recv}, {recv + "/../recv", recv}, {root + "/link", root + "/link"}}) {
        const test::ProcessResult run = sortivo({"run", folder});
        EXPECT_EQ(run.exitCode, 0) << folder << ": " << run.err;
        EXPECT_EQ(test::listNames(recv), (std::vector<std::string>{"rules.dtb", "rules.dtb.journals"})) << folder;
        const auto journal = test::readBytes(newestJournal(dtb));
        EXPECT_NE(std::string(journal.begin(), journal.end()).find("\nfolder\t" + full + "\n"), std::string::npos);
        EXPECT_EQ(sortivo({"undo"}).exitCode, 0);
        EXPECT_TRUE(test::exists(recv + "/a.jpg")) << folder;
    }
}

// Reading the rules needs no right to write them: a rules file the user may
// only read (here on a file system mounted read-only, since root may write any
// file) is listed and previewed as any other.
TEST_F(RunCli, ARulesFileThatMayOnlyBeReadIsListedAndPreviewed) {
    fresh();
    const std::string ro = dir.file("ro");
    fs::create_directories(ro);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && ::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs to mount here";
    struct Unmount {
        const std::string& at;
        bool mounted;
        ~Unmount() {
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{ro, asRoot};
    dtb = ro + "/rules.dtb";
    put("recv/a.jpg", "a");
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    if (asRoot)
        ASSERT_EQ(::mount("tmpfs", ro.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    else
        fs::permissions(dtb, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Tree before = tree(root);
    const test::ProcessResult list = sortivo({"rules", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("\".jpg\""), std::string::npos) << list.out;
    const test::ProcessResult preview = sortivo({"preview", recv});
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.out.find("rule 1: would move " + recv + "/a.jpg"), std::string::npos) << preview.out;
    EXPECT_EQ(tree(root), before);
    if (!asRoot) return;  // the folder is still writable: the run may go ahead
    // A run writes its journal beside the rules file before the first move:
    // refused there, it names the file it could not write, and moves nothing.
    const test::ProcessResult run = sortivo({"run", recv});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("\nsortivo: the journal in " + dtb + ".journals"), std::string::npos) << run.err;
    EXPECT_EQ(tree(root), before);
}

// A rule whose folder is the folder being sorted, however it is spelled: the
// files it takes are there already and stay as they are, under every policy,
// run after run; a later rule does not take them either.
TEST_F(RunCli, AFileAlreadyInItsRulesFolderStays) {
    const struct {
        const char* policy;
        const char* folder;  // the rule's, relative to the root
    } cases[] = {
        {"stop", "recv"}, {"skip", "recv"}, {"rename", "recv"}, {"stop", "link"}, {"rename", "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + ", " + c.folder);
        fresh();
        put("recv/a.jpg", "a");
        put("recv/b.jpg", "b");
        fs::create_directories(root + "/pics");
        fs::create_directory_symlink(recv, root + "/link");
        rule("a.jpg", c.folder);
        rule(".jpg", "pics");
        for (int round = 0; round < 2; ++round) {
            const test::ProcessResult preview = sortivo({"preview", "--json", "--on-conflict", c.policy, recv});
            EXPECT_NE(preview.out.find("{\"action\":\"stay\",\"rule\":1,\"source\":\"" + recv + "/a.jpg\"}\n"),
                      std::string::npos)
                << preview.out;
            const test::ProcessResult run = sortivo({"run", "--json", "--on-conflict", c.policy, recv});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(movesOf(run.out).moves, movesOf(preview.out).moves);
            EXPECT_EQ(tree(root), (Tree{{"recv/a.jpg", "a"}, {"pics/b.jpg", "b"}})) << round;
        }
    }
}

// Whether text is valid UTF-8 without a control character but the line ends:
// safe to show on a terminal and to read as JSON.
bool plainUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        uint32_t cp = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
        i += len;
    }
    return true;
}

// What a base64 text stands for; the test reads JSON's bytes back this way
// rather than making them by the program's own rule.
std::string fromBase64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : text) {
        const size_t d = digits.find(c);
        if (d == std::string::npos) break;  // '=' ends it
        v = (v << 6) | static_cast<uint32_t>(d);
        if ((bits += 6) >= 8) out += static_cast<char>((v >> (bits -= 8)) & 0xFF);
    }
    return out;
}

// Names a terminal or a JSON reader would take for something else: control
// characters, and bytes that are not UTF-8. Text shows them escaped; JSON
// keeps each name exactly, as a string when it is UTF-8, else as its bytes
// in base64.
TEST_F(RunCli, OddNamesAreEscapedInTextAndExactInJson) {
    const struct {
        std::string name, text, json;  // json: the name in a JSON string; empty: not UTF-8
    } cases[] = {
        {"bell\a.jpg", "bell\\x07.jpg", "bell\\u0007.jpg"},
        {"esc\x1b[2J.jpg", "esc\\x1B[2J.jpg", "esc\\u001b[2J.jpg"},
        {"del\x7f.jpg", "del\\x7F.jpg", "del\x7f.jpg"},
        {"csi\xC2\x9B"
         "2J.jpg",
         "csi\\xC2\\x9B2J.jpg",
         "csi\xC2\x9B"
         "2J.jpg"},
        {"caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg"},
        {"caf\xE9.jpg", "caf\\xE9.jpg", ""},
        {"cut\xE2\x82.jpg", "cut\\xE2\\x82.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fresh();
        put("recv/" + c.name, "x");
        fs::create_directories(root + "/pics");
        rule(".jpg", "pics");
        const test::ProcessResult preview = sortivo({"preview", recv});
        EXPECT_TRUE(plainUtf8(preview.out)) << preview.out;
        EXPECT_NE(preview.out.find("rule 1: would move " + recv + "/" + c.text + " -> " + root + "/pics/" + c.text),
                  std::string::npos)
            << preview.out;
        const test::ProcessResult run = sortivo({"run", "--json", recv});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A JSON reader keeps DEL and C1 controls as they are.
        std::string checked = run.out;
        for (const std::string& kept : {std::string("\x7f"), std::string("\xC2\x9B")})
            for (size_t at; (at = checked.find(kept)) != std::string::npos;) checked.replace(at, kept.size(), "?");
        EXPECT_TRUE(plainUtf8(checked)) << run.out;
        const std::string source = recv + "/" + c.name, destination = root + "/pics/" + c.name;
        if (c.json.empty()) {
            const std::string open = "{\"action\":\"move\",\"rule\":1,\"source\":{\"bytes\":\"";
            const size_t at = run.out.find(open);
            ASSERT_NE(at, std::string::npos) << run.out;
            const size_t from = at + open.size(), end = run.out.find('"', from);
            const std::string mid = "\"},\"destination\":{\"bytes\":\"";
            ASSERT_EQ(run.out.compare(end, mid.size(), mid), 0) << run.out;
            EXPECT_EQ(fromBase64(run.out.substr(from, end - from)), source);
            const size_t to = end + mid.size();
            EXPECT_EQ(fromBase64(run.out.substr(to, run.out.find('"', to) - to)), destination);
        } else {
            const std::string json =
                "\"source\":\"" + recv + "/" + c.json + "\",\"destination\":\"" + root + "/pics/" + c.json + "\"";
            EXPECT_NE(run.out.find("{\"action\":\"move\",\"rule\":1," + json + ","), std::string::npos) << run.out;
        }
        EXPECT_TRUE(test::exists(destination));
        const test::ProcessResult undo = sortivo({"undo"});
        EXPECT_EQ(undo.exitCode, 0) << undo.err;
        EXPECT_TRUE(plainUtf8(undo.out)) << undo.out;
        EXPECT_NE(undo.out.find("restored " + root + "/pics/" + c.text + " -> " + recv + "/" + c.text),
                  std::string::npos)
            << undo.out;
    }
}

TEST_F(RunCli, AllLiftsThe9999FileLimit) {
    fresh();
    for (int i = 0; i < 10000; ++i) put("recv/f" + std::to_string(i), "");
    fs::create_directories(root + "/all");
    rule("", "all");
    const test::ProcessResult limited = sortivo({"run", "--json", recv});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.err.substr(0, 41), "sortivo: error 9: Subscript out of range\n") << limited.err;
    EXPECT_EQ(test::listNames(root + "/all").size(), 0u);
    const test::ProcessResult all = sortivo({"run", "--all", "--json", recv});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.out.find("\"moved\":10000,"), std::string::npos);
    EXPECT_EQ(test::listNames(recv).size(), 0u);
    const test::ProcessResult undo = sortivo({"undo", "--quiet"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out.substr(0, 500) << undo.err;
    EXPECT_EQ(test::listNames(recv).size(), 10000u);
}

// A run killed at random moments, many rounds: each file is whole at its
// source or at its destination, and undo brings back every one that moved.
TEST_F(RunCli, UndoAfterARunKilledAtRandomPoints) {
    constexpr int kFiles = 1500;
    std::mt19937 rng(3);
    std::chrono::steady_clock::duration whole{};
    int cutShort = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        fresh();
        for (int i = 0; i < kFiles; ++i)
            put("recv/f" + std::to_string(i) + (i % 2 ? ".jpg" : ".doc"), std::to_string(i));
        fs::create_directories(root + "/pics");
        fs::create_directories(root + "/docs");
        rule(".jpg", "pics");
        rule(".doc", "docs");
        const Tree before = tree(root);

        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = test::startQuietly({SORTIVO_EXE, "run", "--rules=" + dtb, recv});
        if (round > 0) {
            std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.0, 1.1)(rng));
            ::kill(pid, SIGKILL);
        }
        const int exit = test::waitFor(pid);
        if (round == 0) whole = std::chrono::steady_clock::now() - t0;  // the kills spread over one whole run
        cutShort += exit == -1;

        // Every file whole, at one of its two places.
        size_t at = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + (i % 2 ? ".jpg" : ".doc");
            const std::string home = "recv/" + name, away = std::string(i % 2 ? "pics/" : "docs/") + name;
            const bool atHome = test::exists(root + "/" + home), atAway = test::exists(root + "/" + away);
            ASSERT_NE(atHome, atAway) << name;
            const auto bytes = test::readBytes(root + "/" + (atHome ? home : away));
            ASSERT_EQ(std::string(bytes.begin(), bytes.end()), std::to_string(i)) << name;
            at += atAway;
        }
        const test::ProcessResult undo = runSortivo({"undo", "--rules=" + dtb}, env);
        if (at > 0) {
            EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
        }
        EXPECT_EQ(tree(root), before);
    }
    EXPECT_GT(cutShort, 0);
}

// Moves onto a file system of its own (mounted outside the tree the cases
// build): what preview promises the run does, and where the file system keeps
// exact times, undo brings everything back. Part files that killed moves left
// are removed by the next run or undo, and never listed.
TEST_F(RunCli, MovesOntoAnotherFileSystem) {
    struct Case {
        const char* name;
        test::Mount::Kind kind;
        std::vector<std::pair<std::string, std::string>> recv;  // name, and the target when it is a link
        std::vector<std::string> leftOver;                      // part files left in the destination
        std::vector<std::string> options;
        Tree after;  // the files in the destination (tree() leaves links out: they are looked at apart)
        size_t moves;
        bool undoes;  // the file system keeps times, if coarser (exFAT), as they were at the move
    };
    const Case cases[] = {
        {"a destination that folds case: the second name is numbered",
         test::Mount::Kind::Exfat,
         {{"Photo.jpg", ""}, {"photo.jpg", ""}},
         {},
         {"--on-conflict=rename"},
         {{"Photo.jpg", "Photo.jpg"}, {"photo (2).jpg", "photo.jpg"}},
         2,
         true},
        {"a FAT destination folds case too",
         test::Mount::Kind::Fat,
         {{"Photo.jpg", ""}, {"photo.jpg", ""}},
         {},
         {"--on-conflict=rename"},
         {{"Photo.jpg", "Photo.jpg"}, {"photo (2).jpg", "photo.jpg"}},
         2,
         false},
        {"a link moves as a link",
         test::Mount::Kind::Tmpfs,
         {{"a.jpg", ""}, {"l.jpg", "a.jpg"}},
         {},
         {},
         {{"a.jpg", "a.jpg"}},
         2,
         true},
        {"a link that dangles where it moves to moves back",
         test::Mount::Kind::Tmpfs,
         {{"a.txt", ""}, {"l.jpg", "a.txt"}},
         {},
         {},
         {},
         1,
         true},
        {"part files of killed moves go, and are never moved",
         test::Mount::Kind::Tmpfs,
         {{"a.jpg", ""}, {".sortivo-part-Ab12Cd.jpg", ""}, {".sortivo-part-Ab12Cd", ""}},
         {".sortivo-part-Xy34Zw"},
         {},
         {{"a.jpg", "a.jpg"}, {".sortivo-part-Ab12Cd.jpg", ".sortivo-part-Ab12Cd.jpg"}},
         2,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const std::string mnt = dir.file("mnt" + std::to_string(n++));
        const test::Mount mount(c.kind, mnt);
        if (!mount.mounted()) {
            std::fprintf(stderr, "%s: %s not checked\n", mount.why().c_str(), c.name);
            continue;
        }
        for (const auto& [name, target] : c.recv) {
            if (target.empty())
                put("recv/" + name, name);
            else
                ASSERT_EQ(::symlink(target.c_str(), (recv + "/" + name).c_str()), 0);
        }
        for (const std::string& p : c.leftOver) test::writeBytes(mnt + "/" + p, {1});
        ASSERT_EQ(sortivo({"rules", "add", "--", ".jpg", mnt}).exitCode, 0);
        ASSERT_EQ(sortivo({"rules", "add", "--", "part", mnt}).exitCode, 0);
        const Tree before = tree(recv);

        std::vector<std::string> args{"preview", recv, "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const test::ProcessResult preview = sortivo(args);
        ASSERT_EQ(preview.exitCode, 0) << preview.err;
        args[0] = "run";
        const test::ProcessResult run = sortivo(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(movesOf(run.out).moves, movesOf(preview.out).moves) << preview.out << run.out;
        EXPECT_EQ(movesOf(run.out).moves.size(), c.moves) << run.out;
        EXPECT_EQ(tree(mnt), c.after);
        auto linksAt = [&](const std::string& folder) {
            for (const auto& [name, target] : c.recv) {
                if (target.empty()) continue;
                EXPECT_TRUE(fs::is_symlink(folder + "/" + name)) << name;
                EXPECT_EQ(fs::read_symlink(folder + "/" + name).string(), target) << name;
            }
        };
        linksAt(mnt);
        if (!c.undoes) continue;
        test::writeBytes(recv + "/.sortivo-part-Qw12Er", {1});  // as a killed undo leaves it
        const test::ProcessResult undo = sortivo({"undo"});
        EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
        Tree back = before;
        for (auto it = back.begin(); it != back.end();)
            it = isPartName(std::string_view(it->first)) ? back.erase(it) : std::next(it);  // leftovers are gone
        EXPECT_EQ(tree(recv), back);
        linksAt(recv);
        EXPECT_TRUE(test::listNames(mnt).empty());
    }
}

// A download still being written (64 KiB every 10 ms, the file held open)
// while a run moves it to another file system: it stays where it is, whole,
// and the run says why.
TEST_F(RunCli, AFileBeingDownloadedIsLeftWhole) {
    fresh();
    const std::string mnt = dir.file("mnt");
    const test::Mount mount(test::Mount::Kind::Tmpfs, mnt);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    const std::string file = recv + "/download.bin";
    put("recv/download.bin", std::string(4 << 20, 'x'));
    ASSERT_EQ(sortivo({"rules", "add", "--", ".bin", mnt}).exitCode, 0);
    std::atomic<bool> done{false};
    std::atomic<size_t> written{4 << 20};
    std::thread writer([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        const std::string chunk(size_t{64} * 1024, 'y');
        for (int after = 0; fd >= 0 && after < 5; after += done) {
            if (::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) written += chunk.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const test::ProcessResult run = sortivo({"run", recv});
    done = true;
    writer.join();
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.err.find("error 70: Permission denied"), std::string::npos) << run.err;
    ASSERT_TRUE(test::exists(file));
    EXPECT_EQ(fs::file_size(file), written.load());
    EXPECT_TRUE(test::listNames(mnt).empty());
}

// A move across file systems killed between placing its copy and removing the
// source leaves the file at both places (made here by hand, as such a kill
// leaves it): undo keeps both and says so, and the next run meets the copy as
// a taken name. Neither removes a copy.
TEST_F(RunCli, AFileLeftAtBothPlacesKeepsBoth) {
    fresh();
    const std::string mnt = dir.file("mnt");
    const test::Mount mount(test::Mount::Kind::Tmpfs, mnt);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    put("recv/a.jpg", "a");
    ASSERT_EQ(sortivo({"rules", "add", "--", ".jpg", mnt}).exitCode, 0);
    ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
    fs::copy_file(mnt + "/a.jpg", recv + "/a.jpg");
    fs::last_write_time(recv + "/a.jpg", fs::last_write_time(mnt + "/a.jpg"));

    const test::ProcessResult undo = sortivo({"undo"});
    EXPECT_EQ(undo.exitCode, 1);
    EXPECT_NE(undo.out.find("is taken"), std::string::npos) << undo.out;
    const test::ProcessResult again = sortivo({"run", recv});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("error 58"), std::string::npos) << again.err;
    EXPECT_EQ(tree(recv), (Tree{{"a.jpg", "a"}}));
    EXPECT_EQ(tree(mnt), (Tree{{"a.jpg", "a"}}));
}

// A run onto another file system killed at random moments, its moves held in
// groups for their flushes: every file stays whole at one place or both,
// through an undo as well, and the next run leaves no part file behind.
TEST_F(RunCli, KilledAcrossFileSystemsLeavesNoPartFileToTheNextRun) {
    const std::string mnt = dir.file("mnt");
    const test::Mount mount(test::Mount::Kind::Tmpfs, mnt);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    constexpr int kFiles = 40;
    const std::string bytes(size_t{256} * 1024, 'z');
    auto name = [](int i) { return "f" + std::to_string(i) + ".bin"; };
    std::mt19937 rng(9);
    std::chrono::steady_clock::duration whole{};
    int cutShort = 0, partsSeen = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fresh();
        for (const std::string& n : test::listNames(mnt)) fs::remove(mnt + "/" + n);
        for (int i = 0; i < kFiles; ++i) put("recv/" + name(i), std::to_string(i) + bytes);
        ASSERT_EQ(sortivo({"rules", "add", "--", ".bin", mnt}).exitCode, 0);
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = test::startQuietly({SORTIVO_EXE, "run", "--rules=" + dtb, recv});
        if (round > 0) {
            std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.0, 1.1)(rng));
            ::kill(pid, SIGKILL);
        }
        const int exit = test::waitFor(pid);
        if (round == 0) whole = std::chrono::steady_clock::now() - t0;
        cutShort += exit == -1;
        for (const std::string& n : test::listNames(mnt)) partsSeen += n.rfind(".sortivo-part-", 0) == 0;

        // Every other round an undo first, of whatever state the kill left
        // the files of a group in: it leaves a file at both places (exit 1).
        if (round % 2) {
            const test::ProcessResult undo = sortivo({"undo"});
            EXPECT_TRUE(undo.exitCode == 0 || undo.exitCode == 1) << undo.out << undo.err;
        }
        EXPECT_EQ(sortivo({"run", "--on-conflict=skip", recv}).exitCode, 0);
        for (const std::string& folder : {recv, mnt})
            for (const std::string& n : test::listNames(folder))
                EXPECT_NE(n.rfind(".sortivo-part-", 0), 0u) << folder << "/" << n;
        for (int i = 0; i < kFiles; ++i) {
            const std::string home = recv + "/" + name(i), away = mnt + "/" + name(i);
            ASSERT_TRUE(test::exists(home) || test::exists(away)) << name(i);
            const std::string expected = std::to_string(i) + bytes;
            for (const std::string& at : {home, away}) {
                if (!test::exists(at)) continue;
                const auto got = test::readBytes(at);
                EXPECT_TRUE(std::string(got.begin(), got.end()) == expected) << at;
            }
        }
    }
    EXPECT_GT(cutShort, 0);
    std::fprintf(stderr, "%d kills, %d left a part file\n", cutShort, partsSeen);
}

namespace {
void setModified(const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The summary line of an undo, the last line of its output.
std::string summaryOf(const std::string& out) {
    const size_t end = out.empty() ? 0 : out.size() - 1;
    const size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1);
}

// sortivo started in the background, its exit code once it ends; -2 when it
// had not ended after a minute, which a prompt command never takes (only a
// safety net: the cases expect an answer at once).
int exitWithin(const std::vector<std::string>& args) {
    const pid_t pid = test::startQuietly(args);
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    test::waitFor(pid);
    return -2;
}
}  // namespace

// A copy to a file system that keeps coarser times (whole seconds on ext4 of
// 128-byte inodes and on this exFAT driver) still comes back: the file is
// told by its size and its time as that file system keeps it; one whose size
// or content changed since is still left.
TEST_F(RunCli, UndoFromFileSystemsThatKeepCoarserTimes) {
    struct System {
        const char* name;
        test::Mount::Kind kind;
    };
    const System systems[] = {
        {"ext4 of 128-byte inodes", test::Mount::Kind::WholeSeconds},
        {"exFAT", test::Mount::Kind::Exfat},
    };
    int tried = 0;
    for (const System& system : systems) {
        SCOPED_TRACE(system.name);
        fresh();
        const std::string dest = dir.file("coarse");  // its image beside it, out of the tree the case compares
        const test::Mount mounted(system.kind, dest);
        if (!mounted.mounted()) {
            std::fprintf(stderr, "skipped %s: %s\n", system.name, mounted.why().c_str());
            continue;
        }
        ++tried;
        for (const char* name : {"same.jpg", "grown.jpg", "edited.jpg"}) {
            put(std::string("recv/") + name, name);
            setModified(recv + "/" + name, 1577836801, 573456789);  // an odd second and digits below it
        }
        ASSERT_EQ(sortivo({"rules", "add", ".jpg", dest}).exitCode, 0);
        const test::ProcessResult run = sortivo({"run", recv});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(summaryOf(run.out), "moved 3, passed over 0, left 0\n");
        test::writeBytes(dest + "/grown.jpg", {'g', 'r', 'o', 'w', 'n', '.', 'j', 'p', 'g', '+'});
        test::writeBytes(dest + "/edited.jpg",
                         {'E', 'D', 'I', 'T', 'E', 'D', '.', 'J', 'P', 'G'});  // the same size, written now

        const test::ProcessResult undo = sortivo({"undo"});
        EXPECT_EQ(undo.exitCode, 1) << undo.out << undo.err;
        EXPECT_EQ(summaryOf(undo.out), "restored 1, left 2\n") << undo.out;
        EXPECT_EQ(tree(root), (Tree{{"recv/same.jpg", "same.jpg"}}));
        EXPECT_EQ(tree(dest), (Tree{{"grown.jpg", "grown.jpg+"}, {"edited.jpg", "EDITED.JPG"}}));
    }
    if (tried == 0) GTEST_SKIP() << "no file system of coarser times could be mounted here";
}

// Undo leaves what it cannot move back in the journal and says so with exit
// 1, so that once the cause is gone a second undo brings it back: a
// destination unplugged (its folder gone) and plugged in again, a destination
// on media mounted read-only (a move across file systems, which must leave
// the file at one place only).
TEST_F(RunCli, UndoTriesAgainWhatItCouldNotMoveBack) {
    struct Case {
        const char* name;
        bool readOnly;  // else unplugged
    };
    for (const Case& c : {Case{"unplugged", false}, Case{"read-only", true}}) {
        SCOPED_TRACE(c.name);
        fresh();
        const std::string dest = root + "/dest", away = root + "/unplugged";
        fs::create_directories(dest);
        bool mounted = false;
        if (c.readOnly) {
            mounted = ::geteuid() == 0 && ::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=1m") == 0;
            if (!mounted) {
                std::fprintf(stderr, "skipped the read-only destination: no tmpfs to mount here\n");
                continue;
            }
        }
        struct Unmount {
            const std::string& at;
            bool mounted;
            ~Unmount() {
                if (mounted) ::umount2(at.c_str(), MNT_DETACH);
            }
        } unmount{dest, mounted};
        put("recv/a.jpg", "a");
        put("recv/b.jpg", "b");
        rule(".jpg", "dest");
        ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
        const Tree moved = tree(root);
        if (c.readOnly) {
            ASSERT_EQ(::mount("tmpfs", dest.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
        } else {
            fs::rename(dest, away);
        }

        const test::ProcessResult first = sortivo({"undo"});
        EXPECT_EQ(first.exitCode, 1) << first.out;
        EXPECT_EQ(summaryOf(first.out), "restored 0, left 2\n") << first.out;
        if (c.readOnly) {
            EXPECT_EQ(tree(root), moved);  // each file at one place only
        }
        const test::ProcessResult still = sortivo({"undo"});
        EXPECT_EQ(summaryOf(still.out), "restored 0, left 2\n") << still.out;

        if (c.readOnly) {
            ASSERT_EQ(::mount("tmpfs", dest.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
        } else {
            fs::rename(away, dest);
        }
        const test::ProcessResult back = sortivo({"undo"});
        EXPECT_EQ(back.exitCode, 0) << back.out << back.err;
        EXPECT_EQ(summaryOf(back.out), "restored 2, left 0\n") << back.out;
        EXPECT_EQ(tree(root), (Tree{{"recv/a.jpg", "a"}, {"recv/b.jpg", "b"}}));
        EXPECT_NE(sortivo({"undo"}).out.find("nothing to undo"), std::string::npos);
    }
}

// One run at a time per rules file: two runs started together on the same
// files, and a third on another folder, each keep their own journal; the
// second run of the same folder waits and finds nothing left to move, which
// takes away no undo. The history then holds two runs, and two undos bring
// back every file.
TEST_F(RunCli, RunsAtOnceShareNoJournal) {
    constexpr int kFiles = 2000;
    fresh();
    const std::string other = root + "/other";
    fs::create_directories(other);
    for (int i = 0; i < kFiles; ++i) {
        put("recv/r" + std::to_string(i) + ".txt", "r" + std::to_string(i));
        put("other/o" + std::to_string(i) + ".txt", "o" + std::to_string(i));
    }
    fs::create_directories(root + "/all");
    rule(".txt", "all");
    const Tree before = tree(root);
    std::vector<pid_t> runs;
    for (const std::string& folder : {recv, recv, other})
        runs.push_back(test::startQuietly({SORTIVO_EXE, "run", "--quiet", "--rules=" + dtb, folder}));
    for (const pid_t pid : runs) EXPECT_EQ(test::waitFor(pid), 0);
    EXPECT_EQ(test::listNames(root + "/all").size(), 2u * kFiles);

    const test::ProcessResult history = sortivo({"history"});
    EXPECT_EQ(history.exitCode, 0);
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 2) << history.out;
    EXPECT_NE(history.out.find("  " + recv + "  2000 moves\n"), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("  " + other + "  2000 moves\n"), std::string::npos) << history.out;
    for (int i = 0; i < 2; ++i) {
        const test::ProcessResult undo = sortivo({"undo", "--quiet"});
        EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
        EXPECT_EQ(undo.out, "restored 2000, left 0\n");
    }
    EXPECT_EQ(tree(root), before);
}

// A run or undo that finds the rules file's lock held longer than it waits
// (here by the test itself, as another run would hold it) ends with a sentence
// that says so, and changes nothing.
TEST_F(RunCli, ARunThatCannotWaitForAnotherSaysSo) {
    fresh();
    put("recv/a.jpg", "a");
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
    put("recv/b.jpg", "b");
    const Tree before = tree(root);
    const int folder = ::open(fs::path(dtb).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    for (const char* command : {"run", "undo"}) {
        const test::ProcessResult r = sortivo(command == std::string("run") ? std::vector<std::string>{command, recv}
                                                                            : std::vector<std::string>{command});
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find("sortivo: another run or undo with the rules file " + dtb + " is under way"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(tree(root), before) << command;
    }
    ::close(folder);
    EXPECT_EQ(summaryOf(sortivo({"undo"}).out), "restored 1, left 0\n");
}

// The history: the runs that can still be undone, newest first, the last 20
// of them; a run that moves nothing changes nothing in it; undo takes the
// newest, or the one named by its number.
TEST_F(RunCli, HistoryListsTheRunsToUndoNewestFirst) {
    fresh();
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    for (int i = 0; i < 22; ++i) {
        put("recv/" + std::to_string(i) + ".jpg", std::to_string(i));
        ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
    }
    ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);  // nothing left to move
    const test::ProcessResult history = sortivo({"history"});
    EXPECT_EQ(history.exitCode, 0);
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 20) << history.out;
    EXPECT_EQ(history.out.substr(0, 3), "1  ");
    EXPECT_NE(history.out.find("  " + recv + "  1 move\n"), std::string::npos) << history.out;
    EXPECT_EQ(sortivo({"undo", "--list"}).out, history.out);
    EXPECT_EQ(test::listNames(dtb + ".journals").size(), 20u);
    const test::ProcessResult json = sortivo({"history", "--json"});
    EXPECT_NE(json.out.find("{\"run\":1,\"time\":"), std::string::npos) << json.out;

    // The newest first; then the run of a number, here the third of those left.
    EXPECT_EQ(sortivo({"undo"}).out, "restored " + root + "/pics/21.jpg -> " + recv + "/21.jpg\nrestored 1, left 0\n");
    EXPECT_EQ(sortivo({"undo", "3"}).out,
              "restored " + root + "/pics/18.jpg -> " + recv + "/18.jpg\nrestored 1, left 0\n");
    EXPECT_EQ(sortivo({"undo", "--quiet"}).out, "restored 1, left 0\n");  // 20.jpg
    EXPECT_EQ(test::listNames(recv), (std::vector<std::string>{"18.jpg", "20.jpg", "21.jpg"}));
    EXPECT_EQ(sortivo({"undo", "99"}).out, "nothing to undo: 'sortivo history' lists fewer runs than 99\n");
}

// A folder and name together longer than the system takes as one path: the
// run moves relative to the folders, held open, and the journal's stamps are
// taken the same way, so undo brings back what the run moved.
TEST_F(RunCli, PathsLongerThanTheSystemTakesWhole) {
    fresh();
    std::string deep = recv;
    const std::string pics = root + "/pics";  // a rule's folder holds 165 characters at most
    while (deep.size() < 3900) deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    fs::create_directories(pics);
    const std::string name(200, 'n');
    std::vector<std::string> names;
    for (const char* ext : {"1.jpg", "2.jpg", "3.jpg"}) {
        names.push_back(name + ext);
        ASSERT_GT(deep.size() + 1 + names.back().size(), 4096u);
        const int folder = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        const int fd = ::openat(folder, names.back().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, ext, 5), 5);
        ::close(fd);
        ::close(folder);
    }
    ASSERT_EQ(sortivo({"rules", "add", ".jpg", pics}).exitCode, 0);
    const test::ProcessResult run = sortivo({"run", "--quiet", deep});
    ASSERT_EQ(run.out, "moved 3, passed over 0, left 0\n") << run.err;
    EXPECT_NE(sortivo({"history"}).out.find("  3 moves\n"), std::string::npos);
    const test::ProcessResult undo = sortivo({"undo", "--quiet"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(undo.out, "restored 3, left 0\n");
    EXPECT_EQ(test::listNames(deep), names);
}

// The journal is untrusted input. One that is not the user's own regular
// file, or that someone else may write, is refused as ssh refuses such a key;
// a sealed one that names a file outside the sorted folder is refused whole;
// one that names a file in no rule's folder leaves that file where it is.
TEST_F(RunCli, UndoTrustsNoJournalButTheUsersOwn) {
    fresh();
    put("recv/a.jpg", "a");
    put("secret/id_rsa", "key");
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    ASSERT_EQ(sortivo({"run", recv}).exitCode, 0);
    const std::string journal = newestJournal(dtb), kept = dir.file("kept.journal");
    fs::copy_file(journal, kept);
    const Tree moved = tree(root);
    struct Case {
        const char* name;
        std::function<bool()> spoil;  // false: not possible here
        int error;
    };
    const Case cases[] = {
        {"the group may write it", [&] { return ::chmod(journal.c_str(), 0620) == 0; }, 75},
        {"anyone may write it", [&] { return ::chmod(journal.c_str(), 0602) == 0; }, 75},
        {"another user's", [&] { return ::geteuid() == 0 && ::chown(journal.c_str(), 65534, 65534) == 0; }, 75},
        {"a link to it",
         [&] {
             fs::remove(journal);
             fs::create_symlink(kept, journal);
             return true;
         },
         75},
        {"a source outside the folder",
         [&] {
             organise::Journal j;
             j.rulesFile = portable::fromNativePath(dtb);
             j.folder = portable::fromNativePath(recv);
             j.time = 1;
             j.moves.push_back({portable::fromNativePath(root + "/secret/id_rsa"),
                                portable::fromNativePath(root + "/pics/a.jpg"),
                                {1, 2}});
             const std::string bytes = organise::encodeJournal(j);
             test::writeBytes(journal, std::vector<uint8_t>(bytes.begin(), bytes.end()));
             return true;
         },
         321},
    };
    for (const Case& c : cases) {
        fs::remove(journal);
        fs::copy_file(kept, journal);
        ::chmod(journal.c_str(), 0600);
        if (!c.spoil()) {
            std::fprintf(stderr, "skipped the journal that is %s: not possible here\n", c.name);
            continue;
        }
        const test::ProcessResult r = sortivo({"undo"});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err.rfind("sortivo: error " + std::to_string(c.error) + ":", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(journal + ": "), std::string::npos) << r.err;
        EXPECT_EQ(tree(root), moved) << c.name;
    }

    // Sealed as a run seals it, with the key's own stamp, from a folder of no
    // rule: the key stays where it is.
    struct stat st;
    ASSERT_EQ(::stat((root + "/secret/id_rsa").c_str(), &st), 0);
    organise::Journal j;
    j.rulesFile = portable::fromNativePath(dtb);
    j.folder = portable::fromNativePath(recv);
    j.time = 1;
    j.moves.push_back({portable::fromNativePath(recv + "/id_rsa"),
                       portable::fromNativePath(root + "/secret/id_rsa"),
                       {st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec}});
    const std::string bytes = organise::encodeJournal(j);
    fs::remove(journal);
    test::writeBytes(journal, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const test::ProcessResult r = sortivo({"undo"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("left " + root + "/secret/id_rsa: no rule moves files into that folder now"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tree(root), moved);
}

// Something that is not a file where the journals go: no command waits on a
// FIFO. In the journals' place the run stops before its first move; a FIFO
// among the journals, or at the single journal's place of earlier versions,
// is refused by undo and history at once.
TEST_F(RunCli, NoCommandWaitsOnAFifoWhereAJournalGoes) {
    struct Case {
        const char* name;
        std::string fifo;  // relative to the rules file: its name and this
        int run, undo, history;
    };
    const Case cases[] = {
        {"the journals' folder", ".journals", 1, 0, 0},
        {"a journal", ".journals/1.journal", 0, 1, 0},
        {"the journal of earlier versions", ".journal", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put("recv/a.jpg", "a");
        fs::create_directories(root + "/pics");
        rule(".jpg", "pics");
        fs::create_directories(fs::path(dtb + c.fifo).parent_path());
        ASSERT_EQ(::mkfifo((dtb + c.fifo).c_str(), 0600), 0);
        EXPECT_EQ(exitWithin({SORTIVO_EXE, "run", "--rules=" + dtb, recv}), c.run);
        EXPECT_EQ(test::exists(recv + "/a.jpg"), c.run != 0);
        // Undo takes the newest first: the run's own journal, then the FIFO.
        if (c.run == 0) {
            EXPECT_EQ(exitWithin({SORTIVO_EXE, "undo", "--rules=" + dtb}), 0);
        }
        EXPECT_EQ(exitWithin({SORTIVO_EXE, "undo", "--rules=" + dtb}), c.undo);
        EXPECT_EQ(exitWithin({SORTIVO_EXE, "history", "--rules=" + dtb}), c.history);
        EXPECT_TRUE(test::exists(recv + "/a.jpg"));
        fs::remove(dtb + c.fifo);
    }
}

// Times no nanosecond count holds (after 2262): moved and brought back, and
// no overflow on the way (the sanitizer build stops at one).
TEST_F(RunCli, TimesBeyondWhatNanosecondsHold) {
    fresh();
    put("recv/future.jpg", "f");
    put("recv/past.jpg", "p");
    setModified(recv + "/future.jpg", 10000000000, 999999999);  // the year 2286
    setModified(recv + "/past.jpg", -10000000000, 0);           // the year 1653
    fs::create_directories(root + "/pics");
    rule(".jpg", "pics");
    const test::ProcessResult run = sortivo({"run", "--quiet", recv});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "moved 2, passed over 0, left 0\n");
    const test::ProcessResult undo = sortivo({"undo", "--quiet"});
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(undo.out, "restored 2, left 0\n");
    EXPECT_EQ(test::listNames(recv), (std::vector<std::string>{"future.jpg", "past.jpg"}));
}

}  // namespace
}  // namespace sortivo
