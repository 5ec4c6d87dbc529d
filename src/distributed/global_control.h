#pragma once

#include <cstdint>

#include "circuit/state.h"
#include "statevector/kernels.h"

// What a rank applies to its slice for a controlled or phase gate whose controls are bits of its
// rank number, all 1: the gate without those controls, computed with the very arithmetic of the
// controlled kernel, so each amplitude gets the same bits as in one process.
namespace zel {

/// cx, or ccx with both controls global: exchange the pairs on `target`, moving values only.
void flip_pairs(State& slice, std::uint64_t target);
/// cy: a0 ← (−i)·a1 and a1 ← (i)·a0, as full complex products.
void apply_y_of_cy(State& slice, std::uint64_t target);
/// ch: a0 ← s·(a0 + a1) and a1 ← s·(a0 − a1).
void apply_h_of_ch(State& slice, std::uint64_t target);
/// cz and cp: multiply the amplitudes whose bits in `mask` are all set by `phase` (all of them for mask 0).
void apply_phase_where(State& slice, std::uint64_t mask, Amplitude phase);

}  // namespace zel
