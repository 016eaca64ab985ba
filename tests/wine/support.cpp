/*
 * Drives the registered plug-in from outside, as a host would, and prepares the registry value it
 * reads. Objects are found by ProgID and the plug-in's folder through the CLSID's registry key, so
 * the tests exercise whatever DLL is registered. Registry changes go through reg.exe, started by
 * the same function that runs other programs and waits for them to end. Set-up that cannot be done
 * throws, which GoogleTest reports as a failure of the running test. COM must already be
 * initialised on the thread that creates an object.
 */
#include "support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/path.h"
#include "platform/utf8.h"
#include "platform/win32/registry.h"

namespace wtest {

ComPtr<IDispatch> createByProgId() {
    CLSID clsid;
    if (FAILED(::CLSIDFromProgID(L"Sortivo.Organise", &clsid)))
        throw std::runtime_error("Sortivo.Organise is not registered");
    ComPtr<IDispatch> object;
    const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
    if (FAILED(hr)) throw std::runtime_error("CoCreateInstance failed");
    return object;
}

ComPtr<_Organise> createOrganise() {
    ComPtr<_Organise> organise;
    if (FAILED(createByProgId().As(&organise))) throw std::runtime_error("no _Organise");
    return organise;
}

namespace win32 = sortivo::win32;

Arg Arg::str(const wchar_t* s) {
    Arg a;
    // Shared ownership, because an Arg is copied on its way into a call (an initializer list can
    // only be copied from) and v in every copy refers to this one string.
    a.text = std::make_shared<const Bstr>(s);
    a.v = win32::argStr(a.text->get());
    return a;
}
Arg Arg::i4(LONG n) { return value(win32::argI4(n)); }
Arg Arg::nothing() { return value(win32::argNothing()); }
// Nothing is owned here: the caller's variable must live until the call has returned.
Arg Arg::refStr(BSTR* s) { return value(win32::argRef(s)); }
Arg Arg::refI4(LONG* n) { return value(win32::argRef(n)); }

// The VARIANTs in lent are plain copies that own nothing. args, taken by value, keeps the strings
// alive until tryInvoke has returned.
Call invoke(IDispatch* object, const wchar_t* member, std::vector<Arg> args) {
    std::vector<VARIANT> lent;
    for (const Arg& a : args) lent.push_back(a.v);
    return win32::tryInvoke(object, member, DISPATCH_METHOD, std::move(lent));
}

std::wstring pluginFolder() {
    // A GUID in braces is 38 characters, 39 with its NUL.
    wchar_t clsid[40] = {};
    ::StringFromGUID2(CLSID_Organise, clsid, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    const std::optional<std::wstring> dll = sortivo::win32::readRegistryText(HKEY_CLASSES_ROOT, key, nullptr);
    if (!dll) throw std::runtime_error("the plug-in is not registered");
    return std::wstring(sortivo::path::parentOf(*dll));
}

// True for a folder as well.
bool fileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string fileContents(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int reg(const std::wstring& arguments) { return runProgram(L"reg.exe " + arguments); }

int runProgram(const std::wstring& commandLine) {
    // CreateProcessW may write into its command line, so it gets a copy that can be changed.
    std::wstring command = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The three handles stay null, so the child is not handed this program's own standard streams.
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &process))
        throw std::runtime_error("cannot start " + narrow(commandLine));
    sortivo::win32::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    ::WaitForSingleObject(processHandle.get(), INFINITE);
    // Stays 1, a failure, should the exit code not be readable.
    DWORD code = 1;
    ::GetExitCodeProcess(processHandle.get(), &code);
    return static_cast<int>(code);
}

namespace {
const std::wstring kKey = L"HKCU\\Software\\Microsoft\\MSNMessenger";
// Stops the test at once, since it would otherwise go on with a value other than the one it asked
// for.
void mustSucceed(const std::wstring& arguments) {
    if (reg(arguments) != 0) throw std::runtime_error("reg.exe failed: " + narrow(arguments));
}
}  // namespace

void setReceiveFolderBinary(const std::string& hexBytes) {
    // "/f" overwrites an existing value without asking; the question would leave runProgram
    // waiting.
    mustSucceed(L"add " + kKey + L" /v FtReceiveFolder /t REG_BINARY /d " +
                std::wstring(hexBytes.begin(), hexBytes.end()) + L" /f");
}
void setReceiveFolderString(const std::wstring& text) {
    mustSucceed(L"add " + kKey + L" /v FtReceiveFolder /t REG_SZ /d \"" + text + L"\" /f");
}
void setReceiveFolderDword(DWORD value) {
    mustSucceed(L"add " + kKey + L" /v FtReceiveFolder /t REG_DWORD /d " + std::to_wstring(value) + L" /f");
}
void removeReceiveFolder() {
    // Absent already is fine: the state wanted is "no value".
    reg(L"delete " + kKey + L" /v FtReceiveFolder /f");
}

// Low byte first: L"C:" gives "43003a00", then "0000" for the NUL.
std::string utf16Hex(const std::wstring& text) {
    std::string hex;
    char byte[3];
    for (wchar_t c : text) {
        std::snprintf(byte, sizeof byte, "%02x", c & 0xFF);
        hex += byte;
        std::snprintf(byte, sizeof byte, "%02x", (c >> 8) & 0xFF);
        hex += byte;
    }
    return hex + "0000";
}

std::string narrow(const std::wstring& text) { return sortivo::utf8Of(text); }

}  // namespace wtest
