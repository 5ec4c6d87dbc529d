#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/simulation.h"
#include "circuit/circuit.h"
#include "circuit/state.h"
#include "statevector/expval.h"
#include "statevector/pauli_sum.h"

namespace zel {

/// The largest register the density-matrix method takes: 4^14 entries are 4 GiB.
inline constexpr std::uint64_t kMaxDensityQubits = 14;

/// A density matrix of n qubits. The 2^n x 2^n entries are held as a state of 2n qubits, row-major:
/// entry (r, c) is amplitude (r << n) | c, so the row qubits are qubits n..2n-1 and the column qubits
/// 0..n-1, and every state-vector kernel applies to either side.
struct DensityMatrix {
    std::uint64_t n_qubits = 0;
    State entries;

    /// |0…0⟩⟨0…0| on n qubits.
    explicit DensityMatrix(std::uint64_t n = 0);
    /// |ψ⟩⟨ψ|, each entry ψ[r]·conj(ψ[c]).
    static DensityMatrix pure(const State& state);

    std::uint64_t dimension() const { return std::uint64_t{1} << n_qubits; }
    std::complex<double> at(std::uint64_t row, std::uint64_t column) const {
        return entries[(row << n_qubits) | column];
    }
    /// The real parts of the diagonal: the probability of each basis state.
    std::vector<double> probabilities() const;
    /// Tr(ρ) as the sum of the diagonal's real parts in index order.
    double trace() const;
    /// Tr(ρP) for a Pauli string (rightmost character on qubit 0), summed in index order.
    double expval(const std::string& pauli) const;
    double expval(const Hamiltonian& hamiltonian) const;
    double expval(const PauliSum& hamiltonian) const;
};

/// A density matrix's repr: its qubit count and the first `shown` nonzero diagonal entries (the
/// probabilities of basis states), "…" when there are more. Reads only the diagonal.
std::string density_matrix_repr(const DensityMatrix& rho, std::uint64_t shown);

/// A density matrix for a notebook: its qubit count, trace and purity Tr(ρ²), then its nonzero
/// diagonal entries as "|bits⟩: probability" lines in basis order, at most `limit` of them, and a last
/// line that says how many were left out.
std::string density_matrix_summary(const DensityMatrix& rho, std::uint64_t limit);

/// ρ ← UρU† for the 2^k x 2^k row-major matrix U on the given qubits (local bit j being qubits[j]).
void apply_unitary(DensityMatrix& rho, const std::vector<std::uint64_t>& qubits,
                   const std::vector<std::complex<double>>& matrix);

/// ρ ← Σ_k K_k ρ K_k† over the channel's Kraus operators, applied as one superoperator pass.
void apply_channel(DensityMatrix& rho, const Gate& channel);

/// Runs the circuit (noisy, dynamic, or neither) exactly and returns its final density matrix: the
/// average over every noise draw and every measurement outcome. A static circuit's measurements are
/// deferred, so its final matrix is the one before them. Throws std::invalid_argument beyond
/// kMaxDensityQubits qubits, and std::length_error before a measurement that would split a dynamic
/// circuit into more matrices than the memory can hold.
DensityMatrix run_density_matrix(const Circuit& circuit);
/// The same walk from `initial` instead of |0…0⟩⟨0…0| (trace and hermiticity are the caller's), for
/// a run that continues from a mixed state. Throws std::invalid_argument when the sizes differ.
DensityMatrix run_density_matrix(const Circuit& circuit, DensityMatrix initial);

/// Test hook: true merges the branches of a measurement by scanning those made so far, the form the
/// hashed merge is checked against bit for bit.
void set_merge_by_scan(bool on);

/// The density-matrix backend: the exact distribution of the register, drawn one uniform01 per shot
/// (and one per readout flip of a static circuit's measurements, in circuit order, as the state vector
/// draws them). A dynamic circuit keeps one unnormalised matrix per value of the classical register.
std::unique_ptr<Simulation> make_density_matrix_simulation(const Circuit& circuit);

}  // namespace zel
