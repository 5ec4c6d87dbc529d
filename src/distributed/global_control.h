#pragma once

#include <cstdint>

#include "circuit/gate.h"
#include "circuit/state.h"
#include "distributed/communicator.h"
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
/// A lone diagonal single-qubit gate (z, s, sdg, t, tdg, rz) on a global qubit, where this rank holds
/// the amplitudes whose bit is `bit`. The kernel adds the product of the zero off-diagonal entry
/// with the partner amplitude, which matters only when the diagonal product is −0 or the partner is
/// not finite; when no rank has either case, the diagonal products alone are the kernel's bits.
/// Returns false, changing nothing, when some rank has one (then the qubit must be exchanged).
/// Collective over the ranks of comm.
bool apply_diagonal_without_partner(State& slice, const Gate& gate, std::uint64_t bit, const Communicator& comm);
/// cz and cp: multiply the amplitudes whose bits in `mask` are all set by `phase` (all of them for mask 0).
void apply_phase_where(State& slice, std::uint64_t mask, Amplitude phase);

}  // namespace zel
