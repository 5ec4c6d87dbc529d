/*
 * Turns OpenQASM 2.0 text into a Circuit in two passes. parse_program collects the register
 * declarations, gate definitions and operations into a Program; Builder then resolves the
 * operands, spreads whole-register statements over their bits and adds gates, measurements and
 * conditional blocks to the circuit. apply_gate picks between built-in gates, definitions and
 * native kinds, and wraps a defined gate as a composite block. Definitions is shared by both
 * passes: it holds the gate tables and the running count that limits expansion. from_qasm merges
 * the library gates into it between the two passes, after the program's own gates are in.
 */
#include "qasm/reader.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "circuit/deferred_measurement.h"
#include "circuit/interrupt.h"
#include "qasm/angle.h"
#include "qasm/lexical.h"
#include "qasm/library.h"
#include "qasm/statements.h"

namespace zel {
namespace qasm {
namespace {

// Keywords of the later version of the language: a statement that starts with one of them (and is no
// gate of the program) means the text is not OpenQASM 2.0.
const std::set<std::string_view> kVersion3Words = {
    "qubit", "bit",  "int",   "uint",  "float", "angle",  "bool",   "complex", "duration", "stretch", "const",
    "input", "output", "def", "defcal", "cal",  "extern", "let",    "for",     "while",    "switch",  "box",
    "ctrl",  "negctrl", "inv", "pow",  "gphase", "return", "break", "continue", "array",   "delay",
};

[[noreturn]] void fail_version3(Position at) {
    qasm_fail(at, "this looks like an OpenQASM 3 program; only OpenQASM 2.0 is read");
}

// Looking at the first character is enough to catch both 3 and 3.0; a number token has at least
// one character.
bool is_version3(const Token& version) {
    return (version.kind == TokenKind::integer || version.kind == TokenKind::real) && version.text[0] == '3';
}

// Reads an unsigned decimal no greater than limit. The limit has to be at least 9, or limit -
// digit could wrap around; the callers pass the 32-bit or 64-bit maximum.
std::uint64_t parse_integer(const Token& token, std::uint64_t limit, const std::string& what) {
    if (token.kind != TokenKind::integer) qasm_fail(token.pos, "expected " + what + ", found " + describe(token));
    std::uint64_t value = 0;
    for (char c : token.text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit against the limit without computing it, since that could
        // overflow. With the limit 4294967295 and value 429496729, the digit 5 gives (limit - 5) /
        // 10 = 429496729 and passes, while the digit 6 gives 429496728 and is refused.
        if (value > (limit - digit) / 10) qasm_fail(token.pos, what + " too large: " + token.text);
        value = value * 10 + digit;
    }
    return value;
}

// Reads a name or name[index] without asking whether the register exists or the index fits;
// Builder::lookup checks both once the declarations are known.
Operand parse_operand(TokenCursor& cursor, std::string_view what) {
    const Token& name = cursor.expect_identifier(what);
    Operand operand{name.text, false, 0, name.pos};
    if (cursor.accept("[")) {
        operand.indexed = true;
        operand.index = parse_integer(cursor.next(), std::numeric_limits<std::uint64_t>::max(), "an index");
        cursor.expect("]", "after the index");
    }
    return operand;
}

// A named slice of the flat qubit or classical bit numbering. Bit i of the register is offset + i,
// and quantum tells which of the two numberings is meant.
struct Register {
    bool quantum = true;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// What the first pass leaves for Builder. The registers map serves lookups by name, while qregs
// and cregs keep the declaration order that the circuit takes over.
struct Program {
    std::vector<Statement> operations;
    std::map<std::string, Register> registers;
    std::vector<RegisterInfo> qregs;
    std::vector<RegisterInfo> cregs;
    std::uint64_t n_qubits = 0;
    std::uint64_t n_clbits = 0;
    Definitions definitions;
};

// Quantum and classical registers share one name space, so creg q after qreg q is refused. A size
// of 0 is accepted.
void declare_register(TokenCursor& cursor, bool quantum, Program& program) {
    cursor.next();
    const Token& name = cursor.expect_identifier("a register name");
    cursor.expect("[", "after the register name");
    const std::uint64_t size = parse_integer(cursor.next(), 0xFFFFFFFFull, "a register size");
    cursor.expect("]", "after the register size");
    cursor.expect(";", "after the declaration");
    if (program.registers.count(name.text)) qasm_fail(name.pos, "register " + name.text + " is already declared");
    // The total before the addition is the offset of the new register. After qreg a[2]; qreg b[3];
    // a starts at 0, b starts at 2 and n_qubits is 5.
    std::uint64_t& total = quantum ? program.n_qubits : program.n_clbits;
    program.registers[name.text] = Register{quantum, total, size};
    (quantum ? program.qregs : program.cregs).push_back({name.text, size});
    total += size;
}

// Reads the whole token list without touching a circuit. Operations are stored with their operands
// still as names, in program order, which is the order Builder applies them in.
Program parse_program(const std::vector<Token>& tokens) {
    TokenCursor cursor(tokens);
    Program program;
    if (cursor.peek().kind == TokenKind::identifier && cursor.peek().text == "OPENQASM") {
        cursor.next();
        const Token& version = cursor.next();
        if (version.kind != TokenKind::integer && version.kind != TokenKind::real)
            qasm_fail(version.pos, "expected a version number, found " + describe(version));
        if (is_version3(version)) fail_version3(version.pos);
        // rfind from position 0 is a starts-with test: 2, 2.0 and 2.1 pass, 20 does not.
        if (version.text != "2" && version.text.rfind("2.", 0) != 0)
            qasm_fail(version.pos, "unsupported OpenQASM version " + version.text);
        cursor.expect(";", "after the version");
    }
    while (!cursor.at_end()) {
        check_interrupt();
        const Token& head = cursor.peek();
        if (head.kind != TokenKind::identifier) qasm_fail(head.pos, "expected a statement, found " + describe(head));
        // Refers to the token's own text, so it stays usable after the cursor moves.
        const std::string& word = head.text;
        if (word == "OPENQASM") {
            qasm_fail(head.pos, "the version must be the first statement");
        } else if (word == "include") {
            cursor.next();
            const Token& file = cursor.next();
            // The file is not opened; the name is checked and dropped. Library gates are available
            // whether or not a program includes anything, because from_qasm adds them itself.
            if (file.kind != TokenKind::string) qasm_fail(file.pos, "expected a file name, found " + describe(file));
            if (file.text == "stdgates.inc") fail_version3(file.pos);
            cursor.expect(";", "after the include");
        } else if (word == "qreg" || word == "creg") {
            declare_register(cursor, word == "qreg", program);
        } else if (word == "gate" || word == "opaque") {
            auto [name, definition] = parse_gate_def(cursor);
            // Both tables have to be asked, since a definition recognised as a native kind is
            // recorded by name in native and not in table.
            if (program.definitions.table.count(name) || program.definitions.native.count(name))
                qasm_fail(definition.pos, "gate " + name + " is already defined");
            // What the writer defines for a native kind reads back as that kind.
            if (is_native_definition(name, definition))
                program.definitions.native.insert(name);
            else
                program.definitions.table.emplace(std::move(name), std::move(definition));
        } else if (word == "if") {
            cursor.next();
            cursor.expect("(", "after if");
            const Operand condition = parse_operand(cursor, "a classical register");
            // Testing a single bit, as in if (c[0] == 1), is syntax of the later version, hence
            // the message about versions.
            if (condition.indexed) fail_version3(condition.pos);
            cursor.expect("==", "in the condition");
            const std::uint64_t value =
                parse_integer(cursor.next(), std::numeric_limits<std::uint64_t>::max(), "an integer");
            cursor.expect(")", "after the condition");
            // Refused by name before parse_operation runs. It would accept a barrier, and it would
            // take a second if for the name of a gate.
            if (cursor.peek().kind == TokenKind::identifier &&
                (cursor.peek().text == "if" || cursor.peek().text == "barrier"))
                qasm_fail(cursor.peek().pos, cursor.peek().text + " cannot be conditioned");
            Statement statement = parse_operation(cursor);
            statement.conditional = true;
            statement.condition = condition;
            statement.condition_value = value;
            program.operations.push_back(std::move(statement));
        } else if (kVersion3Words.count(word) && !program.definitions.table.count(word) && !is_library_gate(word)) {
            fail_version3(head.pos);
        } else {
            program.operations.push_back(parse_operation(cursor));
        }
    }
    return program;
}

// Second pass: replays the stored operations onto a circuit. It keeps a reference to the Program,
// which has to outlive it, and it changes that Program's expansion count.
class Builder {
  public:
    explicit Builder(Program& program) : program_(program), circuit_(program.n_qubits) {
        circuit_.n_clbits = program.n_clbits;
        circuit_.qregs = program.qregs;
        circuit_.cregs = program.cregs;
    }

