#pragma once

#include <string>

#include "distributed/distributed_state.h"
#include "statevector/expval.h"

namespace zel {

/// ⟨ψ|P|ψ⟩, bit-identical to expval on the gathered state: each rank adds its slice, in index order,
/// onto the running sum of the ranks before it. When P has X or Y on global qubits, each rank reads
/// the partner amplitudes of the rank whose number differs in those bits, which sends its slice in
/// chunks when asked. So the ranks take turns and the time is that of one process. Collective; the
/// result is on every rank. Throws the expval errors, on every rank alike.
double expval(const DistributedState& state, const std::string& pauli);

/// Σ coefficient · ⟨ψ|P|ψ⟩ over the terms in order, as expval on the gathered state.
double expval(const DistributedState& state, const Hamiltonian& hamiltonian);

}  // namespace zel
