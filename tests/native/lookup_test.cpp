// The received-files folder lookup: scratch files, decoding and failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "organise/lookup.h"
#include "runtime/value.h"
#include "support.h"

namespace sortivo {
namespace {

using Bytes = std::vector<uint8_t>;
const wchar_t kValue[] = L"HKEY_CURRENT_USER\\Software\\Microsoft\\MSNMessenger\\FtReceiveFolder";

// The value as the messenger stores it: UTF-16LE text and its NUL.
Bytes utf16(const std::u16string& text, bool terminated = true) {
    Bytes out;
    for (char16_t c : text) out.push_back(static_cast<uint8_t>(c)), out.push_back(static_cast<uint8_t>(c >> 8));
    if (terminated) out.push_back(0), out.push_back(0);
    return out;
}

std::wstring wide(const std::u16string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (sizeof(wchar_t) == 4 && c >= 0xD800 && c < 0xDC00) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

RegValue binary(Bytes bytes) {
    RegValue v;
    v.kind = RegValue::Kind::Bytes;
    v.vt = 0x200C;
    v.bytes = std::move(bytes);
    return v;
}

class LookupTest : public ::testing::Test {
protected:
    LookupTest() { platform.setAppPath(dir.wpath()); }
    std::wstring lookup() { return organise::RecievedFilesFolder(platform, shell); }
    void setValue(RegValue v) { platform.registry().set(kValue, std::move(v)); }
    std::vector<std::string> left() { return test::listNames(dir.path()); }

    test::TempDir dir;
    test::TestPlatform platform;
    std::unique_ptr<ShellObject> shell;
};

TEST_F(LookupTest, PathsComeBackWhole) {
    struct Case {
        std::u16string path;
        Bytes tail;  // bytes after the path's NUL
    };
    const Case cases[] = {
        {u"D:\\Inbox", {}},                         // 18 bytes
        {u"C:\\My Files, received", {}},            // a comma
        {u"C:\\a", {}},                             // 10 bytes
        {u"C:\\ab", {'Z'}},                         // 13 bytes
        {u"C:\\" + std::u16string(18, u'x'), {}},   // 44 bytes
        {u"C:\\" + std::u16string(59, u'y'), {}},   // 126 bytes
        {u"C:\\" + std::u16string(146, u'z'), {}},  // 300 bytes
        {u"C:\\Users\\\u042E\u043B\u0438\u044F\\\u53D7\u4FE1", {}},
        {u"E:\\\xD83D\xDCC1 caf\u00E9", {}},
        {u"", {}},
        {u"F:\\x", {0, 0, 'j', 0}},
    };
    for (const Case& c : cases) {
        Bytes value = utf16(c.path);
        value.insert(value.end(), c.tail.begin(), c.tail.end());
        setValue(binary(value));
        EXPECT_EQ(lookup(), wide(c.path)) << value.size() << " bytes";
        EXPECT_TRUE(left().empty());
    }
    setValue(binary(utf16(u"G:\\no end", false)));
    EXPECT_EQ(lookup(), L"G:\\no end");
    EXPECT_EQ(platform.shellsCreated(), 1);  // the object keeps its shell
}

// The scratch files are kept when the first deletion fails, which shows them
// as written: the serialised array, and its byte-for-byte copy.
TEST_F(LookupTest, ScratchFilesByteForByte) {
    portable::PortableFileBackend real;
    test::FaultyBackend faulty(real);
    test::TestPlatform p(faulty);
    p.setAppPath(dir.wpath());
    p.registry().set(kValue, binary(utf16(u"D:\\Inbox")));
    std::unique_ptr<ShellObject> sh;
    const std::vector<std::string>& log = faulty.log();
    EXPECT_EQ(organise::RecievedFilesFolder(p, sh), L"D:\\Inbox");
    const int64_t firstRemove = std::find(log.begin(), log.end(), "remove") - log.begin() + 1;

    faulty.failCall(faulty.calls() + firstRemove);
    EXPECT_EQ(test::errorOf([&] { organise::RecievedFilesFolder(p, sh); }), 57);
    const Bytes expected = {0x0C, 0x20, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00,
                            'D',  0x11, 0x00, 0,    0x11, 0x00, ':',  0x11, 0x00, 0,    0x11, 0x00, '\\', 0x11,
                            0x00, 0,    0x11, 0x00, 'I',  0x11, 0x00, 0,    0x11, 0x00, 'n',  0x11, 0x00, 0,
                            0x11, 0x00, 'b',  0x11, 0x00, 0,    0x11, 0x00, 'o',  0x11, 0x00, 0,    0x11, 0x00,
                            'x',  0x11, 0x00, 0,    0x11, 0x00, 0,    0x11, 0x00, 0};
    ASSERT_EQ(expected.size(), 66u);
    EXPECT_EQ(test::readBytes(dir.file("BinStart.bmc")), expected);
    EXPECT_EQ(test::readBytes(dir.file("BinEnd.BIN")), expected);
}

TEST(DecodeFolderBytes, OtherShapesAreInvalid) {
    const Bytes good = serializeByteArrayVariant(utf16(u"C:\\x"));
    auto with = [&](size_t at, uint8_t b) {
        Bytes v = good;
        v[at] = b;
        return v;
    };
    const Bytes shorter(good.begin(), good.end() - 1);
    Bytes longer = good;
    longer.push_back(0);
    const Bytes cases[] = {
        {},
        {0x0C, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00},  // header cut short
        with(0, 0x11),                               // not an array of variants
        with(2, 2),                                  // two dimensions
        with(4, 9),                                  // count disagrees with the length
        shorter,
        longer,
        with(12, 0x08),  // an element that is no byte
        with(13, 0x01),
        serializeByteArrayVariant({'C', 0, ':'}),  // half a character, no NUL before it
    };
    for (const Bytes& c : cases) EXPECT_EQ(test::errorOf([&] { organise::decodeFolderBytes(c); }), 5) << c.size();
    EXPECT_EQ(organise::decodeFolderBytes(serializeByteArrayVariant({'C', 0, 0, 0, 'x'})), L"C");
    EXPECT_EQ(organise::decodeFolderBytes(serializeByteArrayVariant(utf16(u"\xDC00x"), 7)), L"\xDC00x");
}

TEST_F(LookupTest, ValueTypes) {
    RegValue text;
    text.kind = RegValue::Kind::String;
    text.vt = 8;
    text.text = L"C:\\Received, \u0416";
    setValue(text);
    EXPECT_EQ(lookup(), L"C:\\Received, \u0416");
    EXPECT_TRUE(left().empty());

    RegValue number;
    number.vt = 3;
    setValue(number);
    EXPECT_EQ(test::errorOf([&] { lookup(); }), 13);
    EXPECT_TRUE(left().empty());

    // Not a serialised array of the expected shape once copied: invalid argument,
    // and both scratch files stay for the next lookup to overwrite.
    setValue(binary({'C', 0, ':'}));
    EXPECT_EQ(test::errorOf([&] { lookup(); }), 5);
    EXPECT_EQ(left(), (std::vector<std::string>{"BinEnd.BIN", "BinStart.bmc"}));
}

TEST_F(LookupTest, MissingValueTouchesNoScratchFile) {
    try {
        lookup();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.hresult()), 0x80070002u);
    }
    EXPECT_TRUE(left().empty());
}

TEST_F(LookupTest, LeftoverScratchFilesAreOverwritten) {
    test::writeBytes(dir.file("BinStart.bmc"), Bytes(1000, 'q'));
    test::writeBytes(dir.file("BinEnd.BIN"), Bytes(3000, 'r'));
    setValue(binary(utf16(u"D:\\Inbox")));
    EXPECT_EQ(lookup(), L"D:\\Inbox");
    EXPECT_TRUE(left().empty());
}

// A scratch file that is a second name of another file, or a link to one, is
// refused (75) before a byte is written: the other file stays as it was.
TEST_F(LookupTest, ScratchFilesThatAreLinksAreRefused) {
    setValue(binary(utf16(u"D:\\Inbox")));
    const std::string victim = dir.file("victim");
    const struct {
        const char* name;
        bool symbolic;
    } cases[] = {{"BinStart.bmc", false}, {"BinEnd.BIN", false}, {"BinStart.bmc", true}, {"BinEnd.BIN", true}};
    for (const auto& c : cases) {
        test::writeBytes(victim, {'k', 'e', 'e', 'p'});
        const std::string scratch = dir.file(c.name);
        ASSERT_EQ(c.symbolic ? ::symlink(victim.c_str(), scratch.c_str()) : ::link(victim.c_str(), scratch.c_str()), 0);
        try {
            lookup();
            ADD_FAILURE() << c.name << " written through";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 75) << c.name;
            EXPECT_NE(e.description().find(portable::fromNativePath(c.name)), std::wstring::npos) << c.name;
        }
        EXPECT_EQ(test::readBytes(victim), (Bytes{'k', 'e', 'e', 'p'})) << c.name;
        platform.files().closeAll();
        for (const char* n : {"BinStart.bmc", "BinEnd.BIN"}) std::remove(dir.file(n).c_str());
    }
    EXPECT_EQ(lookup(), L"D:\\Inbox");  // once they are gone, it works
}

