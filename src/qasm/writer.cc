#include "qasm/writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "circuit/interrupt.h"
#include "circuit/pi_fraction.h"
#include "qasm/angle.h"
#include "qasm/lexical.h"
#include "qasm/library.h"
#include "qasm/statements.h"

namespace zel {
namespace {

using QubitNamer = std::function<std::string(std::uint64_t)>;

std::string definition_name(std::uint64_t q) { return "q" + std::to_string(q); }

// Bits of the circuit by register: the program's own registers when they cover the circuit exactly,
// else one register of the default name.
class RegisterNames {
  public:
    RegisterNames(const std::vector<RegisterInfo>& registers, std::uint64_t n, const char* default_name) {
        std::uint64_t total = 0;
        for (const RegisterInfo& reg : registers) total += reg.size;
        if (registers.empty() || total != n) {
            registers_ = {{default_name, n}};
        } else {
            registers_ = registers;
        }
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < registers_.size(); ++i) {
            if (registers_[i].size != 0) {
                offsets_.push_back(offset);
                indices_.push_back(i);
            }
            offset += registers_[i].size;
        }
    }

    std::string operator()(std::uint64_t bit) const {
        const std::size_t k = static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), bit) - offsets_.begin()) - 1;
        return registers_[indices_[k]].name + "[" + std::to_string(bit - offsets_[k]) + "]";
    }

    const std::vector<RegisterInfo>& registers() const { return registers_; }

    /// The name of the register made of exactly these bits in this order, or "".
    std::string whole_register(const std::vector<std::uint64_t>& bits) const {
        if (bits.empty()) return {};
        const auto at = std::find(offsets_.begin(), offsets_.end(), bits[0]);
        if (at == offsets_.end()) return {};
        const RegisterInfo& reg = registers_[indices_[static_cast<std::size_t>(at - offsets_.begin())]];
        if (reg.size != bits.size()) return {};
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i] != bits[0] + i) return {};
        return reg.name;
    }

  private:
    std::vector<RegisterInfo> registers_;
    std::vector<std::uint64_t> offsets_;  // of the non-empty registers, ascending
    std::vector<std::size_t> indices_;
};

// A label becomes a definition name only when every reader takes it as that gate: an identifier
// starting with a lower-case letter that names no built-in gate, library gate, keyword or register.
bool usable_as_name(const std::string& label, const std::set<std::string>& register_names) {
    if (label.empty() || label[0] < 'a' || label[0] > 'z') return false;
    for (char c : label)
        if (!qasm::is_identifier_char(c)) return false;
    return !qasm::is_reserved_name(label) && label != "q" && label != "c" && !register_names.count(label);
}

// Gates that Zel writes as calls but that the include file of the language's first description
// lacks; their definitions go at the top of the text. Readers that know the gate built in (Zel's
// among them) are handed a definition with the same matrix.
struct ExtraDefinition {
    std::string_view name;
    std::string_view source;
};
const ExtraDefinition kExtraDefinitions[] = {
    {"cp", "gate cp(lambda) a,b {\n  u1(lambda/2) a;\n  cx a,b;\n  u1(-lambda/2) b;\n  cx a,b;\n  u1(lambda/2) b;\n}\n"},
    {"swap", "gate swap a,b {\n  cx a,b;\n  cx b,a;\n  cx a,b;\n}\n"},
    {"crx", "gate crx(lambda) a,b {\n  u1(pi/2) b;\n  cx a,b;\n  u3(-lambda/2,0,0) b;\n  cx a,b;\n"
            "  u3(lambda/2,-pi/2,0) b;\n}\n"},
    {"cry", "gate cry(lambda) a,b {\n  ry(lambda/2) b;\n  cx a,b;\n  ry(-lambda/2) b;\n  cx a,b;\n}\n"},
    {"cswap", "gate cswap a,b,c {\n  cx c,b;\n  ccx a,b,c;\n  cx c,b;\n}\n"},
};

class GateRegistry;
void emit_gate(std::string& out, const Gate& gate, const QubitNamer& namer, GateRegistry& registry,
               const QubitNamer& clbit_namer = {});

class GateRegistry {
  public:
    GateRegistry(bool exact, std::set<std::string> register_names)
        : exact_(exact), register_names_(std::move(register_names)) {
        used_names_ = register_names_;
    }

    std::string definitions;
    std::string prelude;  ///< definitions of gates the original include file lacks

    std::string angle(double x) const { return exact_ ? format_angle_exact(x) : format_angle(x); }

    const RegisterNames* clbits = nullptr;
    std::string whole_register(const std::vector<std::uint64_t>& bits) const {
        return clbits ? clbits->whole_register(bits) : std::string();
    }

