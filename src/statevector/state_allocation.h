#pragma once

#include <cstdint>

#include "circuit/state.h"

namespace zel {

/// |0…0⟩ on n qubits, like State(n), but the pages of a large state are faulted in by all the worker
/// threads at once. Huge pages are not requested: on virtual machines that hand free memory back to
/// the host, fresh 2 MB pages took 0.2 to 0.8 s to fault in for a 24-qubit state, against 0.06 to 0.1 s
/// for small pages, and cache-blocked runs gain only a few percent from them. Throws as State(n) does.
State zero_state(std::uint64_t n_qubits);

/// Faults in the pages of a fresh buffer of `bytes`, split across the worker threads (advice only:
/// where the system lacks it, the first write faults them in as usual).
void populate_pages(void* data, std::uint64_t bytes);

}  // namespace zel