TEST_F(LookupTest, FileNumbers) {
    setValue(binary(utf16(u"D:\\Inbox")));
    FileTable& files = platform.files();
    test::writeBytes(dir.file("other"), {1});
    files.open(2, dir.wfile("other"), FileTable::Mode::Input);
    EXPECT_EQ(lookup(), L"D:\\Inbox");
    EXPECT_FALSE(files.isOpen(2));  // closing all files closes the others too

    files.open(1, dir.wfile("other"), FileTable::Mode::Input);
    EXPECT_EQ(test::errorOf([&] { lookup(); }), 55);  // the text read needs number 1
    EXPECT_EQ(left(), (std::vector<std::string>{"BinEnd.BIN", "BinStart.bmc", "other"}));
}

// A failure at each step stops the lookup there with that step's error, and
// leaves exactly the scratch files written so far.
TEST_F(LookupTest, FailureAtEachStep) {
    struct Case {
        const char* call;
        int occurrence;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"open", 1, {}},                      // BinStart.bmc cannot be created
        {"write", 1, {"BinStart.bmc"}},       // nor written
        {"fileLength", 1, {"BinStart.bmc"}},  // its length cannot be taken
        {"open", 2, {"BinStart.bmc"}},        // it cannot be read back
        {"read", 1, {"BinStart.bmc"}},
        {"open", 3, {"BinStart.bmc"}},                  // BinEnd.BIN cannot be created
        {"write", 2, {"BinEnd.BIN", "BinStart.bmc"}},   // nor written
        {"open", 4, {"BinEnd.BIN", "BinStart.bmc"}},    // nor opened for input
        {"read", 2, {"BinEnd.BIN", "BinStart.bmc"}},    // nor read
        {"remove", 1, {"BinEnd.BIN", "BinStart.bmc"}},  // the first deletion fails
        {"remove", 2, {"BinEnd.BIN"}},                  // the second one does
    };
    for (const Case& c : cases) {
        test::TempDir d;
        portable::PortableFileBackend real;
        test::FaultyBackend counting(real);
        test::TestPlatform p(counting);
        p.setAppPath(d.wpath());
        p.registry().set(kValue, binary(utf16(u"D:\\Inbox")));
        std::unique_ptr<ShellObject> sh;
        organise::RecievedFilesFolder(p, sh);
        const auto& log = counting.log();
        int64_t k = 0;
        for (int seen = 0; k < static_cast<int64_t>(log.size()) && seen < c.occurrence; ++k) seen += log[k] == c.call;
        ASSERT_EQ(log[k - 1], c.call);

        test::TempDir d2;
        test::FaultyBackend faulty(real);
        test::TestPlatform q(faulty);
        q.setAppPath(d2.wpath());
        q.registry().set(kValue, binary(utf16(u"D:\\Inbox")));
        faulty.failCall(k);
        std::unique_ptr<ShellObject> sh2;
        EXPECT_EQ(test::errorOf([&] { organise::RecievedFilesFolder(q, sh2); }), 57) << c.call << c.occurrence;
        q.files().closeAll();
        EXPECT_EQ(test::listNames(d2.path()), c.left) << c.call << c.occurrence;
    }
}

// Lookups on one folder at once, from threads that share one file table and
// from other processes: every one gives the path, and no scratch file stays.
TEST_F(LookupTest, ManyThreadsAndProcessesAtOnce) {
    constexpr int kProcesses = 4, kThreads = 4, kRounds = 150;
    const RegValue value = binary(utf16(u"D:\\Shared inbox"));
    setValue(value);
    auto rounds = [&](Platform& p) {
        int failed = 0;
        std::unique_ptr<ShellObject> sh;
        for (int i = 0; i < kRounds; ++i)
            failed += test::errorOf([&] {
                          if (organise::RecievedFilesFolder(p, sh) != L"D:\\Shared inbox") throw Error(errInvalidCall);
                      }) != 0;
        return failed;
    };
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            test::TestPlatform own;
            own.setAppPath(dir.wpath());
            own.registry().set(kValue, value);
            _exit(rounds(own) == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { failed += rounds(platform); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    for (pid_t child : children) {
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sortivo
