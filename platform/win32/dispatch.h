// Late-bound calls on the platform's automation objects.
#pragma once
#include <string>
#include <vector>

#include "platform/win32/handles.h"

namespace sortivo::win32 {

// Creates an in-process automation object; error 429 when that is not possible.
ComPtr<IDispatch> createObject(const CLSID& clsid, const IID& iid = IID_IDispatch);

// The DISPID of a member name; error 438 when the object has no such member.
DISPID memberId(IDispatch* object, const wchar_t* name);

// IDispatch::Invoke with args in call order; a failure throws Error (see errorFromInvoke).
Variant invoke(IDispatch* object, DISPID id, WORD flags, std::vector<Variant> args = {});

// An object result as IDispatch; error 424 when it holds none.
ComPtr<IDispatch> asObject(Variant& value);

}  // namespace sortivo::win32
