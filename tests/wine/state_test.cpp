// The object's received-files folder path: set by Initialize, replaced by a
// second Initialize, kept when Initialize fails; seen through what
// "/srtvfiles" moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/window_closer.h"
#include "members.h"

using namespace wtest;
namespace fs = std::filesystem;

namespace {

// Each test starts with a.txt in StateA, b.txt in StateB and an empty StateDest, so the file that
// arrives there tells which folder path the object held.
class State : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* d : {L"C:\\StateA", L"C:\\StateB", L"C:\\StateDest"}) {
            fs::remove_all(d);
            fs::create_directory(d);
        }
        std::ofstream(fs::path(L"C:\\StateA\\a.txt")) << "a";
        std::ofstream(fs::path(L"C:\\StateB\\b.txt")) << "b";
        // Rules left by an earlier run would otherwise apply beside the one appended below.
        fs::remove(fs::path(rules_));
        // One rule with an empty text: it moves every file of the folder.
        ASSERT_EQ(0, runProgram(L"\"" + folder_ + L"\\sortivo-rules.exe\" append \"\" C:\\StateDest"));
    }
    // GoogleTest calls this even after a failed assertion in SetUp or in the test, so the registry
    // value and the folders do not reach the next test.
    void TearDown() override {
        removeReceiveFolder();
        fs::remove(fs::path(rules_));
        for (const wchar_t* d : {L"C:\\StateA", L"C:\\StateB", L"C:\\StateDest"}) fs::remove_all(d);
    }
    Result initialize(IDispatch* object) {
        return callMember(Path::Dispatch, object, L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()});
    }
    // Both locals must outlive the call: closer has to be there while the run shows its notice,
    // and the argument holds the address of result's string.
    Result organise(IDispatch* object) {
        sortivo::host::WindowCloser closer;  // the completion notice
        Bstr result(L"");
        return callMember(Path::Dispatch, object, L"ParseCommand",
                          {Arg::str(L"/srtvfiles"), Arg::str(L""), Arg::nothing(), Arg::refStr(result.inOut())});
    }

    std::wstring folder_ = pluginFolder();
    // Built from folder_, which therefore has to be declared first.
    std::wstring rules_ = folder_ + L"\\Organisations.dtb";
};

TEST_F(State, ASecondInitializeReplacesThePathAndAFailedOneKeepsIt) {
    ComPtr<IDispatch> object = createByProgId();
    setReceiveFolderBinary(utf16Hex(L"C:\\StateA"));
    ASSERT_EQ(S_OK, initialize(object.Get()).hr);
    setReceiveFolderBinary(utf16Hex(L"C:\\StateB"));
    ASSERT_EQ(S_OK, initialize(object.Get()).hr);
    // With the value gone the third Initialize has nothing to read and fails. StateB, from the
    // second, must still be in force.
    removeReceiveFolder();
    Result failed = initialize(object.Get());
    ASSERT_TRUE(FAILED(failed.hr));

    Result r = organise(object.Get());
    ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
    EXPECT_TRUE(fileExists(L"C:\\StateDest\\b.txt"));
    EXPECT_FALSE(fileExists(L"C:\\StateB\\b.txt"));
    // StateA's file staying put shows that the second path replaced the first rather than being
    // added to it.
    EXPECT_TRUE(fileExists(L"C:\\StateA\\a.txt"));
}

TEST_F(State, ANewObjectHasNoPathUntilInitialize) {
    // The value is there before the object is created, so the failure below shows that only
    // Initialize takes it up.
    setReceiveFolderBinary(utf16Hex(L"C:\\StateA"));
    ComPtr<IDispatch> object = createByProgId();
    Result r = organise(object.Get());
    EXPECT_TRUE(FAILED(r.hr));
    EXPECT_TRUE(fileExists(L"C:\\StateA\\a.txt"));

    // The same object is used again: a run refused for want of a path must not spoil later ones.
    ASSERT_EQ(S_OK, initialize(object.Get()).hr);
    r = organise(object.Get());
    ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
    EXPECT_TRUE(fileExists(L"C:\\StateDest\\a.txt"));
}

}  // namespace
