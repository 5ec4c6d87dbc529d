#include "qasm/reader.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "qasm/angle.h"
#include "qasm/lexical.h"
#include "qasm/library.h"
#include "qasm/statements.h"

namespace zel {
namespace qasm {
namespace {

struct Register {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct RegisterTable {
    std::map<std::string, Register> registers;
    std::uint64_t total = 0;
};

// Reads a size or index the way a 32-bit strtoul-based stoul does: optional sign (a minus negates
// modulo 2^32), leading digits, the rest ignored. These errors carry no "qasm: " prefix.
std::uint64_t parse_unsigned32(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos >= text.size() || !is_digit(text[pos])) throw std::invalid_argument("invalid stoul argument");
    std::uint64_t value = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > 0xFFFFFFFFull) throw std::out_of_range("stoul argument out of range");
    }
    return negative ? (0x100000000ull - value) & 0xFFFFFFFFull : value;
}

void declare_register(const std::string& statement, std::size_t keyword_length, RegisterTable& table) {
    const std::string rest = trim(std::string_view(statement).substr(keyword_length));
    const std::size_t open = rest.find('[');
    const std::size_t close = rest.find(']');
    if (open == std::string::npos || close == std::string::npos) qasm_fail("malformed declaration: " + statement);
    const std::string name = trim(std::string_view(rest).substr(0, open));
    const std::string size_text =
        trim(close > open ? std::string_view(rest).substr(open + 1, close - open - 1) : std::string_view(rest).substr(open + 1));
    const std::uint64_t size = parse_unsigned32(size_text);
    table.registers[name] = Register{table.total, size};
    table.total += size;
}

const Register& lookup_register(const RegisterTable& table, const std::string& name) {
    auto it = table.registers.find(name);
    if (it == table.registers.end()) qasm_fail("unknown register: " + name);
    return it->second;
}

std::uint64_t resolve_indexed(const RegisterTable& table, const std::string& operand) {
    const std::size_t open = operand.find('[');
    const std::size_t close = operand.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        qasm_fail("expected indexed register, got: " + operand);
    const std::string name = trim(std::string_view(operand).substr(0, open));
    const std::uint64_t index = parse_unsigned32(trim(std::string_view(operand).substr(open + 1, close - open - 1)));
    const Register& reg = lookup_register(table, name);
    if (index >= reg.size) qasm_fail("index out of range: " + operand);
    return reg.offset + index;
}

std::string strip_comments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            const std::size_t newline = text.find('\n', i);
            if (newline == std::string::npos) break;
            i = newline;  // the line feed itself stays
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) break;
            i = end + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::vector<std::string> split_statements(const std::string& text) {
    std::vector<std::string> statements;
    std::string buffer;
    std::size_t depth = 0;
    auto flush = [&] {
        std::string statement = trim(buffer);
        if (!statement.empty()) statements.push_back(std::move(statement));
        buffer.clear();
    };
    for (char c : text) {
        if (c == '{') {
            ++depth;
            buffer += c;
        } else if (c == '}') {
            buffer += c;
            if (depth > 0) --depth;
            if (depth == 0) flush();
        } else if (c == ';' && depth == 0) {
            flush();
        } else {
            buffer += c;
        }
    }
    flush();
    return statements;
}

void expect_qubits(const std::string& name, const std::vector<std::uint64_t>& qubits, std::size_t n) {
    if (qubits.size() != n) qasm_fail(name + ": expected " + std::to_string(n) + " qubits");
}

std::vector<double> expect_angles(const std::string& name, const std::string& text, const ParamBindings& bindings,
                                  std::size_t n) {
    std::vector<double> angles = parse_angle_list(text, &bindings);
    if (angles.size() != n) qasm_fail(name + ": expected " + std::to_string(n) + (n == 1 ? " angle" : " angles"));
    return angles;
}

}  // namespace

