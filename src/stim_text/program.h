#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "circuit/circuit.h"

namespace zel {

/// A circuit in Stim's sense: the Zel circuit, in which Stim's measurement k writes classical bit k,
/// with the detectors and observables as the sets of measurement records whose parity they are
/// (ascending, a record named twice cancelling) and the coordinates Stim's text gave.
struct StimProgram {
    Circuit circuit;
    std::vector<std::vector<std::uint64_t>> detectors;
    std::vector<std::vector<std::uint64_t>> observables;
    /// One entry per detector, SHIFT_COORDS already applied.
    std::vector<std::vector<double>> detector_coords;
    std::map<std::uint64_t, std::vector<double>> qubit_coords;
};

/// The program of a circuit whose detectors and observables are its own detector and observable_include
/// records: the record sets (and coordinates) they name, blocks and repeats walked round by round. Throws
/// std::invalid_argument when one reaches before the first measurement.
StimProgram stim_program(const Circuit& circuit);

}  // namespace zel
