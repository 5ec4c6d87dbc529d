#include "qasm/writer.h"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "circuit/pi_fraction.h"

namespace zel {
namespace {

using QubitNamer = std::function<std::string(std::uint64_t)>;

std::string top_level_name(std::uint64_t q) { return "q[" + std::to_string(q) + "]"; }
std::string definition_name(std::uint64_t q) { return "q" + std::to_string(q); }

class GateRegistry;
void emit_gate(std::string& out, const Gate& gate, const QubitNamer& namer, GateRegistry& registry);

class GateRegistry {
  public:
    std::string definitions;

    /// The name of the definition for `sub` under `label`, defining it first, after every block it
    /// contains. Blocks nest deeper than the C++ stack, so the definitions are built on a stack of
    /// frames, and a snapshot met again is looked up instead of being written out again.
    std::string ensure(const Circuit& sub, const std::string& label) {
        if (auto it = names_by_block_.find({&sub, label}); it != names_by_block_.end()) return it->second;
        struct Frame {
            const Circuit* sub;
            const std::string* label;
            NodeList::iterator next;
            std::string body;
        };
        std::vector<Frame> stack;
        stack.push_back({&sub, &label, sub.nodes.begin(), {}});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == NodeList::iterator{}) {
                std::string name = define(*frame.sub, *frame.label, frame.body);
                names_by_block_.emplace(std::make_pair(frame.sub, *frame.label), std::move(name));
                stack.pop_back();
                continue;
            }
            const Gate& gate = frame.next->gate;
            if (gate.kind == GateKind::composite && gate.sub && !names_by_block_.count({gate.sub.get(), gate.label})) {
                stack.push_back({gate.sub.get(), &gate.label, gate.sub->nodes.begin(), {}});
                continue;
            }
            ++frame.next;
            emit_gate(frame.body, gate, definition_name, *this);
        }
        return names_by_block_.at({&sub, label});
    }

  private:
    std::string define(const Circuit& sub, const std::string& label, const std::string& body) {
        std::string key = label + "#" + std::to_string(sub.n_qubits) + '\x1f' + body;
        if (auto it = names_by_key_.find(key); it != names_by_key_.end()) return it->second;

        const std::string base = label.empty() ? "block" : label;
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

    std::map<std::pair<const Circuit*, std::string>, std::string> names_by_block_;
    std::map<std::string, std::string> names_by_key_;
    std::set<std::string> used_names_;
    std::map<std::string, std::uint64_t> next_suffix_;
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
            const std::string name = registry.ensure(*gate.sub, gate.label);
            out += name;
            for (std::size_t i = 0; i < gate.qubits.size(); ++i) out += (i == 0 ? " " : ",") + q(i);
            out += ";\n";
            return;
        }
        default:
            return;  // probes are not part of the language
    }
}

}  // namespace

std::string format_angle(double x) { return format_pi_angle(x, "pi", "*", 15); }

std::string to_qasm(const Circuit& circuit) {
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
