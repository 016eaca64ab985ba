// sortivo-initialize APARTMENTS ROUNDS EXPECTED
// A host process with APARTMENTS single-threaded apartments, each with an
// Organise object of its own, all calling Initialize and RecievedFilesFolder
// ROUNDS times at once. Every call must succeed with the path EXPECTED; each
// one that does not is printed. Exit code: the number of failed calls.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "Sortivo_h.h"
#include "platform/win32/handles.h"

using sortivo::win32::Bstr;
using sortivo::win32::ComPtr;
using sortivo::win32::UniqueHandle;

namespace {

struct Shared {
    int rounds = 0;
    std::wstring expected;
    UniqueHandle go{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
};

void report(int apartment, int round, const char* what, HRESULT hr, const std::wstring& detail) {
    std::wprintf(L"apartment %d round %d: %hs hr=0x%08lX %ls\n", apartment, round, what, static_cast<unsigned long>(hr),
                 detail.c_str());
    std::fflush(stdout);
}

std::wstring errorText() {
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (::GetErrorInfo(0, &info) == S_OK) info->GetDescription(description.out());
    return description.str();
}

struct Apartment {
    Shared* shared;
    int index;
};

DWORD WINAPI apartmentMain(void* param) {
    const Apartment& a = *static_cast<Apartment*>(param);
    Shared& s = *a.shared;
    ::CoInitialize(nullptr);
    {
        CLSID clsid;
        ComPtr<_Organise> object;
        HRESULT hr = ::CLSIDFromProgID(L"Sortivo.Organise", &clsid);
        if (SUCCEEDED(hr)) hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
        ++s.ready;
        ::WaitForSingleObject(s.go.get(), INFINITE);
        if (FAILED(hr)) {
            report(a.index, 0, "create", hr, L"");
            s.failures += s.rounds * 2;
        }
        for (int round = 1; object && round <= s.rounds; ++round) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            hr = object->Initialize(1, nullptr, nullptr, &ok);
            if (FAILED(hr) || ok != VARIANT_TRUE) {
                report(a.index, round, "Initialize", hr, errorText());
                ++s.failures;
            }
            Bstr path;
            hr = object->RecievedFilesFolder(path.out());
            if (FAILED(hr) || path.str() != s.expected) {
                report(a.index, round, "RecievedFilesFolder", hr, FAILED(hr) ? errorText() : L"[" + path.str() + L"]");
                ++s.failures;
            }
        }
    }
    ::CoUninitialize();
    return 0;
}

LONG WINAPI endOnCrash(EXCEPTION_POINTERS* e) {
    ::TerminateProcess(::GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: sortivo-initialize APARTMENTS ROUNDS EXPECTED\n", stderr);
        return 100;
    }
    // A crash ends the process with its exception code instead of waiting for a debugger.
    ::SetUnhandledExceptionFilter(endOnCrash);
    // The plug-in is loaded here first. Under Wine, a thread that loads it (and
    // with it comctl32) while another thread loads the display driver for its
    // first window can deadlock on the loader lock.
    ::CoInitialize(nullptr);
    ComPtr<IUnknown> first;
    CLSID clsid;
    if (FAILED(::CLSIDFromProgID(L"Sortivo.Organise", &clsid)) ||
        FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&first)))) {
        std::fputs("sortivo-initialize: cannot create Sortivo.Organise\n", stderr);
        return 101;
    }
    Shared shared;
    shared.rounds = _wtoi(argv[2]);
    shared.expected = argv[3];
    const int count = _wtoi(argv[1]);
    std::vector<Apartment> apartments;
    for (int i = 0; i < count; ++i) apartments.push_back({&shared, i + 1});
    std::vector<UniqueHandle> threads;
    for (Apartment& a : apartments) threads.emplace_back(::CreateThread(nullptr, 0, apartmentMain, &a, 0, nullptr));
    // Every object is made first, so that the calls begin together.
    while (shared.ready.load() < count) ::Sleep(1);
    ::SetEvent(shared.go.get());
    for (UniqueHandle& t : threads) ::WaitForSingleObject(t.get(), INFINITE);
    first.Reset();
    ::CoUninitialize();
    return shared.failures.load();
}
