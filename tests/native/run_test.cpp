// The organise run: matching, destinations, the file list and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <cwctype>
#include <random>
#include <set>

#include "organise/journal.h"
#include "organise/match.h"
#include "organise/plan.h"
#include "organise/run.h"
#include "platform/path.h"
#include "rules/rulesfile.h"
#include "support.h"
#include "tests/support/plain_match.h"

namespace sortivo {
namespace {

namespace fs = std::filesystem;
using organise::GetFilesNam;

organise::Listing listingOf(const std::vector<std::wstring>& paths) {
    organise::Listing listing;
    for (const std::wstring& p : paths) listing.add(p);
    return listing;
}

// A listing holds each folder once: every path it gives back is the one
// added, whatever came before it (another folder, of the same length too, the
// same folder again after another, none at all, a path of only a folder).
TEST(Listing, GivesBackEachPathAsAdded) {
    const std::wstring s(1, path::kSeparator);
    const std::vector<std::wstring> paths = {
        L"in" + s + L"a.txt",
        L"in" + s + L"b.txt",
        L"on" + s + L"a.txt",
        L"other" + s + L"a.txt",
        L"in" + s + L"c",
        L"in" + s + L"c",
        L"nofolder",
        L"",
        L"in" + s,
        L"i" + s + L"n" + s,
        L"i" + s + L"na",
        L"in" + s + s + L"d",
    };
    const organise::Listing listing = listingOf(paths);
    ASSERT_EQ(listing.size(), paths.size());
    std::wstring room, appended;
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(listing.path(i, room), paths[i]) << i;
        EXPECT_EQ(listing.name(i), path::nameOf(paths[i])) << i;
        EXPECT_EQ(std::wstring(listing.folder(i)) + std::wstring(listing.name(i)), paths[i]) << i;
        listing.appendPath(appended, i);
    }
    std::wstring all;
    for (const std::wstring& p : paths) all += p;
    EXPECT_EQ(appended, all);
}

TEST(GetFilesNam, TextAfterTheLastBackslash) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\in\\photo.jpg", L"photo.jpg"},
        {L"name.txt", L"name.txt"},
        {L"C:\\in\\", L""},
        {L"", L""},
        {L"\\x", L"x"},
        {L"a/b\\c/d", L"c/d"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(GetFilesNam(path), name);
}

// The run's quick test gives the plain test's answer: random texts over a few
// letters, so that near misses and shared pairs are common.
TEST(Matching, QuickTestAgreesWithPlainSearch) {
    std::mt19937 rng(7);
    const std::wstring letters = L"aAbB\\ .\u00C4\u00E4\u0416\u0436";
    auto text = [&](int max) {
        std::wstring t(std::uniform_int_distribution<int>(0, max)(rng), L' ');
        for (wchar_t& c : t) c = letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)];
        return t;
    };
    int matched = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::wstring path = text(40), rule = text(5);
        const bool plain = test::ruleMatches(path, rule);
        ASSERT_EQ(organise::ListedPath(path).contains(organise::SearchText(rule)), plain) << i;
        matched += plain;
    }
    EXPECT_GT(matched, 0);  // both answers came up
    EXPECT_LT(matched, 20000);
}

// All tests at once, spread over threads: for each text the paths that hold
// it, in order, across enough paths for several threads' shares.
TEST(Matching, AllAtOnceAgreesWithPlainSearch) {
    std::mt19937 rng(11);
    const std::wstring letters = L"aAbB\\ .\u00C4\u00E4";
    auto text = [&](int min, int max) {
        std::wstring t(std::uniform_int_distribution<int>(min, max)(rng), L' ');
        for (wchar_t& c : t) c = letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)];
        return t;
    };
    std::vector<std::wstring> paths;
    for (int i = 0; i < 5000; ++i) paths.push_back(text(0, 30));
    std::vector<std::wstring> rules{L"", L"zz"};  // every path, and none
    for (int i = 0; i < 10; ++i) rules.push_back(text(1, 4));
    std::vector<organise::SearchText> texts(rules.begin(), rules.end());

    const std::vector<std::vector<size_t>> found = organise::findMatches(listingOf(paths), texts);
    ASSERT_EQ(found.size(), rules.size());
    for (size_t r = 0; r < rules.size(); ++r) {
        std::vector<size_t> plain;
        for (size_t i = 0; i < paths.size(); ++i)
            if (test::ruleMatches(paths[i], rules[r])) plain.push_back(i);
        EXPECT_EQ(found[r], plain) << "rule " << r;
    }
    EXPECT_EQ(found[0].size(), paths.size());
    EXPECT_TRUE(found[1].empty());
}

