// The rules file: record layout, count, the three operations, and a removal that
// never loses the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "rules/organisation.h"
#include "rules/rulesfile.h"
#include "support.h"

namespace sortivo {
namespace {

using Bytes = std::vector<uint8_t>;
using rules::AppendOrg;
using rules::ReadOrgs;
using rules::RemoveOrg;
using Rule = std::pair<std::wstring, std::wstring>;
using Rules = std::vector<Rule>;

Bytes record(const std::string& a, const std::string& b) {
    Bytes r(200, ' ');
    std::copy(a.begin(), a.end(), r.begin());
    std::copy(b.begin(), b.end(), r.begin() + 35);
    return r;
}

Bytes fileOf(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

TEST(Record, LayoutPaddingCuttingAndCodePage) {
    EXPECT_EQ(rules::encodeRecord(L"abc", L"D:\\x"), record("abc", "D:\\x"));
    EXPECT_EQ(rules::encodeRecord(L"", L""), Bytes(200, ' '));
    const std::wstring forty(40, L'f'), long170 = L"C:\\" + std::wstring(167, L'm');
    const Bytes cut = rules::encodeRecord(forty, long170);
    EXPECT_EQ(cut, record(std::string(35, 'f'), "C:\\" + std::string(162, 'm')));
    EXPECT_EQ(rules::decodeRecord(cut).MoveTo, long170.substr(0, 165));
    EXPECT_EQ(rules::encodeRecord(L"\u00E9\u20AC\u0416", L""), record("\xE9\x80?", ""));
}

TEST(Record, OnlyTrailingSpacesAreTrimmed) {
    struct Case {
        Bytes bytes;
        std::wstring fileContains, moveTo;
    };
    Bytes tabs = record(" a\t", "x  y ");
    const Case cases[] = {
        {record("ends in spaces   ", "D:\\ "), L"ends in spaces", L"D:\\"},
        {tabs, L" a\t", L"x  y"},
        {record(std::string(9, ' ') + "x", "y" + std::string(17, ' ') + "z "), std::wstring(9, L' ') + L"x",
         L"y" + std::wstring(17, L' ') + L"z"},  // runs of spaces within a field stay
        {Bytes(200, ' '), L"", L""},
        {Bytes(200, 0), std::wstring(35, L'\0'), std::wstring(165, L'\0')},
        {Bytes{'p', 'a', 'r', 't'}, L"part", L""},  // a last record only partly there
        {Bytes(50, 'z'), std::wstring(35, L'z'), std::wstring(15, L'z')},
    };
    for (const Case& c : cases) {
        const rules::Organisation o = rules::decodeRecord(c.bytes);
        EXPECT_EQ(o.FileContains, c.fileContains);
        EXPECT_EQ(o.MoveTo, c.moveTo);
    }
}

TEST(Record, CountRoundsHalfToEven) {
    const std::pair<int64_t, int64_t> cases[] = {{0, 0},   {99, 0},  {100, 0},         {101, 1}, {150, 1},
                                                 {200, 1}, {250, 1}, {299, 1},         {300, 2}, {500, 2},
                                                 {600, 3}, {700, 4}, {15000000, 75000}};
    for (auto [length, count] : cases) EXPECT_EQ(rules::recordCount(length), count) << length;
}

class RulesTest : public ::testing::Test {
protected:
    RulesTest() { platform.setAppPath(dir.wpath()); }
    std::string dtb() const { return dir.file("Organisations.dtb"); }
    Rules read() {
        Rules out;
        ReadOrgs(platform, [&](const std::wstring& a, const std::wstring& b) { out.emplace_back(a, b); });
        return out;
    }
    test::TempDir dir;
    test::TestPlatform platform;
};

TEST_F(RulesTest, MissingFileIsCreatedEmpty) {
    EXPECT_TRUE(read().empty());
    EXPECT_EQ(test::readBytes(dtb()), Bytes{});
    std::remove(dtb().c_str());
    AppendOrg(platform, L"jpg", L"D:\\Pictures");
    EXPECT_EQ(test::readBytes(dtb()), record("jpg", "D:\\Pictures"));
}

TEST_F(RulesTest, ReadHandsRecordsInOrderAfterEachHook) {
    test::writeBytes(dtb(), fileOf({record("a", "A"), record("b", "B"), Bytes(200, 0)}));
    std::vector<std::string> events;
    ReadOrgs(
        platform, [&](const std::wstring& a, const std::wstring&) { events.push_back(std::to_string(a.size())); },
        [&] { events.push_back("before"); });
    EXPECT_EQ(events, (std::vector<std::string>{"before", "1", "before", "1", "before", "35"}));
}

// The tool reads many records at once, the plug-in one at a time: the same
// records either way, across the reads' edges and up to a last record only
// partly there (2,601 counted of 2,600 whole and 150 bytes).
TEST_F(RulesTest, ManyAtOnceReadsWhatOneAtATimeReads) {
    std::vector<Bytes> records;
    for (int i = 0; i < 2600; ++i) records.push_back(record("t" + std::to_string(i), "F" + std::to_string(i % 7)));
    Bytes bytes = fileOf(records);
    const Bytes last = record("partly there", std::string(150, 'x'));
    bytes.insert(bytes.end(), last.begin(), last.begin() + 150);
    test::writeBytes(dtb(), bytes);
    Rules one, many;
    ReadOrgs(
        platform, [&](const std::wstring& a, const std::wstring& b) { one.emplace_back(a, b); }, [] {});
    rules::readExistingOrgs(platform, platform.appPath() + L"/Organisations.dtb",
                            [&](const std::wstring& a, const std::wstring& b) { many.emplace_back(a, b); });
    ASSERT_EQ(one.size(), 2601u);
    EXPECT_EQ(one.back(), Rule(L"partly there", std::wstring(115, L'x')));
    EXPECT_EQ(many, one);
}

TEST_F(RulesTest, AppendGoesAfterTheLastCountedRecord) {
    struct Case {
        size_t length;
        size_t at;
    };
    for (const Case c : {Case{600, 600}, Case{250, 200}, Case{300, 400}, Case{100, 0}}) {
        const Bytes before(c.length, 'o');
        test::writeBytes(dtb(), before);
        AppendOrg(platform, L"new", L"E:\\");
        Bytes expected(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(std::min(c.at, c.length)));
        expected.resize(c.at, 0);  // a gap the write leaves reads as zeros
        const Bytes r = record("new", "E:\\");
        expected.insert(expected.end(), r.begin(), r.end());
        if (c.length > c.at + 200)
            expected.insert(expected.end(), before.begin() + static_cast<std::ptrdiff_t>(c.at + 200), before.end());
        EXPECT_EQ(test::readBytes(dtb()), expected) << c.length;
    }
}

TEST_F(RulesTest, EveryOperationClosesAllFiles) {
    FileTable& files = platform.files();
    test::writeBytes(dir.file("other"), {1});
    const std::function<void()> ops[] = {
        [&] { read(); },
        [&] { AppendOrg(platform, L"a", L"b"); },
        [&] { RemoveOrg(platform, L"a", L"b"); },
    };
    for (const auto& op : ops) {
        files.open(7, dir.wfile("other"), FileTable::Mode::Input);
        op();
        EXPECT_FALSE(files.isOpen(7));
        EXPECT_FALSE(files.isOpen(1));
    }
}

// Number 1 held (by a run in progress, say) stops reads and appends with 55;
// a removal closes it first and goes ahead.
TEST_F(RulesTest, NumberOneHeld) {
    const Bytes before = fileOf({record("a", "A"), record("b", "B")});
    test::writeBytes(dtb(), before);
    FileTable& files = platform.files();
    files.open(1, dir.wfile("Organisations.dtb"), FileTable::Mode::Random, 200);
    EXPECT_EQ(test::errorOf([&] { read(); }), 55);
    EXPECT_EQ(test::errorOf([&] { AppendOrg(platform, L"c", L"C"); }), 55);
    EXPECT_EQ(test::readBytes(dtb()), before);
    RemoveOrg(platform, L"a", L"A");
    EXPECT_EQ(test::readBytes(dtb()), record("b", "B"));
}

// A text the code page cannot hold exactly is refused before the file is
// touched: no look-alike (Ł as L, a full-width backslash as \), no '?'.
TEST_F(RulesTest, AppendRefusesTextsTheCodePageCannotHold) {
    const struct {
        std::wstring fileContains, moveTo;
        std::wstring named;  // the character the description names
    } refused[] = {
        {L"jpg", L"C:\\Sorted\\\u0141ukasz", L"\u0141"},
        {L"x", L"C:\\In\uFF3C..\uFF3C..", L"\uFF3C"},
        {L"\u0424\u043E\u0442\u043E", L"C:\\Photos", L"\u0424"},
    };
    const Bytes before = record("a", "A");
    for (const auto& c : refused) {
        test::writeBytes(dtb(), before);
        try {
            AppendOrg(platform, c.fileContains, c.moveTo);
            ADD_FAILURE() << "stored";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 5);
            EXPECT_NE(e.description().find(L"\"" + c.named + L"\""), std::wstring::npos);
        }
        EXPECT_EQ(test::readBytes(dtb()), before);
        EXPECT_FALSE(rules::storableExactly(c.fileContains, rules::kFileContainsWidth) &&
                     rules::storableExactly(c.moveTo, rules::kMoveToWidth));
    }
    std::remove(dtb().c_str());
    EXPECT_EQ(test::errorOf([&] { AppendOrg(platform, L"\u0141", L"C:\\"); }), 5);
    EXPECT_FALSE(test::exists(dtb()));

    // What the code page holds is stored as before, and only the part the cut
    // keeps has to fit: a character past the 35th is cut off, not refused.
    const std::wstring cutOff = std::wstring(35, L'k') + L"\u0141";
    AppendOrg(platform, L"\u00E9t\u00E9 \u20AC?", L"C:\\Caf\u00E9");
    AppendOrg(platform, cutOff, L"D:\\");
    EXPECT_EQ(read(), (Rules{{L"\u00E9t\u00E9 \u20AC?", L"C:\\Caf\u00E9"}, {std::wstring(35, L'k'), L"D:\\"}}));
}

// The file shortened by another program after the count: a counted record
// that is gone is an error (62), never a record of spaces that a removal would
// write back as a rule matching every file.
TEST_F(RulesTest, RemovalOfAFileThatShrankMeanwhile) {
    const Bytes a = record("a", "A"), b = record("b", "B"), c = record("c", "C");
    test::writeBytes(dtb(), fileOf({a, b, c}));
    const auto shrink = [&] {
        std::filesystem::resize_file(dtb(), 200);
        return Rule{L"c", L"C"};
    };
    EXPECT_EQ(test::errorOf([&] { RemoveOrg(platform, shrink); }), 62);
    EXPECT_EQ(test::readBytes(dtb()), a);
    EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"Organisations.dtb"});
}

