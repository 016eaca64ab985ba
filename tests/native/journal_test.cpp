// The journal's format: every path comes back exactly, a journal cut short or
// changed anywhere is refused rather than half used, and one that names a move
// no run makes, or a number out of range, is refused however well it is
// sealed. And the stamp rule that tells a moved file from a changed one.
#include <gtest/gtest.h>

#include <limits>

#include "organise/journal.h"

namespace sortivo {
namespace {

using organise::decodeJournal;
using organise::encodeJournal;
using organise::Journal;
using organise::JournalError;
using organise::stampUnchanged;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();

Journal sample() {
    Journal j;
    j.rulesFile = L"/home/u/.config/sortivo/Organisations.dtb";
    j.folder = L"/in/100% done";
    j.time = 1767000000;
    j.moves.push_back({L"/in/100% done/a\tb.txt", L"/out/a\tb (2).txt", {12, 133000000000000001}});
    j.moves.push_back({L"/in/100% done/line\nbreak\r.txt", L"/\u00C4pfel/\U0001F600.txt", {0, -5}});
    j.moves.push_back({std::wstring(L"/in/100% done/stray\xDC80\xDCFF"), L"/out/%41", {1LL << 40, kMin}});
    // Moves that share their folders, a name taken anew, a name holding '\'.
    j.moves.push_back({L"/in/100% done/x.txt", L"/out/x.txt", {3, kMax}});
    j.moves.push_back({L"/in/100% done/y.txt", L"/out/y (2).txt", {5, 6}});
    j.moves.push_back({L"/in/100% done/a\\b.jpg", L"/out/a\\b.jpg", {7, 8}});
    return j;
}

bool refused(std::string_view bytes) {
    try {
        decodeJournal(bytes);
    } catch (const JournalError&) {
        return true;
    }
    return false;
}

// FNV-1a 64, as the journal's seals give it, written out here so that a
// slip in the journal's own cannot agree with itself.
unsigned long long sumOf(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// A hand-written journal sealed as a run seals it, so that only the decoder's
// own checks are left.
std::string sealed(const std::string& body, size_t moves) {
    char end[64];
    std::snprintf(end, sizeof end, "end\t%zu\t%016llx\n", moves, sumOf(body));
    return body + end;
}
const std::string kHead = "sortivo-journal 3\nrules\t/r/rules.dtb\nfolder\t/in\ntime\t1767000000\n";

TEST(Journal, RoundTripKeepsEveryPathAndNumber) {
    const Journal j = sample();
    const Journal back = decodeJournal(encodeJournal(j));
    EXPECT_EQ(back.rulesFile, j.rulesFile);
    EXPECT_EQ(back.folder, j.folder);
    EXPECT_EQ(back.time, j.time);
    ASSERT_EQ(back.moves.size(), j.moves.size());
    for (size_t i = 0; i < j.moves.size(); ++i) {
        EXPECT_EQ(back.moves[i].source, j.moves[i].source) << i;
        EXPECT_EQ(back.moves[i].destination, j.moves[i].destination) << i;
        EXPECT_EQ(back.moves[i].stamp, j.moves[i].stamp) << i;
    }
}

TEST(Journal, CutShortOrChangedAnywhereIsRefused) {
    const std::string bytes = encodeJournal(sample());
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_TRUE(refused(bytes.substr(0, n))) << "cut to " << n;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string changed = bytes;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_TRUE(refused(changed)) << "byte " << i;
    }
    EXPECT_TRUE(refused(bytes + "undone\n"));  // a version 2 mark only
    EXPECT_TRUE(refused(bytes + "move\t1\t1\t/a\t/b\n"));
    EXPECT_TRUE(refused("sortivo-journal 1\n" + bytes.substr(bytes.find('\n') + 1)));
    EXPECT_FALSE(refused(bytes));
}

// The single journal of the version before is still read; its "undone" mark
// leaves nothing to undo.
TEST(Journal, VersionTwoIsRead) {
    const std::string v2 =
        "sortivo-journal 2\nrules\t/r/rules.dtb\nfolder\t/in\nfrom\t/in/\ninto\t/out/\nmove\t3\t1700000000123456789\t"
        "a.txt\nend\t1\tc35634ec8d4fb8ed\n";
    const Journal j = decodeJournal(v2);
    ASSERT_EQ(j.moves.size(), 1u);
    EXPECT_EQ(j.moves[0].source, L"/in/a.txt");
    EXPECT_EQ(j.moves[0].destination, L"/out/a.txt");
    EXPECT_EQ(j.moves[0].stamp, (FileStamp{3, 1700000000123456789}));
    EXPECT_EQ(j.time, 0);
    EXPECT_TRUE(decodeJournal(v2 + "undone\n").moves.empty());
    EXPECT_TRUE(refused(v2 + "undone\nundone\n"));
}

// A run appends a "rename" line when a move's name gives way to a number at
// the move; each seals every byte before its seal. The move takes the new
// name in its folder; one cut short by a kill is passed over; anything else
// after the end is refused, as is a rename in a version 3 journal.
TEST(Journal, RenameLinesGiveAMoveItsNewName) {
    auto fnv = [](const std::string& text) {
        char sum[20];
        std::snprintf(sum, sizeof sum, "%016llx\n", sumOf(text));
        return std::string(sum);
    };
    auto renamed = [&](std::string bytes, const std::string& fields) {
        bytes += "rename\t" + fields + "\t";
        return bytes + fnv(bytes);
    };
    const std::string v4 = "sortivo-journal 4" + kHead.substr(kHead.find('\n'));
    const std::string base = sealed(v4 + "from\t/in/\ninto\t/out/\nmove\t1\t2\ta.jpg\nmove\t1\t2\tb.jpg\n", 2);
    const std::string once = renamed(base, "2\tb (2).jpg");
    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* second;  // the second move's destination; null: refused
    };
    const Case cases[] = {
        {"none", base, L"/out/b.jpg"},
        {"renamed", once, L"/out/b (2).jpg"},
        {"renamed again", renamed(once, "2\tb (3).jpg"), L"/out/b (3).jpg"},
        {"a rename cut short", once + "rename\t2\tb (3", L"/out/b (2).jpg"},
        {"a rename cut at its start", base + "r", L"/out/b.jpg"},
        {"a rename without its end of line", once.substr(0, once.size() - 1), L"/out/b.jpg"},
        {"anything else cut short", base + "move\t1", nullptr},
        {"move 0", renamed(base, "0\tx.jpg"), nullptr},
        {"a move past the last", renamed(base, "3\tx.jpg"), nullptr},
        {"a negative move", renamed(base, "-1\tx.jpg"), nullptr},
        {"a name with a separator", renamed(base, "2\t../x.jpg"), nullptr},
        {"an empty name", renamed(base, "2\t"), nullptr},
        {"a field more", renamed(base, "2\tx.jpg\tx"), nullptr},
        {"a wrong seal", base + "rename\t2\tx.jpg\t0000000000000000\n", nullptr},
        {"in version 3",
         renamed(sealed(kHead + "from\t/in/\ninto\t/out/\nmove\t1\t2\ta.jpg\nmove\t1\t2\tb.jpg\n", 2), "2\tb (2).jpg"),
         nullptr},
    };
    for (const Case& c : cases) {
        if (!c.second) {
            EXPECT_TRUE(refused(c.bytes)) << c.name;
            continue;
        }
        ASSERT_FALSE(refused(c.bytes)) << c.name;
        const Journal j = decodeJournal(c.bytes);
        ASSERT_EQ(j.moves.size(), 2u) << c.name;
        EXPECT_EQ(j.moves[0].destination, L"/out/a.jpg") << c.name;
        EXPECT_EQ(j.moves[1].destination, c.second) << c.name;
    }
    // Every byte of a rename line is under its seal.
    for (size_t i = base.size(); i + 1 < once.size(); ++i) {
        std::string changed = once;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_TRUE(refused(changed)) << "byte " << i;
    }
}

// Sealed journals that no run writes: undo moves only a plain name of the
// folder that the run sorted, back from a plain name in a folder given in full.
TEST(Journal, MovesNoRunMakesAreRefused) {
    struct Case {
        const char* name;
        std::string moves;  // the lines between the header and the end
        bool ok;
    };
    const Case cases[] = {
        {"a run's move", "from\t/in/\ninto\t/out/\nmove\t1\t2\ta.txt\n", true},
        {"a new name in another folder", "from\t/in/\ninto\t/out/x/\nmove\t1\t2\ta.txt\ta (2).txt\n", true},
        {"a source outside the folder", "from\t/home/u/.ssh/\ninto\t/out/\nmove\t1\t2\tid_rsa\n", false},
        {"a source in a subfolder", "from\t/in/sub/\ninto\t/out/\nmove\t1\t2\ta.txt\n", false},
        {"a name climbing out", "from\t/in/\ninto\t/out/\nmove\t1\t2\t../../etc/passwd\tp\n", false},
        {"a name with a separator", "from\t/in/\ninto\t/out/\nmove\t1\t2\tsub/a.txt\ta.txt\n", false},
        {"the folder itself", "from\t/in/\ninto\t/out/\nmove\t1\t2\t..\ta\n", false},
        {"a destination name climbing out", "from\t/in/\ninto\t/out/\nmove\t1\t2\ta\t../a\n", false},
        {"a destination without a folder", "from\t/in/\ninto\t\nmove\t1\t2\ta\n", false},
        {"a relative destination", "from\t/in/\ninto\tout/\nmove\t1\t2\ta\n", false},
        {"a source without a folder", "from\t\ninto\t/out/\nmove\t1\t2\ta\n", false},
        {"an empty name", "from\t/in/\ninto\t/out/\nmove\t1\t2\t\n", false},
        {"a NUL in a name", std::string("from\t/in/\ninto\t/out/\nmove\t1\t2\ta\0b\n", 34), false},
    };
    for (const Case& c : cases) EXPECT_EQ(refused(sealed(kHead + c.moves, 1)), !c.ok) << c.name;
    // Header lines twice, or missing, are no journal either.
    EXPECT_TRUE(refused(sealed(kHead + "folder\t/in\n", 0)));
    EXPECT_TRUE(refused(sealed("sortivo-journal 3\nrules\t/r/rules.dtb\nfolder\t/in\n", 0)));
    EXPECT_FALSE(refused(sealed(kHead, 0)));
}

// Every number is range-checked: the extremes of int64 are read, one past
// them is refused, and nothing is negated or multiplied beyond its range
// (the sanitizer build checks that).
TEST(Journal, NumbersOutOfRangeAreRefused) {
    struct Case {
        const char* size;
        const char* modified;
        bool ok;
    };
    const Case cases[] = {
        {"0", "-9223372036854775808", true},
        {"9223372036854775807", "9223372036854775807", true},
        {"1", "-9223372036854775809", false},
        {"1", "9223372036854775808", false},
        {"1", "18446744073709551616", false},
        {"1", "99999999999999999999", false},
        {"1", "-", false},
        {"1", "", false},
        {"1", "+5", false},
        {"1", "1e3", false},
        {"-1", "0", false},
        {"-9223372036854775808", "0", false},
    };
    for (const Case& c : cases) {
        const std::string moves = std::string("from\t/in/\ninto\t/out/\nmove\t") + c.size + "\t" + c.modified + "\ta\n";
        EXPECT_EQ(refused(sealed(kHead + moves, 1)), !c.ok) << c.size << " " << c.modified;
    }
    for (const char* time : {"-1", "-9223372036854775808", "9223372036854775808"})
        EXPECT_TRUE(refused(sealed("sortivo-journal 3\nrules\t/r\nfolder\t/in\ntime\t" + std::string(time) + "\n", 0)))
            << time;
    for (const char* count : {"18446744073709551617", "-1", "9223372036854775808"})
        EXPECT_TRUE(refused(kHead + "end\t" + count + "\t0000000000000000\n")) << count;
}

// A copy to a file system with coarser times keeps them coarser: rounded
// down, up or to the nearest whole unit of it. The file is the one moved when
// its size is the same and its time is the recorded one in such a unit; a
// change gives another size or a time that no rounding explains.
TEST(Journal, StampsCompareAtTheDestinationsGranularity) {
    constexpr int64_t s = FileStamp::kPerSecond;
    const int64_t t = 1767000000 * s + 123456789 % s;  // a time with digits below every unit
    struct Case {
        const char* name;
        FileStamp found;
        bool unchanged;
    };
    const Case cases[] = {
        {"the same", {10, t}, true},
        {"whole seconds, down (ext4 of small inodes)", {10, t / s * s}, true},
        {"whole seconds, up", {10, (t / s + 1) * s}, true},
        {"two seconds, down (FAT)", {10, t / (2 * s) * (2 * s)}, true},
        {"two seconds, up (FAT on Windows)", {10, (t / (2 * s) + 1) * (2 * s)}, true},
        {"10 ms (exFAT)", {10, t / (s / 100) * (s / 100)}, true},
        {"another size", {11, t}, false},
        {"another size, whole seconds", {9, t / s * s}, false},
        {"written again 3 s later", {10, t + 3 * s}, false},
        {"written again 1 ns later", {10, t + 1}, false},
        {"written again, whole seconds, 3 s later", {10, (t / s + 3) * s}, false},
        {"two seconds, but 4 s later", {10, (t / (2 * s) + 2) * (2 * s)}, false},
        {"10 ms, but 20 ms later", {10, (t / (s / 100) + 2) * (s / 100)}, false},
        {"the far past", {10, kMin}, false},
        {"the far future", {10, kMax}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(stampUnchanged({10, t}, c.found), c.unchanged) << c.name;
    // The extremes against each other: their distance overflows no type.
    EXPECT_FALSE(stampUnchanged({1, kMin}, {1, kMax}));
    EXPECT_FALSE(stampUnchanged({1, kMax}, {1, kMin}));
    EXPECT_FALSE(stampUnchanged({1, kMin}, {1, 0}));
    EXPECT_TRUE(stampUnchanged({1, kMax}, {1, kMax}));
    EXPECT_TRUE(stampUnchanged({1, kMin + 1}, {1, kMin / s * s}));
}

}  // namespace
}  // namespace sortivo
