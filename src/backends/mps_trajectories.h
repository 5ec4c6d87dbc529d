#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "backends/method.h"
#include "backends/simulation.h"
#include "backends/trajectories.h"
#include "circuit/circuit.h"
#include "mps/mps.h"

namespace zel {

// Trajectories on the matrix-product state: the steps of the trajectory program (as the state-vector
// trajectories read them) interpreted on an MPS. Only the step kinds touch the MPS here; the program,
// the draws and their order are those of the state-vector engine.

/// One draw of a noise channel on a normalised MPS, from one uniform01: a Pauli channel applies the
/// Pauli whose cumulative probability (identity first) first exceeds the draw; any other channel applies
/// Kraus operator k with probability ⟨K_k†K_k⟩, read from the reduced density matrix of its qubits, and
/// renormalises.
void apply_channel(MPS& state, const Gate& channel, Engine& engine);

/// The reduced density matrix of one or two qubits, row-major, local bit j being qubits[j]. Moves the
/// center to the lowest of them; the state does not change.
std::vector<std::complex<double>> reduced_density_matrix(MPS& state, const std::vector<std::uint64_t>& qubits);

/// Runs steps `from` .. end on the state and register, drawing from the engine in circuit order as the
/// state-vector trajectories draw: each collapse, each readout flip after its measurement, each channel.
/// A program that does not collapse its measurements skips them.
void run_mps_steps(const Program& program, std::size_t from, MPS& state, std::vector<std::uint8_t>& bits,
                   Engine& engine);

/// The engine of one shot: seeded from two outputs of the caller's engine, so that shots can run apart
/// (on the worker pool) and still be the same for every thread count.
Engine shot_engine(Engine& engine);

/// The shots of a dynamic or noisy circuit: each shot is one trajectory on its own engine (shot_engine,
/// drawn shot after shot), run from a copy of the MPS after the program's leading unitary steps, which
/// run once. A static circuit's measurements are deferred: after the trajectory, one Born draw of its
/// final MPS gives the measured bits, then each measurement with a flip draws its flip in circuit order.
/// Shots run in parallel on the worker pool; the rows are the same for every thread count.
std::unique_ptr<Simulation> make_mps_trajectory_simulation(const Circuit& circuit, const TruncationOptions& options);

/// ⟨H⟩ averaged over `shots` trajectories on the MPS (the circuit noisy, dynamic or neither), the
/// trajectories drawn as make_mps_trajectory_simulation's shots and run in parallel, the mean taken in
/// shot order: the same bits for every thread count. Throws std::invalid_argument for zero shots.
Estimate expval_mps_trajectories(const Circuit& circuit, const PauliSum& hamiltonian, std::uint64_t shots,
                                 std::optional<std::uint32_t> seed, const TruncationOptions& options);

/// The final MPS of one trajectory, drawn as the first shot of make_mps_trajectory_simulation's
/// sample_many from the same engine is; center at site 0.
MPS run_mps_trajectory(const Circuit& circuit, const TruncationOptions& options, Engine& engine);

}  // namespace zel