// The one pass over all texts makes the pairwise test's decisions: generated
// texts that overlap, repeat, are empty, or differ only in case (ANSI letters
// and a character beyond 16 bits too), over names made of the same letters and
// of pieces of the texts themselves, in folders made of them too, with one
// text or many. Names of ASCII alone, which the pass lowers itself, some with
// one other letter after it, from which the system lowers the name; and texts
// among which one holds thousands of distinct characters, so that the
// automaton's table holds only its shallowest nodes.
TEST(Matching, OnePassAgreesWithThePairwiseTest) {
    std::mt19937 rng(21);
    const std::wstring letters = L"aAbB .\\_\u00C0\u00E0\u0160\u0161\u0152\u0153\u0178\u00FF\u00C4\u00E4\U0001F600";
    const size_t ascii = 8;  // the letters before this one
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto text = [&](size_t max, bool asciiOnly = false) {
        std::wstring t(pick(max + 1), L' ');
        for (wchar_t& c : t) c = letters[pick(asciiOnly ? ascii : letters.size())];
        return t;
    };
    size_t pairs = 0, matched = 0;
    for (const auto& [ruleCount, wide] :
         std::vector<std::pair<size_t, bool>>{{1, false}, {2, false}, {10, false}, {400, false}, {400, true}}) {
        std::vector<std::wstring> rules;
        while (rules.size() < ruleCount) {
            switch (rules.empty() ? 3 : pick(6)) {
            case 0: rules.push_back(rules[pick(rules.size())]); break;  // a repeat
            case 1: {                                                   // the same letters in other cases
                std::wstring t = rules[pick(rules.size())];
                for (wchar_t& c : t) c = static_cast<wchar_t>(pick(2) ? towupper(c) : towlower(c));
                rules.push_back(t);
                break;
            }
            case 2: {  // a piece of another, or another with more around it
                const std::wstring& o = rules[pick(rules.size())];
                const size_t at = pick(o.size() + 1);
                rules.push_back(pick(2) ? o.substr(at, pick(o.size() - at + 1)) : text(2) + o + text(2));
                break;
            }
            default: rules.push_back(text(6, pick(2)));
            }
        }
        if (ruleCount > 2) rules[pick(rules.size())].clear();  // every path holds the empty text
        if (wide) {
            // Texts of three characters or more, so that the pass goes
            // through nodes that end none, in the table and past it.
            for (std::wstring& r : rules)
                while (r.size() < 3) r += letters[pick(ascii)];
            std::wstring t;
            for (wchar_t c = 0x4E00; c < 0x4E00 + 5000; ++c) t += c;
            rules[pick(rules.size())] = t;
        }
        std::vector<std::wstring> asciiRules;
        for (const std::wstring& r : rules)
            if (std::all_of(r.begin(), r.end(), [](wchar_t c) { return static_cast<uint32_t>(c) < 0x80; }))
                asciiRules.push_back(r);
        // Runs of paths in one folder, as a listing gives them, and some in
        // none: the folder's texts, and texts across the separator, too.
        std::vector<std::wstring> paths, folders{L""};
        for (int f = 0; f < 4; ++f) folders.push_back(text(8) + rules[pick(rules.size())] + path::kSeparator);
        for (int i = 0; i < 16500; ++i) {  // two threads' shares at least
            const bool asciiOnly = (i / 25) % 2 == 1;
            const std::vector<std::wstring>& pieces = asciiOnly ? asciiRules : rules;
            std::wstring p = folders[(i / 50) % folders.size()] + text(12, asciiOnly);
            for (int k = 0; k < 3; ++k)
                p += (pick(2) && !pieces.empty() ? pieces[pick(pieces.size())] : text(4, asciiOnly)) +
                     text(3, asciiOnly);
            if (asciiOnly && pick(4) == 0) p += letters[ascii + pick(letters.size() - ascii)];
            paths.push_back(p);
        }
        paths.push_back(L"");
        const std::vector<organise::SearchText> texts(rules.begin(), rules.end());
        const std::vector<std::vector<size_t>> found = organise::findMatches(listingOf(paths), texts);
        ASSERT_EQ(found.size(), rules.size());
        const std::vector<organise::ListedPath> listed(paths.begin(), paths.end());
        for (size_t r = 0; r < rules.size(); ++r) {
            std::vector<size_t> pairwise;
            for (size_t i = 0; i < listed.size(); ++i)
                if (listed[i].contains(texts[r])) pairwise.push_back(i);
            ASSERT_EQ(found[r], pairwise) << ruleCount << " rules, " << wide << ", rule " << r;
            pairs += paths.size();
            matched += pairwise.size();
        }
    }
    EXPECT_GT(matched, 0u);  // both answers came up
    EXPECT_LT(matched, pairs);
}

// The walk decides the same steps, in the same order, from the one pass's
// matches as from its own test per rule (the plug-in's), under every policy:
// a disk view that says a third of all names are taken and one folder in
// three is missing, the same answers to both walks.
TEST(Matching, TheWalkDecidesTheSameFromEitherTest) {
    struct View : organise::DiskView {
        bool taken(const std::wstring& path) override { return std::hash<std::wstring>()(path) % 3 == 0; }
        bool isFolder(const std::wstring& path) override { return std::hash<std::wstring>()(path) % 3 != 1; }
    } view;
    std::mt19937 rng(5);
    const std::wstring letters = L"abAB.";
    auto text = [&](int max) {
        std::wstring t(std::uniform_int_distribution<int>(0, max)(rng), L' ');
        for (wchar_t& c : t) c = letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)];
        return t;
    };
    organise::Listing listing;
    for (int i = 0; i < 300; ++i) listing.add(L"C:\\in\\" + text(6) + std::to_wstring(i));
    std::vector<std::pair<std::wstring, std::wstring>> rules;
    for (int r = 0; r < 40; ++r)
        rules.emplace_back(r % 20 != 19 ? text(3) + L"a" : L"", L"C:\\out" + std::to_wstring(r));
    std::vector<organise::SearchText> texts;
    for (const auto& r : rules) texts.emplace_back(r.first);
    const std::vector<std::vector<size_t>> matching = organise::findMatches(listing, texts);
    using organise::OnConflict;
    std::set<int> kinds;
    int renamed = 0;
    for (const bool foresee : {false, true}) {
        for (const OnConflict policy : {OnConflict::Stop, OnConflict::Skip, OnConflict::Rename}) {
            for (const bool makeFolders : {false, true}) {
                const organise::RunOptions options{policy, makeFolders, false};
                auto steps = [&](bool onePass) {
                    std::vector<organise::Step> out;
                    organise::Walk walk(listing, options, foresee ? &view : nullptr);
                    const organise::Walk::Act act = [&](organise::Step&& s) { out.push_back(std::move(s)); };
                    for (size_t r = 0; r < rules.size(); ++r) {
                        if (onePass)
                            walk.rule(matching[r], rules[r].second, act);
                        else
                            walk.rule(rules[r].first, rules[r].second, {}, act);
                    }
                    for (organise::Step& s : out)
                        if (s.kind == organise::Step::Kind::Move && s.destination.empty())
                            s.destination =
                                path::join(rules[static_cast<size_t>(s.record - 1)].second, listing.name(s.entry));
                    return out;
                };
                const std::vector<organise::Step> pairwise = steps(false), onePass = steps(true);
                ASSERT_EQ(onePass.size(), pairwise.size()) << foresee << int(policy) << makeFolders;
                for (size_t i = 0; i < pairwise.size(); ++i) {
                    const organise::Step &a = onePass[i], &b = pairwise[i];
                    ASSERT_TRUE(a.kind == b.kind && a.record == b.record && a.entry == b.entry &&
                                a.destination == b.destination && a.renamed == b.renamed && a.error == b.error)
                        << "step " << i << " (" << foresee << ", " << int(policy) << ", " << makeFolders << ")";
                }
                for (const organise::Step& st : pairwise) kinds.insert(int(st.kind)), renamed += st.renamed;
            }
        }
    }
    EXPECT_EQ(kinds.size(), 5u) << ::testing::PrintToString(kinds);  // every kind of step came up
    EXPECT_GT(renamed, 0);
}

