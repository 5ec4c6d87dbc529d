#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "statevector/kernels.h"

namespace zel {

using Matrix2 = std::array<Amplitude, 4>;  // row-major (m00, m01, m10, m11)

/// One single-qubit gate of the adjoint gradient's backward sweep over a block, in one pass: the ket
/// pair is undone (ket ← undo · ket), then for each derivative matrix D_k, totals[k] gains
/// Re(conj(bra) · D_k · ket) of the pair, and last, when undo_bra, the bra pair is undone too. Every
/// pair gets the single-qubit kernel's arithmetic and every total the pairs in order, one at a time,
/// so the bits are those of the three passes (kernel, sandwich, kernel) it replaces.
void undo_and_differentiate(Amplitude* ket, Amplitude* bra, std::uint64_t size, std::uint64_t q, const Matrix2& undo,
                            std::span<const Matrix2> derivatives, bool undo_bra, std::span<double> totals);

}  // namespace zel
