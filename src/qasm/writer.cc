#include "qasm/writer.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "circuit/channel.h"
#include "circuit/locate.h"
#include "circuit/interrupt.h"
#include "circuit/pi_fraction.h"
#include "qasm/angle.h"
#include "qasm/lexical.h"
#include "qasm/library.h"
#include "qasm/statements.h"
#include "qasm/two_level.h"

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
    return !qasm::is_reserved_name(label) && label != "q" && label != "c" && !register_names.count(label) &&
           label != "iswap" && label != "ecr" &&
           label != "ccz" && !label.starts_with("mcx_") && !label.starts_with("mcphase_") &&
           !label.starts_with("unitary_");
}

std::string operand_list(std::uint64_t count, std::uint64_t skip = ~std::uint64_t{0}) {
    std::string text;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i == skip) continue;
        text += (text.empty() ? "" : ",") + definition_name(i);
    }
    return text;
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
        stack.push_back({sub, &label, &params, sub->nodes.begin(), {}, {}});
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
                stack.push_back({gate.sub, &gate.label, &gate.params, gate.sub->nodes.begin(), {}, {}});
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

    /// The gate name that writes a native kind the usual include file lacks, its definition (and the
    /// ones it uses) written first, once.
    std::string native(const Gate& gate) {
        switch (gate.kind) {
            case GateKind::mcx: return multi_controlled_x(gate.qubits.size() - 1);
            case GateKind::unitary: return unitary_definition(gate);
            default: {
                const std::string name(gate_info(gate.kind).name);
                if (native_written_.insert(name).second) definitions += qasm::native_definition_source(name);
                return name;
            }
        }
    }

  private:
    using BlockKey = std::pair<std::shared_ptr<const Circuit>, std::string>;

    // X on the last operand when the k first are set: H . (phase pi when all are set) . H.
    std::string multi_controlled_x(std::uint64_t k) {
        if (k == 1) return "cx";
        if (k == 2) return "ccx";
        const std::string name = "mcx_" + std::to_string(k);
        if (native_written_.count(name)) return name;
        const std::string phase = multi_controlled_phase(k);
        const std::string t = definition_name(k);
        definitions += "gate " + name + " " + operand_list(k + 1) + " {\n  h " + t + ";\n  " + phase + "(pi) " +
                       operand_list(k + 1) + ";\n  h " + t + ";\n}\n";
        native_written_.insert(name);
        return name;
    }

    // Phase lam when all k + 1 operands are set, from the k - 1 control gates: the last control and
    // the target take lam/2, minus lam/2 where the last control is flipped by the others, and the
    // others take lam/2 with the target.
    std::string multi_controlled_phase(std::uint64_t k) {
        if (k == 1) return "cu1";
        const std::string name = "mcphase_" + std::to_string(k);
        if (native_written_.count(name)) return name;
        const std::string x = multi_controlled_x(k - 1);
        const std::string smaller = multi_controlled_phase(k - 1);
        const std::string last = definition_name(k - 1);
        const std::string t = definition_name(k);
        const std::string pair = last + "," + t;
        const std::string flip = operand_list(k);
        definitions += "gate " + name + "(lam) " + operand_list(k + 1) + " {\n  cu1(lam/2) " + pair + ";\n  " + x +
                       " " + flip + ";\n  cu1(-lam/2) " + pair + ";\n  " + x + " " + flip + ";\n  " + smaller +
                       "(lam/2) " + operand_list(k + 1, k - 1) + ";\n}\n";
        native_written_.insert(name);
        return name;
    }

    // A definition per distinct matrix, from its two-level steps: each a single-qubit matrix on one
    // bit, controlled by the values of the others (x on the controls that must be 0), written as
    // e^(i phase) A X B X C with A B C = I, the phase going on the controls.
    std::string unitary_definition(const Gate& gate) {
        const std::uint64_t k = gate.qubits.size();
        std::string key(reinterpret_cast<const char*>(gate.matrix.data()), gate.matrix.size() * sizeof(gate.matrix[0]));
        if (auto it = unitary_names_.find(key); it != unitary_names_.end()) return it->second;
        std::string body;
        auto line = [&](const std::string& text) { body += "  " + text + ";\n"; };
        auto rotation = [&](const char* axis, double angle, std::uint64_t q) {
            if (angle != 0.0) line(std::string(axis) + "(" + format_angle(angle) + ") " + definition_name(q));
        };
        for (const qasm::TwoLevelStep& step : qasm::two_level_steps(gate.matrix, k)) {
            const qasm::ZyzAngles a = qasm::zyz_angles(step.matrix);
            const std::uint64_t t = step.target;
            std::string controls;
            std::vector<std::uint64_t> zeros;
            for (std::uint64_t j = 0; j < k; ++j) {
                if (j == t) continue;
                controls += (controls.empty() ? "" : ",") + definition_name(j);
                if (((step.control_values >> j) & 1) == 0) zeros.push_back(j);
            }
            if (k == 1) {
                rotation("rz", a.delta, t);
                rotation("ry", a.theta, t);
                rotation("rz", a.beta, t);
                if (a.phase != 0.0) {
                    // e^(i phase) I = X u1(phase) X u1(phase).
                    const std::string u1 = "u1(" + format_angle(a.phase) + ") " + definition_name(t);
                    for (const std::string& text : {u1, "x " + definition_name(t), u1, "x " + definition_name(t)})
                        line(text);
                }
                continue;
            }
            for (std::uint64_t j : zeros) line("x " + definition_name(j));
            const std::string x = multi_controlled_x(k - 1) + " " + controls + "," + definition_name(t);
            rotation("rz", (a.delta - a.beta) / 2, t);
            line(x);
            rotation("rz", -(a.delta + a.beta) / 2, t);
            rotation("ry", -a.theta / 2, t);
            line(x);
            rotation("ry", a.theta / 2, t);
            rotation("rz", a.beta, t);
            if (a.phase != 0.0) {
                const std::string gate_name = k == 2 ? "u1" : multi_controlled_phase(k - 2);
                line(gate_name + "(" + format_angle(a.phase) + ") " + controls);
            }
            for (std::uint64_t j : zeros) line("x " + definition_name(j));
        }
        const std::string name = "unitary_" + std::to_string(unitary_names_.size() + 1);
        definitions += "gate " + name + " " + operand_list(k) + " {\n" + body + "}\n";
        unitary_names_.emplace(std::move(key), name);
        return name;
    }

    std::set<std::string> native_written_;
    std::map<std::string, std::string> unitary_names_;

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
        // Blocks share a definition when label, width and body text are the same. The key holds a hash
        // of the body, which is compared in full against the written definitions: a self-appended
        // circuit's bodies are as long as the circuit, and keeping each one twice ran out of memory.
        DefinitionKey key{label, sub.n_qubits, std::hash<std::string_view>()(body)};
        std::vector<WrittenDefinition>& same_key = definitions_by_key_[key];
        for (const WrittenDefinition& written : same_key)
            if (same_body(body, std::string_view(definitions).substr(written.body_start, written.body_size)))
                return written.name;

        const std::string base = usable_as_name(label, register_names_) ? label : "block";
        std::string name = base;
        if (used_names_.count(name)) {
            // Names are never released, so the first free suffix never moves back.
            std::uint64_t& i = next_suffix_.try_emplace(base, 2).first->second;
            for (name = base + "_" + std::to_string(i); used_names_.count(name);) name = base + "_" + std::to_string(++i);
        }
        used_names_.insert(name);

        definitions += "gate " + name;
        for (std::uint64_t i = 0; i < sub.n_qubits; ++i) definitions += (i == 0 ? " " : ",") + definition_name(i);
        definitions += " {\n";
        const std::size_t body_start = definitions.size();
        std::size_t start = 0;
        while (start < body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == std::string::npos) end = body.size();
            if (end > start) definitions.append("  ").append(body, start, end - start).append("\n");
            start = end + 1;
        }
        same_key.push_back({name, body_start, definitions.size() - body_start});
        definitions += "}\n";
        return name;
    }

    struct DefinitionKey {
        std::string label;
        std::uint64_t n_qubits;
        std::size_t body_hash;
        auto operator<=>(const DefinitionKey&) const = default;
    };
    struct WrittenDefinition {
        std::string name;
        std::size_t body_start, body_size;  // the indented body lines within `definitions`
    };

    // Whether `written`, the lines of a definition as they were written, came from `body`.
    static bool same_body(std::string_view body, std::string_view written) {
        std::size_t start = 0;
        while (start < body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == std::string_view::npos) end = body.size();
            if (end > start) {
                const std::string_view line = body.substr(start, end - start);
                if (written.size() < line.size() + 3 || written.substr(0, 2) != "  " ||
                    written.substr(2, line.size()) != line || written[2 + line.size()] != '\n')
                    return false;
                written.remove_prefix(line.size() + 3);
            }
            start = end + 1;
        }
        return written.empty();
    }

    bool exact_;
    std::vector<std::string>* sink_ = nullptr;
    std::set<std::string> register_names_;
    std::set<std::string> required_;
    std::map<BlockKey, std::string> calls_by_block_;
    std::map<DefinitionKey, std::vector<WrittenDefinition>> definitions_by_key_;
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
        // The reader builds native kinds for some library names, so their blocks get definitions.
        if (!qasm::is_library_gate(label) || qasm::is_native_library_gate(label)) return {};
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
        // csx is the include file's gate of the same matrix; it reads back as that library gate's block.
        case GateKind::ch: case GateKind::cx: case GateKind::cy: case GateKind::cz: case GateKind::swap: case GateKind::csx:
            if (gate.kind == GateKind::swap || gate.kind == GateKind::csx) registry.require(kind);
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
        case GateKind::sx: case GateKind::sxdg:
            out += registry.native(gate) + " " + q(0) + ";\n";
            return;
        case GateKind::p:
            // The include file of every reader has u1, the same matrix.
            out += "u1(" + p(0) + ") " + q(0) + ";\n";
            return;
        case GateKind::rxx: case GateKind::ryy: case GateKind::rzz: case GateKind::rzx:
            out += registry.native(gate) + "(" + p(0) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::iswap: case GateKind::ecr: case GateKind::ccz: case GateKind::mcx: case GateKind::unitary: {
            out += registry.native(gate);
            for (std::size_t i = 0; i < gate.qubits.size(); ++i) out += (i == 0 ? " " : ",") + q(i);
            out += ";\n";
            return;
        }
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
                                            "condition of " + describe_block(gate) + " reads other bits");
            const std::string condition = "if(" + reg + "==" + std::to_string(gate.value) + ") ";
            const QubitNamer inner = [&](std::uint64_t local) { return namer(gate.qubits[local]); };
            const QubitNamer inner_clbits = [&](std::uint64_t local) {
                return clbit_namer(map_clbit(gate.clbit_map, local));
            };
            std::size_t remaining = gate.sub->nodes.size();
            for (const Node& node : gate.sub->nodes) {
                --remaining;
                const Gate& op = node.gate;
                if (op.kind == GateKind::barrier || op.kind == GateKind::probe || is_annotation(op.kind)) continue;
                if (op.kind == GateKind::if_test)
                    throw std::invalid_argument("to_qasm: OpenQASM 2.0 has no nested conditions (" + describe_block(gate) + ")");
                // Each written line tests the register again, so only the last one may change it.
                if (op.kind == GateKind::measure && remaining != 0 &&
                    std::count(gate.clbits.begin(), gate.clbits.end(), map_clbit(gate.clbit_map, op.clbit)) != 0)
                    throw std::invalid_argument("to_qasm: " + describe_block(gate) +
                                                " changes the register its condition reads before its last operation");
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

namespace {

// The stream's "nan" and "inf" are no OpenQASM; infinities have a text that reads back, NaN has none.
std::optional<std::string> non_finite_angle(double x) {
    if (std::isnan(x)) throw std::invalid_argument("to_qasm: a NaN angle cannot be written so that it reads back");
    if (std::isinf(x)) return x > 0 ? "1/0" : "-1/0";
    return std::nullopt;
}

}  // namespace

std::string format_angle(double x) {
    if (auto text = non_finite_angle(x)) return *text;
    return format_pi_angle(x, "pi", "*", 15);
}

std::string format_angle_exact(double x) {
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0";
    if (auto text = non_finite_angle(x)) return *text;
    // A fraction of pi only when the reader's arithmetic gives back the very same double.
    const std::string fraction = format_pi_angle(x, "pi", "*", 17);
    if (fraction.find("pi") != std::string::npos &&
        std::bit_cast<std::uint64_t>(qasm::parse_angle(fraction, nullptr)) == std::bit_cast<std::uint64_t>(x))
        return fraction;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

std::string to_qasm(const Circuit& circuit, bool exact, bool drop_noise) {
    if (drop_noise) return to_qasm(without_noise(circuit), exact, false);
    const std::string noise = first_noise(circuit);
    if (!noise.empty())
        throw std::invalid_argument("to_qasm: OpenQASM 2 has no noise, but the circuit holds " + noise +
                                    "; use to_qasm(circuit, noise=\"drop\") to write the ideal circuit");
    circuit.require_bound("to_qasm");
    // A gate body cannot measure, so such a block has no text that reads back.
    const std::string measurement =
        locate_gate(circuit, [](const Gate& g) { return g.kind == GateKind::measure; }, true);
    if (!measurement.empty())
        throw std::invalid_argument("to_qasm: OpenQASM 2.0 allows no measurement inside a gate definition, but "
                                    "the circuit has one (" + measurement +
                                    "); decompose() the circuit until its measurements are at the top level");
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
