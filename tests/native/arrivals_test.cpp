// The watch's bookkeeping between a change in the folder and a move: which
// names are candidates, when they are due, what a check of a writer decides.
#include <gtest/gtest.h>

#include "organise/arrivals.h"

namespace sortivo {
namespace {

using organise::Arrivals;
using Kind = FolderChange::Kind;
using Verdict = Arrivals::Verdict;

TEST(TemporaryName, TheListOfNamesStillBeingWritten) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"x.part", true},      {L"X.PART", true},      {L"movie.mkv.crdownload", true},
        {L"a.partial", true},   {L"scan.tmp", true},    {L"~$report.docx", true},
        {L"x.part.pdf", false}, {L"report.pdf", false}, {L"a~$b.docx", false},
        {L".part", false},      {L"part", false},       {L"x.temp", false},
    };
    for (const auto& [name, temporary] : cases) EXPECT_EQ(organise::isTemporaryName(name), temporary) << name;
}

// A sequence of changes and looks at the clock: which names each look finds due.
struct Event {
    organise::Millis at;
    Kind kind;  // Overflow stands for "look": due(at) must give exactly expect
    const wchar_t* name;
    std::vector<std::wstring> expect;
};
struct Sequence {
    const char* what;
    std::vector<Event> events;
};

TEST(Arrivals, DueOnceQuietForTheSettleTime) {
    const Kind look = Kind::Overflow;
    const Sequence cases[] = {
        {"closed, then due after the settle time and only then",
         {{0, Kind::Closed, L"a.jpg", {}}, {499, look, L"", {}}, {500, look, L"", {L"a.jpg"}}, {900, look, L"", {}}}},
        {"each write starts the quiet time again",
         {{0, Kind::Created, L"a.jpg", {}},
          {400, Kind::Written, L"a.jpg", {}},
          {500, look, L"", {}},
          {900, look, L"", {L"a.jpg"}}}},
        {"removed or renamed away: forgotten",
         {{0, Kind::Closed, L"a.jpg", {}}, {100, Kind::Removed, L"a.jpg", {}}, {1000, look, L"", {}}}},
        {"a temporary name waits for its rename",
         {{0, Kind::Closed, L"x.part", {}},
          {1000, look, L"", {}},
          {1000, Kind::Removed, L"x.part", {}},
          {1000, Kind::MovedIn, L"x.pdf", {}},
          {1500, look, L"", {L"x.pdf"}}}},
        {"several due at once, in name order",
         {{0, Kind::MovedIn, L"b.jpg", {}},
          {10, Kind::Closed, L"a.jpg", {}},
          {20, Kind::Closed, L"c.jpg", {}},
          {515, look, L"", {L"a.jpg", L"b.jpg"}},
          {520, look, L"", {L"c.jpg"}}}},
    };
    for (const Sequence& s : cases) {
        Arrivals a(500, -1);
        for (const Event& e : s.events) {
            if (e.kind == look) {
                EXPECT_EQ(a.due(e.at), e.expect) << s.what << " at " << e.at;
            } else {
                a.changed(e.kind, e.name, e.at);
            }
        }
    }
}

TEST(Arrivals, ListedFilesWaitTheSettleTimeAndTheNextDeadlineIsTheNearest) {
    Arrivals a(500, -1);
    EXPECT_EQ(a.untilNext(0), -1);  // nothing to wait for: the wait has no timeout
    a.changed(Kind::Closed, L"late.jpg", 100);
    a.changed(Kind::Closed, L"early.jpg", 0);
    EXPECT_EQ(a.untilNext(200), 300);
    a.listed(L"there.jpg", 200);
    a.listed(L"there.part", 200);
    EXPECT_EQ(a.untilNext(200), 300);
    EXPECT_EQ(a.due(500), std::vector<std::wstring>{L"early.jpg"});
    EXPECT_EQ(a.due(699), std::vector<std::wstring>{L"late.jpg"});
    EXPECT_EQ(a.due(700), std::vector<std::wstring>{L"there.jpg"});
}

TEST(Arrivals, AFileWithAWriterWaitsAndIsSaidOnce) {
    FileStamp stamp{10, 1};
    // Natively: until the next change, without a timer.
    Arrivals native(100, -1);
    native.changed(Kind::Created, L"a.jpg", 0);
    ASSERT_EQ(native.due(100).size(), 1u);
    EXPECT_EQ(native.checked(L"a.jpg", Writers::Some, stamp, 100), Verdict::WaitFirst);
    EXPECT_EQ(native.untilNext(100), -1);
    native.changed(Kind::Written, L"a.jpg", 150);
    ASSERT_EQ(native.due(250).size(), 1u);
    EXPECT_EQ(native.checked(L"a.jpg", Writers::Some, stamp, 250), Verdict::Wait);  // said already
    native.changed(Kind::Closed, L"a.jpg", 300);
    ASSERT_EQ(native.due(400).size(), 1u);
    EXPECT_EQ(native.checked(L"a.jpg", Writers::None, stamp, 400), Verdict::Take);
    EXPECT_EQ(native.pending(), 0u);

    // Where no close is told: looked at again after the retry time.
    Arrivals windows(100, 2000);
    windows.changed(Kind::Created, L"a.jpg", 0);
    ASSERT_EQ(windows.due(100).size(), 1u);
    EXPECT_EQ(windows.checked(L"a.jpg", Writers::Some, stamp, 100), Verdict::WaitFirst);
    EXPECT_EQ(windows.untilNext(100), 2000);
    ASSERT_EQ(windows.due(2100).size(), 1u);
    EXPECT_EQ(windows.checked(L"a.jpg", Writers::Some, stamp, 2100), Verdict::Wait);
}

TEST(Arrivals, WithoutAnAnswerTheStampMustStayTheSameOverTheSettleTime) {
    Arrivals a(100, -1);
    a.changed(Kind::Closed, L"a.jpg", 0);
    ASSERT_EQ(a.due(100).size(), 1u);
    EXPECT_EQ(a.checked(L"a.jpg", Writers::Unknown, {10, 1}, 100), Verdict::Wait);
    EXPECT_EQ(a.untilNext(100), 100);
    ASSERT_EQ(a.due(200).size(), 1u);
    EXPECT_EQ(a.checked(L"a.jpg", Writers::Unknown, {20, 2}, 200), Verdict::Wait);  // it grew meanwhile
    ASSERT_EQ(a.due(300).size(), 1u);
    EXPECT_EQ(a.checked(L"a.jpg", Writers::Unknown, {20, 2}, 300), Verdict::Take);
}

TEST(Arrivals, AFailureIsSaidOnceUntilTheFileChanges) {
    Arrivals a(100, -1);
    const FileStamp before{10, 1}, after{20, 2};
    EXPECT_TRUE(a.failed(L"big.jpg", 61, before));
    EXPECT_FALSE(a.failed(L"big.jpg", 61, before));
    a.changed(Kind::Closed, L"big.jpg", 0);  // a change seen late, the file as it was: no news
    EXPECT_FALSE(a.failed(L"big.jpg", 61, before));
    EXPECT_TRUE(a.failed(L"big.jpg", 76, before));  // another error is news
    EXPECT_TRUE(a.failed(L"big.jpg", 76, after));   // and so is another state of the file
    a.changed(Kind::Removed, L"big.jpg", 0);        // gone: a file of that name later is another file
    EXPECT_TRUE(a.failed(L"big.jpg", 76, after));
}

}  // namespace
}  // namespace sortivo