// Rule texts here are chosen not to occur in the random part of the test's
// folder path, which every tested path contains.

// Records each move and passes it on, so a test sees the exact paths handed over.
class RecordingDisk : public ForwardingDisk {
public:
    RecordingDisk() : ForwardingDisk(createDisk()) {}
    void move(const std::wstring& from, const std::wstring& to) override {
        moves.emplace_back(from, to);
        ForwardingDisk::move(from, to);
    }
    bool identity(const std::wstring& path, FileId& out) override {
        looked.push_back(path);
        return ForwardingDisk::identity(path, out);
    }
    std::vector<std::pair<std::wstring, std::wstring>> moves;
    std::vector<std::wstring> looked;  // the paths whose identity was asked for
};

class RunTest : public ::testing::Test {
protected:
    RunTest() {
        fs::create_directories(dir.file("plugin"));
        fs::create_directories(dir.file("recv"));
        platform.setAppPath(dir.wfile("plugin"));
    }
    void files(std::initializer_list<const char*> names) {
        for (const char* n : names) test::writeBytes(dir.file("recv/") + n, {'x'});
    }
    std::wstring folder(const std::string& name) {
        fs::create_directories(dir.file(name));
        return dir.wfile(name);
    }
    void rule(const std::wstring& text, const std::wstring& to) { rules::AppendOrg(platform, text, to); }
    void run() { organise::organiseRun(platform, fso, dir.wfile("recv")); }
    // Where each file now lies: folder name -> file names.
    std::map<std::string, std::vector<std::string>> where() {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_directory() && e.path().filename() != "plugin")
                out[e.path().filename().string()] = test::listNames(e.path().string());
        return out;
    }
    bool rulesFileExists() { return test::exists(dir.file("plugin/Organisations.dtb")); }

    test::TempDir dir;
    test::TestPlatform platform;
    std::unique_ptr<Disk> fso;
};

using Where = std::map<std::string, std::vector<std::string>>;

TEST_F(RunTest, Matching) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, std::string>> rules;  // text, destination folder
        Where after;
    };
    const Case cases[] = {
        {"capitals in the rule",
         {{L".JPG", "pics"}},
         {{"recv", {"B.TXT", "c.doc", "x b.txt", "xb.txt", "\xC3\xA4pfel.doc"}}, {"pics", {"a.jpg"}}}},
        {"capitals in the name",
         {{L".txt", "text"}},
         {{"recv", {"a.jpg", "c.doc", "\xC3\xA4pfel.doc"}}, {"text", {"B.TXT", "x b.txt", "xb.txt"}}}},
        {"letters beyond ASCII",
         {{L"\u00C4PFEL", "fruit"}},
         {{"fruit", {"\xC3\xA4pfel.doc"}}, {"recv", {"B.TXT", "a.jpg", "c.doc", "x b.txt", "xb.txt"}}}},
        {"a leading space",
         {{L" b", "spaced"}},
         {{"recv", {"B.TXT", "a.jpg", "c.doc", "xb.txt", "\xC3\xA4pfel.doc"}}, {"spaced", {"x b.txt"}}}},
        {"an empty text",
         {{L"", "all"}},
         {{"all", {"B.TXT", "a.jpg", "c.doc", "x b.txt", "xb.txt", "\xC3\xA4pfel.doc"}}, {"recv", {}}}},
        {"the folder's own name",
         {{L"RECV", "all"}},
         {{"all", {"B.TXT", "a.jpg", "c.doc", "x b.txt", "xb.txt", "\xC3\xA4pfel.doc"}}, {"recv", {}}}},
        {"no match",
         {{L"-none-", "none"}},
         {{"none", {}}, {"recv", {"B.TXT", "a.jpg", "c.doc", "x b.txt", "xb.txt", "\xC3\xA4pfel.doc"}}}},
        {"two rules, first wins, second passes it over",
         {{L"b.txt", "first"}, {L".txt", "second"}},
         {{"first", {"B.TXT", "x b.txt", "xb.txt"}}, {"recv", {"a.jpg", "c.doc", "\xC3\xA4pfel.doc"}}, {"second", {}}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path());
        fs::create_directories(dir.file("plugin"));
        fs::create_directories(dir.file("recv"));
        files({"a.jpg", "B.TXT", "c.doc", "x b.txt", "xb.txt", "\xC3\xA4pfel.doc"});
        for (const auto& [text, to] : c.rules) rule(text, folder(to));
        run();
        EXPECT_EQ(where(), c.after) << c.name;
    }
    EXPECT_EQ(platform.fileSystemsCreated(), 1);  // created on first use, then kept
}

TEST_F(RunTest, DestinationIsFolderSeparatorName) {
    files({"a.txt"});
    auto recording = std::make_unique<RecordingDisk>();
    RecordingDisk& rec = *recording;
    fso = std::move(recording);
    const std::wstring root = dir.wfile("dest") + L"/";  // a folder given with its separator, like "D:\"
    folder("dest");
    rule(L"a", root);
    run();
    ASSERT_EQ(rec.moves.size(), 1u);
    EXPECT_EQ(rec.moves[0].first, dir.wfile("recv/a.txt"));
    EXPECT_EQ(rec.moves[0].second, root + L"/a.txt");
    EXPECT_EQ(where()["dest"], std::vector<std::string>{"a.txt"});
}

