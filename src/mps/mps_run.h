#pragma once

#include "circuit/circuit.h"
#include "mps/mps.h"

namespace zel {

/// The final state of a static noiseless circuit as an MPS from |0…0⟩: blocks are walked, and
/// measurements (deferred), barriers and probes are skipped. Throws std::invalid_argument for a reset,
/// a condition, a noise channel or a symbolic angle, before applying anything.
MPS run_mps(const Circuit& circuit, const TruncationOptions& options = {});

/// Applies the circuit's unitary records to the state, blocks walked, measurements, barriers and probes
/// skipped; qubit q of the circuit is qubit q of the state.
void apply_circuit(MPS& state, const Circuit& circuit);

/// Throws the std::invalid_argument of run_mps when the circuit is one it does not take; with
/// `dynamic_allowed`, resets, conditions and dynamic=True pass, and with `noise_allowed` channels and
/// readout errors (both run as trajectories above).
void check_mps_circuit(const Circuit& circuit, bool dynamic_allowed = false, bool noise_allowed = false);

}  // namespace zel
