#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/kernels.h"

namespace zel {

/// Runs the circuit from |0…0⟩ on the state-vector engine and returns the final state.
/// Throws std::length_error for 64 or more qubits and std::bad_alloc when the state does not fit.
State run(const Circuit& circuit);

/// As run, also capturing a copy of the state at every executed probe, in execution order.
ProbeRun run_with_probes(const Circuit& circuit);

/// Consecutive gates whose qubits all lie within the first gate's qubits, waiting to be applied.
struct FusionGroup {
    std::vector<std::pair<const Gate*, std::vector<std::uint64_t>>> gates;  ///< gate and its state qubits
    std::vector<std::uint64_t> group_qubits;                                ///< first gate's state qubits
};

/// Sees every non-empty group just before it is applied.
using FlushObserver = std::function<void(const FusionGroup&)>;

using ProbeCaptures = std::vector<std::pair<std::string, State>>;

/// Applies the circuit's gates to state, sub-circuit qubit i acting on state qubit qubit_map[i].
/// captures, when given, receives the probes.
void run_gates(State& state, const Circuit& circuit, std::span<const std::uint64_t> qubit_map,
               ProbeCaptures* captures, const FlushObserver* observer = nullptr);

/// Applies the pending group (one gate by its own kernel, several as one fused matrix) and empties it.
void flush_group(State& state, FusionGroup& group);

/// The group's 2^k x 2^k matrix, row-major, local bit j being group_qubits[j].
std::vector<Amplitude> fused_matrix(const FusionGroup& group);

}  // namespace zel
