// Errors at the automation boundary.
#pragma once
#include <windows.h>

#include "errors/error.h"

namespace sortivo::plugin {

// The one place where an error becomes the caller's failure: run-time error N
// gives 0x800A0000+N, a foreign HRESULT stays as it came; either way the
// description and source go to IErrorInfo.
HRESULT reportError(const Error& error);

// Runs a member's body; whatever it throws becomes the member's failure.
template <class Body>
HRESULT guarded(Body&& body) noexcept {
    try {
        body();
        return S_OK;
    } catch (...) {
        return reportError(errorOf(std::current_exception()));
    }
}

}  // namespace sortivo::plugin
