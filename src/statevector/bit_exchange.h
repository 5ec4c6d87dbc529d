#pragma once

#include <cstdint>
#include <span>

#include "statevector/kernels.h"

namespace zel {

/// Two bit positions of an amplitude index whose values trade places.
struct BitPair {
    std::uint64_t a;
    std::uint64_t b;
};

/// Moves the amplitude at every index i of the span to the index with the bits of each pair
/// exchanged, for all pairs at once and in one pass over the amplitudes. Pairs must be disjoint
/// and their positions below log2(size); a pair of equal positions does nothing. Amplitudes are
/// moved, never computed, so the permutation is exact. Works on any contiguous slice of 2^k
/// amplitudes, so an engine that holds a state in several slices can use it on each one.
void exchange_bits(const AmplitudeSpan& amplitudes, std::span<const BitPair> pairs);

}  // namespace zel
