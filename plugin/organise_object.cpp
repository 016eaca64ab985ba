#include "plugin/organise_object.h"

#include <oleauto.h>

#include "forms/show.h"
#include "organise/lookup.h"
#include "organise/run.h"
#include "platform/win32/module.h"
#include "runtime/platform.h"
#include "platform/win32/win32_error.h"
#include "plugin/com_error.h"

namespace sortivo::plugin {

using win32::assignBstr;
using win32::Bstr;
using win32::ComPtr;

namespace {
LONG moduleRefs = 0;
LONG serverLocks = 0;

constexpr const wchar_t* kPluginName = L"Wrennic File Sortivo";

struct Command {
    const wchar_t* name;
    const wchar_t* value;
};
// Published as commands 1 to 3; the command words are the values with a slash.
constexpr Command kCommands[] = {
    {L"Organise Recieved Files", L"srtvfiles"},
    {L"Options", L"srtvopts"},
    {L"About", L"srtvabout"},
};

void require(const void* pointer) {
    if (!pointer) throw win32::errorFromHresult(E_POINTER);
}

void store(BSTR* target, std::wstring_view value) {
    if (!assignBstr(target, value)) throw Error(errOutOfMemory);
}

// The bare type information of _Organise, read from the type library in this DLL.
HRESULT loadTypeInfo(ComPtr<ITypeInfo>& out) {
    ComPtr<ITypeLib> library;
    HRESULT hr;
    try {
        hr = ::LoadTypeLibEx(win32::thisModulePath().c_str(), REGKIND_NONE, &library);
    } catch (...) {
        return E_FAIL;
    }
    if (FAILED(hr)) return hr;
    return library->GetTypeInfoOfGuid(IID__Organise, &out);
}
}  // namespace

void addModuleRef() { ::InterlockedIncrement(&moduleRefs); }
void releaseModuleRef() { ::InterlockedDecrement(&moduleRefs); }

void lockServer(bool lock) {
    if (lock) {
        ::InterlockedIncrement(&serverLocks);
        return;
    }
    for (LONG n = ::InterlockedCompareExchange(&serverLocks, 0, 0); n > 0;) {
        const LONG seen = ::InterlockedCompareExchange(&serverLocks, n - 1, n);
        if (seen == n) return;
        n = seen;
    }
}

bool moduleInUse() {
    return ::InterlockedCompareExchange(&moduleRefs, 0, 0) != 0 ||
           ::InterlockedCompareExchange(&serverLocks, 0, 0) != 0 || forms::anyOpen();
}

HRESULT OrganiseObject::create(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<ITypeInfo> typeInfo;
    const HRESULT loaded = loadTypeInfo(typeInfo);
    if (FAILED(loaded)) return loaded;
    // Born with no reference: the owner's is the first (MinGW's ComPtr::Attach adds one).
    const ComPtr<_Organise> object(new (std::nothrow) OrganiseObject(std::move(typeInfo)));
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
}

OrganiseObject::OrganiseObject(ComPtr<ITypeInfo> typeInfo) : typeInfo_(std::move(typeInfo)) { addModuleRef(); }
OrganiseObject::~OrganiseObject() { releaseModuleRef(); }

STDMETHODIMP OrganiseObject::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__Organise) {
        *out = static_cast<_Organise*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) OrganiseObject::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) OrganiseObject::Release() {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP OrganiseObject::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP OrganiseObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return typeInfo_.CopyTo(info);
}

STDMETHODIMP OrganiseObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return ::DispGetIDsOfNames(typeInfo_.Get(), names, count, ids);
}

STDMETHODIMP OrganiseObject::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* exception, UINT* badArg) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // Late-bound callers reach the same vtable members as early-bound ones.
    // The member may let the host release the object; the type information
    // it runs in must outlive the call.
    const ComPtr<_Organise> self(this);
    return typeInfo_->Invoke(static_cast<_Organise*>(this), id, flags, params, result, exception, badArg);
}

STDMETHODIMP OrganiseObject::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID__Organise ? S_OK : S_FALSE; }

