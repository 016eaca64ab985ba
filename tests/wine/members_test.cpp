// Every member of _Organise as a host calls it: late-bound through IDispatch
// with by-reference strings, and early-bound through the vtable.
#include <gtest/gtest.h>

#include "host/window_closer.h"
#include "members.h"
#include "sortivo_version.h"

using namespace wtest;

namespace {

// Calls the plug-in as a host would and checks the result, the by-reference arguments and, on
// failure, the error that comes back. The Members tests run once for each Path on an object made
// afresh per test, and call sends them all through callMember. By-reference arguments start with
// values of the host's own, which tells an argument left alone from one that was written. Tests
// whose commands may show a window keep a WindowCloser alive during the call. The tests outside
// the fixture look at error support, the class factory and unload count, and the version block.
class Members : public ::testing::TestWithParam<Path> {
protected:
    Result call(const wchar_t* member, std::vector<Arg> args) {
        return callMember(GetParam(), object_.Get(), member, std::move(args));
    }
    // Compares with VARIANT_TRUE, which is -1, so a 1 or any other nonzero value counts as neither
    // True nor False.
    static bool isTrue(const Result& r) { return r.value.vt() == VT_BOOL && V_BOOL(r.value.get()) == VARIANT_TRUE; }
    static bool isFalse(const Result& r) { return r.value.vt() == VT_BOOL && V_BOOL(r.value.get()) == VARIANT_FALSE; }

    ComPtr<IDispatch> object_ = createByProgId();
};

INSTANTIATE_TEST_SUITE_P(Both, Members, ::testing::Values(Path::Dispatch, Path::Vtable),
                         [](const auto& info) { return pathName(info.param); });

TEST_P(Members, GetPublishInfoWritesTheNameAndThreeCommandsNoTags) {
    Bstr name(L"host's text");
    // Start values that differ from the expected 3 and 0, so both counts have to be written by the
    // call.
    LONG commands = 7, tags = 9;
    Result r = call(L"GetPublishInfo", {Arg::refStr(name.inOut()), Arg::refI4(&commands), Arg::refI4(&tags)});
    ASSERT_EQ(S_OK, r.hr);
    EXPECT_TRUE(isTrue(r));  // True is all 16 bits set
    EXPECT_EQ(L"Wrennic File Sortivo", name.str());
    EXPECT_EQ(3, commands);
    EXPECT_EQ(0, tags);
}

TEST_P(Members, GetPublishCommandInfoWritesOnlyNameAndValueOfCommandsOneToThree) {
    struct Case {
        LONG index;
        const wchar_t* name;  // null: left as the host passed it
        const wchar_t* value;
    };
    // The values are the command words without their slash: srtvabout here is /srtvabout for
    // ParseCommand. Indexes on either side of 1 to 3, a negative one and the largest LONG must
    // still return S_OK and write nothing.
    const Case cases[] = {
        {1, L"Organise Recieved Files", L"srtvfiles"},
        {2, L"Options", L"srtvopts"},
        {3, L"About", L"srtvabout"},
        {0, nullptr, nullptr},
        {4, nullptr, nullptr},
        {-1, nullptr, nullptr},
        {0x7FFFFFFF, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Bstr name(L"host name"), value(L"host value"), help(L"host help");
        Result r = call(L"GetPublishCommandInfo", {Arg::i4(c.index), Arg::refStr(name.inOut()),
                                                   Arg::refStr(value.inOut()), Arg::refStr(help.inOut())});
        ASSERT_EQ(S_OK, r.hr);
        EXPECT_EQ(VT_EMPTY, r.value.vt());
        EXPECT_EQ(c.name ? c.name : L"host name", name.str());
        EXPECT_EQ(c.value ? c.value : L"host value", value.str());
        EXPECT_EQ(L"host help", help.str());
    }
}

TEST_P(Members, TagsAndNotificationsDoNothing) {
    for (LONG index : {0, 1, 2}) {
        Bstr name(L"n"), value(L"v");
        Result r = call(L"GetPublishTagInfo", {Arg::i4(index), Arg::refStr(name.inOut()), Arg::refStr(value.inOut())});
        ASSERT_EQ(S_OK, r.hr);
        EXPECT_EQ(VT_EMPTY, r.value.vt());
        EXPECT_EQ(L"n", name.str());
        EXPECT_EQ(L"v", value.str());
    }
    // Even a word that ParseCommand would accept is not handled when it comes as a tag.
    for (const wchar_t* tag : {L"", L"(srtv)", L"/srtvabout"}) {
        Bstr result(L"host result");
        Result r = call(L"ParseTag", {Arg::str(tag), Arg::nothing(), Arg::refStr(result.inOut())});
        ASSERT_EQ(S_OK, r.hr);
        EXPECT_TRUE(isFalse(r));
        EXPECT_EQ(L"host result", result.str());
    }
    // The same holds for a notification: /srtvfiles as its text must not start a run, which would
    // fail on this object that was never initialised.
    Bstr toSend(L"to send");
    Result r = call(L"ReceiveNotify", {Arg::str(L"code"), Arg::str(L"/srtvfiles"), Arg::str(L"someone"), Arg::nothing(),
                                       Arg::refStr(toSend.inOut())});
    ASSERT_EQ(S_OK, r.hr);
    EXPECT_TRUE(isFalse(r));
    EXPECT_EQ(L"to send", toSend.str());
}

TEST_P(Members, GetFilesNamGivesTheTextAfterTheLastBackslashAndKeepsItsArgument) {
    // Only a backslash separates: with one at the very end nothing follows it and the name is
    // empty, while a path with forward slashes comes back whole.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Received\\photo.JPG", L"photo.JPG"},
        {L"plain.txt", L"plain.txt"},
        {L"C:\\folder\\", L""},
        {L"", L""},
        {L"\\\\server\\share\\a b,c.txt", L"a b,c.txt"},
        {L"C:/forward/slashes.txt", L"C:/forward/slashes.txt"},
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(narrow(path));
        Bstr argument(path);
        Result r = call(L"GetFilesNam", {Arg::refStr(argument.inOut())});
        ASSERT_EQ(S_OK, r.hr);
        ASSERT_EQ(VT_BSTR, r.value.vt());
        EXPECT_EQ(name, Bstr::str(V_BSTR(r.value.get())));
        EXPECT_EQ(path, argument.str());
    }
}

TEST_P(Members, ParseCommandAcceptsOnlyTheThreeWordsInAnyCase) {
    sortivo::host::WindowCloser closer;  // closes whatever window a command shows
    struct Case {
        std::wstring word;
        bool handled;
    };
    // The case with a NUL inside has 10 characters, the NUL and an x. Its length of 12 is given
    // because the literal alone would stop at the NUL, and a comparison that stopped there would
    // wrongly accept it. The bare /srtvfiles is not listed, since it starts a run;
    // AFailingRunReachesTheHostWithNumberAndDescription covers it.
    const Case cases[] = {
        {L"/srtvabout", true},   {L"/SRTVABOUT", true},
        {L"/SrtvAbout", true},   {L"/srtvopts", true},
        {L"/SRTVOPTS", true},    {L"srtvabout", false},
        {L"srtvopts", false},    {L"srtvfiles", false},
        {L" /srtvabout", false}, {L"/srtvabout ", false},
        {L" /srtvfiles", false}, {L"/srtvfiles ", false},
        {L"/srtv", false},       {L"", false},
        {L"/srtvfiles/", false}, {std::wstring(L"/srtvabout\0x", 12), false},
        {L"\\srtvabout", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.word));
        Bstr result(L"host result");
        Arg word;
        V_VT(&word.v) = VT_BSTR;
        // Built from the std::wstring so that the inner NUL stays part of the word; release gives
        // the string to the VARIANT.
        V_BSTR(&word.v) = Bstr(c.word).release();
        Result r = call(L"ParseCommand", {word, Arg::str(L"arg"), Arg::nothing(), Arg::refStr(result.inOut())});
        ASSERT_EQ(S_OK, r.hr) << narrow(r.description);
        if (c.handled) {
            EXPECT_TRUE(isTrue(r));
            // A handled command empties the host's result text, while an unknown word leaves it as
            // it was.
            EXPECT_EQ(L"", result.str());
        } else {
            EXPECT_TRUE(isFalse(r));
            EXPECT_EQ(L"host result", result.str());
        }
    }
}

