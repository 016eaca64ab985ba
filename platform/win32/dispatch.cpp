#include "platform/win32/dispatch.h"

#include <algorithm>

#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

ComPtr<IDispatch> createObject(const CLSID& clsid, const IID& iid) {
    ComPtr<IUnknown> unknown;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &unknown))) throw Error(errCantCreateObject);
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

Variant invoke(IDispatch* object, DISPID id, WORD flags, std::vector<Variant> args) {
    // Invoke takes the arguments last first.
    std::vector<VARIANT> reversed;
    reversed.reserve(args.size());
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Variant result;
    EXCEPINFO info{};
    UINT badArg = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.out(), &info, &badArg);
    if (FAILED(hr)) throw errorFromInvoke(hr, info);
    return result;
}

ComPtr<IDispatch> asObject(Variant& value) {
    ComPtr<IDispatch> object;
    if (value.vt() == VT_DISPATCH && V_DISPATCH(value.get())) object = V_DISPATCH(value.get());
    else if (value.vt() == VT_UNKNOWN && V_UNKNOWN(value.get())) V_UNKNOWN(value.get())->QueryInterface(IID_PPV_ARGS(&object));
    if (!object) throw Error(errObjectRequired);
    return object;
}

}  // namespace sortivo::win32
