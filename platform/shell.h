// The script host's shell object: only its registry read is used.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sortivo {

// The automation value that the registry read hands over, in portable form.
struct RegValue {
    enum class Kind {
        Bytes,   // VT_ARRAY|VT_VARIANT (0x200C) of VT_UI1 elements: a REG_BINARY value
        String,  // VT_BSTR
        Other,   // anything else; vt says what
    };
    Kind kind = Kind::Other;
    uint16_t vt = 0;             // the variant type as it came
    std::vector<uint8_t> bytes;  // Kind::Bytes
    int32_t lowerBound = 0;      // Kind::Bytes
    std::wstring text;           // Kind::String
};

class ShellObject {
public:
    virtual ~ShellObject() = default;
    // RegRead; a missing value or key fails with the object's own error.
    virtual RegValue regRead(const std::wstring& path) = 0;
};

}  // namespace sortivo
