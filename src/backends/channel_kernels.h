#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "circuit/channel.h"
#include "circuit/state.h"
#include "statevector/sampling.h"

namespace zel {

/// A readout error of a measurement whose qubit holds `bit`: 1 with flip_probability(measure, bit) from
/// one uniform01 draw; 0 without a draw when the measurement has none.
int read_flip(const Gate& measure, int bit, Engine& engine);

/// One draw of the channel on a normalised state, from one uniform01. A Pauli channel applies the
/// Pauli whose cumulative probability (identity first) first exceeds the draw; thermal relaxation
/// with T2 <= T1 picks nothing, Z, or a reset to |0⟩ or |1⟩ by its fixed weights (a reset draws once
/// more, for its collapse); any other channel applies Kraus operator k with probability ||K_k ψ||²
/// and renormalises.
void apply_channel(State& state, const Gate& channel, Engine& engine);

/// The Pauli a draw r in [0, 1) picks from pauli_probabilities: the first outcome, identity first, whose
/// cumulative probability exceeds r (the last possible one when rounding leaves r above them all).
std::size_t pick_pauli(const std::vector<double>& probabilities, double r);

/// Applies Pauli code `code` (as pauli_probabilities numbers them) to the channel's qubits.
void apply_pauli_code(State& state, const std::vector<std::uint64_t>& qubits, std::size_t code);

/// ||K ψ||² for a matrix on 1 or 2 qubits (index bit k of K is qubits[k]), summed in index order.
double kraus_weight(const State& state, const std::vector<std::uint64_t>& qubits, const KrausMatrix& k);

/// ψ ← scale · K ψ.
void apply_kraus(State& state, const std::vector<std::uint64_t>& qubits, const KrausMatrix& k, double scale);

}  // namespace zel
