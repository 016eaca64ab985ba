// Late-bound calls: on the platform's automation objects, and by the clients
// of the plug-in (the stand-in host, the tests), the one way to call Invoke.
#pragma once
#include <string>
#include <vector>

#include "errors/error.h"
#include "platform/win32/handles.h"

namespace sortivo::win32 {

// Creates an in-process automation object; error 429 when that is not possible.
ComPtr<IDispatch> createObject(const CLSID& clsid, const IID& iid = IID_IDispatch);

// The DISPID of a member name; error 438 when the object has no such member.
DISPID memberId(IDispatch* object, const wchar_t* name);

// Arguments lent to a call: the VARIANT only points at the caller's value or
// string, and nothing of it is freed by the call.
VARIANT argI4(LONG n);
VARIANT argStr(BSTR s);
VARIANT argRef(BSTR* s);  // [in, out]: the callee may free *s and store another
VARIANT argRef(LONG* n);
VARIANT argNothing();  // an object argument holding no object

// What one IDispatch::Invoke gave back.
struct Invocation {
    HRESULT hr = S_OK;  // what Invoke returned
    Variant result;
    // The failure's own HRESULT (EXCEPINFO's code for DISP_E_EXCEPTION, else
    // hr) and the texts the object gave with it, as it gave them.
    HRESULT code = S_OK;
    std::wstring description, source;
    DWORD lastError = ERROR_SUCCESS;  // the thread's last error as the call left it

    bool failed() const { return FAILED(hr); }
    // The failure as an Error: a foreign HRESULT passes through, and a missing
    // description becomes the standard or the system's text. A bare E_FAIL
    // ("Call failed.", as the file-system object reports a full disk, a file in
    // use or a bad name) with a system error left behind is the run-time's
    // error for that reason.
    Error error() const;
};

// IDispatch::Invoke with args in call order; a failure is reported in the result.
Invocation tryInvoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args);
// The same by member name; a name the object lacks gives GetIDsOfNames' HRESULT.
Invocation tryInvoke(IDispatch* object, const wchar_t* member, WORD flags, std::vector<VARIANT> args);

// IDispatch::Invoke with args in call order; a failure throws its Error.
Variant invoke(IDispatch* object, DISPID id, WORD flags, std::vector<Variant> args = {});

// An object result as IDispatch; error 424 when it holds none.
ComPtr<IDispatch> asObject(Variant& value);

}  // namespace sortivo::win32
