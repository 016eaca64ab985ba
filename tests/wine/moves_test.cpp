// The organise run's moves as the system refuses them, through the registered
// object: a file another program is still writing, a name the system rejects,
// a full disk. Each stops the run with the run-time's error for the reason, and
// the file stays whole where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <thread>

#include "host/window_closer.h"
#include "platform/win32/file_backend_win32.h"
#include "Sortivo_h.h"
#include "members.h"

using namespace wtest;
namespace fs = std::filesystem;

namespace {

const wchar_t kInbox[] = L"C:\\moves-inbox";

std::wstring drive(const char* variable) {
    const char* v = std::getenv(variable);
    return v ? std::wstring(v, v + std::strlen(v)) : std::wstring();
}

class Moves : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kInbox);
        fs::create_directory(kInbox);
        fs::remove(fs::path(rules_));
        setReceiveFolderBinary(utf16Hex(kInbox));
        object_ = createByProgId();
        ASSERT_EQ(
            S_OK,
            callMember(Path::Dispatch, object_.Get(), L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()}).hr);
    }
    void TearDown() override {
        removeReceiveFolder();
        fs::remove(fs::path(rules_));
        fs::remove_all(kInbox);
    }
    void rule(const std::wstring& text, const std::wstring& folder) {
        ASSERT_EQ(0, runProgram(L"\"" + pluginFolder() + L"\\sortivo-rules.exe\" append \"" + text + L"\" \"" + folder +
                                L"\""));
    }
    Result organise() {
        sortivo::host::WindowCloser closer;  // the completion notice of a run that went through
        Bstr result(L"");
        return callMember(Path::Dispatch, object_.Get(), L"ParseCommand",
                          {Arg::str(L"/srtvfiles"), Arg::str(L""), Arg::nothing(), Arg::refStr(result.inOut())});
    }
    std::wstring rules_ = pluginFolder() + L"\\Organisations.dtb";
    ComPtr<IDispatch> object_;
};

// A download still being written, its writer sharing deletion as downloaders
// do: the run stops at it with 70 before the copy to the other drive, and the
// writer's later bytes are in the file, which never left.
TEST_F(Moves, AFileStillBeingWrittenStaysWhole) {
    const std::wstring other = drive("SORTIVO_OTHER_DRIVE");
    ASSERT_FALSE(other.empty()) << "run under drives.sh";
    for (const std::wstring& to : {other + L"\\moved", std::wstring(L"C:\\moves-same")}) {
        SCOPED_TRACE(narrow(to));
        fs::remove_all(fs::path(to));
        fs::create_directory(fs::path(to));
        fs::remove(fs::path(rules_));
        rule(L".part", to);
        const std::wstring file = std::wstring(kInbox) + L"\\big.part";
        sortivo::win32::UniqueHandle writer(::CreateFileW(file.c_str(), GENERIC_WRITE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(writer.valid());
        const std::string first(100000, 'a'), rest(200000, 'b');
        DWORD n = 0;
        ASSERT_TRUE(::WriteFile(writer.get(), first.data(), static_cast<DWORD>(first.size()), &n, nullptr));
        const Result r = organise();
        ASSERT_TRUE(::WriteFile(writer.get(), rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr));
        writer.reset();
        EXPECT_EQ(static_cast<HRESULT>(0x800A0046), r.code) << narrow(r.description);  // 70, permission denied
        const std::string now = fileContents(file);
        EXPECT_TRUE(now == first + rest) << now.size() << " bytes where the writer wrote "
                                         << first.size() + rest.size();
        EXPECT_FALSE(fs::exists(fs::path(to + L"\\big.part")));
        fs::remove_all(fs::path(to));
    }
}

// The plug-in folder's lock, held by another thread of this process for a
// while, as another program holding it would.
class HeldLock {
public:
    explicit HeldLock(DWORD milliseconds) : taken_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this, milliseconds] {
            sortivo::win32::Win32FileBackend backend;
            const auto hold = backend.lockFolder(pluginFolder());
            ::SetEvent(taken_.get());
            ::Sleep(milliseconds);
        });
        ::WaitForSingleObject(taken_.get(), INFINITE);
    }
    ~HeldLock() { thread_.join(); }

private:
    sortivo::win32::UniqueHandle taken_;
    std::thread thread_;
};

int ticks = 0;
void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) { ++ticks; }

// A wait for the lock on the thread of the host's windows handles their
// messages meanwhile: the windows keep answering, rather than freezing.
TEST_F(Moves, WaitingForTheFolderLockKeepsTheWindowsThreadAnswering) {
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, tick);
    ticks = 0;
    Result r;
    {
        const HeldLock held(1500);
        r = callMember(Path::Dispatch, object_.Get(), L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()});
    }
    const int during = ticks;
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(S_OK, r.hr) << narrow(r.description);
    EXPECT_GE(during, 5) << "the timer's messages were not handled while the lookup waited for the lock";
}