    /// Writes the definition of a gate outside the original include file once, after those it uses.
    void require(std::string_view name) {
        // A body may end up written as a library call, which needs none of its gates' definitions.
        if (sink_) {
            sink_->emplace_back(name);
            return;
        }
        if (!required_.insert(std::string(name)).second) return;
        for (const ExtraDefinition& extra : kExtraDefinitions)
            if (extra.name == name) prelude += extra.source;
        if (!qasm::is_library_gate(name)) return;
        if (name == "c4x") {
            require("c3x");
            require("c3sqrtx");
        }
        prelude += qasm::library_source(std::string(name));
    }

    /// The text that calls the block: a library gate with its arguments, or the name of a generated
    /// definition, written first, after every block it contains. Blocks nest deeper than the C++ stack,
    /// so definitions are built on a stack of frames, and a snapshot met again is looked up instead of
    /// being written out again. Keys hold their snapshots, so no address is reused while writing.
    std::string ensure(const std::shared_ptr<const Circuit>& sub, const std::string& label,
                       const std::vector<double>& params) {
        if (auto it = calls_by_block_.find(block_key(sub, label, params)); it != calls_by_block_.end())
            return it->second;
        struct Frame {
            std::shared_ptr<const Circuit> sub;
            const std::string* label;
            const std::vector<double>* params;
            NodeList::iterator next;
            std::string body;
            std::vector<std::string> requirements;
        };
        std::vector<std::string>* const outer_sink = sink_;
        std::vector<Frame> stack;
        stack.push_back({sub, &label, &params, sub->nodes.begin(), {}});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == NodeList::iterator{}) {
                // What a block needs is what its parent needs, unless the parent becomes a library call.
                sink_ = stack.size() >= 2 ? &stack[stack.size() - 2].requirements : outer_sink;
                std::string call = define(*frame.sub, *frame.label, *frame.params, frame.body, frame.requirements);
                sink_ = outer_sink;
                calls_by_block_.emplace(block_key(frame.sub, *frame.label, *frame.params), std::move(call));
                stack.pop_back();
                continue;
            }
            const Gate& gate = frame.next->gate;
            if (gate.kind == GateKind::composite && gate.sub &&
                !calls_by_block_.count(block_key(gate.sub, gate.label, gate.params))) {
                stack.push_back({gate.sub, &gate.label, &gate.params, gate.sub->nodes.begin(), {}});
                continue;
            }
            ++frame.next;
            check_interrupt();
            sink_ = &frame.requirements;
            emit_gate(frame.body, gate, definition_name, *this);
            sink_ = outer_sink;
        }
        return calls_by_block_.at(block_key(sub, label, params));
    }

  private:
    using BlockKey = std::pair<std::shared_ptr<const Circuit>, std::string>;

    // Arguments by their bits: NaN and -0.0 must not meet another block's entry.
    static BlockKey block_key(const std::shared_ptr<const Circuit>& sub, const std::string& label,
                              const std::vector<double>& params) {
        std::string text = label;
        for (double p : params) {
            text += '\x1f';
            text += std::to_string(std::bit_cast<std::uint64_t>(p));
        }
        return {sub, std::move(text)};
    }

    std::string define(const Circuit& sub, const std::string& label, const std::vector<double>& params,
                       const std::string& body, const std::vector<std::string>& requirements) {
        if (std::string call = library_call(sub, label, params, body); !call.empty()) return call;
        for (const std::string& name : requirements) require(name);
        std::string key = label + "#" + std::to_string(sub.n_qubits) + '\x1f' + body;
        if (auto it = names_by_key_.find(key); it != names_by_key_.end()) return it->second;

        const std::string base = usable_as_name(label, register_names_) ? label : "block";
        std::string name = base;
        if (used_names_.count(name)) {
            // Names are never released, so the first free suffix never moves back.
            std::uint64_t& i = next_suffix_.try_emplace(base, 2).first->second;
            for (name = base + "_" + std::to_string(i); used_names_.count(name);) name = base + "_" + std::to_string(++i);
        }
        used_names_.insert(name);
        names_by_key_.emplace(std::move(key), name);

        definitions += "gate " + name;
        for (std::uint64_t i = 0; i < sub.n_qubits; ++i) definitions += (i == 0 ? " " : ",") + definition_name(i);
        definitions += " {\n";
        std::size_t start = 0;
        while (start < body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == std::string::npos) end = body.size();
            if (end > start) definitions += "  " + body.substr(start, end - start) + "\n";
            start = end + 1;
        }
        definitions += "}\n";
        return name;
    }

    bool exact_;
    std::vector<std::string>* sink_ = nullptr;
    std::set<std::string> register_names_;
    std::set<std::string> required_;
    std::map<BlockKey, std::string> calls_by_block_;
    std::map<std::string, std::string> names_by_key_;
    std::set<std::string> used_names_;
    std::map<std::string, std::uint64_t> next_suffix_;
    std::optional<qasm::Definitions> library_;  // made at the first block labelled like a library gate

    std::string render(const Circuit& sub) {
        std::string body;
        std::vector<std::string> ignored;
        std::vector<std::string>* const outer_sink = sink_;
        sink_ = &ignored;
        for (const Node& node : sub.nodes) emit_gate(body, node.gate, definition_name, *this);
        sink_ = outer_sink;
        return body;
    }

    // Empty unless the block is exactly what the library gate of its label makes from its arguments.
    std::string library_call(const Circuit& sub, const std::string& label, const std::vector<double>& params,
                             const std::string& body) {
        if (!qasm::is_library_gate(label)) return {};
        if (!library_) library_.emplace().table = qasm::standard_library();
        const qasm::GateDef& definition = library_->table.at(label);
        if (params.size() != definition.param_names.size() || sub.n_qubits != definition.qubit_names.size())
            return {};
        library_->expanded_statements = 0;
        if (render(qasm::instantiate_gate(label, definition, params, *library_)) != body) return {};
        require(label);
        std::string call = label;
        for (std::size_t i = 0; i < params.size(); ++i) call += (i == 0 ? "(" : ",") + angle(params[i]);
        return params.empty() ? call : call + ")";
    }
};

