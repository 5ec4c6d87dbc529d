#include <map>

#include "qasm/lexical.h"
#include "qasm/statements.h"

namespace zel::qasm {

std::pair<std::string, GateDef> parse_gate_def(const std::string& statement) {
    std::size_t pos = leading_identifier(statement).size();
    while (pos < statement.size() && is_space(statement[pos])) ++pos;
    const std::size_t name_start = pos;
    while (pos < statement.size() && is_identifier_char(statement[pos])) ++pos;
    const std::string name = statement.substr(name_start, pos - name_start);
    if (name.empty()) qasm_fail("gate: missing name");
    while (pos < statement.size() && is_space(statement[pos])) ++pos;

    GateDef definition;
    if (pos < statement.size() && statement[pos] == '(') {
        const std::size_t close = statement.find(')', pos + 1);
        if (close == std::string::npos) qasm_fail("gate: missing ')' in " + name);
        definition.param_names = split_list(std::string_view(statement).substr(pos + 1, close - pos - 1), ',');
        pos = close + 1;
    }
    const std::size_t open = statement.find('{', pos);
    if (open == std::string::npos) qasm_fail("gate: missing '{' in " + name);
    definition.qubit_names = split_list(std::string_view(statement).substr(pos, open - pos), ',');
    if (definition.qubit_names.empty()) qasm_fail("gate: " + name + " has no qubit arguments");
    const std::size_t close = statement.rfind('}');
    if (close == std::string::npos || close < open) qasm_fail("gate: missing '}' in " + name);
    definition.body = split_list(std::string_view(statement).substr(open + 1, close - open - 1), ';');
    return {name, std::move(definition)};
}

void apply_user_gate(Circuit& circuit, const std::string& name, const GateDef& definition,
                     const std::string& parameter_text, const std::vector<std::uint64_t>& qubits,
                     const ParamBindings& bindings, Definitions& definitions) {
    std::vector<double> values;
    if (!parameter_text.empty()) values = parse_angle_list(parameter_text, &bindings);
    if (values.size() != definition.param_names.size())
        qasm_fail(name + ": expected " + std::to_string(definition.param_names.size()) + " parameters");
    if (qubits.size() != definition.qubit_names.size())
        qasm_fail(name + ": expected " + std::to_string(definition.qubit_names.size()) + " qubits");
    const Circuit sub = instantiate_gate(name, definition, values, definitions);
    Gate block;
    block.kind = GateKind::composite;
    block.qubits = qubits;
    block.label = name;
    block.sub = sub.snapshot();
    // The arguments stay with the block, so the writer can write a library gate back as a call.
    block.params = std::move(values);
    circuit.add_gate(std::move(block));
}

Circuit instantiate_gate(const std::string& name, const GateDef& definition, const std::vector<double>& values,
                         Definitions& definitions) {
    // Without these checks a self-referencing definition would expand forever, and deep or
    // repeated nesting could exhaust the stack or the memory.
    if (definitions.expanding.count(name)) qasm_fail("gate " + name + " is used inside its own definition");
    if (definitions.expanding.size() >= kMaxGateNesting)
        qasm_fail("gate definitions are nested more than " + std::to_string(kMaxGateNesting) + " levels deep");
    definitions.expanded_statements += definition.body.size();
    if (definitions.expanded_statements > kMaxExpandedStatements)
        qasm_fail("gate expansion exceeds " + std::to_string(kMaxExpandedStatements) + " statements");

    Circuit sub(definition.qubit_names.size(), name);
    std::map<std::string, std::uint64_t> formal_qubits;
    for (std::size_t i = 0; i < definition.qubit_names.size(); ++i) formal_qubits[definition.qubit_names[i]] = i;
    ParamBindings bindings;
    for (std::size_t i = 0; i < definition.param_names.size(); ++i) bindings[definition.param_names[i]] = values[i];
    const QubitResolver resolver = [&](const std::string& operand) {
        auto it = formal_qubits.find(trim(operand));
        if (it == formal_qubits.end()) qasm_fail(name + ": unknown qubit " + operand);
        return it->second;
    };

    definitions.expanding.insert(name);
    for (const std::string& statement : definition.body)
        apply_statement(sub, statement, resolver, bindings, definitions);
    definitions.expanding.erase(name);
    return sub;
}

}  // namespace zel::qasm