// A lock held past the wait: Initialize fails with 70 and says who holds it;
// the next "/srtvfiles" looks the folder up again and sorts it, rather than
// failing for want of a folder.
TEST_F(Moves, ALookupThatFoundTheLockTakenIsTriedAgainAtTheNextRun) {
    std::ofstream(fs::path(std::wstring(kInbox) + L"\\late.txt"), std::ios::binary) << "late";
    fs::create_directory(L"C:\\moves-late");
    rule(L".txt", L"C:\\moves-late");
    ComPtr<IDispatch> object = createByProgId();
    Result r;
    {
        const HeldLock held(sortivo::FileBackend::kFolderLockWait + 1000);
        r = callMember(Path::Dispatch, object.Get(), L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()});
    }
    EXPECT_EQ(static_cast<HRESULT>(0x800A0046), r.code) << narrow(r.description);  // 70
    const std::wstring holder = L"sortivo_wine_tests.exe (process " + std::to_wstring(::GetCurrentProcessId()) + L")";
    EXPECT_NE(r.description.find(holder), std::wstring::npos) << narrow(r.description);
    object_ = object;
    const Result run = organise();
    EXPECT_EQ(S_OK, run.hr) << narrow(run.description);
    EXPECT_TRUE(fs::exists(L"C:\\moves-late\\late.txt"));
    fs::remove_all(L"C:\\moves-late");
}

// Failures the file-system object gives no number of its own ("Call failed."):
// the run-time's error for the system's reason instead.
TEST_F(Moves, FailuresWithoutANumberOfTheirOwnGetTheSystemsReason) {
    struct Case {
        const char* what;
        std::wstring folder;
        std::string bytes;
        HRESULT code;
    };
    std::vector<Case> cases = {
        {"a name the system rejects", L"C:\\moves-bad<>|", "x", static_cast<HRESULT>(0x800A0034)}};  // 52
    const std::wstring full = drive("SORTIVO_FULL_DRIVE");
    if (!full.empty())
        cases.push_back({"a full disk", full, std::string(200000, 'f'), static_cast<HRESULT>(0x800A003D)});  // 61
    else
        std::printf("no full disk here (mounting a tmpfs is not allowed): that case is not run\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(fs::path(rules_));
        rule(L".dat", c.folder);
        const std::wstring file = std::wstring(kInbox) + L"\\one.dat";
        std::ofstream(fs::path(file), std::ios::binary) << c.bytes;
        const Result r = organise();
        EXPECT_EQ(c.code, r.code) << narrow(r.description);
        EXPECT_EQ(fileContents(file), c.bytes);
    }
}

// The received-files folder is the plug-in folder, with a rule for ".dll" and
// one for every file: the DLL, its rules file and the removal's temporary file
// stay where the next host finds them; the other file moves. (A copy of the
// DLL in a folder of its own, created through its class factory, so that the
// registered one is never at stake.)
TEST_F(Moves, ThePluginPassesOverItsOwnFiles) {
    const std::wstring own = L"C:\\moves-own", moved = L"C:\\moves-own-moved";
    fs::remove_all(fs::path(own));
    fs::remove_all(fs::path(moved));
    fs::create_directory(fs::path(own));
    fs::create_directory(fs::path(moved));
    const std::wstring dll = own + L"\\FileSortivo.dll";
    fs::copy_file(fs::path(pluginFolder() + L"\\FileSortivo.dll"), fs::path(dll));
    const std::string image = fileContents(dll);
    std::ofstream(fs::path(own + L"\\Organisations.dtb.tmp"), std::ios::binary) << "left by a crash";
    // The command-line tool, which the installer puts beside the DLL.
    fs::copy_file(fs::path(pluginFolder() + L"\\sortivo.exe"), fs::path(own + L"\\sortivo.exe"));
    std::ofstream(fs::path(own + L"\\photo.jpg"), std::ios::binary) << "p";
    HMODULE module = ::LoadLibraryW(dll.c_str());
    ASSERT_TRUE(module);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto getClassObject = exported<GetClassObject>(module, "DllGetClassObject");
    ASSERT_TRUE(getClassObject);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, getClassObject(CLSID_Organise, IID_PPV_ARGS(&factory)));
        ComPtr<IDispatch> object;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_PPV_ARGS(&object)));
        setReceiveFolderBinary(utf16Hex(own));
        ASSERT_EQ(
            S_OK,
            callMember(Path::Dispatch, object.Get(), L"Initialize", {Arg::i4(1), Arg::str(L""), Arg::nothing()}).hr);
        // The copy's own rules file: ".dll", then every file, to the other folder.
        const auto record = [](std::string text, std::string folder) {
            text.resize(35, ' ');
            folder.resize(165, ' ');
            return text + folder;
        };
        std::ofstream(fs::path(own + L"\\Organisations.dtb"), std::ios::binary)
            << record(".dll", narrow(moved)) + record("", narrow(moved));
        object_ = object;
        const Result r = organise();
        EXPECT_EQ(S_OK, r.hr) << narrow(r.description);
        object_.Reset();
    }
    EXPECT_TRUE(fileContents(dll) == image);
    EXPECT_EQ(fileContents(own + L"\\Organisations.dtb.tmp"), "left by a crash");
    EXPECT_EQ(fs::file_size(fs::path(own + L"\\Organisations.dtb")), 400u);
    EXPECT_TRUE(fs::exists(fs::path(moved + L"\\photo.jpg")));
    EXPECT_FALSE(fs::exists(fs::path(moved + L"\\FileSortivo.dll")));
    EXPECT_TRUE(fs::exists(fs::path(own + L"\\sortivo.exe")));
    fs::remove_all(fs::path(moved));
}

}  // namespace
