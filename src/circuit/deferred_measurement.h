#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "circuit/circuit.h"

namespace zel {

/// The first qubit (in circuit order) that a gate or block acts on after a top-level measurement of
/// it, or nothing. Barriers, probes and further measurements do not count.
std::optional<std::uint64_t> qubit_used_after_measurement(const Circuit& circuit);

/// The warning text for a static circuit where `qubit` is used after it was measured.
std::string deferred_measurement_message(std::uint64_t qubit);

}  // namespace zel
