#pragma once

#include <cstdint>

#include "circuit/state.h"

namespace zel {

/// |0…0⟩ on n qubits, like State(n), but a large state is first asked to live on huge pages
/// where the system offers them: a pass over it then runs at the memory's streaming bandwidth
/// instead of waiting on address translation. Throws as State(n) does.
State zero_state(std::uint64_t n_qubits);

}  // namespace zel
