#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backends/simulation.h"
#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/execution_plan.h"
#include "statevector/sampling.h"

namespace zel {

/// One step of a dynamic circuit flattened for trajectories: blocks expanded, every qubit and
/// classical bit resolved to the outer circuit's.
struct TrajectoryStep {
    enum class Kind : std::uint8_t {
        segment,  ///< unitary gates and probes, run as one circuit
        measure,  ///< collapse `qubit`, write the outcome to `clbit`
        reset,    ///< collapse `qubit` without a record, then flip it to |0⟩
        branch,   ///< unless the bits `clbits` hold `value`, go on at step `skip_to`
        channel,  ///< a noise channel, `channel` with its qubits resolved
    };
    Kind kind = Kind::segment;
    std::uint64_t qubit = 0;
    std::uint64_t clbit = 0;
    std::vector<std::uint64_t> clbits;
    std::uint64_t value = 0;
    std::uint64_t skip_to = 0;
    std::shared_ptr<const Circuit> segment;
    /// channel: the record; measure: `channel.flip` is the readout error, if any.
    Gate channel;
};

/// The steps of a dynamic circuit in execution order, with its register width.
struct TrajectoryProgram {
    std::uint64_t n_qubits = 0;
    std::uint64_t n_clbits = 0;
    std::vector<TrajectoryStep> steps;
    /// False for a static circuit: its measurements are deferred to the final state, not collapsed.
    bool collapse_measurements = true;
};

/// Flattens the circuit. Throws std::out_of_range when a block writes or reads a classical bit that
/// the register does not have.
TrajectoryProgram compile_trajectories(const Circuit& circuit);

/// True when the bits hold the value, bit 0 of value being clbits[0].
bool condition_holds(const std::vector<std::uint8_t>& bits, const std::vector<std::uint64_t>& clbits,
                     std::uint64_t value);

/// A measurement's outcome for the draw r in [0, 1): 0 when r·(p0 + p1) < p0.
int collapse_outcome(double r, double p0, double p1);

/// The weights of qubit q reading 0 and 1: sums of |amplitude|² in index order, whatever the threads.
std::pair<double, double> outcome_weights(const State& state, std::uint64_t q);

/// Keeps the amplitudes where qubit q reads `outcome`, divided by sqrt(weight); with `to_zero`
/// they move to where q reads 0 (a reset).
void collapse(State& state, std::uint64_t q, int outcome, double weight, bool to_zero);

/// One whole trajectory from |0…0⟩: each measure and reset draws one uniform01 from the engine,
/// in circuit order, and so does each channel (see apply_channel) and each readout flip, after its
/// measurement. A program that does not collapse its measurements skips them. Returns the final state;
/// probes are captured when `captures` is given; `bits` gets the register.
State run_trajectory(const TrajectoryProgram& program, Engine& engine, ProbeCaptures* captures,
                     std::vector<std::uint8_t>* bits = nullptr);

/// Runs steps from `from` to the end on `state` and `bits`, drawing as run_trajectory draws.
void run_steps(const TrajectoryProgram& program, std::size_t from, State& state, std::vector<std::uint8_t>& bits,
               Engine& engine, ProbeCaptures* captures);

/// The state-vector backend of dynamic circuits: every shot is a trajectory, drawn as run_trajectory
/// draws. Shots whose outcomes so far match an earlier shot's reuse its outcome weights without
/// touching the state (a cache of weights keyed by outcome prefix); a shot that leaves the known
/// paths replays from a copy of the state at the first measurement. Memory: the state, that copy, the
/// register and the cache of weights.
std::unique_ptr<Simulation> make_trajectory_simulation(const Circuit& circuit);

/// Dynamic Clifford circuits shot by shot on a fresh tableau: a measurement draws one engine output
/// when its outcome is random, none when it is determined.
std::unique_ptr<Simulation> make_tableau_trajectory_simulation(const Circuit& circuit);

}  // namespace zel
