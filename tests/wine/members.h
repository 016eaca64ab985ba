// One call of a member of _Organise, the same for both ways a host has.
#pragma once
#include "support.h"

namespace wtest {

enum class Path { Dispatch, Vtable };

struct Result {
    HRESULT hr = S_OK;    // what the call returned
    HRESULT code = S_OK;  // the error's own HRESULT (EXCEPINFO scode, or hr itself)
    std::wstring description, source;
    Variant value;  // the result, VT_BOOL / VT_BSTR / the VARIANT itself
};

// args in call order, typed as the host would pass them: VT_I4, VT_BSTR,
// VT_DISPATCH, VT_BYREF|VT_BSTR, VT_BYREF|VT_I4.
Result callMember(Path path, IDispatch* object, const std::wstring& member, std::vector<Arg> args);

inline std::string pathName(Path p) { return p == Path::Dispatch ? "IDispatch" : "Vtable"; }

}  // namespace wtest
