#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/gate.h"

namespace zel {

/// True for the noise channels (x_error through kraus).
bool is_channel(GateKind kind);

/// True for the channels that apply a drawn Pauli (x_error through depolarize2).
bool is_pauli_channel(GateKind kind);

/// The probabilities of the Pauli channel's outcomes, 4 (one qubit) or 16 (two qubits) entries that sum
/// to 1. Entry 4·a + b is Pauli a on the first qubit and b on the second, with 0 = I, 1 = X, 2 = Y, 3 = Z;
/// entry 0 is the identity.
std::vector<double> pauli_probabilities(const Gate& gate);

/// A square matrix on the channel's qubits, row-major; index bit k is the record's qubit k.
using KrausMatrix = std::vector<std::complex<double>>;

/// The Kraus operators of any channel (Pauli channels give sqrt(p)·P for each outcome with p > 0).
std::vector<KrausMatrix> kraus_operators(const Gate& gate);

/// Throws std::invalid_argument when the record is not a valid channel: a probability outside [0, 1]
/// or NaN, probabilities summing above 1, or Kraus operators that are not trace preserving within 1e-10.
void check_channel(const Gate& gate);

/// Throws std::invalid_argument unless `flip` is a probability in [0, 1].
void check_flip(double flip);

/// Throws std::invalid_argument unless both are probabilities in [0, 1].
void check_readout(double p1_given_0, double p0_given_1);

/// A measurement's readout error as (p(1|0), p(0|1)); (0, 0) when it has none.
std::pair<double, double> readout_of(const Gate& measure);

/// The chance that a measurement records the wrong bit when the qubit holds `bit`.
inline double flip_probability(const Gate& measure, int bit) {
    return bit && measure.flip_one ? *measure.flip_one : measure.flip.value_or(0.0);
}

/// Gives the measurement the readout error (p(1|0), p(0|1)), kept as a symmetric flip when they are equal.
void set_readout(Gate& measure, double p1_given_0, double p0_given_1);

/// True when a channel or a measurement with a readout flip occurs at any depth.
bool is_noisy(const Circuit& circuit);

/// The first noisy record in circuit order, blocks walked in place, described for messages
/// ("depolarize1 on qubit 0"); empty when the circuit is noiseless.
std::string first_noise(const Circuit& circuit);

/// Throws std::invalid_argument naming the first noisy record, for operations that need one
/// deterministic state (`context` starts the message).
void refuse_noise(const Circuit& circuit, const std::string& context);

/// A copy in which every channel that is not a Pauli channel is replaced by its Pauli twirl: the
/// pauli_channel_1 or pauli_channel_2 with p(P) = Σ_k |tr(P K_k)|² / d². Blocks included.
Circuit pauli_twirl(const Circuit& circuit);

/// A copy without channels and readout flips, blocks included: the ideal circuit.
Circuit without_noise(const Circuit& circuit);

}  // namespace zel
