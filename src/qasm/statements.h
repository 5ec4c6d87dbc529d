#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "qasm/angle.h"
#include "qasm/lexical.h"

// The parsed form of a program and the gate-statement machinery shared by the reader and the
// user-gate expansion, which call each other: a use of a user gate expands its body.
namespace zel::qasm {

/// A qubit or classical operand: a whole register `q` or one bit `q[3]`.
struct Operand {
    std::string name;
    bool indexed = false;
    std::uint64_t index = 0;
    Position pos;
    std::string text() const { return indexed ? name + "[" + std::to_string(index) + "]" : name; }
};

/// One quantum operation as written: a gate use, measure (operands: qubit, then clbit), reset or
/// barrier, optionally under `if(register==value)`.
struct Statement {
    enum class Kind { gate, measure, reset, barrier };
    Kind kind = Kind::gate;
    std::string name;  ///< the gate name, or the keyword
    Position pos;
    bool has_params = false;  ///< "g() a" counts as a parameter list
    std::vector<Expression> params;
    std::vector<Operand> operands;
    bool conditional = false;
    Operand condition;  ///< the classical register of an `if`
    std::uint64_t condition_value = 0;
};

/// One "gate" (or "opaque") definition: formal parameters, formal qubits and the body.
struct GateDef {
    std::vector<std::string> param_names;
    std::vector<std::string> qubit_names;
    std::vector<Statement> body;
    bool opaque = false;
    Position pos;
};

/// The definitions of one program, and the state that keeps their expansion finite.
struct Definitions {
    std::map<std::string, GateDef> table;
    std::set<std::string> expanding;  ///< gates whose bodies are being expanded right now
    std::uint64_t expanded_statements = 0;
    /// Names whose program definition is the writer's text for a native kind, built as that kind.
    std::set<std::string> native;
    /// Counts n more statements made by expansion or broadcast; fails past the cap.
    void count(std::uint64_t n, Position at);
};

/// Hostile text must not exhaust the stack or the memory through nested or repeated expansion.
inline constexpr std::size_t kMaxGateNesting = 512;
inline constexpr std::uint64_t kMaxExpandedStatements = 2'000'000;

/// Applies a gate (built-in, alias or user gate) with evaluated arguments to resolved qubits.
void apply_gate(Circuit& circuit, const std::string& name, Position at, const std::vector<double>& values,
                const std::vector<std::uint64_t>& qubits, Definitions& definitions);

/// Parses one "gate" statement (from the keyword to the closing brace) into its name and definition.
std::pair<std::string, GateDef> parse_gate_def(const std::string& statement);

/// Parses a gate or opaque definition; the cursor stands on the keyword.
std::pair<std::string, GateDef> parse_gate_def(TokenCursor& cursor);

/// Parses one quantum operation (gate use, measure, reset, barrier) up to and including its ';'.
Statement parse_operation(TokenCursor& cursor);

/// Expands a definition with concrete argument values into a new sub-circuit named after the gate.
Circuit instantiate_gate(const std::string& name, const GateDef& definition, const std::vector<double>& values,
                         Definitions& definitions);

/// True for the gate names the reader builds in; a definition of one of them is never used.
bool is_builtin_gate(std::string_view name);

}  // namespace zel::qasm
