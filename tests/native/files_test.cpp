// The numbered file table over real files.
#include <gtest/gtest.h>

#include "runtime/files.h"
#include "runtime/value.h"
#include "support.h"

namespace sortivo {
namespace {

using test::errorOf;
using Mode = FileTable::Mode;
using Bytes = std::vector<uint8_t>;

// The backend is declared before the table because members are built in order and destroyed in
// reverse, so it outlives the table that works through it. Each test gets a fresh fixture, with
// all numbers free.
class FileTableTest : public ::testing::Test {
protected:
    portable::PortableFileBackend backend;
    FileTable table{backend};
    test::TempDir dir;
    std::wstring path(const char* name) { return dir.wfile(name); }
};

TEST(ByteArrayVariant, LayoutWithBoundAndCount) {
    // Twelve header bytes come first, with the bound -2 stored little-endian as FE FF FF FF; then
    // each byte takes three, 11 00 and its value, which makes 18 for two.
    EXPECT_EQ(serializeByteArrayVariant({0xAB, 0x00}, -2),
              (Bytes{0x0C, 0x20, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x11, 0x00, 0xAB, 0x11,
                     0x00, 0x00}));
    EXPECT_EQ(serializeByteArrayVariant({}).size(), 12u);
}

TEST_F(FileTableTest, NumbersLowestFreeAndAlreadyOpen) {
    EXPECT_EQ(table.freeFile(), 1);
    // One file may be open under several numbers at once in this mode. Closing 2 then leaves a
    // gap, and freeFile must give 2 rather than 4.
    for (int n = 1; n <= 3; ++n) table.open(n, path("a"), Mode::Random, 200);
    table.close(2);
    EXPECT_EQ(table.freeFile(), 2);
    EXPECT_EQ(errorOf([&] { table.open(1, path("b"), Mode::Random, 200); }), 55);
    EXPECT_EQ(errorOf([&] { table.open(0, path("b"), Mode::Random, 200); }), 52);
    EXPECT_EQ(errorOf([&] { table.open(512, path("b"), Mode::Random, 200); }), 52);
    EXPECT_EQ(errorOf([&] { table.lof(2); }), 52);
    EXPECT_EQ(errorOf([&] { table.close(2); }), 0);  // closing a free number does nothing
    table.closeAll();
    EXPECT_FALSE(table.isOpen(1));
    EXPECT_FALSE(table.isOpen(3));
    EXPECT_EQ(table.freeFile(), 1);
    EXPECT_EQ(errorOf([&] { table.open(1, path("b"), Mode::Random, 200); }), 0);
}

TEST_F(FileTableTest, AllNumbersTaken) {
    // The same file serves every number, so the test fills the table without making a file for
    // each.
    for (int n = 1; n <= FileTable::kMaxFiles; ++n) table.open(n, path("a"), Mode::Random, 1);
    EXPECT_EQ(errorOf([&] { table.freeFile(); }), 67);
    table.closeAll();
    EXPECT_EQ(table.freeFile(), 1);
}

TEST_F(FileTableTest, BinaryPutAndGetByPosition) {
    test::writeBytes(dir.file("f"), Bytes(10, 0x55));
    table.open(1, path("f"), Mode::BinaryWrite);  // emptied first
    EXPECT_EQ(table.lof(1), 0);
    // Positions count from 1: three bytes fill 1 to 3, the 4 follows at 4, and the pair at 7 makes
    // the length 8, with the skipped bytes 5 and 6 read as zeros.
    table.put(1, {1, 2, 3});
    table.put(1, {4});  // current position
    table.put(1, {9, 9}, 7);
    EXPECT_EQ(table.lof(1), 8);
    table.close(1);
    EXPECT_EQ(test::readBytes(dir.file("f")), (Bytes{1, 2, 3, 4, 0, 0, 9, 9}));
    EXPECT_EQ(table.fileLen(path("f")), 8);

    table.open(2, path("f"), Mode::BinaryRead);
    // The count comes before the position. Reading 2 bytes at 3 leaves the position at 5, where
    // the next get goes on; the last starts at 7 and has only two bytes left.
    EXPECT_EQ(table.get(2, 2, 3), (Bytes{3, 4}));
    EXPECT_EQ(table.get(2, 2), (Bytes{0, 0}));
    EXPECT_EQ(table.get(2, 4), (Bytes{9, 9, 0, 0}));  // past the end: zeros
}

TEST_F(FileTableTest, WrongModeOrPosition) {
    test::writeBytes(dir.file("f"), {1, 2, 3});
    table.open(1, path("f"), Mode::BinaryRead);
    table.open(2, path("g"), Mode::BinaryWrite);
    table.open(3, path("h"), Mode::Random, 200);
    table.open(4, path("f"), Mode::Input);
    // Access of the wrong kind for the mode gives 54, but a binary file used in the wrong
    // direction gives 75. Positions and records below 1 give 63; a record length of 0, or 201
    // bytes for a record of 200, gives 59.
    const std::vector<std::pair<int, std::function<void()>>> cases = {
        {75, [&] { table.put(1, {1}); }},
        {75, [&] { table.get(2, 1); }},
        {54, [&] { table.get(3, 1); }},
        {54, [&] { table.getRecord(1, 1); }},
        {54, [&] { table.putRecord(4, 1, {1}); }},
        {54, [&] { table.inputBytes(1, 1); }},
        {63, [&] { table.get(1, 1, -1); }},
        {63, [&] { table.getRecord(3, 0); }},
        {59, [&] { table.putRecord(3, 1, Bytes(201)); }},
        {59, [&] { table.open(5, path("h"), Mode::Random, 0); }},
        {53, [&] { table.open(5, path("missing"), Mode::BinaryRead); }},
        {53, [&] { table.open(5, path("missing"), Mode::Input); }},
        {53, [&] { table.kill(path("missing")); }},
        {53, [&] { table.fileLen(path("missing")); }},
        {76, [&] { table.open(5, dir.wfile("no/such"), Mode::Random, 1); }},
        {13, [&] { table.putVariant(2, RegValue{}); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(errorOf(cases[i].second), cases[i].first) << "case " << i;
    // None of the failed opens may leave number 5 taken.
    EXPECT_FALSE(table.isOpen(5));
}

TEST_F(FileTableTest, RandomRecordsAndPartialLast) {
    table.open(1, path("r"), Mode::Random, 200);  // created when missing
    EXPECT_EQ(table.lof(1), 0);
    EXPECT_TRUE(table.getRecord(1, 1).empty());
    // Record 2 starts at byte offset 200, so writing it first stretches the file to 400 bytes and
    // record 1 reads as zeros.
    table.putRecord(1, 2, Bytes(200, 'b'));
    EXPECT_EQ(table.lof(1), 400);
    EXPECT_EQ(table.getRecord(1, 1), Bytes(200, 0));
    table.closeAll();

    auto bytes = test::readBytes(dir.file("r"));
    // Cutting the file to 250 bytes leaves 50 of record 2. getRecord returns just those, where get
    // would fill up with zeros, and a record wholly past the end is empty.
    bytes.resize(250);
    test::writeBytes(dir.file("r"), bytes);
    table.open(1, path("r"), Mode::Random, 200);
    EXPECT_EQ(table.getRecord(1, 2), Bytes(50, 'b'));
    EXPECT_TRUE(table.getRecord(1, 3).empty());
}

// Records written and read in turn across many buffer blocks land where they belong.
TEST_F(FileTableTest, ManyRecordsInterleaved) {
    // The start value moves by 7 from one record to the next, so a record that lands in a
    // neighbour's place shows up as wrong bytes.
    auto record = [](int n) {
        Bytes r(200);
        for (int i = 0; i < 200; ++i) r[i] = static_cast<uint8_t>(n * 7 + i);
        return r;
    };
    table.open(1, path("r"), Mode::Random, 200);
    Bytes expected;
    for (int n = 1; n <= 1500; ++n) {
        const Bytes r = record(n);
        table.putRecord(1, n, r);
        expected.insert(expected.end(), r.begin(), r.end());
        // Reading back an earlier record moves away from the end, and the next put must still land
        // in its own place. The first such n is 7, so n - 3 is never below 4.
        if (n % 7 == 0) {
            ASSERT_EQ(table.getRecord(1, n - 3), record(n - 3)) << n;
        }
        if (n % 11 == 0) {
            ASSERT_EQ(table.lof(1), n * 200) << n;
        }
    }
    const Bytes r99 = record(99);
    table.putRecord(1, 5, r99);  // back over an early record
    // Record 5 starts at (5 - 1) * 200 = 800.
    std::copy(r99.begin(), r99.end(), expected.begin() + 800);
    EXPECT_EQ(table.getRecord(1, 5), record(99));
    table.close(1);
    EXPECT_EQ(test::readBytes(dir.file("r")), expected);
}

TEST_F(FileTableTest, InputBytesAndPastEnd) {
    test::writeBytes(dir.file("t"), {1, 2, 3});
    table.open(1, path("t"), Mode::Input);
    EXPECT_EQ(table.inputBytes(1, 2), (Bytes{1, 2}));
    // With one byte left, asking for two fails and takes nothing, so the 3 can still be read
    // afterwards.
    EXPECT_EQ(errorOf([&] { table.inputBytes(1, 2); }), 62);
    EXPECT_EQ(table.inputBytes(1, 1), (Bytes{3}));
}

TEST_F(FileTableTest, StringVariant) {
    table.open(1, path("s"), Mode::BinaryWrite);
    RegValue v;
    v.kind = RegValue::Kind::String;
    v.text = L"C:\\\u00E9\u20AC\u0416";
    table.putVariant(1, v);
    table.close(1);
    // After the two-byte kind comes the length, 6, counted in encoded bytes. The text is written
    // in the Windows-1252 code page: the euro sign becomes 0x80, and the Cyrillic letter, which
    // has no place there, becomes a question mark.
    EXPECT_EQ(test::readBytes(dir.file("s")), (Bytes{0x08, 0x00, 6, 0, 'C', ':', '\\', 0xE9, 0x80, '?'}));
}

// A write that fails when the buffer goes out at close is reported there, and
// the number is free again.
TEST_F(FileTableTest, FailureAtCloseIsReported) {
    test::FaultyBackend faulty(backend);
    FileTable t(faulty);
    t.open(1, path("w"), Mode::BinaryWrite);
    t.put(1, {1, 2, 3});
    // Arms the very next backend call to fail. The three bytes are still in the buffer, so that
    // call is made by closeAll and not by put.
    faulty.failCall(faulty.calls() + 1, errDiskFull);
    EXPECT_EQ(errorOf([&] { t.closeAll(); }), 61);
    EXPECT_FALSE(t.isOpen(1));
}

}  // namespace
}  // namespace sortivo
