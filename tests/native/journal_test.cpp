// The journal's format: every path comes back exactly, and a journal cut short
// or changed anywhere is refused rather than half used.
#include <gtest/gtest.h>

#include "organise/journal.h"

namespace sortivo {
namespace {

using organise::DecodeJournal;
using organise::EncodeJournal;
using organise::Journal;
using organise::JournalError;

Journal sample() {
    Journal j;
    j.rulesFile = L"/home/u/.config/sortivo/Organisations.dtb";
    j.folder = L"C:\\In\\100% done";
    j.moves.push_back({L"C:\\In\\a\tb.txt", L"D:\\Out\\a\tb (2).txt", {12, 133000000000000001}});
    j.moves.push_back({L"C:\\In\\line\nbreak\r.txt", L"D:\\\u00C4pfel\\\U0001F600.txt", {0, -5}});
    j.moves.push_back({std::wstring(L"/in/stray\xDC80\xDCFF"), L"/out/%41", {1LL << 40, 0}});
    // Moves that share their folders, a name without a folder, a name taken anew.
    j.moves.push_back({L"/in/x.txt", L"/out/x.txt", {3, 4}});
    j.moves.push_back({L"/in/y.txt", L"/out/y (2).txt", {5, 6}});
    j.moves.push_back({L"bare", L"/out/bare", {7, 8}});
    return j;
}

TEST(Journal, RoundTripKeepsEveryPath) {
    for (bool undone : {false, true}) {
        Journal j = sample();
        j.undone = undone;
        const Journal back = DecodeJournal(EncodeJournal(j));
        EXPECT_EQ(back.rulesFile, j.rulesFile);
        EXPECT_EQ(back.folder, j.folder);
        EXPECT_EQ(back.undone, undone);
        ASSERT_EQ(back.moves.size(), j.moves.size());
        for (size_t i = 0; i < j.moves.size(); ++i) {
            EXPECT_EQ(back.moves[i].source, j.moves[i].source) << i;
            EXPECT_EQ(back.moves[i].destination, j.moves[i].destination) << i;
            EXPECT_EQ(back.moves[i].stamp, j.moves[i].stamp) << i;
        }
    }
}

TEST(Journal, CutShortOrChangedAnywhereIsRefused) {
    const std::string bytes = EncodeJournal(sample());
    auto refused = [](const std::string& b) {
        try {
            DecodeJournal(b);
        } catch (const JournalError&) {
            return true;
        }
        return false;
    };
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_TRUE(refused(bytes.substr(0, n))) << "cut to " << n;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string changed = bytes;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_TRUE(refused(changed)) << "byte " << i;
    }
    EXPECT_TRUE(refused(bytes + "undone\nundone\n"));
    EXPECT_TRUE(refused(bytes + "move\t1\t1\t/a\t/b\n"));
    EXPECT_TRUE(refused("sortivo-journal 1\n" + bytes.substr(bytes.find('\n') + 1)));
    EXPECT_FALSE(refused(bytes));
}

}  // namespace
}  // namespace sortivo
