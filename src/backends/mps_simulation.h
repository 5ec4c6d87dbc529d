#pragma once

#include <memory>

#include "backends/simulation.h"
#include "circuit/circuit.h"
#include "mps/mps.h"

namespace zel {

/// Runs a static noiseless circuit to a matrix-product state and keeps it with the circuit's
/// measurements; shots are drawn site by site from the canonical form.
std::unique_ptr<Simulation> make_mps_simulation(const Circuit& circuit, const TruncationOptions& options);

}  // namespace zel
