#pragma once

#include <cstdint>

#include "circuit/circuit.h"
#include "circuit/state.h"

namespace zel {

/// Circuits wider than this have no unitary: its 4^n entries would take 4 GiB at 14 qubits already.
inline constexpr std::uint64_t kMaxUnitaryQubits = 14;

/// The circuit's 2^n x 2^n matrix as a state of 2n qubits: amplitude r * 2^n + c is entry (r, c), so
/// the amplitudes are the matrix row-major. The circuit runs once on the identity with its qubit q on
/// qubit n + q, so column c gets exactly the arithmetic of a run from basis state c, while the kernels
/// use every thread and the cache blocking. Barriers and probes are skipped. Throws
/// std::invalid_argument for more than kMaxUnitaryQubits qubits, an unbound parameter, a noise
/// channel, or a measurement, a reset or an if_test anywhere in the circuit, and std::bad_alloc when
/// the matrix does not fit.
State circuit_unitary(const Circuit& circuit);

}  // namespace zel
