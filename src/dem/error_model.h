#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "circuit/circuit.h"

// Detector error models: every independent error mechanism of a noisy Clifford circuit with the
// detectors and observables it flips, found by carrying each detector back through the circuit as a
// Pauli frame. Reads circuit/ only.
namespace zel {

/// Targets of a mechanism: detector k is k, observable k is kObservableTarget | k.
inline constexpr std::uint64_t kObservableTarget = std::uint64_t{1} << 63;

struct ErrorMechanism {
    double probability = 0.0;
    /// Ascending; the detectors first, then the observables.
    std::vector<std::uint64_t> targets;
    /// With decompose_errors: pieces of at most two detectors each whose XOR is `targets` (one piece
    /// when the mechanism is graphlike already); empty otherwise.
    std::vector<std::vector<std::uint64_t>> pieces;
};

struct DetectorErrorModel {
    std::uint64_t num_detectors = 0;
    std::uint64_t num_observables = 0;
    /// In the order their first component occurs in the circuit; equal target sets merged, as
    /// independent events combine: p = p1(1 - p2) + p2(1 - p1).
    std::vector<ErrorMechanism> errors;
    /// Coordinates of the detectors that have them, by detector index.
    std::vector<std::pair<std::uint64_t, std::vector<double>>> detector_coords;

    /// The text of the error-model format: `error(p) D0 D3 L0` lines (pieces joined by ` ^ `), then
    /// `detector(c, …) Dk` for the detectors with coordinates, and a mention of every detector and
    /// observable that no error names, so that readers count them.
    std::string text() const;
};

/// The model of a circuit whose records are Clifford gates, measurements, resets, Pauli channels,
/// readout flips and markers (blocks and repeats walked in place, never unrolled in memory). Throws
/// std::invalid_argument for any other record, for a detector or observable that is not fixed without
/// noise (naming it), and for a Pauli channel that is no product of independent Pauli errors unless
/// `approximate_disjoint_errors`, which then takes each of its outcomes as an independent error.
DetectorErrorModel detector_error_model(const Circuit& circuit, bool decompose_errors,
                                        bool approximate_disjoint_errors = false);

/// Independent probability of each of the n non-identity components of a Pauli channel whose
/// disjoint outcome probabilities are `p` (entry 0 the identity; 4 or 16 entries): the product of the
/// independent channels is the channel. Throws std::invalid_argument when no such product exists (a
/// component would have a negative probability, or a character of the channel is not positive).
std::vector<double> independent_pauli_probabilities(const std::vector<double>& p);

}  // namespace zel