TEST_F(RunTest, YieldsBeforeEachRuleAndEachTestThenBeeps) {
    files({"a", "b", "c"});
    rule(L"a", folder("x"));
    rule(L"q", folder("y"));
    run();
    EXPECT_EQ(platform.yields(), 2 + 2 * 3);
    EXPECT_EQ(platform.beeps(), 1);
}

TEST_F(RunTest, EmptyFolderAndNoRulesFile) {
    run();
    EXPECT_TRUE(rulesFileExists());
    EXPECT_EQ(test::readBytes(dir.file("plugin/Organisations.dtb")), std::vector<uint8_t>{});
    EXPECT_EQ(platform.beeps(), 1);
}

TEST_F(RunTest, MissingReceiveFolder) {
    for (const std::wstring& f : {dir.wfile("nowhere"), std::wstring()}) {
        EXPECT_EQ(test::errorOf([&] { organise::organiseRun(platform, fso, f); }), 76);
    }
    EXPECT_FALSE(rulesFileExists());
    EXPECT_EQ(platform.beeps(), 0);
}

// A failing move stops the run at that file: the moves before it stay, the
// source stays, every file is closed and there is no beep; the next run works.
TEST_F(RunTest, FailingMoveStopsTheRun) {
    struct Case {
        const char* name;
        bool destinationFolder;
        int error;
    };
    for (const Case c : {Case{"destination file exists", true, 58}, Case{"destination folder missing", false, 76}}) {
        fs::remove_all(dir.path());
        fs::create_directories(dir.file("plugin"));
        fs::create_directories(dir.file("recv"));
        files({"1.txt", "2.txt", "3.txt"});
        rule(L"1.txt", folder("early"));
        if (c.destinationFolder) {
            rule(L".txt", folder("late"));
            test::writeBytes(dir.file("late/2.txt"), {'o'});
        } else {
            rule(L".txt", dir.wfile("late"));
        }
        test::writeBytes(dir.file("other"), {1});
        platform.files().open(9, dir.wfile("other"), FileTable::Mode::Input);

        EXPECT_EQ(test::errorOf([&] { run(); }), c.error) << c.name;
        EXPECT_FALSE(platform.files().isOpen(1));
        EXPECT_FALSE(platform.files().isOpen(9));
        EXPECT_EQ(where()["early"], std::vector<std::string>{"1.txt"}) << c.name;
        EXPECT_EQ(where()["recv"], (std::vector<std::string>{"2.txt", "3.txt"})) << c.name;
        if (c.destinationFolder) {
            EXPECT_EQ(test::readBytes(dir.file("late/2.txt")), std::vector<uint8_t>{'o'});
        }
        EXPECT_EQ(platform.beeps(), 0);
        EXPECT_EQ(test::errorOf([&] { rules::ReadOrgs(platform, [](const std::wstring&, const std::wstring&) {}); }),
                  0);
    }
}

TEST_F(RunTest, RulesFileOfOddLengthAndNulRecords) {
    files({"a.txt", "b.txt"});
    rule(L"a.txt", folder("x"));
    std::vector<uint8_t> bytes = test::readBytes(dir.file("plugin/Organisations.dtb"));
    bytes.resize(400, 0);  // a record of NUL: its text occurs in no path
    std::vector<uint8_t> partial(150, ' ');
    std::copy_n("b.txt", 5, partial.begin());
    const std::string y = dir.file("y");
    fs::create_directories(y);
    std::copy(y.begin(), y.end(), partial.begin() + 35);  // a partial last record, counted
    bytes.insert(bytes.end(), partial.begin(), partial.end());
    test::writeBytes(dir.file("plugin/Organisations.dtb"), bytes);
    run();
    EXPECT_EQ(where()["x"], std::vector<std::string>{"a.txt"});
    EXPECT_EQ(where()["y"], std::vector<std::string>{"b.txt"});
    EXPECT_EQ(test::readBytes(dir.file("plugin/Organisations.dtb")), bytes);  // read, never changed
}

// Another program shortens the rules file while the run yields, after the
// count. A counted record that is no longer in the file stops the run with 62:
// it is not read as a rule of an empty text and folder, which would send every
// file to the root of the drive. A last record still partly there is read as
// it is. (The moves are kept inside the test's folder, so a run that went
// wrong cannot touch the real root.)
TEST_F(RunTest, RulesFileShrinkingDuringTheRun) {
    class InsideOnly : public RecordingDisk {
    public:
        explicit InsideOnly(std::wstring root) : root_(std::move(root)) {}
        void move(const std::wstring& from, const std::wstring& to) override {
            if (to.rfind(root_, 0) != 0) throw Error(errPathNotFound);
            RecordingDisk::move(from, to);
        }

    private:
        std::wstring root_;
    };
    struct Case {
        const char* name;
        uintmax_t shrinkTo;
        int error;
        Where after;
    };
    const Case cases[] = {
        {"emptied", 0, 62, {{"recv", {"a.jpg", "b.txt"}}, {"pics", {}}, {"text", {}}}},
        {"the last record gone", 400, 62, {{"recv", {"b.txt"}}, {"pics", {"a.jpg"}}, {"text", {}}}},
        {"a partial record, then none", 350, 62, {{"recv", {"b.txt"}}, {"pics", {"a.jpg"}}, {"text", {}}}},
        {"the same length", 600, 0, {{"recv", {}}, {"pics", {"a.jpg"}}, {"text", {"b.txt"}}}},
    };
    const std::string dtb = dir.file("plugin/Organisations.dtb");
    for (const Case& c : cases) {
        fs::remove_all(dir.path());
        fs::create_directories(dir.file("plugin"));
        fs::create_directories(dir.file("recv"));
        files({"a.jpg", "b.txt"});
        rule(L"-none-", folder("none"));
        rule(L".jpg", folder("pics"));
        rule(L".txt", folder("text"));
        fso = std::make_unique<InsideOnly>(dir.wpath());
        bool shrunk = false;
        platform.setYieldHook([&] {
            if (!shrunk) fs::resize_file(dtb, c.shrinkTo);
            shrunk = true;
        });
        EXPECT_EQ(test::errorOf([&] { run(); }), c.error) << c.name;
        platform.setYieldHook({});
        fs::remove(dir.file("none"));
        EXPECT_EQ(where(), c.after) << c.name;
        EXPECT_FALSE(platform.files().isOpen(1)) << c.name;
    }
}

