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
enum class Method : std::uint32_t { Auto = 0, StateVector = 1, Stabilizer = 2 };

/// "statevector", "stabilizer", or "auto" for any other value.
std::string_view method_name(Method method);

/// True when every record, blocks included at any depth, is one the stabilizer backend applies.
bool is_clifford(const Circuit& circuit);

/// Stabilizer for Clifford circuits, StateVector otherwise; never Auto.
Method chosen_method(const Circuit& circuit);

/// Builds the backend for the method (Auto resolved by the Clifford test).
std::unique_ptr<Simulation> simulate(const Circuit& circuit, Method method);

/// One shot of the classical register; a seed gives a fresh engine, otherwise the thread's own.
std::vector<std::int32_t> sample(const Circuit& circuit, std::optional<std::uint32_t> seed, Method method);

/// `shots` consecutive shots from one engine, handed to sink in batches: the rows that as many calls
/// of sample would give if they all drew from that engine. Unseeded, the thread's engine ends where
/// those calls would leave it. Method errors come before any simulation work.
void sample_many(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint32_t> seed, Method method,
                 const ShotSink& sink);

/// How often each register occurs among the shots of sample_many, as sorted (bits, count) pairs with
/// classical bit 0 rightmost. Holds one batch of rows at a time.
std::vector<std::pair<std::string, std::uint64_t>> counts(const Circuit& circuit, std::uint64_t shots,
                                                          std::optional<std::uint32_t> seed, Method method);

/// Throw std::invalid_argument for a dynamic circuit, whose shots end in different states.
double expval(const Circuit& circuit, const std::string& pauli, Method method);
double expval(const Circuit& circuit, const Hamiltonian& hamiltonian, Method method);

/// The final state: of the deterministic run for a static noiseless circuit (seed unused), of one
/// trajectory drawn as sample draws for a dynamic or noisy one.
State run(const Circuit& circuit, std::optional<std::uint32_t> seed);
/// As run, also capturing the state at every probe the run passes.
ProbeRun run_with_probes(const Circuit& circuit, std::optional<std::uint32_t> seed);

}  // namespace zel
