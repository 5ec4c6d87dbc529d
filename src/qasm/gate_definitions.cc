/*
 * Turns the text of a gate definition into a GateDef and later expands that definition into a
 * circuit for given parameter values. Parsing keeps the body as statements with unevaluated angle
 * expressions, so one definition can be expanded many times with different values. Expansion maps
 * formal qubits to indices, evaluates the angles and hands each gate to apply_gate together with
 * the same Definitions object, which carries the names being expanded down through nested gates.
 */
#include <map>

#include "circuit/interrupt.h"
#include "qasm/lexical.h"
#include "qasm/statements.h"

namespace zel::qasm {

// The cursor must stand on the keyword, which is consumed unchecked: "opaque" selects a
// declaration without a body and any other word is taken as a gate. The cursor is left just after
// the closing brace or semicolon.
std::pair<std::string, GateDef> parse_gate_def(TokenCursor& cursor) {
    const Token& keyword = cursor.next();
    GateDef definition;
    definition.opaque = keyword.text == "opaque";
    definition.pos = keyword.pos;
    const std::string name = cursor.expect_identifier("a gate name").text;
    // The parentheses are optional and may be empty, so "gate g a" and "gate g() a" both give no
    // parameters. At least one qubit name is required after them.
    if (cursor.accept("(")) {
        if (!cursor.accept(")")) {
            do definition.param_names.push_back(cursor.expect_identifier("a parameter name").text);
            while (cursor.accept(","));
            cursor.expect(")", "after the parameters of " + name);
        }
    }
    do definition.qubit_names.push_back(cursor.expect_identifier("a qubit name").text);
    while (cursor.accept(","));
    if (definition.opaque) {
        cursor.expect(";", "after the opaque declaration");
        return {name, std::move(definition)};
    }
    cursor.expect("{", "to open the body of " + name);
    while (!cursor.accept("}")) {
        // The end token is never passed, so a missing brace is caught here and reported with the
        // gate's name.
        if (cursor.at_end()) qasm_fail(cursor.peek().pos, "gate: missing '}' in " + name);
        const Token& head = cursor.peek();
        if (head.kind == TokenKind::identifier && (head.text == "measure" || head.text == "reset" || head.text == "if"))
            qasm_fail(head.pos, head.text + " is not allowed inside a gate body");
        definition.body.push_back(parse_operation(cursor));
    }
    return {name, std::move(definition)};
}

// Reads a text that holds exactly one definition; tokens left over are an error. The cursor only
// refers to the token list, so the list has to stay alive until parsing is done.
std::pair<std::string, GateDef> parse_gate_def(const std::string& statement) {
    const std::vector<Token> tokens = tokenize(statement);
    TokenCursor cursor(tokens);
    auto result = parse_gate_def(cursor);
    if (!cursor.at_end()) qasm_fail(cursor.peek().pos, "unexpected " + describe(cursor.peek()) + " after the gate");
    return result;
}

// Qubit i of the result stands for the i-th formal qubit. The values are matched to the parameters
// by position, so the caller must supply at least one for each parameter name.
Circuit instantiate_gate(const std::string& name, const GateDef& definition, const std::vector<double>& values,
                         Definitions& definitions) {
    // Without these checks a self-referencing definition would expand forever, and deep or
    // repeated nesting could exhaust the stack or the memory.
    if (definitions.expanding.count(name))
        qasm_fail(definition.pos, "gate " + name + " is used inside its own definition");
    // Each expansion in progress has its name in this set, so its size is the current nesting
    // depth.
    if (definitions.expanding.size() >= kMaxGateNesting)
        qasm_fail(definition.pos,
                  "gate definitions are nested more than " + std::to_string(kMaxGateNesting) + " levels deep");
    definitions.count(definition.body.size(), definition.pos);

    Circuit sub(definition.qubit_names.size(), name);
    std::map<std::string, std::uint64_t> formal_qubits;
    for (std::size_t i = 0; i < definition.qubit_names.size(); ++i) formal_qubits[definition.qubit_names[i]] = i;
    ParamBindings bindings;
    for (std::size_t i = 0; i < definition.param_names.size(); ++i) bindings[definition.param_names[i]] = values[i];

    definitions.expanding.insert(name);
    std::vector<std::uint64_t> qubits;
    std::vector<double> arguments;
    for (const Statement& statement : definition.body) {
        check_interrupt();
        qubits.clear();
        for (const Operand& operand : statement.operands) {
            // Formal qubits are single qubits, so an indexed operand such as q[0] is treated as
            // unknown even if q is a formal name.
            auto it = operand.indexed ? formal_qubits.end() : formal_qubits.find(operand.name);
            if (it == formal_qubits.end()) qasm_fail(operand.pos, name + ": unknown qubit " + operand.text());
            qubits.push_back(it->second);
        }
        if (statement.kind == Statement::Kind::barrier) {
            sub.barrier(statement.operands.empty() ? std::vector<std::uint64_t>{} : qubits, "");
            continue;
        }
        arguments.clear();
        // Evaluated anew on each expansion: theta/2 gives 0.5 when theta is bound to 1.0.
        for (const Expression& e : statement.params) arguments.push_back(evaluate(e, &bindings));
        apply_gate(sub, statement.name, statement.pos, arguments, qubits, definitions);
    }
    // Once the name is removed, the same gate can be expanded again next to this one; only use
    // within itself is refused.
    definitions.expanding.erase(name);
    return sub;
}

}  // namespace zel::qasm