// The received-files folder is the plug-in folder: the run passes over the
// rules file, the scratch files, the removal's temporary file, the tool's
// journal and the tool itself, even under
// a rule that matches every file, and moves the rest.
TEST_F(RunTest, ThePluginsOwnFilesStayInItsFolder) {
    platform.setAppPath(dir.wfile("recv"));
    platform.setModulePath(dir.wfile("recv") + L"\\FileSortivo.dll");
    const std::vector<std::string> own = {"BinEnd.BIN",
                                          "BinStart.bmc",
                                          "FileSortivo.dll",
                                          "Organisations.dtb",
                                          "Organisations.dtb.journal",
                                          "Organisations.dtb.tmp",
                                          "sortivo.exe"};
    files({"BinStart.bmc", "BinEnd.BIN", "Organisations.dtb.tmp", "Organisations.dtb.journal", "FileSortivo.dll",
           "sortivo.exe", "a.txt", "organisations.dtb.old"});
    rule(L"", folder("all"));
    run();
    EXPECT_EQ(where()["recv"], own);
    EXPECT_EQ(where()["all"], (std::vector<std::string>{"a.txt", "organisations.dtb.old"}));
}

// A run of another folder opens none of the plug-in's files: a lookup in
// another process deletes its scratch files and writes them again, and a
// handle open on one meanwhile defers the deletion past that write.
TEST_F(RunTest, ARunOfAnotherFolderOpensNoneOfThePluginsFiles) {
    for (const char* name : {"BinStart.bmc", "BinEnd.BIN", "Organisations.dtb.tmp"})
        test::writeBytes(dir.file("plugin/") + name, {'x'});
    files({"a.txt", "b.bmc"});
    rule(L"", folder("all"));
    auto recording = std::make_unique<RecordingDisk>();
    RecordingDisk& rec = *recording;
    fso = std::move(recording);
    run();
    EXPECT_EQ(rec.looked, std::vector<std::wstring>{});
    EXPECT_EQ(where()["all"], (std::vector<std::string>{"a.txt", "b.bmc"}));
}

TEST_F(RunTest, AtMost9999Files) {
    for (int i = 0; i < 9999; ++i) test::writeBytes(dir.file("recv/f" + std::to_string(i)), {});
    rule(L"", folder("all"));
    run();
    EXPECT_EQ(where()["all"].size(), 9999u);
    EXPECT_TRUE(where()["recv"].empty());

    fs::remove(dir.file("plugin/Organisations.dtb"));
    for (int i = 0; i < 10000; ++i) test::writeBytes(dir.file("recv/g" + std::to_string(i)), {});
    EXPECT_EQ(test::errorOf([&] { run(); }), 9);
    EXPECT_FALSE(rulesFileExists());  // stopped before the rules file was opened
    EXPECT_EQ(where()["recv"].size(), 10000u);
}

// The listing of a folder of many more files than one batch of names, on the
// machine's own file system and on a tmpfs (whose folder tells little of its
// size): every file in byte order, whatever its name (short, long, not ASCII,
// no UTF-8), a link to a file too; no folder, no broken link; a file passed
// over left out by what it is, not by its name; each other name asked about,
// and those that are left out taken out wherever they fall.
TEST(ListFiles, EveryFileOfAManyBatchFolderInByteOrder) {
    test::TempDir dir;
    const test::Mount tmpfs(test::Mount::Kind::Tmpfs, dir.file("tmpfs"));
    std::vector<std::string> places = {dir.file("ext")};
    if (tmpfs.mounted()) places.push_back(dir.file("tmpfs"));
    const std::unique_ptr<Disk> disk = createDisk();
    // A folder read on the caller's thread alone, and one big enough
    // everywhere to be taken in on a second thread as it is read: with the
    // odd names (which share no beginning with the others, and come in any
    // read), and without (all of them sharing one).
    struct Case {
        int numbers;
        bool odd, beside;
    };
    for (const Case c : {Case{2600, true, false}, Case{9000, true, true}, Case{9000, false, true}}) {
        for (const std::string& at : places) {
            const std::string place = at + "/" + std::to_string(c.numbers) + (c.odd ? "odd" : "");
            fs::create_directories(place + "/sub");
            std::set<std::string> files;  // in byte order
            // Some names the same for eight bytes after their shared beginning.
            for (int i = 0; i < c.numbers; ++i) {
                const std::string number = "Received_" + std::to_string(i * 7919 % 100000);
                files.insert(number + ".dat");
                if (c.beside || i % 3 == 0) files.insert({number + "___x.dat", number + "___y.dat"});
            }
            // Names not all ASCII among those that share the beginning too.
            files.insert({"Received_1\xC3\xA9t\xC3\xA9.dat", "Received_5bad\xFF.dat"});
            if (c.odd) {
                for (const std::string n : {"a", "\xC3\xA9t\xC3\xA9.txt", "bad\xFF.txt", "\xC3", "OWN.BIN", "own.bin"})
                    files.insert(n);
                files.insert(std::string(200, 'L'));
            }
            for (const std::string& n : files) test::writeBytes(place + "/" + n, {});
            if (c.odd) {
                const std::vector<std::string> parts = {".sortivo-part-Ab3dE9", ".sortivo-part-zz0000"};
                for (const std::string& n : parts) test::writeBytes(place + "/" + n, {});
                ASSERT_EQ(::symlink("a", (place + "/link").c_str()), 0);
                ASSERT_EQ(::symlink("nowhere", (place + "/broken").c_str()), 0);
                files.insert("link");
                files.insert(".sortivo-part-Ab3dE9");
                files.insert(".sortivo-part-zz0000");
            }
            if (c.beside) {
                struct stat st;
                ASSERT_EQ(::stat(place.c_str(), &st), 0);
                ASSERT_GE(st.st_size, portable::kListBesideFrom) << place;
            }

            std::vector<std::wstring> asked;
            const organise::Listing listing =
                organise::listFiles(*disk, portable::fromNativePath(place), true,
                                    {portable::fromNativePath(place + "/own.bin")}, [&](std::wstring_view name) {
                                        asked.emplace_back(name);
                                        return isPartName(name) || name == L"a";
                                    });
            std::vector<std::wstring> want, wantAsked, listed;
            for (const std::string& n : files) {
                if (n == "own.bin") continue;
                wantAsked.push_back(portable::fromNativePath(n));
                if (n != "a" && n.rfind(".sortivo-part-", 0) != 0) want.push_back(wantAsked.back());
            }
            std::wstring room;
            for (size_t i = 0; i < listing.size(); ++i) {
                listed.emplace_back(listing.name(i));
                EXPECT_EQ(listing.path(i, room), portable::fromNativePath(place + "/") + listed.back()) << i;
            }
            EXPECT_EQ(asked, wantAsked) << place;
            EXPECT_EQ(listed, want) << place;
        }
    }
}

