// What the tests under Wine share: COM set-up, late-bound calls as a host makes
// them, the registry value of the messenger, and the installed plug-in folder.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sortivo_h.h"
#include "platform/win32/dispatch.h"
#include "platform/win32/handles.h"

namespace wtest {

using sortivo::win32::Bstr;
using sortivo::win32::ComPtr;
using sortivo::win32::Variant;

struct ComApartment {
    ComApartment() { ::CoInitialize(nullptr); }
    ~ComApartment() { ::CoUninitialize(); }
};

// A new Organise object, created by its ProgID as the host does it.
ComPtr<IDispatch> createByProgId();
ComPtr<_Organise> createOrganise();

// The outcome of one IDispatch::Invoke.
using Call = sortivo::win32::Invocation;

// One argument of a late-bound call. A by-reference string points at text,
// which the call may change.
struct Arg {
    static Arg value(VARIANT v) {
        Arg a;
        a.v = v;
        return a;
    }
    static Arg str(const wchar_t* s);  // the string lives as long as a copy of the Arg
    static Arg i4(LONG n);
    static Arg nothing();  // an object argument holding no object
    static Arg refStr(BSTR* s);
    static Arg refI4(LONG* n);
    VARIANT v{};
    std::shared_ptr<const Bstr> text;  // a by-value string's owner
};

// Invoke a member by name, arguments in call order.
Call invoke(IDispatch* object, const wchar_t* member, std::vector<Arg> args);

// The folder of the registered FileSortivo.dll (its InprocServer32), no trailing backslash.
std::wstring pluginFolder();

bool fileExists(const std::wstring& path);
// The file's bytes; empty when it cannot be read.
std::string fileContents(const std::wstring& path);

// Runs a program of the prefix and waits for it; returns its exit code.
int runProgram(const std::wstring& commandLine);
// reg.exe of the prefix, as `wine reg ...` runs it; returns its exit code.
int reg(const std::wstring& arguments);

// Sets or removes HKCU\Software\Microsoft\MSNMessenger\FtReceiveFolder.
void setReceiveFolderBinary(const std::string& hexBytes);
void setReceiveFolderString(const std::wstring& text);
void setReceiveFolderDword(DWORD value);
void removeReceiveFolder();

// UTF-16LE bytes of text plus a NUL character, as hex for reg.exe.
std::string utf16Hex(const std::wstring& text);

std::string narrow(const std::wstring& text);

// A function that module exports, as its type F; null when it has none.
// GetProcAddress's FARPROC goes through void(*)(), the one cast that GCC's
// -Wcast-function-type lets through: F's true type is the caller's to know.
template <class F>
F exported(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace wtest