    Circuit build() {
        for (const Statement& statement : program_.operations) apply(statement);
        // In OpenQASM a measurement collapses where it stands, so a program that goes on using a
        // measured qubit is read as a dynamic circuit. Programs whose measurements are all final stay
        // static, where deferring them gives the same distribution in one pass.
        if (!circuit_.is_dynamic() && qubit_used_after_measurement(circuit_)) circuit_.dynamic = true;
        // Moves the member out, so build can be called once per Builder.
        return std::move(circuit_);
    }

  private:
    // Resolves an operand and checks its kind and index, so callers can add offset and index
    // without further tests. The returned reference points into the registers map, which no longer
    // changes during this pass.
    const Register& lookup(const Operand& operand, bool quantum) {
        auto it = program_.registers.find(operand.name);
        if (it == program_.registers.end()) qasm_fail(operand.pos, "unknown register: " + operand.name);
        if (it->second.quantum != quantum)
            qasm_fail(operand.pos, operand.name + (quantum ? " is a classical register" : " is a quantum register"));
        if (operand.indexed && operand.index >= it->second.size)
            qasm_fail(operand.pos, "index out of range: " + operand.text());
        return it->second;
    }

    // Bit `copy` of an operand in a broadcast of `copies` copies.
    static std::uint64_t bit(const Register& reg, const Operand& operand, std::uint64_t copy) {
        // An indexed operand names the same bit in each copy, while a whole register moves along.
        // With a at offset 0 and b of size 3 at offset 2, cx a[0],b gives the pairs (0,2), (0,3)
        // and (0,4).
        return reg.offset + (operand.indexed ? operand.index : copy);
    }

