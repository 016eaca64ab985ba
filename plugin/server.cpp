// The exports of the in-process server: class factory, unload answer, and
// self-registration, for the machine or (DllInstall) for the current user.
#include <windows.h>

#include "plugin/organise_object.h"
#include "plugin/registration.h"

using sortivo::plugin::OrganiseObject;
using sortivo::plugin::registerServer;
using sortivo::plugin::RegistrationScope;
using sortivo::plugin::scopeFromCommandLine;
using sortivo::plugin::unregisterServer;

namespace {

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
        sortivo::plugin::lockServer(lock != FALSE);
        return S_OK;
    }
};

ClassFactory theFactory;

}  // namespace

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_Organise) return CLASS_E_CLASSNOTAVAILABLE;
    return theFactory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return sortivo::plugin::moduleInUse() ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() { return registerServer(RegistrationScope::machine); }

STDAPI DllUnregisterServer() { return unregisterServer(RegistrationScope::machine); }

// regsvr32 /n /i:user (with /u to remove): the registration of the current user alone.
STDAPI DllInstall(BOOL install, PCWSTR commandLine) {
    const auto scope = scopeFromCommandLine(commandLine);
    if (!scope) return E_INVALIDARG;
    return install ? registerServer(*scope) : unregisterServer(*scope);
}

}  // extern "C"