void apply_statement(Circuit& circuit, const std::string& s, const QubitResolver& resolver,
                     const ParamBindings& bindings, Definitions& definitions) {
    const std::string name = leading_identifier(s);
    std::size_t pos = name.size();
    while (pos < s.size() && is_space(s[pos])) ++pos;
    std::string params;
    if (pos < s.size() && s[pos] == '(') {
        const std::size_t close = s.find(')', pos + 1);
        if (close == std::string::npos) qasm_fail("missing ')' in: " + s);
        params = s.substr(pos + 1, close - pos - 1);
        pos = close + 1;
    }
    std::vector<std::uint64_t> q;
    for (const std::string& operand : split_list(trim(std::string_view(s).substr(pos)), ','))
        q.push_back(resolver(operand));

    auto angle = [&] { return parse_angle(params, &bindings); };
    using Fixed = void (Circuit::*)(std::uint64_t);
    using Pair = void (Circuit::*)(std::uint64_t, std::uint64_t);
    using Rotation = void (Circuit::*)(std::uint64_t, Angle);
    using ControlledRotation = void (Circuit::*)(std::uint64_t, std::uint64_t, Angle);
    static const std::map<std::string, Fixed> fixed = {
        {"h", &Circuit::h}, {"x", &Circuit::x}, {"y", &Circuit::y},     {"z", &Circuit::z},
        {"s", &Circuit::s}, {"sdg", &Circuit::sdg}, {"t", &Circuit::t}, {"tdg", &Circuit::tdg},
    };
    static const std::map<std::string, Pair> pairs = {
        {"ch", &Circuit::ch}, {"cx", &Circuit::cx}, {"cy", &Circuit::cy}, {"cz", &Circuit::cz}, {"swap", &Circuit::swap},
    };
    static const std::map<std::string, Rotation> rotations = {
        {"rx", &Circuit::rx}, {"ry", &Circuit::ry}, {"rz", &Circuit::rz},
    };
    static const std::map<std::string, ControlledRotation> controlled = {
        {"crx", &Circuit::crx}, {"cry", &Circuit::cry}, {"crz", &Circuit::crz}, {"cp", &Circuit::cp}, {"cu1", &Circuit::cp},
    };

    if (auto it = fixed.find(name); it != fixed.end()) {
        expect_qubits(name, q, 1);
        (circuit.*(it->second))(q[0]);
    } else if (name == "id") {
        expect_qubits(name, q, 1);
    } else if (auto it = pairs.find(name); it != pairs.end()) {
        expect_qubits(name, q, 2);
        (circuit.*(it->second))(q[0], q[1]);
    } else if (name == "ccx" || name == "cswap") {
        expect_qubits(name, q, 3);
        if (name == "ccx")
            circuit.ccx(q[0], q[1], q[2]);
        else
            circuit.cswap(q[0], q[1], q[2]);
    } else if (auto it = rotations.find(name); it != rotations.end()) {
        expect_qubits(name, q, 1);
        (circuit.*(it->second))(q[0], angle());
    } else if (auto it = controlled.find(name); it != controlled.end()) {
        expect_qubits(name, q, 2);
        (circuit.*(it->second))(q[0], q[1], angle());
    } else if (name == "cu" && parse_angle_list(params, &bindings).size() == 4) {
        // The four-angle form carries a phase on the control; the three-angle form stays built in.
        apply_user_gate(circuit, name, definitions.table.at(name), params, q, bindings, definitions);
    } else if (name == "cu3" || name == "cu") {
        const auto a = expect_angles(name, params, bindings, 3);
        expect_qubits(name, q, 2);
        circuit.cu(q[0], q[1], a[0], a[1], a[2]);
    } else if (name == "U" || name == "u" || name == "u3") {
        const auto a = expect_angles(name, params, bindings, 3);
        expect_qubits(name, q, 1);
        circuit.u(q[0], a[0], a[1], a[2]);
    } else if (name == "u2") {
        const auto a = expect_angles(name, params, bindings, 2);
        expect_qubits(name, q, 1);
        circuit.u(q[0], 0.5 * std::acos(-1.0), a[0], a[1]);
    } else if (name == "u1" || name == "p" || name == "phase") {
        const auto a = expect_angles(name, params, bindings, 1);
        expect_qubits(name, q, 1);
        circuit.u(q[0], 0.0, 0.0, a[0]);
    } else {
        auto it = definitions.table.find(name);
        if (it == definitions.table.end()) qasm_fail("unsupported gate: " + name);
        apply_user_gate(circuit, name, it->second, params, q, bindings, definitions);
    }
}

}  // namespace qasm

Circuit from_qasm(const std::string& text) {
    using namespace qasm;
    const std::vector<std::string> statements = split_statements(strip_comments(text));
    RegisterTable quantum;
    RegisterTable classical;
    Definitions definitions;
    for (const std::string& s : statements) {
        const std::string keyword = leading_identifier(s);
        if (keyword == "qreg") {
            declare_register(s, 4, quantum);
        } else if (keyword == "creg") {
            declare_register(s, 4, classical);
        } else if (keyword == "gate") {
            auto [name, definition] = parse_gate_def(s);
            definitions.table.emplace(std::move(name), std::move(definition));
        }
    }
    // Library gates come after the program's own, which therefore replace them.
    for (const auto& [name, definition] : standard_library()) definitions.table.emplace(name, definition);

    Circuit circuit(quantum.total);
    const QubitResolver top_level = [&](const std::string& operand) { return resolve_indexed(quantum, operand); };
    const ParamBindings no_bindings;
    for (const std::string& s : statements) {
        const std::string keyword = leading_identifier(s);
        if (keyword == "OPENQASM" || keyword == "include" || keyword == "qreg" || keyword == "creg" ||
            keyword == "gate") {
            continue;
        } else if (keyword == "opaque" || keyword == "if") {
            qasm_fail("unsupported construct: " + keyword);
        } else if (keyword == "measure") {
            const std::size_t arrow = s.find("->");
            if (arrow == std::string::npos) qasm_fail("measure needs '->': " + s);
            const std::uint64_t qubit = resolve_indexed(quantum, trim(std::string_view(s).substr(7, arrow - 7)));
            const std::uint64_t clbit = resolve_indexed(classical, trim(std::string_view(s).substr(arrow + 2)));
            circuit.measure(qubit, clbit);
        } else if (keyword == "barrier") {
            std::vector<std::uint64_t> qubits;
            for (const std::string& arg : split_list(trim(std::string_view(s).substr(7)), ',')) {
                if (arg.find('[') == std::string::npos) {
                    const Register& reg = lookup_register(quantum, arg);
                    for (std::uint64_t i = 0; i < reg.size; ++i) qubits.push_back(reg.offset + i);
                } else {
                    qubits.push_back(resolve_indexed(quantum, arg));
                }
            }
            circuit.barrier(std::move(qubits), "");
        } else {
            apply_statement(circuit, s, top_level, no_bindings, definitions);
        }
    }
    return circuit;
}

}  // namespace zel