void emit_gate(std::string& out, const Gate& gate, const QubitNamer& namer, GateRegistry& registry,
               const QubitNamer& clbit_namer) {
    const std::string_view kind = gate_info(gate.kind).name;
    auto q = [&](std::size_t i) { return namer(gate.qubits[i]); };
    auto p = [&](std::size_t i) { return registry.angle(gate.params[i]); };
    switch (gate.kind) {
        case GateKind::h: case GateKind::x: case GateKind::y: case GateKind::z:
        case GateKind::s: case GateKind::sdg: case GateKind::t: case GateKind::tdg:
            out += std::string(kind) + " " + q(0) + ";\n";
            return;
        case GateKind::rx: case GateKind::ry: case GateKind::rz:
            out += std::string(kind) + "(" + p(0) + ") " + q(0) + ";\n";
            return;
        case GateKind::u:
            out += "U(" + p(0) + "," + p(1) + "," + p(2) + ") " + q(0) + ";\n";
            return;
        case GateKind::ch: case GateKind::cx: case GateKind::cy: case GateKind::cz: case GateKind::swap:
            if (gate.kind == GateKind::swap) registry.require(kind);
            out += std::string(kind) + " " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::crx: case GateKind::cry: case GateKind::crz:
            if (gate.kind != GateKind::crz) registry.require(kind);
            out += std::string(kind) + "(" + p(0) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::cu:
            out += "cu3(" + p(0) + "," + p(1) + "," + p(2) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::cp:
            registry.require("cp");
            out += "cp(" + p(0) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::ccx: case GateKind::cswap:
            if (gate.kind == GateKind::cswap) registry.require(kind);
            out += std::string(kind) + " " + q(0) + "," + q(1) + "," + q(2) + ";\n";
            return;
        case GateKind::measure:
            out += "measure " + q(0) + " -> " +
                   (clbit_namer ? clbit_namer(gate.clbit) : "c[" + std::to_string(gate.clbit) + "]") + ";\n";
            return;
        case GateKind::barrier:
            out += "barrier ";
            for (std::size_t i = 0; i < gate.qubits.size(); ++i) out += (i == 0 ? "" : ",") + q(i);
            out += ";\n";
            return;
        case GateKind::composite: {
            if (!gate.sub) return;
            const std::string name = registry.ensure(gate.sub, gate.label, gate.params);
            out += name;
            for (std::size_t i = 0; i < gate.qubits.size(); ++i) out += (i == 0 ? " " : ",") + q(i);
            out += ";\n";
            return;
        }
        case GateKind::reset:
            if (!clbit_namer) throw std::invalid_argument("to_qasm: OpenQASM 2.0 allows no reset inside a gate definition");
            out += "reset " + q(0) + ";\n";
            return;
        case GateKind::if_test: {
            if (!clbit_namer)
                throw std::invalid_argument("to_qasm: OpenQASM 2.0 allows no condition inside a gate definition");
            if (!gate.sub) return;
            const std::string reg = registry.whole_register(gate.clbits);
            if (reg.empty())
                throw std::invalid_argument("to_qasm: OpenQASM 2.0 can only test a whole classical register; the "
                                            "condition of block '" + gate.label + "' reads other bits");
            const std::string condition = "if(" + reg + "==" + std::to_string(gate.value) + ") ";
            const QubitNamer inner = [&](std::uint64_t local) { return namer(gate.qubits[local]); };
            const QubitNamer inner_clbits = [&](std::uint64_t local) {
                return clbit_namer(map_clbit(gate.clbit_map, local));
            };
            std::size_t remaining = gate.sub->nodes.size();
            for (const Node& node : gate.sub->nodes) {
                --remaining;
                const Gate& op = node.gate;
                if (op.kind == GateKind::barrier || op.kind == GateKind::probe) continue;
                if (op.kind == GateKind::if_test)
                    throw std::invalid_argument("to_qasm: OpenQASM 2.0 has no nested conditions (block '" + gate.label + "')");
                // Each written line tests the register again, so only the last one may change it.
                if (op.kind == GateKind::measure && remaining != 0 &&
                    std::count(gate.clbits.begin(), gate.clbits.end(), map_clbit(gate.clbit_map, op.clbit)) != 0)
                    throw std::invalid_argument("to_qasm: block '" + gate.label +
                                                "' changes the register its condition reads before its last operation");
                out += condition;
                emit_gate(out, op, inner, registry, inner_clbits);
            }
            return;
        }
        default:
            return;  // probes are not part of the language
    }
}

