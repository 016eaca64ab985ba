#include "runtime/value.h"

namespace sortivo {

namespace {
void putLE(std::vector<uint8_t>& out, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> serializeByteArrayVariant(const std::vector<uint8_t>& bytes, int32_t lowerBound) {
    std::vector<uint8_t> out;
    out.reserve(12 + 3 * bytes.size());
    putLE(out, 0x200C, 2);  // VT_ARRAY | VT_VARIANT
    putLE(out, 1, 2);       // one dimension
    putLE(out, static_cast<uint32_t>(bytes.size()), 4);
    putLE(out, static_cast<uint32_t>(lowerBound), 4);
    for (uint8_t b : bytes) {
        putLE(out, 0x0011, 2);  // VT_UI1
        out.push_back(b);
    }
    return out;
}

}  // namespace sortivo
