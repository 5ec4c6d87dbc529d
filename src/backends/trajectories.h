#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backends/simulation.h"
#include "backends/interpreter.h"
#include "circuit/circuit.h"
#include "circuit/lowering.h"
#include "circuit/state.h"
#include "statevector/execution_plan.h"
#include "statevector/sampling.h"

namespace zel {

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
State run_trajectory(const Program& program, Engine& engine, ProbeCaptures* captures,
                     std::vector<std::uint8_t>* bits = nullptr);

/// Runs steps from `from` to the end on `state` and `bits`, drawing as run_trajectory draws.
void run_steps(const Program& program, std::size_t from, State& state, std::vector<std::uint8_t>& bits,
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
