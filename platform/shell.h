// The script host's shell object: only its registry read is used.
#pragma once
#include <string>

#include "platform/value.h"

namespace sortivo {

class ShellObject {
public:
    virtual ~ShellObject() = default;
    // RegRead; a missing value or key fails with the object's own error.
    virtual RegValue regRead(const std::wstring& path) = 0;
};

}  // namespace sortivo