STDMETHODIMP OrganiseObject::Initialize(LONG, BSTR, IDispatch*, VARIANT_BOOL* result) {
    if (!result) return reportError(win32::errorFromHresult(E_POINTER));
    Bstr folder;
    // Through the object's own interface, as a host would call it; its failure,
    // already reported, is this member's failure.
    const HRESULT hr = static_cast<_Organise*>(this)->RecievedFilesFolder(folder.out());
    // A path found by an earlier Initialize stays when this one fails.
    if (FAILED(hr)) {
        lookupOwed_ = !lookedUp_;
        return hr;
    }
    lookedUp_ = true;
    lookupOwed_ = false;
    return guarded([&] {
        receivedFolder_ = folder.str();
        *result = VARIANT_TRUE;
    });
}

STDMETHODIMP OrganiseObject::Uninitialize(VARIANT* result) {
    return guarded([&] {
        require(result);
        ::VariantInit(result);
    });
}

STDMETHODIMP OrganiseObject::GetPublishInfo(BSTR* sPluginName, LONG* nCommandCount, LONG* nTagCount,
                                            VARIANT_BOOL* result) {
    return guarded([&] {
        require(sPluginName);
        require(nCommandCount);
        require(nTagCount);
        require(result);
        store(sPluginName, kPluginName);
        *nCommandCount = static_cast<LONG>(std::size(kCommands));
        *nTagCount = 0;
        *result = VARIANT_TRUE;
    });
}

STDMETHODIMP OrganiseObject::GetPublishCommandInfo(LONG nCommandIdx, BSTR* sName, BSTR* sValue, BSTR*,
                                                   VARIANT* result) {
    return guarded([&] {
        require(result);
        if (nCommandIdx >= 1 && nCommandIdx <= static_cast<LONG>(std::size(kCommands))) {
            require(sName);
            require(sValue);
            const Command& command = kCommands[nCommandIdx - 1];
            store(sName, command.name);
            store(sValue, command.value);
        }
        ::VariantInit(result);
    });
}

STDMETHODIMP OrganiseObject::GetPublishTagInfo(LONG, BSTR*, BSTR*, VARIANT* result) {
    return guarded([&] {
        require(result);
        ::VariantInit(result);
    });
}

STDMETHODIMP OrganiseObject::ParseCommand(BSTR sCommand, BSTR, IDispatch*, BSTR* sResult, VARIANT_BOOL* result) {
    // The run and the windows handle the thread's messages, among them the
    // host's own, which may release the object: it stays until the call ends.
    const ComPtr<_Organise> self(this);
    return guarded([&] {
        require(result);
        const std::wstring word = lowerCase(Bstr::str(sCommand));
        void (*show)() = nullptr;
        bool runFirst = false;
        if (word == L"/srtvfiles") {
            runFirst = true;
            show = forms::showNotice;
        } else if (word == L"/srtvopts") {
            show = forms::showOptions;
        } else if (word == L"/srtvabout") {
            show = forms::showAbout;
        } else {
            *result = VARIANT_FALSE;
            return;
        }
        require(sResult);
        if (runFirst && lookupOwed_) {
            receivedFolder_ = organise::RecievedFilesFolder(win32::thePlatform(), shell_);
            lookedUp_ = true;
            lookupOwed_ = false;
        }
        if (runFirst) organise::organiseRun(win32::thePlatform(), fso_, receivedFolder_);
        show();
        store(sResult, L"");
        *result = VARIANT_TRUE;
    });
}

STDMETHODIMP OrganiseObject::ParseTag(BSTR, IDispatch*, BSTR*, VARIANT_BOOL* result) {
    return guarded([&] {
        require(result);
        *result = VARIANT_FALSE;
    });
}

STDMETHODIMP OrganiseObject::ReceiveNotify(BSTR, BSTR, BSTR, IDispatch*, BSTR*, VARIANT_BOOL* result) {
    return guarded([&] {
        require(result);
        *result = VARIANT_FALSE;
    });
}

STDMETHODIMP OrganiseObject::RecievedFilesFolder(BSTR* result) {
    return guarded([&] {
        require(result);
        *result = nullptr;
        const std::wstring folder = organise::RecievedFilesFolder(win32::thePlatform(), shell_);
        *result = Bstr(folder).release();
        if (!*result) throw Error(errOutOfMemory);
    });
}

STDMETHODIMP OrganiseObject::GetFilesNam(BSTR* Toshorten, BSTR* result) {
    return guarded([&] {
        require(Toshorten);
        require(result);
        *result = nullptr;
        *result = Bstr(organise::GetFilesNam(Bstr::str(*Toshorten))).release();
        if (!*result) throw Error(errOutOfMemory);
    });
}

}  // namespace sortivo::plugin
