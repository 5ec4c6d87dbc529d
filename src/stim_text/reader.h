#pragma once

#include <cstdint>
#include <string_view>

#include "stim_text/program.h"

namespace zel {

/// REPEAT blocks are unrolled, so a short text can stand for more operations than memory holds; a text
/// that unrolls to more targets than this (each instruction counting at least one, TICK its qubits) is
/// refused first.
inline constexpr std::uint64_t kMaxUnrolledStimTargets = 10'000'000;

/// Reads Stim's circuit text. Stim's gates become Zel's Clifford kinds (products of them where Zel has no
/// kind of the same matrix up to phase), measurements in other bases and of Pauli products become a
/// rotation, a Z measurement and the rotation undone, and a circuit that acts on a qubit after
/// measuring it is dynamic. Errors are std::invalid_argument("stim: line:column: …"); an instruction
/// Zel cannot represent is named with the reason.
StimProgram from_stim_text(std::string_view text);

}  // namespace zel
