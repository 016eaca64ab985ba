// The automation value that the registry read hands over, in portable form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sortivo {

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

// The run-time's binary serialisation of a variant holding a one-dimensional
// array of one-byte variants: 0C 20, 01 00, count (u32), lower bound (i32),
// then 11 00 bb for each byte.
std::vector<uint8_t> serializeByteArrayVariant(const std::vector<uint8_t>& bytes, int32_t lowerBound = 0);

}  // namespace sortivo