// Under rename, a name found taken only at the move (a file come since the
// plan was made, or one a case-folding disk takes for it) gives way to the
// next free number; the step is reported moved under that name.
TEST(ExecutePlan, UnderRenameANameTakenAtTheMoveTakesTheNextNumber) {
    test::TempDir dir;
    fs::create_directories(dir.file("recv"));
    fs::create_directories(dir.file("pics"));
    test::writeBytes(dir.file("recv/a.jpg"), {1});
    const std::unique_ptr<Disk> disk = createDisk();
    organise::RunOptions options;
    options.onConflict = organise::OnConflict::Rename;
    organise::Plan plan;
    plan.listing = organise::listFiles(*disk, dir.wpath() + L"/recv");
    organise::makePlan(plan, {{L".jpg", dir.wpath() + L"/pics"}}, options, disk.get());
    ASSERT_EQ(plan.steps.size(), 1u);
    test::writeBytes(dir.file("pics/a.jpg"), {2});
    test::writeBytes(dir.file("pics/a (2).jpg"), {3});

    std::vector<std::pair<std::wstring, int>> reported;
    organise::executePlan(plan, options, *disk, [&](const organise::Step& s, int error) {
        reported.emplace_back(s.destination, error);
        EXPECT_TRUE(s.renamed);
    });
    EXPECT_EQ(reported, (std::vector<std::pair<std::wstring, int>>{{dir.wpath() + L"/pics/a (3).jpg", 0}}));
    EXPECT_EQ(test::readBytes(dir.file("pics/a (3).jpg")), std::vector<uint8_t>{1});
    EXPECT_EQ(test::readBytes(dir.file("pics/a.jpg")), std::vector<uint8_t>{2});
    EXPECT_EQ(test::readBytes(dir.file("pics/a (2).jpg")), std::vector<uint8_t>{3});
    EXPECT_FALSE(test::exists(dir.file("recv/a.jpg")));
}

// A plan followed as it is made: the follower hears every step, in order,
// the same steps as a plan made without one holds, under every policy (a
// stop a few steps in among them); the plan itself then holds none.
TEST(MakePlan, AFollowerHearsEachStepInOrderAsThePlanMakesThem) {
    test::TempDir dir;
    fs::create_directories(dir.file("recv"));
    fs::create_directories(dir.file("pics"));
    fs::create_directories(dir.file("other"));
    for (int i = 0; i < 300; ++i) test::writeBytes(dir.file("recv/f" + std::to_string(10000 + i) + ".jpg"), {1});
    for (int i = 0; i < 5; ++i) test::writeBytes(dir.file("recv/p" + std::to_string(i) + ".png"), {2});
    test::writeBytes(dir.file("pics/f10005.jpg"), {3});  // a conflict
    const std::unique_ptr<Disk> disk = createDisk();
    // pics takes every .jpg; other would take those in 1.jpg, already taken; the
    // .png go to a folder that is missing. Under stop the plan ends at the
    // conflict, a few steps in.
    const std::vector<rules::Organisation> rules{
        {L".jpg", dir.wfile("pics")}, {L"1.jp", dir.wfile("other")}, {L".png", dir.wfile("made")}};
    auto same = [](const organise::Step& a, const organise::Step& b) {
        return a.kind == b.kind && a.record == b.record && a.entry == b.entry && a.destination == b.destination &&
               a.renamed == b.renamed && a.error == b.error;
    };
    using organise::OnConflict;
    std::set<size_t> sizes;
    for (const OnConflict policy : {OnConflict::Stop, OnConflict::Skip, OnConflict::Rename}) {
        for (const bool makeFolders : {false, true}) {
            const organise::RunOptions options{policy, makeFolders, false};
            organise::Plan alone, followed;
            alone.listing = organise::listFiles(*disk, dir.wfile("recv"));
            followed.listing = organise::listFiles(*disk, dir.wfile("recv"));
            organise::makePlan(alone, rules, options, disk.get());
            std::vector<organise::Step> heard;
            organise::makePlan(followed, rules, options, disk.get(), {},
                               [&](const organise::Step& s) { heard.push_back(s); });
            EXPECT_TRUE(followed.steps.empty());
            ASSERT_EQ(heard.size(), alone.steps.size()) << int(policy) << makeFolders;
            for (size_t i = 0; i < heard.size(); ++i)
                ASSERT_TRUE(same(heard[i], alone.steps[i])) << "step " << i << ", " << int(policy) << makeFolders;
            sizes.insert(heard.size());
        }
    }
    // The .jpg, then a tenth of them passed over, the .png's folder.
    EXPECT_EQ(*sizes.rbegin(), 300u + 30u + 5u + 1u);
    EXPECT_LT(*sizes.begin(), 100u);
}