    // The number of copies a statement stands for: the common size of its whole-register operands.
    std::uint64_t copies(const Statement& s, const std::vector<const Register*>& regs) {
        // Stays 1 when all operands are indexed. A whole register of size 0 makes it 0, and the
        // statement then adds nothing.
        std::uint64_t n = 1;
        const Operand* first = nullptr;
        for (std::size_t i = 0; i < regs.size(); ++i) {
            if (s.operands[i].indexed) continue;
            if (first && regs[i]->size != n)
                qasm_fail(s.operands[i].pos, "registers " + first->name + " and " + s.operands[i].name +
                                                 " have different sizes (" + std::to_string(n) + " and " +
                                                 std::to_string(regs[i]->size) + ")");
            first = &s.operands[i];
            n = regs[i]->size;
        }
        return n;
    }

    void apply(const Statement& s) {
        // Parallel to s.operands. The second operand of a measure is looked up as a classical
        // register and the others as quantum ones.
        std::vector<const Register*> regs;
        for (std::size_t i = 0; i < s.operands.size(); ++i)
            regs.push_back(&lookup(s.operands[i], !(s.kind == Statement::Kind::measure && i == 1)));
        std::vector<std::uint64_t> condition_bits;
        if (s.conditional) {
            const Register& reg = lookup(s.condition, false);
            if (reg.size == 0 || reg.size > 64)
                qasm_fail(s.condition.pos, "if: register " + s.condition.name + " has " + std::to_string(reg.size) +
                                               " bits; a condition reads 1 to 64");
            // Shifting a 64-bit value by 64 is undefined, so a full-width register skips the test;
            // each value fits it anyway. For 3 bits, 7 >> 3 is 0 and passes, while 8 >> 3 is 1 and
            // is refused.
            if (reg.size < 64 && (s.condition_value >> reg.size) != 0)
                qasm_fail(s.condition.pos, "if: value " + std::to_string(s.condition_value) +
                                               " does not fit in register " + s.condition.name + " of " +
                                               std::to_string(reg.size) + " bits");
            for (std::uint64_t k = 0; k < reg.size; ++k) condition_bits.push_back(reg.offset + k);
        }

        // A barrier is one operation over all its qubits and is not broadcast, so its registers
        // may differ in size. That is why it is handled before copies() compares sizes.
        if (s.kind == Statement::Kind::barrier) {
            std::vector<std::uint64_t> qubits;
            for (std::size_t i = 0; i < s.operands.size(); ++i) {
                if (s.operands[i].indexed) {
                    qubits.push_back(bit(*regs[i], s.operands[i], 0));
                    continue;
                }
                for (std::uint64_t k = 0; k < regs[i]->size; ++k) qubits.push_back(regs[i]->offset + k);
            }
            check_interrupt();
            circuit_.barrier(std::move(qubits), "");
            return;
        }
        const std::uint64_t n = copies(s, regs);
        // Charges the copies beyond the first, and does so before the loop, so a broadcast over a
        // huge register fails at once. The test also keeps n - 1 from wrapping when n is 0.
        if (n > 1) program_.definitions.count(n - 1, s.pos);
        // Measuring one qubit into a whole register, or the reverse, would otherwise pass
        // copies(), which looks at whole registers alone.
        if (s.kind == Statement::Kind::measure && s.operands[0].indexed != s.operands[1].indexed)
            qasm_fail(s.pos, "measure: a whole register must be measured into a whole register");
        std::vector<double> values;
        // Evaluated once for all copies. There are no bindings outside a gate body, so a name
        // other than pi fails here.
        for (const Expression& e : s.params) values.push_back(evaluate(e, nullptr));
        // The target of a measure is a classical bit and travels separately as clbit.
        const std::size_t n_quantum = s.kind == Statement::Kind::measure ? 1 : s.operands.size();
        std::vector<std::uint64_t> qubits(n_quantum);
        for (std::uint64_t k = 0; k < n; ++k) {
            check_interrupt();
            for (std::size_t i = 0; i < n_quantum; ++i) qubits[i] = bit(*regs[i], s.operands[i], k);
            const std::uint64_t clbit = s.kind == Statement::Kind::measure ? bit(*regs[1], s.operands[1], k) : 0;
            if (!s.conditional) {
                apply_one(circuit_, s, values, qubits, clbit);
                continue;
            }
            // The block acts on the statement's distinct qubits, numbered in order of appearance.
            std::vector<std::uint64_t> outer;
            // For cx q[5],q[2] with q at offset 0, outer becomes {5, 2} and local {0, 1}. A qubit
            // that is named twice gets the same local number both times.
            std::vector<std::uint64_t> local;
            for (std::uint64_t q : qubits) {
                std::size_t at = 0;
                while (at < outer.size() && outer[at] != q) ++at;
                if (at == outer.size()) outer.push_back(q);
                local.push_back(at);
            }
            Circuit sub(outer.size());
            // Qubits are renumbered for the block, but clbit keeps its number in the whole
            // program.
            apply_one(sub, s, values, local, clbit);
            circuit_.if_test(condition_bits, s.condition_value, sub, outer, "");
        }
    }

