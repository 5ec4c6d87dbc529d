#pragma once

#include "circuit/circuit.h"
#include "distributed/communicator.h"
#include "distributed/distributed_state.h"

namespace zel {

/// Runs the circuit from |0…0⟩ on a state split over the ranks of comm, and keeps its measurements.
/// The fusion groups, fused matrices and kernels are those of the single-process run, so every
/// amplitude has the same bits. A group on a global qubit first exchanges it with a local one
/// (lazily: it stays until another group needs the room); a lone swap only relabels, and a lone
/// gate whose global operands are controls (or either side of cz, cp) needs no exchange. The slices
/// end in logical order. Collective: every rank calls it with the same circuit.
/// Throws as the DistributedState constructor does, on every rank alike; a failure on one rank
/// only (memory, interruption) aborts the job.
DistributedState run_distributed(const Circuit& circuit, const Communicator& comm);

/// Applies the circuit's gates to a distributed state of as many qubits, as run_gates does to a
/// whole state on one process, and leaves the slices in logical order. Collective.
void run_gates(DistributedState& state, const Circuit& circuit);

}  // namespace zel
