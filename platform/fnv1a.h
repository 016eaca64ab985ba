// FNV-1a 64 over a run of code units (bytes, or UTF-16 units taken whole),
// going on from h: a text's sum taken piece by piece is its sum.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sortivo {

inline constexpr uint64_t kFnv1aBasis = 0xcbf29ce484222325ull;

template <class Unit>
uint64_t fnv1a(const Unit* data, size_t size, uint64_t h = kFnv1aBasis) {
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<std::make_unsigned_t<Unit>>(data[i])) * 0x100000001b3ull;
    return h;
}

}  // namespace sortivo