// A big folder's names, looked up a few files ahead: each name that comes
// again (from a second folder) is found taken by the first's move, under
// skip and under rename, and a stop ends the plan at the first of them.
TEST(MakePlan, ManyFilesIntoOneFolderFindTheirNamesTaken) {
    test::TempDir dir;
    for (const char* f : {"in1", "in2", "d"}) fs::create_directories(dir.file(f));
    const size_t n = organise::kLookAheadFrom + 1000;
    const std::unique_ptr<Disk> disk = createDisk();
    using organise::OnConflict;
    using Kind = organise::Step::Kind;
    for (const OnConflict policy : {OnConflict::Skip, OnConflict::Rename, OnConflict::Stop}) {
        organise::Plan plan;
        for (const char* f : {"in1", "in2"})
            for (size_t i = 0; i < n; ++i) plan.listing.add(dir.wfile(f) + L"/n" + std::to_wstring(i) + L".dat");
        organise::makePlan(plan, {{L".dat", dir.wfile("d")}}, {policy, false, false}, disk.get());
        const size_t moves = static_cast<size_t>(std::count_if(
            plan.steps.begin(), plan.steps.end(), [](const organise::Step& s) { return s.kind == Kind::Move; }));
        if (policy == OnConflict::Stop) {
            ASSERT_EQ(plan.steps.size(), n + 1);
            EXPECT_EQ(plan.steps.back().kind, Kind::Stop);
            EXPECT_EQ(plan.steps.back().entry, n);
            continue;
        }
        ASSERT_EQ(plan.steps.size(), 2 * n);
        for (size_t i = n; i < 2 * n; ++i) {
            const organise::Step& s = plan.steps[i];
            ASSERT_EQ(s.entry, i);
            if (policy == OnConflict::Skip)
                ASSERT_EQ(s.kind, Kind::Skip) << i;
            else
                ASSERT_TRUE(s.kind == Kind::Move && s.renamed && s.destination.find(L" (2).dat") != std::wstring::npos)
                    << i;
        }
        EXPECT_EQ(moves, policy == OnConflict::Skip ? n : 2 * n);
    }
}

// Names moved in under their own, and numbered names: a numbered name finds
// a listed file's move taken, and a listed file finds a numbered name's,
// whichever rule comes first.
TEST(MakePlan, NumberedNamesAndListedNamesFindEachOtherTaken) {
    test::TempDir dir;
    for (const char* f : {"recv", "d"}) fs::create_directories(dir.file(f));
    for (const char* f : {"recv/a (2).dat", "recv/a.dat", "recv/b.dat", "d/a.dat"}) test::writeBytes(dir.file(f), {1});
    const std::unique_ptr<Disk> disk = createDisk();
    const std::wstring d = dir.wfile("d");
    struct Case {
        std::vector<rules::Organisation> rules;
        std::vector<std::pair<std::wstring, std::wstring>> moves;  // a listed name, and where it goes
    };
    const Case cases[] = {
        // "a (2).dat" moves first, under its own name: a.dat, taken on disk, is then numbered past it.
        {{{L".dat", d}}, {{L"a (2).dat", L"a (2).dat"}, {L"a.dat", L"a (3).dat"}, {L"b.dat", L"b.dat"}}},
        // a.dat first, numbered: the listed "a (2).dat" then finds its name taken.
        {{{L"a.dat", d}, {L".dat", d}},
         {{L"a.dat", L"a (2).dat"}, {L"a (2).dat", L"a (2) (2).dat"}, {L"b.dat", L"b.dat"}}},
    };
    for (const Case& c : cases) {
        organise::Plan plan;
        plan.listing = organise::listFiles(*disk, dir.wfile("recv"));
        organise::makePlan(plan, c.rules, {organise::OnConflict::Rename, false, false}, disk.get());
        std::vector<std::pair<std::wstring, std::wstring>> moves;
        std::wstring room;
        for (const organise::Step& s : plan.steps)
            if (s.kind == organise::Step::Kind::Move)
                moves.emplace_back(std::wstring(plan.listing.name(s.entry)),
                                   std::wstring(path::nameOf(plan.destination(s, room))));
        EXPECT_EQ(moves, c.moves);
    }
}

