#pragma once

#include <array>

#include "circuit/gate.h"
#include "statevector/kernels.h"

namespace zel {

/// The 4x4 row-major matrix of a two-qubit kind among rxx, ryy, rzz, rzx, iswap and ecr, local bit 0
/// being the first operand. Angles that a kind does not take are ignored.
std::array<Amplitude, 16> pair_gate_matrix(GateKind kind, double theta);

}  // namespace zel
