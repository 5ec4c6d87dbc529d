#pragma once

#include <cstddef>
#include <memory>

#include "backends/simulation.h"
#include "circuit/circuit.h"

namespace zel {

/// The state-vector backend of noisy circuits: every shot is one trajectory that draws, from the
/// caller's engine in circuit order, each channel, each collapse and each readout flip. A static
/// circuit keeps its measurements deferred: after the trajectory, one Born draw of the final state
/// gives the measured bits, then each measurement with a flip draws its flip in circuit order. The
/// steps before the first random one run once and are shared by every shot. A static circuit whose
/// channels are all Pauli channels takes a batch of shots' draws first (the same draws, in the same
/// order), groups the shots by the Paulis they drew, and runs the groups as a tree: the error-free
/// shots share the ideal final state, and a group forks from its parent's state at the channel where
/// their Paulis part. Shots sharing a final state get their Born draws from one pass over it.
/// The tree holds at most `max_live_states` states at once (0: as many as fit in 256 MiB, 3 to 64);
/// past that, each remaining group runs alone from a copy at its fork.
std::unique_ptr<Simulation> make_noisy_trajectory_simulation(const Circuit& circuit, std::size_t max_live_states = 0);

}  // namespace zel