// The journal is written before the first move, with the planned names; a
// name that gives way to a number at the move is told to it first. Undo then
// brings the file back from the numbered name, and where the move never came
// (the run stopped, or was killed, right after the journal heard of the name)
// finds the file at home and takes nothing else, the file that took the
// name least of all.
TEST(ExecutePlan, UndoFindsAFileUnderTheNumberAChosenAtTheMove) {
    // The real disk, but a move to a numbered name may end the run first, as
    // a kill right after the journal heard of it would.
    class Disk final : public ForwardingDisk {
    public:
        explicit Disk(bool stopBefore) : ForwardingDisk(createDisk()), stopBefore_(stopBefore) {}
        void move(const std::wstring& from, const std::wstring& to) override {
            if (stopBefore_ && to.find(L" (2)") != std::wstring::npos) throw Error(errDeviceIO);
            ForwardingDisk::move(from, to);
        }

    private:
        const bool stopBefore_;
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "stopped before the numbered move" : "moved under the number");
        test::TempDir dir;
        fs::create_directories(dir.file("recv"));
        fs::create_directories(dir.file("pics"));
        test::writeBytes(dir.file("recv/b.jpg"), {4});  // planned and moved under its own name
        test::writeBytes(dir.file("recv/c.jpg"), {1});
        Disk disk(killed);
        portable::PortableFileBackend files;
        organise::RunOptions options;
        options.onConflict = organise::OnConflict::Rename;
        organise::Plan plan;
        plan.listing = organise::listFiles(disk, dir.wpath() + L"/recv");
        organise::makePlan(plan, {{L".jpg", dir.wpath() + L"/pics"}}, options, &disk);
        const organise::Listing& paths = plan.listing;
        const auto stamps = disk.stampsAhead(
            paths.size(), [&](size_t i, std::wstring& room) -> const std::wstring& { return paths.path(i, room); });
        const std::wstring rules = dir.wpath() + L"/rules.dtb";
        organise::RunJournal journal =
            organise::writeJournal(files, disk, rules, plan, rules, dir.wpath() + L"/recv", 1767000000, *stamps);
        ASSERT_EQ(journal.moves(), 2u);
        test::writeBytes(dir.file("pics/c.jpg"), {1});  // taken since the plan, by a file of the same stamp
        fs::last_write_time(dir.file("pics/c.jpg"), fs::last_write_time(dir.file("recv/c.jpg")));
        const int error = test::errorOf([&] {
            organise::executePlan(
                plan, options, disk, [](const organise::Step&, int) {},
                [&](size_t step, const std::wstring& destination) { journal.renamed(step, destination); });
        });
        EXPECT_EQ(error, killed ? errDeviceIO : 0);
        EXPECT_EQ(test::exists(dir.file("pics/c (2).jpg")), !killed);
        const bool bMoved = test::exists(dir.file("pics/b.jpg"));  // before c, or after: as the folder lists them
        EXPECT_TRUE(bMoved || killed);

        organise::Journal read;
        ASSERT_TRUE(organise::readJournal(files, organise::journalFiles(disk, rules).front(), read));
        std::vector<std::pair<std::wstring, organise::UndoResult>> found;
        organise::undoMoves(read, disk, {dir.wpath() + L"/pics"},
                            [&](const organise::JournalEntry& m, organise::UndoResult r, int) {
                                found.emplace_back(std::wstring(path::nameOf(m.destination)), r);
                            });
        using organise::UndoResult;
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::pair<std::wstring, UndoResult>>{
                             {L"b.jpg", bMoved ? UndoResult::Restored : UndoResult::NotMoved},
                             {L"c (2).jpg", killed ? UndoResult::NotMoved : UndoResult::Restored}}));
        EXPECT_TRUE(read.moves.empty());
        EXPECT_EQ(test::readBytes(dir.file("recv/c.jpg")), std::vector<uint8_t>{1});
        EXPECT_EQ(test::readBytes(dir.file("recv/b.jpg")), std::vector<uint8_t>{4});
        EXPECT_EQ(test::readBytes(dir.file("pics/c.jpg")), std::vector<uint8_t>{1});  // the newcomer stays
        EXPECT_FALSE(test::exists(dir.file("pics/c (2).jpg")));
    }
}

// Moves that the disk holds to finish together are told in the plan's order
// once finished, a failure among them included; under stop the run ends
// there, and the moves held after it are given up, their files left where
// they are; under skip and rename the run goes on.
TEST(ExecutePlan, HeldMovesAreToldInOrderAndGivenUpAfterAStop) {
    // Holds every move, three at most; a move to a name holding "taken"
    // finds it taken at the commit.
    class Disk final : public ForwardingDisk {
    public:
        Disk() : ForwardingDisk(createDisk()) {}
        bool moveHeld(const std::wstring& from, const std::wstring& to) override {
            held_.emplace_back(from, to);
            return true;
        }
        bool commitDue() const override { return held_.size() == 3; }
        void commit(const std::function<bool(size_t, int)>& done) override {
            const auto held = std::move(held_);
            held_.clear();
            for (size_t k = 0; k < held.size(); ++k) {
                const bool taken = held[k].second.find(L"taken") != std::wstring::npos;
                if (!taken) under().move(held[k].first, held[k].second);
                if (!done(k, taken ? errFileAlreadyExists : 0)) return;
            }
        }
        void giveUp() override { held_.clear(); }

    private:
        std::vector<std::pair<std::wstring, std::wstring>> held_;
    };
    using organise::OnConflict;
    struct Case {
        OnConflict policy;
        std::vector<std::pair<std::wstring, int>> told;  // destination names and errors, in order
        int error;
    };
    const Case cases[] = {
        {OnConflict::Stop, {{L"a.jpg", 0}, {L"taken.jpg", errFileAlreadyExists}}, errFileAlreadyExists},
        {OnConflict::Skip,
         {{L"a.jpg", 0}, {L"taken.jpg", errFileAlreadyExists}, {L"u.jpg", 0}, {L"v.jpg", 0}, {L"w.jpg", 0}},
         0},
        {OnConflict::Rename, {{L"a.jpg", 0}, {L"taken (2).jpg", 0}, {L"u.jpg", 0}, {L"v.jpg", 0}, {L"w.jpg", 0}}, 0},
    };
    const std::vector<std::string> names = {"a.jpg", "taken.jpg", "u.jpg", "v.jpg", "w.jpg"};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        test::TempDir dir;
        fs::create_directories(dir.file("recv"));
        fs::create_directories(dir.file("pics"));
        for (const std::string& n : names) test::writeBytes(dir.file("recv/" + n), {1});
        Disk disk;
        organise::RunOptions options;
        options.onConflict = c.policy;
        organise::Plan plan;
        {
            const organise::Listing listed = organise::listFiles(disk, dir.wpath() + L"/recv");
            std::vector<std::wstring> paths;
            std::wstring room;
            for (size_t i = 0; i < listed.size(); ++i) paths.emplace_back(listed.path(i, room));
            std::sort(paths.begin(), paths.end());
            plan.listing = listingOf(paths);
        }
        organise::makePlan(plan, {{L".jpg", dir.wpath() + L"/pics"}}, options, nullptr);
        std::vector<std::pair<std::wstring, int>> told;
        const int error = test::errorOf([&] {
            organise::executePlan(plan, options, disk, [&](const organise::Step& s, int e) {
                std::wstring room;
                told.emplace_back(std::wstring(path::nameOf(s.renamed ? s.destination : plan.destination(s, room))), e);
            });
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(told, c.told);
        // Every file told moved is in pics; every other is where it was.
        for (const std::string& n : names) {
            const bool moved = std::any_of(told.begin(), told.end(), [&](const auto& t) {
                const std::wstring name(n.begin(), n.end());
                return !t.second && (t.first == name || (name == L"taken.jpg" && t.first == L"taken (2).jpg"));
            });
            EXPECT_EQ(test::exists(dir.file("recv/" + n)), !moved) << n;
        }
    }
}

}  // namespace
}  // namespace sortivo