// The replacement's temporary file left as a second name of another file, or a
// link to one: the removal is refused (75), the other file is not written
// through and the rules file does not become a name of it.
TEST_F(RulesTest, RemovalRefusesATemporaryFileThatIsALink) {
    const Bytes rules = fileOf({record("a", "A"), record("b", "B")}), precious = {'k', 'e', 'e', 'p'};
    const std::string victim = dir.file("victim"), temp = dir.file("Organisations.dtb.tmp");
    for (bool symbolic : {false, true}) {
        test::writeBytes(dtb(), rules);
        test::writeBytes(victim, precious);
        ASSERT_EQ(symbolic ? ::symlink(victim.c_str(), temp.c_str()) : ::link(victim.c_str(), temp.c_str()), 0);
        EXPECT_EQ(test::errorOf([&] { RemoveOrg(platform, L"a", L"A"); }), 75) << symbolic;
        EXPECT_EQ(test::readBytes(victim), precious) << symbolic;
        EXPECT_EQ(test::readBytes(dtb()), rules) << symbolic;
        struct stat st {};
        ASSERT_EQ(::lstat(dtb().c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        platform.files().closeAll();
        std::remove(temp.c_str());
    }
}

TEST_F(RulesTest, RemovalCases) {
    struct Case {
        const char* name;
        std::vector<Bytes> before;
        Rule texts;
        std::vector<Bytes> after;
    };
    const Bytes a = record("a", "A"), b = record("b", "B"), nul(200, 0);
    const Case cases[] = {
        {"first of two identical", {b, a, b, a}, {L"a", L"A"}, {b, b, a}},
        {"the only record", {a}, {L"a", L"A"}, {}},
        {"no match", {a, b}, {L"c", L"C"}, {a, b}},
        {"case-sensitive", {a, b}, {L"A", L"A"}, {a, b}},
        {"values, not stored widths", {a, b}, {L"a ", L"A"}, {a, b}},
        {"records of NUL kept as they are", {nul, a, nul}, {L"a", L"A"}, {nul, nul}},
        {"a record of NUL removed", {a, nul, b}, {std::wstring(35, L'\0'), std::wstring(165, L'\0')}, {a, b}},
        {"empty file", {}, {L"a", L"A"}, {}},
    };
    for (const Case& c : cases) {
        test::writeBytes(dtb(), fileOf(c.before));
        RemoveOrg(platform, c.texts.first, c.texts.second);
        EXPECT_EQ(test::readBytes(dtb()), fileOf(c.after)) << c.name;
        EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"Organisations.dtb"}) << c.name;
    }
}

