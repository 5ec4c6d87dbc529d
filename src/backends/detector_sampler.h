#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "circuit/circuit.h"

namespace zel {

/// The detectors and observables of a circuit, counted through its blocks and rounds, and how far back
/// the farthest record that one of them reads lies.
struct DetectorCounts {
    std::uint64_t detectors = 0;
    std::uint64_t observables = 0;  ///< one more than the largest index
    std::uint64_t farthest_record = 0;
};

/// Counts by one walk of the records. Throws std::invalid_argument when a detector or observable reads a
/// record before the first measurement.
DetectorCounts count_detectors(const Circuit& circuit);

/// Detection events and observable flips of `shots` shots, row by row: shot s's detector k at
/// detectors[s * width + k] (packed: bit k % 8 of byte s * width + k / 8, width = ceil(n / 8)), and the
/// same for the observables.
struct DetectorSamples {
    std::uint64_t shots = 0;
    DetectorCounts counts;
    bool packed = false;
    std::vector<std::uint8_t> detectors;
    std::vector<std::uint8_t> observables;
};

/// Samples on Pauli frames relative to the noiseless run: a detector's event is the XOR of the frame bits
/// of its records (a readout flip included), so no reference run is needed, and the circuit is walked
/// once per batch of shots through its blocks, never unrolled in memory. Every record must be a Clifford
/// gate, a measurement, a reset, a Pauli channel, a marker, or an if_test on one classical bit holding
/// Pauli gates; anything else throws std::invalid_argument naming it. Seeded results do not depend on
/// the thread count (one thread draws), and the first n shots of a seeded call do not depend on `shots`.
DetectorSamples sample_detectors(const Circuit& circuit, std::uint64_t shots, std::optional<std::uint64_t> seed,
                                 bool packed);

}  // namespace zel
