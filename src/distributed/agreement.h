#pragma once

#include <cstdint>

#include "circuit/fingerprint.h"
#include "distributed/communicator.h"
#include "distributed/distributed_state.h"

namespace zel {

/// The collective operations, numbered into the fingerprint of a call.
enum class Collective : std::uint64_t { run = 1, expval, expval_hamiltonian, sample, sample_many, counts, gather };

/// The start of a call's fingerprint: the operation, and the circuit and width of the state it reads.
Fingerprint call_fingerprint(Collective operation, const DistributedState& state);

/// The first step of every collective operation: one reduction of two words, after which every rank
/// knows whether all of them passed the same fingerprint. When they did not (different operations,
/// circuits, widths or arguments), every rank throws the same std::invalid_argument instead of
/// deadlocking or mixing messages meant for different calls.
void check_same_call(const Communicator& comm, const Fingerprint& call);

}  // namespace zel