TEST_F(RulesTest, RowTextsAskedForOnlyWhenThereIsARecord) {
    test::writeBytes(dtb(), {});
    int asked = 0;
    const rules::RowTexts row = [&]() -> Rule {
        ++asked;
        throw Error(errSubscript);  // no row selected
    };
    RemoveOrg(platform, row);
    EXPECT_EQ(asked, 0);
    test::writeBytes(dtb(), record("a", "A"));
    EXPECT_EQ(test::errorOf([&] { RemoveOrg(platform, row); }), 9);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(test::readBytes(dtb()), record("a", "A"));
}

// An odd length: the partial last record is counted (above half a record) and
// comes through a removal completed with spaces, its characters kept.
TEST_F(RulesTest, PartialLastRecord) {
    Bytes before = fileOf({record("a", "A"), record("partial", "P:\\kept")});
    before.resize(350);
    test::writeBytes(dtb(), before);
    EXPECT_EQ(read(), (Rules{{L"a", L"A"}, {L"partial", L"P:\\kept"}}));
    RemoveOrg(platform, L"a", L"A");
    EXPECT_EQ(test::readBytes(dtb()), record("partial", "P:\\kept"));
}

TEST_F(RulesTest, KeptRecordsTableHolds75000) {
    std::vector<Bytes> records(75001, record("r", "R"));
    records[100] = record("x", "X");
    const Bytes before = fileOf(records);
    test::writeBytes(dtb(), before);
    EXPECT_EQ(test::errorOf([&] { RemoveOrg(platform, L"none", L"N"); }), 9);
    platform.files().closeAll();
    EXPECT_EQ(test::readBytes(dtb()), before);
    EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"Organisations.dtb"});

    RemoveOrg(platform, L"x", L"X");
    EXPECT_EQ(test::readBytes(dtb()), fileOf(std::vector<Bytes>(75000, record("r", "R"))));
}

