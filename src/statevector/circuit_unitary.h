#pragma once

#include <cstdint>
#include <span>

#include "circuit/circuit.h"
#include "statevector/kernels.h"

namespace zel {

/// Circuits wider than this have no unitary: its 4^n entries would take 4 GiB at 14 qubits already.
inline constexpr std::uint64_t kMaxUnitaryQubits = 14;

/// Writes the circuit's 2^n x 2^n matrix, row-major, into `out` (4^n entries): column j is the run of
/// the circuit from basis state j, through the same fusion and kernels as run. Barriers and probes are
/// skipped. Throws std::invalid_argument for more than kMaxUnitaryQubits qubits, a wrong output size,
/// or a measurement anywhere in the circuit.
void circuit_unitary(const Circuit& circuit, std::span<Amplitude> out);

}  // namespace zel
