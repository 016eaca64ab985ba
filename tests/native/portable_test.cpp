// The native platform: code page, lower-casing, paths and the disk's listing and moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/parallel.h"
#include "platform/utf8.h"

#include "support.h"

namespace sortivo {
namespace {

TEST(Ansi, EveryByteRoundTripsAndUnmappableIsQuestionMark) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::wstring text = fromAnsi(all);
    EXPECT_EQ(text[0x80], L'\u20AC');
    EXPECT_EQ(text[0x9F], L'\u0178');
    EXPECT_EQ(text[0x81], L'\u0081');
    EXPECT_EQ(text[0xE9], L'\u00E9');
    EXPECT_EQ(toAnsi(text), all);
    EXPECT_EQ(toAnsi(L"\u0416\u4E2D\U0001F4C1x"), "???x");
}

TEST(LowerCase, LocaleAware) {
    EXPECT_EQ(lowerCase(L"ABC.TXT \u00C4\u00D6\u00DC \u0416\u0418 \u0391"),
              L"abc.txt \u00E4\u00F6\u00FC \u0436\u0438 \u03B1");
    EXPECT_EQ(lowerCase(L"already lower 123\\"), L"already lower 123\\");
}

// The fold that spares ASCII the system's call gives the system's own text:
// every character of the ANSI code page alone, between ASCII letters, all
// together, into room that held another text before.
TEST(LowerCase, IntoReusedRoomIsTheSystems) {
    std::wstring all, room = L"LEFT OVER FROM BEFORE";
    for (int b = 1; b < 256; ++b) all += fromAnsi(std::string(1, static_cast<char>(b)));
    std::vector<std::wstring> texts{L"", all, all.substr(0, 127), L"Received_00001_K01.DAT"};
    for (wchar_t c : all) texts.insert(texts.end(), {std::wstring(1, c), L"aZ" + std::wstring(1, c) + L"Qz"});
    for (const std::wstring& t : texts) {
        lowerCaseInto(room, t);
        EXPECT_EQ(room, lowerCase(t)) << static_cast<uint32_t>(t.empty() ? 0 : t[t.size() / 2]);
    }
}

// Every item in exactly one range, each range once and with its own index,
// whatever the count; a range's exception comes back to the caller, after
// every range has ended.
TEST(ForEachRange, CoversEachItemOnceAndPassesFailuresOn) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{10007}}) {
        const size_t ranges = rangesFor(count, 512);
        EXPECT_EQ(ranges == 0, count == 0);
        std::vector<std::atomic<int>> seen(count), rangeSeen(ranges);
        forEachRange(count, 512, [&](size_t k, size_t begin, size_t end) {
            ASSERT_LT(k, ranges);
            ++rangeSeen[k];
            EXPECT_TRUE(end - begin >= 512 || end == count) << count;
            for (size_t i = begin; i < end; ++i) ++seen[i];
        });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << count << " item " << i;
        for (size_t k = 0; k < ranges; ++k) EXPECT_EQ(rangeSeen[k].load(), 1) << count << " range " << k;
    }
    std::atomic<int> ended{0};
    EXPECT_THROW(forEachRange(10007, 512,
                              [&](size_t k, size_t, size_t) {
                                  ++ended;
                                  if (k == rangesFor(10007, 512) - 1) throw std::runtime_error("last range");
                              }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), static_cast<int>(rangesFor(10007, 512)));
}

TEST(NativePath, OnlySlashSeparatesAndBytesRoundTrip) {
    EXPECT_EQ(portable::nativePath(L"a\\b/c\u00E9"), "a\\b/c\xC3\xA9");
    const std::string odd = "x\xFF\xC3y\xE2\x82";  // not UTF-8
    EXPECT_EQ(portable::nativePath(portable::fromNativePath(odd)), odd);
    EXPECT_EQ(test::errorOf([] { portable::nativePath(std::wstring(L"a\0b", 3)); }), 52);
}

