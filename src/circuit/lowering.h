#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "circuit/circuit.h"

// The lowering of a circuit to what the engines run: blocks expanded, every qubit and classical bit
// resolved to the outer circuit's, angles bound. Engines read these instead of walking records.
namespace zel {

/// One operation of a lowered program.
struct ProgramStep {
    enum class Kind : std::uint8_t {
        segment,  ///< unitary records and probes, run as one circuit (`segment`)
        measure,  ///< collapse `qubit`, write the outcome to `clbit`; `channel.flip` is its readout error
        reset,    ///< collapse `qubit` without a record, then flip it to |0⟩
        branch,   ///< unless the bits `clbits` hold `value`, go on at step `skip_to`
        channel,  ///< a noise channel: the record `channel`, its qubits resolved
    };
    Kind kind = Kind::segment;
    std::uint64_t qubit = 0;
    std::uint64_t clbit = 0;
    std::vector<std::uint64_t> clbits;
    std::uint64_t value = 0;
    std::uint64_t skip_to = 0;
    std::shared_ptr<const Circuit> segment;
    Gate channel;
};

/// A circuit as one flat program of steps in execution order, with its register width. Barriers are
/// dropped; probes stay in their segment, in order among its records.
struct Program {
    std::uint64_t n_qubits = 0;
    std::uint64_t n_clbits = 0;
    std::vector<ProgramStep> steps;
    /// False for a static circuit: its measurements are deferred to the final state, not collapsed.
    bool collapse_measurements = true;
};

/// Lowers a bound circuit. Throws std::out_of_range when a block writes or reads a classical bit that
/// the register does not have.
Program lower(const Circuit& circuit);

/// A unitary record of a circuit lowered for differentiation: its angles bound to the values given
/// and its qubits resolved (`qubits`; `gate.qubits` keeps the block's own), and for each symbolic
/// angle slot the top-level parameters it depends on, with their coefficients.
struct LoweredRecord {
    Gate gate;
    std::vector<std::uint64_t> qubits;
    std::vector<std::pair<std::size_t, std::vector<std::pair<std::uint64_t, double>>>> slots;
};

/// Every record but measurements, barriers and probes, in order, `values` holding the circuit's
/// parameters in the order of `circuit.parameters()`.
std::vector<LoweredRecord> lower_records(const Circuit& circuit, std::span<const double> values);

}  // namespace zel
