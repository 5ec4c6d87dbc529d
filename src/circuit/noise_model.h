#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/gate.h"

namespace zel {

/// An error a noise model puts at an operation: a circuit of unitaries, channels and resets on the
/// operation's k qubits (its qubit j is the operation's qubit j).
struct GateErrorRule {
    Circuit error;
    /// The kinds it follows (measure: it comes before the measurement; reset: after it, as a reset rule);
    /// empty: every unitary of width k.
    std::vector<GateKind> gates;
    /// The exact qubits the operation acts on, in order; absent: every placement.
    std::optional<std::vector<std::uint64_t>> qubits;
};

/// A readout error: the chance of recording 1 when the qubit is 0 and of recording 0 when it is 1.
struct ReadoutErrorRule {
    double p1_given_0 = 0.0;
    double p0_given_1 = 0.0;
    /// The measured qubit; absent: every qubit.
    std::optional<std::uint64_t> qubit;
};

/// Rules that turn a circuit into a noisy copy. For each operation, the most specific rules that match
/// it apply (in the order they were added) and the more general ones do not: for a gate, rules on its
/// exact qubits before rules on every placement, and within those, rules naming its kind before rules
/// for every gate of its width. The uniform rates are the most general rules of all.
struct NoiseModel {
    /// depolarize1 after every one-qubit gate and depolarize2 after every two-qubit gate (mcx excepted).
    double after_1q = 0.0;
    double after_2q = 0.0;
    /// A symmetric readout error on every measurement.
    double before_measure = 0.0;
    /// x_error after every reset.
    double after_reset = 0.0;
    /// `idle_channel` with parameter `idle` for each layer a qubit skips (Circuit::depth's layers).
    double idle = 0.0;
    GateKind idle_channel = GateKind::depolarize1;

    std::vector<GateErrorRule> gate_errors;
    /// Resets take these (the qubits, if given, hold one entry).
    std::vector<GateErrorRule> reset_errors;
    std::vector<ReadoutErrorRule> readout_errors;

    /// Throws std::invalid_argument when a rate is not a probability or idle_channel is not one of
    /// depolarize1, x_error, y_error, z_error, amplitude_damp and phase_damp.
    void check() const;
    /// Throws std::invalid_argument unless `error` is a bound circuit of unitaries, channels, resets and
    /// barriers whose width fits the gates and the qubits; then adds the rule.
    void add_gate_error(const Circuit& error, std::vector<GateKind> gates,
                        std::optional<std::vector<std::uint64_t>> qubits);
    /// As add_gate_error, after every reset (of `qubit` only, when given); `error` is on one qubit.
    void add_reset_error(const Circuit& error, std::optional<std::uint64_t> qubit);
    /// Throws std::invalid_argument unless both are probabilities.
    void add_readout_error(double p1_given_0, double p0_given_1, std::optional<std::uint64_t> qubit);

    /// The noisy copy; blocks and conditional blocks get the rules inside them, matched on the outer
    /// qubits they stand for. Throws std::invalid_argument for a circuit with unbound parameters.
    Circuit apply(const Circuit& circuit) const;
};

/// The composition of two readout errors, `first` applied to the true bit and `then` to what it
/// recorded: (p(1|0), p(0|1)) of the whole.
std::pair<double, double> compose_readout(std::pair<double, double> first, std::pair<double, double> then);

}  // namespace zel
