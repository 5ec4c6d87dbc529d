#pragma once

#include <complex>
#include <vector>

#include "circuit/gate.h"

namespace zel {

/// The 2^k x 2^k row-major matrix of a unitary record, local bit j being gate.qubits[j]: the one place
/// the engine learns what a gate kind does.
std::vector<std::complex<double>> mps_gate_matrix(const Gate& gate);

}  // namespace zel
