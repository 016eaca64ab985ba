#include "plugin/com_error.h"

#include <oleauto.h>

#include "platform/win32/handles.h"
#include "Sortivo_h.h"

namespace sortivo::plugin {

using win32::Bstr;
using win32::ComPtr;

HRESULT reportError(const Error& error) {
    const HRESULT hr = static_cast<HRESULT>(error.hresult());
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(::CreateErrorInfo(&create))) {
        create->SetGUID(IID__Organise);
        const std::wstring source = error.source().empty() ? L"Sortivo" : error.source();
        create->SetSource(const_cast<LPOLESTR>(source.c_str()));
        create->SetDescription(const_cast<LPOLESTR>(error.description().c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(&info))) ::SetErrorInfo(0, info.Get());
    }
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace sortivo::plugin
