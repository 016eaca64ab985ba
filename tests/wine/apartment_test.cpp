// _Organise across apartments: a client in another apartment reaches the
// apartment-threaded object through the universal marshaler, which needs the
// registered type library (found under the language-neutral locale).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support.h"

using namespace wtest;

namespace {

// Runs body on a new thread in a multithreaded apartment while this thread
// (the test's single-threaded apartment) keeps handling the calls that the
// marshaler sends to it.
void onMultithreadedApartment(const std::function<void()>& body) {
    sortivo::win32::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(done.get());
    std::thread worker([&] {
        EXPECT_EQ(S_OK, ::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        body();
        ::CoUninitialize();
        ::SetEvent(done.get());
    });
    HANDLE handles[] = {done.get()};
    DWORD index = 0;
    EXPECT_EQ(S_OK, ::CoWaitForMultipleHandles(0, 60000, 1, handles, &index));
    worker.join();
}

// The in/out values and the result values of two members, called through the vtable.
void expectVtableCallsWork(_Organise* organise) {
    Bstr name(L"host");
    LONG commands = 7, tags = 9;
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(S_OK, organise->GetPublishInfo(name.inOut(), &commands, &tags, &result));
    EXPECT_EQ(L"Wrennic File Sortivo", name.str());
    EXPECT_EQ(3, commands);
    EXPECT_EQ(0, tags);
    EXPECT_EQ(VARIANT_TRUE, result);

    Bstr path(L"C:\\in\\photo.jpg");
    Bstr file;
    ASSERT_EQ(S_OK, organise->GetFilesNam(path.inOut(), file.out()));
    EXPECT_EQ(L"photo.jpg", file.str());
}

}  // namespace

TEST(Apartments, CreatedFromAMultithreadedApartmentAndCalledThroughTheVtable) {
    onMultithreadedApartment([] {
        ComPtr<_Organise> organise;
        ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_Organise, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&organise)));
        expectVtableCallsWork(organise.Get());
    });
}

TEST(Apartments, MarshalledToAnotherThread) {
    ComPtr<_Organise> organise = createOrganise();
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, ::CoMarshalInterThreadInterfaceInStream(IID__Organise, organise.Get(), &stream));
    onMultithreadedApartment([&] {
        ComPtr<_Organise> proxy;
        ASSERT_EQ(S_OK, ::CoGetInterfaceAndReleaseStream(stream.Detach(), IID__Organise, &proxy));
        expectVtableCallsWork(proxy.Get());
    });
}

TEST(Apartments, TypeLibraryLoadsForEveryLocale) {
    for (LCID lcid : {LCID(0x0409), LCID(0x0407), LCID(0x0411), LCID(0)}) {
        SCOPED_TRACE(lcid);
        ComPtr<ITypeLib> library;
        ASSERT_EQ(S_OK, ::LoadRegTypeLib(LIBID_Sortivo, 1, 0, lcid, &library));
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(S_OK, library->GetLibAttr(&attr));
        EXPECT_EQ(0x0409u, attr->lcid);  // the library itself stays US English
        library->ReleaseTLibAttr(attr);
    }
}