// A file another process holds locked: every operation fails with 70, nothing changes.
TEST_F(RulesTest, LockedFile) {
    const Bytes before = fileOf({record("a", "A")});
    test::writeBytes(dtb(), before);
    portable::PortableFileBackend real;
    test::FaultyBackend locking(real);
    locking.lockPath(dir.wfile("Organisations.dtb"));
    test::TestPlatform p(locking);
    p.setAppPath(dir.wpath());
    EXPECT_EQ(test::errorOf([&] { ReadOrgs(p, [](const std::wstring&, const std::wstring&) {}); }), 70);
    EXPECT_EQ(test::errorOf([&] { AppendOrg(p, L"b", L"B"); }), 70);
    EXPECT_EQ(test::errorOf([&] { RemoveOrg(p, L"a", L"A"); }), 70);
    EXPECT_EQ(test::readBytes(dtb()), before);
}

// A failure injected at each backend call of a removal: the operation fails,
// the file is the old one whole, and no replacement file is left behind.
TEST_F(RulesTest, RemovalFailingAtEachStepLeavesTheOldFile) {
    const std::vector<Bytes> records = {record("a", "A"), record("b", "B"), record("c", "C")};
    const Bytes before = fileOf(records), after = fileOf({records[0], records[2]});
    portable::PortableFileBackend real;
    test::FaultyBackend counting(real);
    {
        test::TestPlatform p(counting);
        p.setAppPath(dir.wpath());
        test::writeBytes(dtb(), before);
        RemoveOrg(p, L"b", L"B");
        ASSERT_EQ(test::readBytes(dtb()), after);
    }
    const int64_t calls = counting.calls();
    ASSERT_GT(calls, 10);
    for (int64_t k = 1; k <= calls; ++k) {
        test::writeBytes(dtb(), before);
        test::FaultyBackend faulty(real);
        faulty.failCall(k);
        test::TestPlatform p(faulty);
        p.setAppPath(dir.wpath());
        const int error = test::errorOf([&] { RemoveOrg(p, L"b", L"B"); });
        p.files().closeAll();
        const Bytes now = test::readBytes(dtb());
        if (error == 0) {
            EXPECT_EQ(now, after) << "call " << k << " " << counting.log()[k - 1];
        } else {
            EXPECT_EQ(error, 57);
            EXPECT_EQ(now, before) << "call " << k << " " << counting.log()[k - 1];
        }
        EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"Organisations.dtb"}) << "call " << k;
    }
}

