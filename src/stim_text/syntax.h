#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The shape of Stim's circuit text, before any instruction is given a meaning: one instruction a line,
// `NAME[tag](arguments) targets`, `#` comments, and `REPEAT count { … }` blocks.
namespace zel::stim_text {

/// A place in the text: 1-based line and 1-based column counted in bytes.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

/// Throws std::invalid_argument("stim: line:column: " + detail).
[[noreturn]] void fail(Position at, const std::string& detail);

enum class TargetKind : std::uint8_t {
    qubit,        ///< 5, or !5 (inverted result)
    record,       ///< rec[-k]; value is k
    sweep,        ///< sweep[k]
    pauli,        ///< X5, Y5, Z5, or !X5
    combiner,     ///< the * between the factors of a Pauli product
};

struct Target {
    TargetKind kind = TargetKind::qubit;
    std::uint64_t value = 0;
    /// 'X', 'Y' or 'Z' for Pauli targets.
    char pauli = 0;
    bool inverted = false;
    Position pos;
};

/// One instruction, or a REPEAT block with its body.
struct Instruction {
    /// Upper case, as Stim's names are case-insensitive.
    std::string name;
    std::vector<double> arguments;
    std::vector<Target> targets;
    Position pos;
    /// REPEAT only.
    std::uint64_t repeat_count = 0;
    std::vector<Instruction> body;
};

/// Splits the text into instructions, REPEAT bodies nested in their blocks. Syntax errors (an unknown
/// character, a malformed number or target, an unbalanced brace) name their place.
std::vector<Instruction> parse(std::string_view text);

}  // namespace zel::stim_text
