#include "platform/win32/dispatch.h"

#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

ComPtr<IDispatch> createObject(const CLSID& clsid, const IID& iid) {
    ComPtr<IUnknown> unknown;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &unknown)))
        throw Error(errCantCreateObject);
    ComPtr<IDispatch> object;
    if (FAILED(unknown.As(&object))) throw Error(errCantCreateObject);
    return object;
}

DISPID memberId(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    auto* names = const_cast<LPOLESTR>(name);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id))) throw Error(errNoSuchMember);
    return id;
}

namespace {
VARIANT typed(VARTYPE vt) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = vt;
    return v;
}
}  // namespace

VARIANT argI4(LONG n) {
    VARIANT v = typed(VT_I4);
    V_I4(&v) = n;
    return v;
}
VARIANT argStr(BSTR s) {
    VARIANT v = typed(VT_BSTR);
    V_BSTR(&v) = s;
    return v;
}
VARIANT argRef(BSTR* s) {
    VARIANT v = typed(VT_BYREF | VT_BSTR);
    V_BSTRREF(&v) = s;
    return v;
}
VARIANT argRef(LONG* n) {
    VARIANT v = typed(VT_BYREF | VT_I4);
    V_I4REF(&v) = n;
    return v;
}
VARIANT argNothing() {
    VARIANT v = typed(VT_DISPATCH);
    V_DISPATCH(&v) = nullptr;
    return v;
}

Error Invocation::error() const {
    if (code == E_FAIL && lastError != ERROR_SUCCESS) return errorFromWin32(lastError);
    return errorFromHresult(code, description, source);
}

Invocation tryInvoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args) {
    Invocation call;
    // Invoke takes the arguments last first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO info{};
    UINT badArg = 0;
    ::SetLastError(ERROR_SUCCESS);
    call.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, call.result.out(), &info, &badArg);
    call.lastError = ::GetLastError();
    call.code = call.hr;
    if (call.hr == DISP_E_EXCEPTION) {
        if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
        call.description = Bstr::attach(info.bstrDescription).str();
        call.source = Bstr::attach(info.bstrSource).str();
        Bstr::attach(info.bstrHelpFile);
        // An exception given by number alone is run-time error wCode.
        call.code = info.scode;
        if (call.code == S_OK) call.code = info.wCode ? static_cast<HRESULT>(hresultOfNumber(info.wCode)) : E_FAIL;
    }
    return call;
}

Invocation tryInvoke(IDispatch* object, const wchar_t* member, WORD flags, std::vector<VARIANT> args) {
    DISPID id = DISPID_UNKNOWN;
    auto* name = const_cast<LPOLESTR>(member);
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        Invocation call;
        call.hr = call.code = hr;
        return call;
    }
    return tryInvoke(object, id, flags, std::move(args));
}

Variant invoke(IDispatch* object, DISPID id, WORD flags, std::vector<Variant> args) {
    std::vector<VARIANT> lent;
    lent.reserve(args.size());
    for (Variant& a : args) lent.push_back(*a.get());
    Invocation call = tryInvoke(object, id, flags, std::move(lent));
    if (call.failed()) throw call.error();
    return std::move(call.result);
}

ComPtr<IDispatch> asObject(Variant& value) {
    ComPtr<IDispatch> object;
    if (value.vt() == VT_DISPATCH && V_DISPATCH(value.get()))
        object = V_DISPATCH(value.get());
    else if (value.vt() == VT_UNKNOWN && V_UNKNOWN(value.get()))
        V_UNKNOWN(value.get())->QueryInterface(IID_PPV_ARGS(&object));
    if (!object) throw Error(errObjectRequired);
    return object;
}

}  // namespace sortivo::win32
