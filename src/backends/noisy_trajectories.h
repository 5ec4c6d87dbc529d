#pragma once

#include <memory>

#include "backends/simulation.h"
#include "circuit/circuit.h"

namespace zel {

/// The state-vector backend of noisy circuits: every shot is one trajectory that draws, from the
/// caller's engine in circuit order, each channel, each collapse and each readout flip. A static
/// circuit keeps its measurements deferred: after the trajectory, one Born draw of the final state
/// gives the measured bits, then each measurement with a flip draws its flip in circuit order. The
/// steps before the first random one run once and are shared by every shot. A static circuit whose
/// channels are all Pauli channels draws each shot's Paulis first (the same draws, in the same order),
/// and the shots that draw no error share one ideal final state.
std::unique_ptr<Simulation> make_noisy_trajectory_simulation(const Circuit& circuit);

}  // namespace zel
