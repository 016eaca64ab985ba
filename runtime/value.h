// The run-time's serialised forms of a variant, as Put # writes them.
#pragma once
#include <cstdint>
#include <vector>

namespace sortivo {

// The run-time's binary serialisation of a variant holding a one-dimensional
// array of one-byte variants: 0C 20, 01 00, count (u32), lower bound (i32),
// then 11 00 bb for each byte.
std::vector<uint8_t> serializeByteArrayVariant(const std::vector<uint8_t>& bytes, int32_t lowerBound = 0);

}  // namespace sortivo