// The plain conversions of a log or a pipe: whatever cannot be a code point
// becomes U+FFFD, and nothing else changes.
TEST(Utf8, PlainTextBothWaysWithReplacements) {
    const struct {
        std::wstring_view text;
        std::string_view bytes;
    } both[] = {{L"", ""},
                {L"a/b\\c", "a/b\\c"},
                {L"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
                {L"\U0001F600", "\xF0\x9F\x98\x80"}};
    for (const auto& c : both) {
        EXPECT_EQ(utf8Of(c.text), c.bytes);
        EXPECT_EQ(fromUtf8(c.bytes), c.text);
    }
    EXPECT_EQ(utf8Of(std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x"), "\xEF\xBF\xBDx");
    for (const std::string_view odd : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_EQ(fromUtf8(odd), std::wstring(odd.size(), L'\uFFFD')) << odd.size();
}

TEST(PortableDisk, ListsFilesOnlyAndMovesLikeTheScriptingRuntime) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("in/sub"));
    std::filesystem::create_directories(dir.file("out"));
    test::writeBytes(dir.file("in/b.txt"), {1});
    test::writeBytes(dir.file("in/a.txt"), {2});
    test::writeBytes(dir.file("out/a.txt"), {3});
    const std::unique_ptr<Disk> disk = createDisk();

    std::vector<std::wstring> paths;
    const auto files = disk->files(dir.wpath() + L"/in/");
    for (std::wstring p; files->next(p);) paths.push_back(p);
    EXPECT_EQ(paths, (std::vector<std::wstring>{dir.wfile("in/a.txt"), dir.wfile("in/b.txt")}));

    // Byte order, also where names share a long beginning, differ only after
    // eight more bytes, or one is the beginning of another.
    const std::vector<std::string> names{"IMG_2024_0101_0002.jpg",
                                         "IMG_2024_0101_0001.jpg",
                                         "IMG_2024_0101_0001",
                                         "IMG_2024_0101_0001.jpeg",
                                         "IMG_2024_01",
                                         "IMG_2024_0101_0001.JPG",
                                         "IMG_2024_\xC3\xA9",
                                         "IMG_2024_z"};
    std::filesystem::create_directories(dir.file("many"));
    for (const std::string& n : names) test::writeBytes(dir.file("many/" + n), {0});
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::wstring> want, listed;
    for (const std::string& n : sorted) want.push_back(dir.wfile("many/") + portable::fromNativePath(n));
    const auto many = disk->files(dir.wfile("many"));
    for (std::wstring p; many->next(p);) listed.push_back(p);
    EXPECT_EQ(listed, want);

    // And many names that share a beginning and differ in a few of the bytes
    // after it, in any of them, or only past eight more.
    std::mt19937 rng(3);
    const std::string letters = "aaaaabbbbb0\xC3\xA9";  // mostly two, so that many names differ only late
    std::set<std::string> random;
    while (random.size() < 500) {
        std::string n = "IMG_";
        const size_t length = std::uniform_int_distribution<size_t>(4, 12)(rng);
        for (size_t k = 0; k < length; ++k)
            n += letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)];
        random.insert(n);  // bytes that are no UTF-8 too: the order is the bytes'
    }
    std::filesystem::create_directories(dir.file("random"));
    for (const std::string& n : random) test::writeBytes(dir.file("random/" + n), {0});
    want.clear();
    listed.clear();
    for (const std::string& n : random) want.push_back(dir.wfile("random/") + portable::fromNativePath(n));
    const auto all = disk->files(dir.wfile("random"));
    for (std::wstring p; all->next(p);) listed.push_back(p);
    EXPECT_EQ(listed, want);

    EXPECT_EQ(test::errorOf([&] { disk->files(L""); }), 76);
    EXPECT_EQ(test::errorOf([&] { disk->files(dir.wfile("none")); }), 76);
    EXPECT_EQ(test::errorOf([&] { disk->files(dir.wfile("in/a.txt")); }), 76);

    struct Case {
        const char* from;
        const char* to;
        int error;
    };
    const Case cases[] = {
        {"in/missing", "out/m", 53},       {"in/a.txt", "out/a.txt", 58}, {"in/a.txt", "out", 58},
        {"in/a.txt", "nowhere/a.txt", 76}, {"in/b.txt", "out/b.txt", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::errorOf([&] { disk->move(dir.wfile(c.from), dir.wfile(c.to)); }), c.error)
            << c.from << " -> " << c.to;
    EXPECT_EQ(test::readBytes(dir.file("in/a.txt")), std::vector<uint8_t>{2});
    EXPECT_EQ(test::readBytes(dir.file("out/a.txt")), std::vector<uint8_t>{3});
    EXPECT_TRUE(test::exists(dir.file("out/b.txt")));
    EXPECT_FALSE(test::exists(dir.file("in/b.txt")));
}

}  // namespace
}  // namespace sortivo
