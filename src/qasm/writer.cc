#include "qasm/writer.h"

#include <bit>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "circuit/channel.h"
#include "circuit/pi_fraction.h"
#include "qasm/lexical.h"
#include "qasm/library.h"
#include "qasm/statements.h"

namespace zel {
namespace {

using QubitNamer = std::function<std::string(std::uint64_t)>;

std::string top_level_name(std::uint64_t q) { return "q[" + std::to_string(q) + "]"; }
std::string definition_name(std::uint64_t q) { return "q" + std::to_string(q); }

// A label becomes a definition name only when every reader takes it as that gate: an identifier
// starting with a lower-case letter that names no built-in gate, library gate, keyword or register.
bool usable_as_name(const std::string& label) {
    if (label.empty() || label[0] < 'a' || label[0] > 'z') return false;
    for (char c : label)
        if (!qasm::is_identifier_char(c)) return false;
    return !qasm::is_reserved_name(label) && label != "q" && label != "c";
}

class GateRegistry;
void emit_gate(std::string& out, const Gate& gate, const QubitNamer& namer, GateRegistry& registry);

class GateRegistry {
  public:
    std::string definitions;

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
        };
        std::vector<Frame> stack;
        stack.push_back({sub, &label, &params, sub->nodes.begin(), {}});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == NodeList::iterator{}) {
                std::string call = define(*frame.sub, *frame.label, *frame.params, frame.body);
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
            emit_gate(frame.body, gate, definition_name, *this);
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
                       const std::string& body) {
        if (std::string call = library_call(sub, label, params, body); !call.empty()) return call;
        std::string key = label + "#" + std::to_string(sub.n_qubits) + '\x1f' + body;
        if (auto it = names_by_key_.find(key); it != names_by_key_.end()) return it->second;

        const std::string base = usable_as_name(label) ? label : "block";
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

    std::map<BlockKey, std::string> calls_by_block_;
    std::map<std::string, std::string> names_by_key_;
    std::set<std::string> used_names_;
    std::map<std::string, std::uint64_t> next_suffix_;
    std::optional<qasm::Definitions> library_;  // made at the first block labelled like a library gate
    std::set<std::string> library_sources_written_;

    std::string render(const Circuit& sub) {
        std::string body;
        for (const Node& node : sub.nodes) emit_gate(body, node.gate, definition_name, *this);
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
        if (!qasm::is_standard_include_gate(label) && library_sources_written_.insert(label).second)
            definitions += qasm::library_source(label);
        std::string call = label;
        for (std::size_t i = 0; i < params.size(); ++i) call += (i == 0 ? "(" : ",") + format_angle(params[i]);
        return params.empty() ? call : call + ")";
    }
};

void emit_gate(std::string& out, const Gate& gate, const QubitNamer& namer, GateRegistry& registry) {
    const std::string_view kind = gate_info(gate.kind).name;
    auto q = [&](std::size_t i) { return namer(gate.qubits[i]); };
    auto p = [&](std::size_t i) { return format_angle(gate.params[i]); };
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
            out += std::string(kind) + " " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::crx: case GateKind::cry: case GateKind::crz:
            out += std::string(kind) + "(" + p(0) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::cu:
            out += "cu3(" + p(0) + "," + p(1) + "," + p(2) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::cp:
            out += "cp(" + p(0) + ") " + q(0) + "," + q(1) + ";\n";
            return;
        case GateKind::ccx: case GateKind::cswap:
            out += std::string(kind) + " " + q(0) + "," + q(1) + "," + q(2) + ";\n";
            return;
        case GateKind::measure:
            out += "measure " + q(0) + " -> c[" + std::to_string(gate.clbit) + "];\n";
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
            out += "reset " + q(0) + ";\n";
            return;
        case GateKind::if_test:
            throw std::invalid_argument("qasm: cannot write a classically controlled block yet");
        default:
            return;  // probes are not part of the language
    }
}

}  // namespace

std::string format_angle(double x) { return format_pi_angle(x, "pi", "*", 15); }

std::string to_qasm(const Circuit& circuit, bool drop_noise) {
    if (drop_noise) return to_qasm(without_noise(circuit));
    return to_qasm(circuit);
}

std::string to_qasm(const Circuit& circuit) {
    const std::string noise = first_noise(circuit);
    if (!noise.empty())
        throw std::invalid_argument("qasm: OpenQASM 2 has no noise, but the circuit holds " + noise +
                                    "; use to_qasm(circuit, noise=\"drop\") to write the ideal circuit");
    GateRegistry registry;
    std::string body;
    for (const Node& node : circuit.nodes) emit_gate(body, node.gate, top_level_name, registry);
    std::string text = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";
    text += registry.definitions;
    text += "qreg q[" + std::to_string(circuit.n_qubits) + "];\n";
    if (circuit.n_clbits != 0) text += "creg c[" + std::to_string(circuit.n_clbits) + "];\n";
    text += body;
    return text;
}

}  // namespace zel