// A circuit built in code has one classical register, but OpenQASM 2.0 conditions test whole
// registers: when every condition reads an ascending run of bits, and runs are equal or disjoint,
// each run becomes a register of its own (c0, c1, ... in bit order, the bits between them too).
std::vector<RegisterInfo> condition_registers(const Circuit& circuit) {
    std::map<std::uint64_t, std::uint64_t> runs;  // first bit -> size
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        if (gate.kind != GateKind::if_test || gate.clbits.empty()) continue;
        for (std::size_t i = 0; i < gate.clbits.size(); ++i)
            if (gate.clbits[i] != gate.clbits[0] + i) return {};
        auto [it, fresh] = runs.emplace(gate.clbits[0], gate.clbits.size());
        if (!fresh && it->second != gate.clbits.size()) return {};
    }
    if (runs.empty()) return {};
    std::vector<RegisterInfo> registers;
    std::uint64_t next = 0;
    auto add = [&](std::uint64_t size) {
        registers.push_back({"c" + std::to_string(registers.size()), size});
        next += size;
    };
    for (const auto& [first, size] : runs) {
        if (first < next) return {};  // overlapping runs
        if (first > next) add(first - next);
        add(size);
    }
    if (next > circuit.n_clbits) return {};
    if (next < circuit.n_clbits) add(circuit.n_clbits - next);
    return registers;
}

}  // namespace

std::string format_angle(double x) { return format_pi_angle(x, "pi", "*", 15); }

std::string format_angle_exact(double x) {
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0";
    if (std::isnan(x)) throw std::invalid_argument("to_qasm: a NaN angle cannot be written so that it reads back");
    if (std::isinf(x)) return x > 0 ? "1/0" : "-1/0";
    // A fraction of pi only when the reader's arithmetic gives back the very same double.
    const std::string fraction = format_pi_angle(x, "pi", "*", 17);
    if (fraction.find("pi") != std::string::npos &&
        std::bit_cast<std::uint64_t>(qasm::parse_angle(fraction, nullptr)) == std::bit_cast<std::uint64_t>(x))
        return fraction;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

std::string to_qasm(const Circuit& circuit, bool exact) {
    const RegisterNames qubits(circuit.qregs, circuit.n_qubits, "q");
    const RegisterNames clbits(circuit.cregs.empty() ? condition_registers(circuit) : circuit.cregs,
                               circuit.n_clbits, "c");
    std::set<std::string> register_names;
    for (const RegisterInfo& reg : qubits.registers()) register_names.insert(reg.name);
    for (const RegisterInfo& reg : clbits.registers()) register_names.insert(reg.name);
    GateRegistry registry(exact, std::move(register_names));
    registry.clbits = &clbits;
    const QubitNamer qubit_namer = [&](std::uint64_t q) { return qubits(q); };
    const QubitNamer clbit_namer = [&](std::uint64_t c) { return clbits(c); };
    std::string body;
    for (const Node& node : circuit.nodes) {
        check_interrupt();
        emit_gate(body, node.gate, qubit_namer, registry, clbit_namer);
    }
    std::string text = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";
    text += registry.prelude;
    text += registry.definitions;
    for (const RegisterInfo& reg : qubits.registers()) text += "qreg " + reg.name + "[" + std::to_string(reg.size) + "];\n";
    if (circuit.n_clbits != 0)
        for (const RegisterInfo& reg : clbits.registers())
            text += "creg " + reg.name + "[" + std::to_string(reg.size) + "];\n";
    text += body;
    return text;
}

}  // namespace zel
