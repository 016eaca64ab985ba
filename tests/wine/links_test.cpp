// The plug-in's scratch and temporary files as second names of another file
// (hard links, which Wine makes as Unix hard links): the lookup and the
// removal refuse them instead of writing through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "members.h"

using namespace wtest;
namespace fs = std::filesystem;

namespace {

// Both tests plant a hard link to the victim file under a name the plug-in or its rules program
// writes to, let the program run into it, then read the victim back. The fixture writes the victim
// before each test and afterwards removes the registry value, the planted names and the victim
// itself. linkCount shows that a link was really made and, in the second test, that the refused
// name was taken away.
const wchar_t kVictim[] = L"C:\\links-victim.txt";

// Gives 0 when the file can't be opened or queried; the tests expect 1 or 2, so such a failure
// can't pass for a count.
DWORD linkCount(const std::wstring& path) {
    const sortivo::win32::UniqueHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h.get(), &info);
    return ok ? info.nNumberOfLinks : 0;
}

class Links : public ::testing::Test {
protected:
    // The stream is a temporary, so the text is flushed and the file closed before any test links
    // to it.
    void SetUp() override { std::ofstream(fs::path(kVictim), std::ios::binary) << "precious"; }
    void TearDown() override {
        removeReceiveFolder();
        for (const wchar_t* name :
             {L"\\BinStart.bmc", L"\\BinEnd.BIN", L"\\Organisations.dtb.tmp", L"\\Organisations.dtb"})
            fs::remove(fs::path(folder_ + name));
        fs::remove(fs::path(kVictim));
    }
    void linkToVictim(const wchar_t* name) {
        ASSERT_TRUE(::CreateHardLinkW((folder_ + name).c_str(), kVictim, nullptr)) << ::GetLastError();
        ASSERT_EQ(linkCount(kVictim), 2u);
    }
    std::wstring folder_ = pluginFolder();
};

TEST_F(Links, TheLookupRefusesScratchFilesWithASecondName) {
    setReceiveFolderBinary("44003a005c0049006e0062006f0078000000");
    ComPtr<IDispatch> object = createByProgId();
    for (const wchar_t* name : {L"\\BinStart.bmc", L"\\BinEnd.BIN"}) {
        SCOPED_TRACE(narrow(name));
        linkToVictim(name);
        for (Path path : {Path::Dispatch, Path::Vtable}) {
            Result r = callMember(path, object.Get(), L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()});
            EXPECT_EQ(static_cast<HRESULT>(0x800A004B), r.code);  // 75, path/file access error
            EXPECT_NE(r.description.find(folder_ + name), std::wstring::npos) << narrow(r.description);
            EXPECT_EQ(fileContents(kVictim), "precious");
        }
        // The link must go before the next round: linkToVictim expects exactly 2 names, and a
        // leftover would make 3.
        fs::remove(fs::path(folder_ + name));
        fs::remove(fs::path(folder_ + L"\\BinStart.bmc"));
    }
    Result r = callMember(Path::Dispatch, object.Get(), L"RecievedFilesFolder", {});
    ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
}

TEST_F(Links, TheRemovalRefusesATemporaryFileWithASecondName) {
    const std::wstring rules = folder_ + L"\\Organisations.dtb", tool = L"\"" + folder_ + L"\\sortivo-rules.exe\" ";
    fs::remove(fs::path(rules));
    ASSERT_EQ(0, runProgram(tool + L"append a C:\\A"));
    ASSERT_EQ(0, runProgram(tool + L"append b C:\\B"));
    const std::string before = fileContents(rules);
    linkToVictim(L"\\Organisations.dtb.tmp");
    EXPECT_EQ(1, runProgram(tool + L"remove a C:\\A"));
    EXPECT_EQ(fileContents(kVictim), "precious");
    EXPECT_EQ(fileContents(rules), before);
    // Had the planted name been moved over the rules file, the rules would read "precious" and
    // have 2 names.
    EXPECT_EQ(linkCount(rules), 1u);
    EXPECT_EQ(linkCount(kVictim), 1u);  // the refused name is gone, the file it named is not
}

}  // namespace
