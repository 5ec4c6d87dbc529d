#pragma once

#include <cstdint>
#include <span>

#include "statevector/kernels.h"

// Kernels whose operand count is not fixed: they touch only the amplitudes where every control is
// set, so they cost a pass over 2^(n-k) roots however many controls there are.
namespace zel {

/// Exchanges the amplitudes with the target clear and set wherever every control is set; `qubits`
/// is the controls followed by the target.
void apply_multi_controlled_x(const AmplitudeSpan& amplitudes, std::span<const std::uint64_t> qubits);

/// Multiplies by `phase` the amplitudes where every one of `qubits` is set.
void apply_multi_controlled_phase(const AmplitudeSpan& amplitudes, std::span<const std::uint64_t> qubits,
                                  Amplitude phase);

}  // namespace zel