// A failure at each backend call of an append, a failing write cut short
// part-way as on a full disk: the file is left exactly as it was, also where
// the new record would have covered a half record the count leaves out.
TEST_F(RulesTest, AppendFailingAtEachStepLeavesTheFileAsItWas) {
    const Bytes records = fileOf({record("a", "A"), record("b", "B")});
    const Bytes stray(90, 's');
    for (const Bytes& before : {records, stray, fileOf({records, stray})}) {
        portable::PortableFileBackend real;
        test::FaultyBackend counting(real);
        {
            test::TestPlatform p(counting);
            p.setAppPath(dir.wpath());
            test::writeBytes(dtb(), before);
            AppendOrg(p, L"c", L"C");
        }
        const int64_t calls = counting.calls();
        for (int64_t k = 1; k <= calls; ++k) {
            test::writeBytes(dtb(), before);
            test::FaultyBackend faulty(real);
            faulty.failCallPartWay(k);
            test::TestPlatform p(faulty);
            p.setAppPath(dir.wpath());
            const int error = test::errorOf([&] { AppendOrg(p, L"c", L"C"); });
            const std::string step = std::to_string(before.size()) + " bytes, call " + std::to_string(k) + " " +
                                     counting.log()[static_cast<size_t>(k - 1)];
            if (error == 0) continue;  // a failure after the record was safe (closing): it is there
            EXPECT_EQ(error, 61) << step;
            EXPECT_FALSE(p.files().isOpen(1)) << step;
            EXPECT_EQ(test::readBytes(dtb()), before) << step;
        }
    }
}

// Removals in a child process killed at random moments: each time the file is
// one of the states that whole removals lead through, never anything between.
TEST_F(RulesTest, RemovalsKilledAtRandomMomentsLeaveAWholeFile) {
    constexpr int kRecords = 200;
    std::vector<Bytes> records;
    for (int i = 0; i < kRecords; ++i) records.push_back(record("t" + std::to_string(i), "D:\\" + std::to_string(i)));
    auto stateAfter = [&](int removed) { return fileOf(std::vector<Bytes>(records.begin() + removed, records.end())); };
    // How long the removals take uninterrupted, so that the kills fall across them.
    const auto t0 = std::chrono::steady_clock::now();
    {
        test::writeBytes(dtb(), stateAfter(0));
        test::TestPlatform p;
        p.setAppPath(dir.wpath());
        for (int i = 0; i < kRecords; ++i) RemoveOrg(p, L"t" + std::to_wstring(i), L"D:\\" + std::to_wstring(i));
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    std::mt19937 rng(12345);
    // Rounds go on until enough kills have fallen inside the removals: a child
    // can run faster than the measured span while other work loads the disk.
    constexpr int kKills = 16;
    int killedMidway = 0;
    for (int round = 0; round < 80 && killedMidway < kKills; ++round) {
        test::writeBytes(dtb(), stateAfter(0));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            test::TestPlatform p;
            p.setAppPath(dir.wpath());
            for (int i = 0; i < kRecords; ++i) RemoveOrg(p, L"t" + std::to_wstring(i), L"D:\\" + std::to_wstring(i));
            _exit(0);
        }
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<int64_t>(0, span.count() / 2)(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        killedMidway += WIFSIGNALED(status);

        const Bytes now = test::readBytes(dtb());
        ASSERT_EQ(now.size() % 200, 0u) << "round " << round;
        const int removed = kRecords - static_cast<int>(now.size() / 200);
        ASSERT_EQ(now, stateAfter(removed)) << "round " << round;

        // A replacement file left by the kill is overwritten by the next removal.
        if (removed < kRecords) {
            RemoveOrg(platform, L"t" + std::to_wstring(removed), L"D:\\" + std::to_wstring(removed));
            EXPECT_EQ(test::readBytes(dtb()), stateAfter(removed + 1));
        }
        EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"Organisations.dtb"});
    }
    EXPECT_EQ(killedMidway, kKills);
}

}  // namespace
}  // namespace sortivo
