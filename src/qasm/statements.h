#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "qasm/angle.h"

// The gate-statement machinery shared by the reader and the user-gate expansion, which call each
// other: a use of a user gate expands its body through apply_statement.
namespace zel::qasm {

/// One "gate" definition: formal parameters, formal qubits and the body statements.
struct GateDef {
    std::vector<std::string> param_names;
    std::vector<std::string> qubit_names;
    std::vector<std::string> body;
};

/// The definitions of one program, and the state that keeps their expansion finite.
struct Definitions {
    std::map<std::string, GateDef> table;  ///< the first definition of a name wins
    std::set<std::string> expanding;       ///< gates whose bodies are being expanded right now
    std::uint64_t expanded_statements = 0;
    /// Names whose program definition is the writer's text for a native kind, built as that kind.
    std::set<std::string> native;
};

/// Hostile text must not exhaust the stack or the memory through nested or repeated expansion.
inline constexpr std::size_t kMaxGateNesting = 512;
inline constexpr std::uint64_t kMaxExpandedStatements = 2'000'000;

/// Maps one operand text to a qubit of the circuit being built.
using QubitResolver = std::function<std::uint64_t(const std::string&)>;

/// Applies one gate statement (built-in, alias or user gate) to the circuit.
void apply_statement(Circuit& circuit, const std::string& statement, const QubitResolver& resolver,
                     const ParamBindings& bindings, Definitions& definitions);

/// Parses one "gate" statement into its name and definition.
std::pair<std::string, GateDef> parse_gate_def(const std::string& statement);

/// Applies one use of a user gate as a composite block labelled with its name.
void apply_user_gate(Circuit& circuit, const std::string& name, const GateDef& definition,
                     const std::string& parameter_text, const std::vector<std::uint64_t>& qubits,
                     const ParamBindings& bindings, Definitions& definitions);

/// Expands a definition with concrete argument values into a new sub-circuit named after the gate.
Circuit instantiate_gate(const std::string& name, const GateDef& definition, const std::vector<double>& values,
                         Definitions& definitions);

}  // namespace zel::qasm
