#pragma once

#include <cstdint>
#include <string_view>

#include "stim_text/program.h"

namespace zel {

/// REPEAT blocks are unrolled while the whole text unrolls to at most this many targets (each
/// instruction counting at least one, TICK its qubits); past it each REPEAT is kept as one repeat.
inline constexpr std::uint64_t kMaxUnrolledStimTargets = 10'000'000;
/// The most measurement records a text may make, its rounds counted.
inline constexpr std::uint64_t kMaxStimRecords = 50'000'000;

/// Reads Stim's circuit text. Stim's gates become Zel's Clifford kinds (products of them where Zel has no
/// kind of the same matrix up to phase), measurements in other bases and of Pauli products become a
/// rotation, a Z measurement and the rotation undone, and a circuit that acts on a qubit after
/// measuring it is dynamic. Detectors and observables are the circuit's own records; the program's
/// record sets are left empty (stim_program derives them). Errors are std::invalid_argument("stim: line:column: …"); an instruction
/// Zel cannot represent is named with the reason.
/// With `unroll_limit`, REPEAT blocks are unrolled while the text unrolls to at most that many targets,
/// else kept compact as Circuit::repeat of their first round (SHIFT_COORDS inside them then shifts the
/// coordinates of later instructions, but a repeated detector keeps its first round's coordinates).
StimProgram from_stim_text(std::string_view text, std::uint64_t unroll_limit = kMaxUnrolledStimTargets);

}  // namespace zel
