// Initialize and RecievedFilesFolder against the messenger's registry value,
// set with reg.exe as `wine reg add` does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "members.h"

using namespace wtest;

namespace {

// Sets the registry value in different types and lengths, asks a plug-in object for the folder and
// compares the path or error it gives. Each test runs once through IDispatch and once through the
// vtable, with the fixture's helpers making the call. Most tests also check that neither scratch
// file is left in the plug-in's folder. The registry value and that folder are shared by all the
// tests, so these depend on TearDown removing the value and can't run side by side.
std::wstring repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

class Lookup : public ::testing::TestWithParam<Path> {
protected:
    void TearDown() override { removeReceiveFolder(); }

    Result initialize(IDispatch* object) {
        return callMember(GetParam(), object, L"Initialize",
                          {Arg::i4(1), Arg::str(L"someone@example.invalid"), Arg::nothing()});
    }
    Result lookup(IDispatch* object) { return callMember(GetParam(), object, L"RecievedFilesFolder", {}); }
    // The type is checked before the string is read; a result of another type gives a marker that
    // matches no expected path.
    static std::wstring text(const Result& r) {
        return r.value.vt() == VT_BSTR ? Bstr::str(V_BSTR(r.value.get())) : L"<not a string>";
    }

    void expectNoScratchFiles() {
        EXPECT_FALSE(fileExists(folder_ + L"\\BinStart.bmc"));
        EXPECT_FALSE(fileExists(folder_ + L"\\BinEnd.BIN"));
    }

    std::wstring folder_ = pluginFolder();
};

INSTANTIATE_TEST_SUITE_P(Both, Lookup, ::testing::Values(Path::Dispatch, Path::Vtable),
                         [](const auto& info) { return pathName(info.param); });

TEST_P(Lookup, BinaryValuesGiveTheWholePath) {
    struct Case {
        const char* what;
        std::string hex;
        std::wstring path;
    };
    const std::wstring ten = L"C:\\a";                          // 4 characters + NUL: 10 bytes
    const std::wstring fortyFour = L"C:\\" + repeat(L'f', 18);  // 21 + NUL: 44 bytes
    const std::wstring long126 = L"C:\\" + repeat(L'l', 59);    // 62 + NUL: 126 bytes
    const std::wstring long300 = L"C:\\" + repeat(L'x', 146);   // 149 + NUL: 300 bytes
    // The 13-byte case is 5 characters and a NUL, 12 bytes, plus one odd byte that must not reach
    // the path. The last case is 8 characters in 16 bytes, so the path has to end where the data
    // ends.
    const Case cases[] = {
        {"the 18-byte example", "44003a005c0049006e0062006f0078000000", L"D:\\Inbox"},
        {"a comma", utf16Hex(L"C:\\Files, received\\In"), L"C:\\Files, received\\In"},
        {"non-Latin letters", utf16Hex(L"C:\\Получено\\受信"), L"C:\\Получено\\受信"},
        {"10 bytes", utf16Hex(ten), ten},
        {"13 bytes", utf16Hex(L"C:\\ab") + "00", L"C:\\ab"},
        {"44 bytes", utf16Hex(fortyFour), fortyFour},
        {"126 bytes", utf16Hex(long126), long126},
        {"300 bytes", utf16Hex(long300), long300},
        {"no NUL at the end", "43003a005c006e006f006e0075006c00", L"C:\\nonul"},
    };
    // One object serves all the cases, so a path remembered from an earlier case would show up as
    // a wrong answer in the next.
    ComPtr<IDispatch> object = createByProgId();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setReceiveFolderBinary(c.hex);
        Result init = initialize(object.Get());
        ASSERT_EQ(S_OK, init.hr) << narrow(init.description);
        ASSERT_EQ(VT_BOOL, init.value.vt());
        EXPECT_EQ(VARIANT_TRUE, V_BOOL(init.value.get()));
        Result r = lookup(object.Get());
        ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
        EXPECT_EQ(c.path, text(r));
        expectNoScratchFiles();
    }
}

TEST_P(Lookup, AStringValueIsThePathItself) {
    setReceiveFolderString(L"C:\\Plain, string");
    ComPtr<IDispatch> object = createByProgId();
    Result r = lookup(object.Get());
    ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
    EXPECT_EQ(L"C:\\Plain, string", text(r));
    expectNoScratchFiles();
}

TEST_P(Lookup, ANumberIsATypeMismatchBeforeAnyScratchFile) {
    setReceiveFolderDword(42);
    ComPtr<IDispatch> object = createByProgId();
    Result r = initialize(object.Get());
    ASSERT_TRUE(FAILED(r.hr));
    EXPECT_EQ(static_cast<HRESULT>(0x800A000D), r.code);
    EXPECT_EQ(L"Type mismatch", r.description);
    expectNoScratchFiles();
}

TEST_P(Lookup, AMissingValueOrKeyFailsWithTheRegistryReadsOwnError) {
    ComPtr<IDispatch> object = createByProgId();
    for (bool wholeKey : {false, true}) {
        SCOPED_TRACE(wholeKey ? "no key" : "no value");
        // Written anew in each round, so that the first round lacks only the value and the second
        // has a whole key to delete.
        setReceiveFolderBinary(utf16Hex(L"C:\\Somewhere"));
        if (wholeKey)
            reg(L"delete HKCU\\Software\\Microsoft\\MSNMessenger /f");
        else
            removeReceiveFolder();
        Result r = initialize(object.Get());
        ASSERT_TRUE(FAILED(r.hr));
        // Invoke reports a failed member as DISP_E_EXCEPTION and carries the real error in
        // EXCEPINFO. The vtable call returns the error directly, so only r.code can be compared on
        // both ways.
        if (GetParam() == Path::Dispatch) {
            EXPECT_EQ(DISP_E_EXCEPTION, r.hr);
        }
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), r.code);  // passed through, not renumbered
        expectNoScratchFiles();
        r = lookup(object.Get());
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), r.code);
    }
}

TEST_P(Lookup, LeftoverScratchFilesAreWrittenAfreshAndRemoved) {
    for (const wchar_t* name : {L"\\BinStart.bmc", L"\\BinEnd.BIN"}) {
        std::ofstream junk(std::filesystem::path(folder_ + name), std::ios::binary);
        // 1000 bytes are far more than the 18 of the value set below, so a file that was
        // overwritten but not cut short would keep junk after the path.
        junk << std::string(1000, '\x7E');
    }
    setReceiveFolderBinary("44003a005c0049006e0062006f0078000000");
    ComPtr<IDispatch> object = createByProgId();
    Result r = lookup(object.Get());
    ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
    EXPECT_EQ(L"D:\\Inbox", text(r));
    expectNoScratchFiles();
}

}  // namespace
