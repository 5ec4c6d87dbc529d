#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "backends/simulation.h"
#include "circuit/circuit.h"
#include "mps/mps.h"

namespace zel {

/// A static noiseless circuit runs once to a matrix-product state kept with its measurements, and shots
/// are drawn site by site from the canonical form. A dynamic or noisy one runs as trajectories
/// (make_mps_trajectory_simulation): each shot runs the circuit, measurements and resets collapsing the
/// MPS where they stand, conditions reading the bits and channels drawn on the MPS.
std::unique_ptr<Simulation> make_mps_simulation(const Circuit& circuit, const TruncationOptions& options);

/// The final MPS: of the run of a static noiseless circuit (seed unused), or of one trajectory of a
/// dynamic or noisy one, drawn as the first shot is, from a fresh engine for seed or else from the
/// thread's own.
MPS run_mps(const Circuit& circuit, const TruncationOptions& options, std::optional<std::uint32_t> seed);

}  // namespace zel
