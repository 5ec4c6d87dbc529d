#pragma once

#include <cstdint>
#include <vector>

#include "backends/engine_bits.h"
#include "circuit/circuit.h"
#include "statevector/sampling.h"

namespace zel {

/// One place where the frame sampler draws noise: a Pauli channel on one or two qubits, or the readout
/// flip of a measurement (one outcome, on `clbit`).
struct FrameNoise {
    std::vector<std::uint64_t> qubits;  ///< empty for a readout error
    std::uint64_t clbit = 0;
    double probability = 0.0;            ///< of any non-identity outcome
    /// Cumulative probabilities of the outcomes, given an event: outcome k is Pauli code k + 1 (4·a + b
    /// for two qubits, as pauli_probabilities numbers them), or the flip itself.
    std::vector<double> cumulative;
    /// The outcome code when only one outcome is possible (no draw needed), else 0.
    std::uint8_t fixed_code = 0;
    /// One past the last location of the run of equal probabilities that this one is in (set by mark_runs).
    std::uint64_t run_end = 0;
};

/// Sets run_end on every location, once, so that drawing a shot never scans the locations.
void mark_runs(std::vector<FrameNoise>& noise);

/// The noise of a Pauli channel record whose qubits are already resolved.
FrameNoise pauli_frame_noise(const Gate& channel, std::vector<std::uint64_t> qubits);
/// A readout flip of probability p on classical bit `clbit`.
FrameNoise readout_frame_noise(std::uint64_t clbit, double p);
/// An asymmetric readout error on `clbit`, as events that need no knowledge of the bit: code 1 flips
/// it (with min(p(1|0), p(0|1))), code 2 sets it to 0 and code 3 to 1 (with what the larger one has
/// beyond the smaller).
FrameNoise readout_frame_noise(std::uint64_t clbit, double p1_given_0, double p0_given_1);

/// One noise event of a shot: location `location` of the program's noise takes outcome code `code`.
struct NoiseEvent {
    std::uint32_t location;
    std::uint8_t code;
};

/// Draws the events of one shot over the locations (marked by mark_runs) in order, appending them to `events`. Runs of
/// locations with one probability are crossed by geometric skipping: one uniform01 per gap, plus one per
/// event for its outcome when the location has more than one, so the draws grow with the events, not
/// with the locations.
void draw_noise_events(const std::vector<FrameNoise>& noise, Engine& engine, std::vector<NoiseEvent>& events);
/// The same draws, from a stream over the engine's outputs.
void draw_noise_events(const std::vector<FrameNoise>& noise, EngineStream& engine, std::vector<NoiseEvent>& events);

}  // namespace zel
