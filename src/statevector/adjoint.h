#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/kernels.h"
#include "statevector/pauli_sum.h"
#include "statevector/run_options.h"

namespace zel {

/// The gate's own 2^k x 2^k matrix, as its kernel applies it.
std::vector<Amplitude> gate_matrix(const Gate& gate);

/// 2·Re⟨bra|M|ket⟩ for a 2^k x 2^k matrix M on the given qubits, summed in fixed chunks of the state
/// and then in chunk order, so the bits do not depend on the thread count.
double sandwich(const State& bra, std::span<const std::uint64_t> qubits, std::span<const Amplitude> matrix,
                const State& ket);

/// d⟨H⟩/dθ for every parameter of the circuit (values aligned with circuit.parameters()), by adjoint
/// differentiation: one forward run, then one backward sweep that un-computes each gate on the state
/// and on H applied to it, adding each parameterised gate's derivative through the chain rule of its
/// angle expressions. Holds three states. Blocks are walked; measurements, barriers and probes are
/// skipped (measurement is deferred). Bits are the same for every thread count. With `value`, also
/// stores ⟨H⟩ of the forward state there: the bits of expval of the bound circuit's run. With
/// fusion=wide in the options, the forward state comes from the wide-fusion run (within about 1e-12);
/// the backward sweep is the same. Throws std::invalid_argument for single precision and for a
/// dynamic circuit (a reset, a condition or dynamic=True), which has no single final state.
std::vector<double> gradient(const Circuit& circuit, const PauliSum& hamiltonian, std::span<const double> values,
                             double* value = nullptr, const RunOptions& options = {});

/// gradient at m points, row-major m x (number of parameters); points of small states run in parallel
/// with the bits of running them one by one. With `values`, also ⟨H⟩ at each point.
std::vector<double> gradient_points(const Circuit& circuit, const PauliSum& hamiltonian,
                                    std::span<const double> points, std::uint64_t m,
                                    std::vector<double>* values = nullptr, const RunOptions& options = {});

/// Throws std::invalid_argument ("gradient: …") for options the gradient does not take.
void check_gradient_options(const RunOptions& options);

/// Test hook: false runs every gate of the backward sweep as separate passes (undo, sandwich, undo), the
/// form the one-pass single-qubit steps are checked against bit for bit.
void set_one_pass_steps(bool on);

}  // namespace zel