TEST_P(Members, UninitializeGivesEmptyAndChangesNothing) {
    Result r = call(L"Uninitialize", {});
    ASSERT_EQ(S_OK, r.hr);
    EXPECT_EQ(VT_EMPTY, r.value.vt());

    // The same object must still publish its commands and run one after Uninitialize.
    Bstr name;
    LONG commands = 0, tags = 5;
    r = call(L"GetPublishInfo", {Arg::refStr(name.inOut()), Arg::refI4(&commands), Arg::refI4(&tags)});
    EXPECT_TRUE(isTrue(r));
    EXPECT_EQ(3, commands);

    sortivo::host::WindowCloser closer;
    Bstr result(L"x");
    r = call(L"ParseCommand", {Arg::str(L"/SrtvAbout"), Arg::str(L""), Arg::nothing(), Arg::refStr(result.inOut())});
    ASSERT_EQ(S_OK, r.hr);
    EXPECT_TRUE(isTrue(r));
    EXPECT_EQ(L"", result.str());
}

TEST_P(Members, AFailingRunReachesTheHostWithNumberAndDescription) {
    // Never initialised: the received-files folder path is empty, so the
    // organise run fails at its first step.
    sortivo::host::WindowCloser closer;
    Bstr result(L"host result");
    Result r =
        call(L"ParseCommand", {Arg::str(L"/SRTVFILES"), Arg::str(L""), Arg::nothing(), Arg::refStr(result.inOut())});
    ASSERT_TRUE(FAILED(r.hr));
    if (GetParam() == Path::Dispatch) {
        EXPECT_EQ(DISP_E_EXCEPTION, r.hr);
    }
    EXPECT_TRUE(FAILED(r.code));
    EXPECT_FALSE(r.description.empty());
    // Unlike a command that succeeds, a failed one must not have emptied the result text.
    EXPECT_EQ(L"host result", result.str());
    EXPECT_EQ(0, closer.closed());  // no notice after a failed run
}

