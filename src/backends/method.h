#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/simulation.h"
#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/expval.h"

namespace zel {

/// Which backend a circuit-level call uses.
/// Auto never picks MPS: its truncation is chosen by the caller, and the exact methods stay the default.
/// Frames is chosen explicitly only: Pauli frames relative to one reference run, for Clifford circuits with
/// Pauli noise, dynamic or static. Auto keeps the affine sampler for static circuits, so that their seeded
/// bits stay what they were; the frames draw other (equally distributed) bits, faster at scale.
enum class Method : std::uint32_t { Auto = 0, StateVector = 1, Stabilizer = 2, DensityMatrix = 3, MPS = 4, Frames = 5 };

/// "statevector", "stabilizer", "density_matrix", "mps", "frames", or "auto" for any other value.
std::string_view method_name(Method method);

/// True when every record, blocks included at any depth, is one the stabilizer backend applies.
bool is_clifford(const Circuit& circuit);
/// An rx, ry, rz, p, u or rzz record whose bound angles are each an exact multiple of the double π/2:
/// Clifford, so the stabilizer method takes it.
bool is_clifford_rotation(const Gate& gate);
/// Such a record as Clifford kinds in circuit order (h, s, sdg, z, cz), equal up to a global phase.
std::vector<Gate> clifford_steps(const Gate& gate);

/// Stabilizer for Clifford circuits, StateVector otherwise; never Auto.
Method chosen_method(const Circuit& circuit);
/// What Auto takes when `exact` asks for an exact expectation value: a noisy circuit of at most
/// kMaxDensityQubits qubits goes to the density matrix; otherwise as chosen_method(circuit).
Method chosen_method(const Circuit& circuit, bool exact);

/// Throws, before any work, what simulate would throw for the method: std::invalid_argument naming the
/// first non-Clifford gate, or noise the frames cannot take, for the stabilizer, std::length_error for a
/// state vector of 64 or more qubits.
void check_method(const Circuit& circuit, Method method);

/// Builds the backend for the method (Auto resolved by the Clifford test).
/// The options choose the state-vector engine's fusion and precision; the stabilizer backend, exact
/// by nature, ignores them.
std::unique_ptr<Simulation> simulate(const Circuit& circuit, Method method, const RunOptions& options = {});

/// One shot of the classical register; a seed gives a fresh engine, otherwise the thread's own.
std::vector<std::int32_t> sample(const Circuit& circuit, std::optional<std::uint32_t> seed, Method method,
                                 const RunOptions& options = {});

/// `shots` consecutive shots from one engine, handed to sink in batches: the rows that as many calls
/// of sample would give if they all drew from that engine. Unseeded, the thread's engine ends where
/// those calls would leave it. Method errors come before any simulation work. A circuit without
/// classical bits is answered at once, in one batch, with no simulation and no draws.
void sample_many(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint32_t> seed, Method method,
                 const ShotSink& sink, const RunOptions& options = {});

/// How often each register occurs among the shots of sample_many, as sorted (bits, count) pairs with
/// classical bit 0 rightmost. Holds one batch of rows at a time.
std::vector<std::pair<std::string, std::uint64_t>> counts(const Circuit& circuit, std::uint64_t shots,
                                                          std::optional<std::uint32_t> seed, Method method,
                                                          const RunOptions& options = {});

/// Throw std::invalid_argument for a dynamic circuit, whose shots end in different states.
double expval(const Circuit& circuit, const std::string& pauli, Method method, const RunOptions& options = {});
double expval(const Circuit& circuit, const Hamiltonian& hamiltonian, Method method, const RunOptions& options = {});

/// The final state: of the deterministic run for a static noiseless circuit (seed unused), of one
/// trajectory drawn as sample draws for a dynamic or noisy one.
State run(const Circuit& circuit, std::optional<std::uint32_t> seed);
/// As run, from `initial` instead of |0…0⟩: a dynamic or noisy circuit runs one trajectory from it.
State run(const Circuit& circuit, State initial, std::optional<std::uint32_t> seed);
/// As run, also capturing the state at every probe the run passes.
ProbeRun run_with_probes(const Circuit& circuit, std::optional<std::uint32_t> seed);
/// The backend's sum of coefficient times <P> over the terms in order: the list form's bits.
double expval(const Circuit& circuit, const PauliSum& hamiltonian, Method method, const RunOptions& options = {});

/// A mean over trajectories with the standard error of that mean (NaN for a single trajectory).
struct Estimate {
    double mean = 0.0;
    double standard_error = 0.0;
};

/// ⟨H⟩ averaged over `shots` trajectories of the circuit (noisy, dynamic or neither), each drawn from one
/// engine in turn as run draws it; the terms summed in order on each final state. Throws
/// std::invalid_argument for zero shots.
Estimate expval_trajectories(const Circuit& circuit, const PauliSum& hamiltonian, std::uint64_t shots,
                             std::optional<std::uint32_t> seed);

}  // namespace zel
