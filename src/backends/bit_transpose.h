#pragma once

#include <cstdint>

namespace zel {

/// Transposes a 64×64 bit matrix in place: bit j of word i becomes bit i of word j.
inline void transpose64(std::uint64_t* a) {
    std::uint64_t m = 0x00000000ffffffffULL;
    for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

}  // namespace zel