TEST(ErrorInfo, TheInterfaceSupportsErrorInfo) {
    ComPtr<IDispatch> object = createByProgId();
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, object.As(&support));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID__Organise));
    // S_FALSE is a success code, so SUCCEEDED could not tell this answer from the one above; the
    // exact value matters.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));

    UINT count = 0;
    ASSERT_EQ(S_OK, object->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, object->GetTypeInfo(0, 0, &info));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(IID__Organise, attr->guid));
    // The structure belongs to the type info and has to be given back through it, while info is
    // still held.
    info->ReleaseTypeAttr(attr);
}

// The exports of the DLL as COM uses them, called on the loaded module itself.
TEST(Server, ClassFactoryAndUnloadAnswer) {
    const std::wstring dll = pluginFolder() + L"\\FileSortivo.dll";
    // Declared before the COM pointers and so destroyed after them, even when an ASSERT returns
    // early: a Release after the DLL is unloaded would call code that is gone.
    const sortivo::win32::UniqueLibrary library(::LoadLibraryW(dll.c_str()));
    HMODULE module = library.get();
    ASSERT_TRUE(module);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(WINAPI*)();
    auto getClassObject = exported<GetClassObject>(module, "DllGetClassObject");
    auto canUnloadNow = exported<CanUnloadNow>(module, "DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);
    ASSERT_TRUE(::GetProcAddress(module, "DllRegisterServer") && ::GetProcAddress(module, "DllUnregisterServer"));

    ComPtr<IClassFactory> factory;
    // An interface ID stands in for a class the DLL doesn't know.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IDispatch, IID_PPV_ARGS(&factory)));
    ASSERT_EQ(S_OK, getClassObject(CLSID_Organise, IID_PPV_ARGS(&factory)));
    // The factory is still held here, so a factory alone must not keep the DLL loaded; a live
    // object or a lock must.
    EXPECT_EQ(S_OK, canUnloadNow());

    {
        ComPtr<IDispatch> object;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_PPV_ARGS(&object)));
        EXPECT_EQ(S_FALSE, canUnloadNow());
        // Any non-null outer will do, so the object lends its own. IUnknown is the one interface
        // an aggregating caller may ask for, which leaves aggregation itself as the reason for the
        // refusal.
        ComPtr<IUnknown> outer;
        ASSERT_EQ(S_OK, object.As(&outer));
        ComPtr<IUnknown> aggregated;
        EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.Get(), IID_PPV_ARGS(&aggregated)));
    }
    // The block above has released the object and its outer pointer, so the count must be back at
    // zero.
    EXPECT_EQ(S_OK, canUnloadNow());
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow());
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow());
    factory.Reset();
}

// The version block as Explorer and installers read it, against the build's version.
TEST(Server, VersionBlockCarriesTheProjectVersion) {
    const std::wstring dll = pluginFolder() + L"\\FileSortivo.dll";
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    ASSERT_NE(0u, size);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(dll.c_str(), 0, size, block.data()));

    // VerQueryValueW gives pointers into block, so they are not freed and are good only while
    // block lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const DWORD ms = MAKELONG(SORTIVO_VERSION_MINOR, SORTIVO_VERSION_MAJOR);
    const DWORD ls = MAKELONG(SORTIVO_VERSION_TWEAK, SORTIVO_VERSION_PATCH);
    EXPECT_EQ(ms, fixed->dwFileVersionMS);
    EXPECT_EQ(ls, fixed->dwFileVersionLS);
    EXPECT_EQ(ms, fixed->dwProductVersionMS);
    EXPECT_EQ(ls, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        ::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(4u, length);
    EXPECT_EQ(0x0409, translation[0]);
    // 1200 is 0x04B0; with the language 0x0409 it makes the 040904B0 in the string paths below, so
    // the two must change together.
    EXPECT_EQ(1200, translation[1]);

    // Adjacent literals are joined, and the L prefix makes the joined text wide.
    const std::wstring version = L"" SORTIVO_VERSION_BLOCK_TEXT;
    const struct {
        const wchar_t* name;
        std::wstring value;
    } strings[] = {{L"FileVersion", version},
                   {L"ProductVersion", version},
                   {L"ProductName", L"Sortivo"},
                   {L"InternalName", L"FileSortivo"},
                   {L"OriginalFilename", L"FileSortivo.dll"},
                   {L"OLESelfRegister", L""}};
    for (const auto& s : strings) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
        wchar_t* text = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
            << narrow(s.name);
        EXPECT_EQ(s.value, std::wstring(text)) << narrow(s.name);
    }
}

}  // namespace
