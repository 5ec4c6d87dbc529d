#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "statevector/run_options.h"
#include "statevector/pauli_sum.h"
#include "statevector/sampling.h"

namespace zel {

/// Receives consecutive shots in batches: `count` rows of n_clbits bytes (0 or 1), row-major.
using ShotSink = std::function<void(const std::uint8_t* rows, std::uint64_t count)>;

/// A backend built whole for one circuit; its queries never change it.
class Simulation {
  public:
    virtual ~Simulation() = default;
    /// Display name: "state vector" or "stabilizer".
    virtual std::string_view name() const = 0;
    /// One shot of the classical register, drawn with the caller's engine.
    virtual std::vector<std::int32_t> sample(Engine& engine) const = 0;
    /// `shots` consecutive shots from one engine, the same rows and engine use as that many calls of
    /// sample, handed to sink in batches so that memory does not grow with the number of shots.
    virtual void sample_many(Engine& engine, std::uint64_t shots, const ShotSink& sink) const;
    /// Expectation value of a Pauli string on the final state.
    virtual double expval(const std::string& pauli) const = 0;
    /// Σ coefficient · ⟨P⟩ over the terms in order, each term as its full string on n_qubits; the
    /// same bits as the list form.
    virtual double expval(const PauliSum& hamiltonian, std::uint64_t n_qubits) const;
};

/// Runs the circuit to its final state and keeps it with the circuit's measurements.
std::unique_ptr<Simulation> make_statevector_simulation(const Circuit& circuit);
/// The same in the precision and with the fusion the options ask for.
std::unique_ptr<Simulation> make_statevector_simulation(const Circuit& circuit, const RunOptions& options);

/// Applies the circuit to a stabilizer tableau. Throws std::invalid_argument for a non-Clifford gate.
std::unique_ptr<Simulation> make_stabilizer_simulation(const Circuit& circuit);

}  // namespace zel
