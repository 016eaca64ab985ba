// The four exports of the in-process server: class factory, unload answer and
// self-registration of the class, its ProgID and the type library.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/module.h"
#include "plugin/organise_object.h"

using sortivo::plugin::OrganiseObject;
using sortivo::win32::ComPtr;
using sortivo::win32::UniqueHkey;

namespace {

constexpr const wchar_t* kProgId = L"Sortivo.Organise";

class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory for the life of the DLL; only LockServer keeps it loaded.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return OrganiseObject::create(iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) sortivo::plugin::addModuleRef();
        else sortivo::plugin::releaseModuleRef();
        return S_OK;
    }
};

ClassFactory theFactory;

std::wstring guidText(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

// Creates the key (and its parents) and sets its default value, and optionally one named value.
HRESULT writeKey(const std::wstring& path, const std::wstring& value, const wchar_t* name = nullptr,
                 const std::wstring& named = {}) {
    UniqueHkey key;
    LONG rc = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                nullptr, key.out(), nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    auto set = [&](const wchar_t* valueName, const std::wstring& data) {
        return ::RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    };
    rc = set(nullptr, value);
    if (rc == ERROR_SUCCESS && name) rc = set(name, named);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT deleteTree(const std::wstring& path) {
    const LONG rc = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT unregisterAll() {
    HRESULT first = S_OK;
    auto keep = [&](HRESULT hr) { if (FAILED(hr) && SUCCEEDED(first)) first = hr; };
    // UnRegisterTypeLib also removes the interface keys that it recorded. It
    // fails when there is nothing to remove, which is no failure here.
    UniqueHkey registered;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + guidText(LIBID_Sortivo) + L"\\1.0").c_str(), 0, KEY_READ,
                        registered.out()) == ERROR_SUCCESS) {
        registered.reset();
        keep(::UnRegisterTypeLib(LIBID_Sortivo, 1, 0, 0x0409, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32));
    }
    // The interface key is ours alone; make sure it goes with the type library.
    keep(deleteTree(L"Interface\\" + guidText(IID__Organise)));
    keep(deleteTree(L"CLSID\\" + guidText(CLSID_Organise)));
    keep(deleteTree(kProgId));
    return first;
}

HRESULT registerAll() {
    std::wstring path;
    try {
        path = sortivo::win32::thisModulePath();
    } catch (...) {
        return E_FAIL;
    }
    ComPtr<ITypeLib> library;
    HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    // Records the type library and, with it, the interface _Organise.
    hr = ::RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
    if (FAILED(hr)) return hr;

    const std::wstring clsid = L"CLSID\\" + guidText(CLSID_Organise);
    const HRESULT steps[] = {
        writeKey(clsid, kProgId),
        writeKey(clsid + L"\\InprocServer32", path, L"ThreadingModel", L"Apartment"),
        writeKey(clsid + L"\\ProgID", kProgId),
        writeKey(clsid + L"\\TypeLib", guidText(LIBID_Sortivo)),
        writeKey(clsid + L"\\Version", L"1.0"),
        writeKey(kProgId, kProgId),
        writeKey(std::wstring(kProgId) + L"\\CLSID", guidText(CLSID_Organise)),
    };
    for (HRESULT step : steps) {
        if (FAILED(step)) {
            unregisterAll();
            return step;
        }
    }
    return S_OK;
}

}  // namespace

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_Organise) return CLASS_E_CLASSNOTAVAILABLE;
    return theFactory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return sortivo::plugin::moduleInUse() ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() { return registerAll(); }

STDAPI DllUnregisterServer() { return unregisterAll(); }

}  // extern "C"
