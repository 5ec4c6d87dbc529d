#pragma once

#include <cstdint>

#include "circuit/state.h"
#include "distributed/communicator.h"
#include "statevector/qubit_layout.h"
#include "statevector/sampling.h"

namespace zel {

/// A state of n qubits split over R = 2^g ranks. Physical bit positions below L = n - g index a
/// rank's slice of 2^L amplitudes; position L + j is bit j of the rank number. `layout` says which
/// logical qubit sits at each position; when it is the identity, rank r holds the logical amplitudes
/// [r·2^L, (r+1)·2^L).
/// The local qubit count L for n qubits over `ranks` ranks. Throws std::invalid_argument when the
/// rank count is not a power of two or exceeds 2^(n-1) (one rank takes any n), and
/// std::length_error for n ≥ 64. Every rank reaches the same verdict without talking to the others.
std::uint64_t local_qubit_count(std::uint64_t n_qubits, int ranks);

class DistributedState {
  public:
    /// |0…0⟩ of n qubits on every rank of comm; throws as local_qubit_count does.
    DistributedState(std::uint64_t n_qubits, const Communicator& comm);

    std::uint64_t n_qubits() const { return layout_.size(); }
    std::uint64_t local_qubits() const { return local_qubits_; }
    /// The logical index of this rank's first amplitude (while the layout is the identity).
    std::uint64_t offset() const { return static_cast<std::uint64_t>(comm_.rank()) << local_qubits_; }
    const Communicator& communicator() const { return comm_; }
    const QubitLayout& layout() const { return layout_; }

    /// This rank's amplitudes, in physical order.
    const State& slice() const { return slice_; }
    State& slice() { return slice_; }

    /// Exchanges the amplitudes of physical positions a and b and records it in the layout. Two local
    /// positions move data within the slice; a local and a global one swap half of the slice with the
    /// partner rank; two global ones swap whole slices between the ranks whose two bits differ.
    /// Collective: every rank calls it with the same positions.
    void exchange_positions(std::uint64_t a, std::uint64_t b);

    /// A swap gate on the qubits at positions a and b: no amplitude moves, the two labels trade places.
    void swap_labels(std::uint64_t a, std::uint64_t b) { layout_.exchange(a, b); }

    /// Moves every qubit back to its own position, so that the slices are in logical order.
    void restore_order();

    /// All 2^n amplitudes, in logical order, on every rank. Collective; for states that fit one rank.
    State gather();

    /// The top-level measurements of the circuit that made the state, read by the samplers.
    MeasurementList measurements;
    /// structural_fingerprint of that circuit, so that collective calls can check that every rank holds
    /// a share of the same state.
    std::uint64_t circuit_fingerprint = 0;

  private:
    void exchange_with_partner(std::uint64_t local, std::uint64_t global);
    void exchange_slices(std::uint64_t global_a, std::uint64_t global_b);

    Communicator comm_;
    std::uint64_t local_qubits_;
    QubitLayout layout_;
    State slice_;
};

}  // namespace zel