    // Adds one copy to the given circuit: the main one, or the body of a conditional. Barriers do
    // not get here, because apply finishes them earlier, so the default case is a gate call.
    void apply_one(Circuit& target, const Statement& s, const std::vector<double>& values,
                   const std::vector<std::uint64_t>& qubits, std::uint64_t clbit) {
        switch (s.kind) {
            case Statement::Kind::measure: target.measure(qubits[0], clbit); return;
            case Statement::Kind::reset: target.reset(qubits[0]); return;
            default: apply_gate(target, s.name, s.pos, values, qubits, program_.definitions);
        }
    }

    // Not const: applying gates adds to definitions.expanded_statements.
    Program& program_;
    Circuit circuit_;
};

// Has to run before a gate indexes its qubits, because the number of operands comes straight from
// the program text.
void expect_qubits(const std::string& name, Position at, const std::vector<std::uint64_t>& qubits, std::size_t n) {
    if (qubits.size() != n) qasm_fail(at, name + ": expected " + std::to_string(n) + " qubits");
}

void expect_angles(const std::string& name, Position at, const std::vector<double>& values, std::size_t n) {
    if (values.size() != n)
        qasm_fail(at, name + ": expected " + std::to_string(n) + (n == 1 ? " angle" : " angles"));
}

}  // namespace

// The sum runs over the whole program, not per statement, so many moderate expansions reach the
// limit together.
void Definitions::count(std::uint64_t n, Position at) {
    expanded_statements += n;
    if (expanded_statements > kMaxExpandedStatements)
        qasm_fail(at, "gate expansion exceeds " + std::to_string(kMaxExpandedStatements) + " statements");
}

// Reads one statement through its semicolon. A word other than measure, reset and barrier is taken
// as a gate name; whether such a gate exists is found out in apply_gate.
Statement parse_operation(TokenCursor& cursor) {
    const Token& head = cursor.expect_identifier("a statement");
    Statement s;
    s.name = head.text;
    s.pos = head.pos;
    if (head.text == "measure") {
        s.kind = Statement::Kind::measure;
        s.operands.push_back(parse_operand(cursor, "a qubit"));
        cursor.expect("->", "in measure");
        s.operands.push_back(parse_operand(cursor, "a classical bit"));
    } else if (head.text == "reset") {
        s.kind = Statement::Kind::reset;
        s.operands.push_back(parse_operand(cursor, "a qubit"));
    } else if (head.text == "barrier") {
        s.kind = Statement::Kind::barrier;
        // A barrier may stand without operands, which leaves the list empty.
        if (cursor.peek().kind == TokenKind::identifier) {
            do s.operands.push_back(parse_operand(cursor, "a qubit"));
            while (cursor.accept(","));
        }
    } else {
        if (cursor.accept("(")) {
            // Set for empty parentheses too, so h() q; and h q; differ here although both have no
            // parameters.
            s.has_params = true;
            if (!cursor.accept(")")) {
                do s.params.push_back(parse_expression(cursor));
                while (cursor.accept(","));
                cursor.expect(")", "after the parameters of " + s.name);
            }
        }
        do s.operands.push_back(parse_operand(cursor, "a qubit"));
        while (cursor.accept(","));
    }
    // Written out instead of using expect so that the message can quote the last operand. Measure
    // and reset take a fixed number of operands, so a comma is not offered for them.
    if (!cursor.accept(";")) {
        const std::string last = s.operands.empty() ? s.name : s.operands.back().text();
        qasm_fail(cursor.peek().pos, std::string(s.kind == Statement::Kind::measure || s.kind == Statement::Kind::reset
                                                     ? "expected ';'"
                                                     : "expected ',' or ';'") +
                                         " after '" + last + "', found " + describe(cursor.peek()));
    }
    return s;
}

// cu is left out: its three-angle form is built in, but apply_gate looks up its four-angle form as
// a definition.
bool is_builtin_gate(std::string_view name) {
    static const std::set<std::string_view> names = {
        "h",  "x",  "y",   "z",   "s",   "sdg", "t",  "tdg", "id", "ch", "cx", "CX", "cy", "cz", "swap", "ccx", "cswap",
        "rx", "ry", "rz",  "crx", "cry", "crz", "cp", "cu1", "cu3", "U", "u", "u3", "u2", "u1", "p",  "phase",
    };
    return names.count(name) != 0;
}

namespace {

// Library gates that are native kinds, and the kinds whose definition the writer makes.
void apply_native_gate(Circuit& circuit, const std::string& name, Position at, const std::vector<double>& a,
                       const std::vector<std::uint64_t>& q) {
    // The counts follow from the name: the four rotations take one angle and the rest none; sx and
    // sxdg take one qubit, ccz three and the others two.
    const bool rotation = name == "rxx" || name == "ryy" || name == "rzz" || name == "rzx";
    expect_angles(name, at, a, rotation ? 1 : 0);
    expect_qubits(name, at, q, name == "sx" || name == "sxdg" ? 1 : name == "ccz" ? 3 : 2);
    if (name == "sx") return circuit.sx(q[0]);
    if (name == "sxdg") return circuit.sxdg(q[0]);
    if (name == "rxx") return circuit.rxx(q[0], q[1], a[0]);
    if (name == "ryy") return circuit.ryy(q[0], q[1], a[0]);
    if (name == "rzz") return circuit.rzz(q[0], q[1], a[0]);
    if (name == "rzx") return circuit.rzx(q[0], q[1], a[0]);
    if (name == "iswap") return circuit.iswap(q[0], q[1]);
    if (name == "ecr") return circuit.ecr(q[0], q[1]);
    // Reached for ccz by elimination, so a new native name needs its own line above and its own
    // counts.
    return circuit.ccz(q[0], q[1], q[2]);
}

}  // namespace

// Adds one call of a named gate. Built-in names are settled first, then the definition table, then
// the native kinds; a name found nowhere is an error. Angle and qubit counts are checked before a
// or q is indexed.
void apply_gate(Circuit& circuit, const std::string& name, Position at, const std::vector<double>& a,
                const std::vector<std::uint64_t>& q, Definitions& definitions) {
    using Fixed = void (Circuit::*)(std::uint64_t);
    using Pair = void (Circuit::*)(std::uint64_t, std::uint64_t);
    using Rotation = void (Circuit::*)(std::uint64_t, Angle);
    using ControlledRotation = void (Circuit::*)(std::uint64_t, std::uint64_t, Angle);
    // These tables map names to Circuit methods, so gates of one shape share a branch. Two names
    // may lead to one method, as cx and CX do, or cu1 and cp.
    static const std::map<std::string, Fixed> fixed = {
        {"h", &Circuit::h}, {"x", &Circuit::x}, {"y", &Circuit::y},     {"z", &Circuit::z},
        {"s", &Circuit::s}, {"sdg", &Circuit::sdg}, {"t", &Circuit::t}, {"tdg", &Circuit::tdg},
    };
    static const std::map<std::string, Pair> pairs = {
        {"ch", &Circuit::ch}, {"cx", &Circuit::cx}, {"CX", &Circuit::cx}, {"cy", &Circuit::cy},
        {"cz", &Circuit::cz}, {"swap", &Circuit::swap},
    };
    static const std::map<std::string, Rotation> rotations = {
        {"rx", &Circuit::rx}, {"ry", &Circuit::ry}, {"rz", &Circuit::rz},
    };
    static const std::map<std::string, ControlledRotation> controlled = {
        {"crx", &Circuit::crx}, {"cry", &Circuit::cry}, {"crz", &Circuit::crz}, {"cp", &Circuit::cp}, {"cu1", &Circuit::cp},
    };

    // The empty branch skips the built-in chain and falls through to the definition lookup. With
    // another number of angles, cu reaches the three-angle branch and its check.
    if (name == "cu" && a.size() == 4) {
        // The four-angle form carries a phase on the control; the three-angle form stays built in.
    } else if (auto it = fixed.find(name); it != fixed.end()) {
        expect_angles(name, at, a, 0);
        expect_qubits(name, at, q, 1);
        (circuit.*(it->second))(q[0]);
        return;
    } else if (name == "id") {
        // The identity adds nothing to the circuit, but a call with wrong counts is still refused.
        expect_angles(name, at, a, 0);
        expect_qubits(name, at, q, 1);
        return;
    } else if (auto it = pairs.find(name); it != pairs.end()) {
        expect_angles(name, at, a, 0);
        expect_qubits(name, at, q, 2);
        (circuit.*(it->second))(q[0], q[1]);
        return;
    } else if (name == "ccx" || name == "cswap") {
        expect_angles(name, at, a, 0);
        expect_qubits(name, at, q, 3);
        if (name == "ccx")
            circuit.ccx(q[0], q[1], q[2]);
        else
            circuit.cswap(q[0], q[1], q[2]);
        return;
    } else if (auto it = rotations.find(name); it != rotations.end()) {
        expect_angles(name, at, a, 1);
        expect_qubits(name, at, q, 1);
        (circuit.*(it->second))(q[0], a[0]);
        return;
    } else if (auto it = controlled.find(name); it != controlled.end()) {
        expect_angles(name, at, a, 1);
        expect_qubits(name, at, q, 2);
        (circuit.*(it->second))(q[0], q[1], a[0]);
        return;
    } else if (name == "cu3" || name == "cu") {
        expect_angles(name, at, a, 3);
        expect_qubits(name, at, q, 2);
        circuit.cu(q[0], q[1], a[0], a[1], a[2]);
        return;
    } else if (name == "U" || name == "u" || name == "u3") {
        expect_angles(name, at, a, 3);
        expect_qubits(name, at, q, 1);
        circuit.u(q[0], a[0], a[1], a[2]);
        return;
    } else if (name == "u2") {
        expect_angles(name, at, a, 2);
        expect_qubits(name, at, q, 1);
        // u2(a, b) is u(pi/2, a, b).
        circuit.u(q[0], 0.5 * std::acos(-1.0), a[0], a[1]);
        return;
    } else if (name == "u1" || name == "p" || name == "phase") {
        expect_angles(name, at, a, 1);
        expect_qubits(name, at, q, 1);
        circuit.u(q[0], 0.0, 0.0, a[0]);
        return;
    }
    // The table goes first, so a program that defines its own rxx gets that definition as a block
    // and not the native kind.
    auto it = definitions.table.find(name);
    if (it == definitions.table.end() && (definitions.native.count(name) || is_native_library_gate(name)))
        return apply_native_gate(circuit, name, at, a, q);
    if (it == definitions.table.end()) qasm_fail(at, "unsupported gate: " + name);
    const GateDef& definition = it->second;
    // An opaque declaration is accepted by the parser; just its use fails, since there is no body
    // to build.
    if (definition.opaque) qasm_fail(at, "opaque gate " + name + " has no definition and cannot be applied");
    if (a.size() != definition.param_names.size())
        qasm_fail(at, name + ": expected " + std::to_string(definition.param_names.size()) + " parameters");
    if (q.size() != definition.qubit_names.size())
        qasm_fail(at, name + ": expected " + std::to_string(definition.qubit_names.size()) + " qubits");
    // Builds the body as a circuit of its own with the angle values filled in. The block below
    // holds its snapshot and the outer qubits q, so the body is not spread into the calling
    // circuit.
    const Circuit sub = instantiate_gate(name, definition, a, definitions);
    Gate block;
    block.kind = GateKind::composite;
    block.qubits = q;
    block.label = name;
    block.sub = sub.snapshot();
    // The arguments stay with the block, so the writer can write a library gate back as a call.
    block.params = a;
    circuit.add_gate(std::move(block));
}

}  // namespace qasm

Circuit from_qasm(const std::string& text) {
    using namespace qasm;
    // The version header decides what the rest is read as, so a later version's syntax (`=`, `#`,
    // `@`) gets the message about versions rather than one about its characters.
    const std::vector<Token> header = tokenize(text, 2);
    if (header[0].kind == TokenKind::identifier && header[0].text == "OPENQASM" && is_version3(header[1]))
        fail_version3(header[1].pos);
    const std::vector<Token> tokens = tokenize(text);
    // Parsing comes before the library is merged in, because parse_program refuses a name that is
    // already in the table; merged first, the library would make a program's own version of such a
    // gate a duplicate. emplace then leaves the existing entries as they are.
    Program program = parse_program(tokens);
    // Library gates come after the program's own, which therefore replace them.
    // The library gates that are native kinds stay out, so that their calls build those kinds.
    for (const auto& [name, definition] : standard_library())
        if (!is_native_library_gate(name)) program.definitions.table.emplace(name, definition);
    return Builder(program).build();
}

}  // namespace zel
