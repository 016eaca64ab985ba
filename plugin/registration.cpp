// Self-registration, written key by key so that the same steps serve the
// machine's and the user's class store and both registry views.
#include "plugin/registration.h"

#include <oleauto.h>

#include <string>
#include <vector>

#include "Sortivo_h.h"
#include "platform/path.h"
#include "platform/win32/handles.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

namespace sortivo::plugin {
namespace {

using win32::Bstr;
using win32::ComPtr;
using win32::UniqueHkey;

constexpr const wchar_t* kProgId = L"Sortivo.Organise";
// The universal (type library) marshaler, the proxy of every automation interface.
constexpr const wchar_t* kUniversalMarshaler = L"{00020424-0000-0000-C000-000000000046}";
#ifdef _WIN64
constexpr const wchar_t* kPlatform = L"win64";
#else
constexpr const wchar_t* kPlatform = L"win32";
#endif
constexpr const wchar_t* kPlatforms[] = {L"win32", L"win64"};
// The library's own locale (US English) and the language-neutral one, where
// LoadRegTypeLib ends its search for every other locale and where the
// universal marshaler looks.
constexpr const wchar_t* kLocales[] = {L"409", L"0"};
// The 32-bit and the 64-bit registry view; on 32-bit Windows both are the one view.
constexpr REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

std::wstring guidText(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring classKey() { return L"CLSID\\" + guidText(CLSID_Organise); }
std::wstring interfaceKey() { return L"Interface\\" + guidText(IID__Organise); }
std::wstring libraryKey() { return L"TypeLib\\" + guidText(LIBID_Sortivo); }
std::wstring libraryVersionKey() { return libraryKey() + L"\\1.0"; }

// This DLL's full path, as registration records it.
std::optional<std::wstring> modulePath() {
    try {
        return win32::thisModulePath();
    } catch (...) {
        return std::nullopt;
    }
}

// Paths and identifiers as Windows compares them: ordinal, ignoring case.
bool sameText(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

HRESULT fromWin32(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

// HKLM\Software\Classes or HKCU\Software\Classes; view 0 is this process's own.
class ClassesRoot {
public:
    explicit ClassesRoot(RegistrationScope scope)
        : hive_(scope == RegistrationScope::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE) {}

    HRESULT write(const std::wstring& key, const wchar_t* name, const std::wstring& data) const {
        UniqueHkey handle;
        LONG rc = ::RegCreateKeyExW(hive_, full(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                    handle.out(), nullptr);
        if (rc == ERROR_SUCCESS)
            rc = ::RegSetValueExW(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                  static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        return fromWin32(rc);
    }

    std::optional<std::wstring> read(const std::wstring& key, const wchar_t* name, REGSAM view = 0) const {
        return win32::readRegistryText(hive_, full(key), name, view);
    }

    bool exists(const std::wstring& key, REGSAM view = 0) const {
        UniqueHkey handle;
        return ::RegOpenKeyExW(hive_, full(key).c_str(), 0, KEY_QUERY_VALUE | view, handle.out()) == ERROR_SUCCESS;
    }

    // The key with everything under it; a missing key is no failure.
    HRESULT removeTree(const std::wstring& key, REGSAM view = 0) const {
        {
            UniqueHkey handle;
            const LONG rc = ::RegOpenKeyExW(hive_, full(key).c_str(), 0, DELETE | KEY_ALL_ACCESS | view, handle.out());
            if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
            if (rc != ERROR_SUCCESS) return fromWin32(rc);
            if (const LONG inner = ::RegDeleteTreeW(handle.get(), nullptr); inner != ERROR_SUCCESS)
                return fromWin32(inner);
        }
        const LONG rc = ::RegDeleteKeyExW(hive_, full(key).c_str(), view, 0);
        return rc == ERROR_FILE_NOT_FOUND ? S_OK : fromWin32(rc);
    }

    // The key only when nothing is left in it.
    HRESULT removeIfEmpty(const std::wstring& key) const {
        UniqueHkey handle;
        if (::RegOpenKeyExW(hive_, full(key).c_str(), 0, KEY_QUERY_VALUE, handle.out()) != ERROR_SUCCESS) return S_OK;
        DWORD subkeys = 0, values = 0;
        if (::RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            subkeys || values)
            return S_OK;
        handle.reset();
        return removeTree(key);
    }

private:
    static std::wstring full(const std::wstring& key) { return L"Software\\Classes\\" + key; }
    HKEY hive_;
};

// Collects the first failure of a series of steps that all run.
struct FirstFailure {
    HRESULT hr = S_OK;
    void operator()(HRESULT step) {
        if (FAILED(step) && SUCCEEDED(hr)) hr = step;
    }
};

struct Value {
    std::wstring key;
    const wchar_t* name;  // null for the key's default value
    std::wstring data;
};

std::vector<Value> registrationValues(const std::wstring& path, const std::wstring& libraryTitle) {
    const std::wstring clsid = classKey(), iface = interfaceKey(), lib = libraryVersionKey();
    const std::wstring folder(path::parentOf(path));
    std::vector<Value> values = {
        {clsid, nullptr, kProgId},
        {clsid + L"\\InprocServer32", nullptr, path},
        {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {clsid + L"\\ProgID", nullptr, kProgId},
        {clsid + L"\\TypeLib", nullptr, guidText(LIBID_Sortivo)},
        {clsid + L"\\Version", nullptr, L"1.0"},
        {kProgId, nullptr, kProgId},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, guidText(CLSID_Organise)},
        {lib, nullptr, libraryTitle},
        {lib + L"\\FLAGS", nullptr, L"0"},
        {lib + L"\\HELPDIR", nullptr, folder},
        {iface, nullptr, L"_Organise"},
        {iface + L"\\ProxyStubClsid", nullptr, kUniversalMarshaler},
        {iface + L"\\ProxyStubClsid32", nullptr, kUniversalMarshaler},
        {iface + L"\\TypeLib", nullptr, guidText(LIBID_Sortivo)},
        {iface + L"\\TypeLib", L"Version", L"1.0"},
    };
    for (const wchar_t* locale : kLocales) values.push_back({lib + L"\\" + locale + L"\\" + kPlatform, nullptr, path});
    return values;
}

// Whether any copy, of either bitness, is still recorded in the type library's key.
bool libraryStillRegistered(const ClassesRoot& root) {
    for (const wchar_t* locale : kLocales)
        for (const wchar_t* platform : kPlatforms)
            if (root.exists(libraryVersionKey() + L"\\" + locale + L"\\" + platform)) return true;
    return false;
}

bool classStillRegistered(const ClassesRoot& root) {
    for (REGSAM view : kViews)
        if (root.exists(classKey() + L"\\InprocServer32", view)) return true;
    return false;
}

}  // namespace

std::optional<RegistrationScope> scopeFromCommandLine(const wchar_t* commandLine) {
    if (!commandLine || !*commandLine) return RegistrationScope::machine;
    if (::CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL) return RegistrationScope::user;
    return std::nullopt;
}

HRESULT registerServer(RegistrationScope scope) {
    const auto path = modulePath();
    if (!path) return E_FAIL;
    // The embedded type library must load before anything names it.
    ComPtr<ITypeLib> library;
    HRESULT hr = ::LoadTypeLibEx(path->c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    Bstr name, help;
    hr = library->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr);
    if (FAILED(hr)) return hr;

    const ClassesRoot root(scope);
    // Written anew: a TreatAs, LocalServer32 or other key left by an earlier
    // server under the class would decide how the class is created.
    FirstFailure failed;
    failed(root.removeTree(classKey()));
    failed(root.removeTree(kProgId));
    failed(root.removeTree(interfaceKey()));
    for (const Value& v : registrationValues(*path, help.str().empty() ? name.str() : help.str()))
        if (SUCCEEDED(failed.hr)) failed(root.write(v.key, v.name, v.data));
    if (FAILED(failed.hr)) unregisterServer(scope);
    return failed.hr;
}

HRESULT unregisterServer(RegistrationScope scope) {
    const auto path = modulePath();
    if (!path) return E_FAIL;
    const ClassesRoot root(scope);
    FirstFailure failed;
    auto ours = [&](const std::wstring& key) {
        const auto recorded = root.read(key, nullptr);
        return recorded && sameText(*recorded, *path);
    };

    // The class in this process's view, unless another copy has registered it since.
    if (ours(classKey() + L"\\InprocServer32")) failed(root.removeTree(classKey()));

    for (const wchar_t* locale : kLocales) {
        const std::wstring localeKey = libraryVersionKey() + L"\\" + locale;
        if (ours(localeKey + L"\\" + kPlatform)) failed(root.removeTree(localeKey + L"\\" + kPlatform));
        failed(root.removeIfEmpty(localeKey));
    }
    // The library's key and the interface serve every copy: they go with the last one.
    if (!libraryStillRegistered(root)) {
        failed(root.removeTree(libraryVersionKey()));
        failed(root.removeIfEmpty(libraryKey()));
        for (REGSAM view : kViews) failed(root.removeTree(interfaceKey(), view));
    }
    // The ProgID is shared by both views; it goes when neither view has the class.
    const auto progIdClass = root.read(std::wstring(kProgId) + L"\\CLSID", nullptr);
    if (progIdClass && sameText(*progIdClass, guidText(CLSID_Organise)) && !classStillRegistered(root))
        failed(root.removeTree(kProgId));
    return failed.hr;
}

}  // namespace sortivo::plugin
