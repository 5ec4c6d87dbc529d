/*
 * Derives new circuits and figures from existing ones: the adjoint, the composition of two
 * circuits, the depth and the operation counts. The inputs are left unchanged, and results are
 * built by appending records to a fresh circuit or a copy. The adjoint is the involved one:
 * sub-circuits are inverted first, innermost before outermost, and blocks then point at the
 * finished inverses. The other three make a single pass over the top-level nodes and treat a block
 * as one operation.
 */
#include "circuit/transform.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "circuit/channel.h"
#include "circuit/ops/gate_row.h"
#include "circuit/ops/inverse.h"

namespace zel {
namespace {

// Adds the suffix or removes it, so inverting twice restores the name: "qft" becomes "qft_dg" and
// then "qft" again. A label that is only "_dg" gets a second suffix, because removing it would
// leave the label empty.
std::string inverse_label(const std::string& label) {
    constexpr std::string_view suffix = "_dg";
    if (label.size() > suffix.size() && label.ends_with(suffix)) return label.substr(0, label.size() - suffix.size());
    return label + std::string(suffix);
}

using Inverted = std::unordered_map<const Circuit*, std::shared_ptr<const Circuit>>;

// Appends the adjoint of one record; blocks must already have their inverted snapshot in `done`.
void append_adjoint(Circuit& out, const Gate& gate, const Inverted& done) {
    switch (gate_row(gate.kind).inverse) {
        case InverseRule::block: {
            if (!gate.sub) return out.append_node(gate);
            Gate copy = gate;
            copy.label = inverse_label(gate.label);
            // `at` throws if the sub-circuit has no inverse yet, so the caller must have finished
            // all inner snapshots first.
            copy.sub = done.at(gate.sub.get());
            return out.append_node(std::move(copy));
        }
        case InverseRule::none:
            if (gate.kind == GateKind::measure)
                throw std::invalid_argument("zel: cannot invert a circuit that contains a measurement");
            // Neither a reset nor a classically controlled block has an adjoint; channels were refused before.
            throw std::invalid_argument("zel: cannot invert a circuit that contains a " +
                                        std::string(gate_info(gate.kind).name));
        default:
            // The adjoint of one record may be several, appended in the order they are returned.
            for (Gate& record : inverse_records(gate)) out.append_node(std::move(record));
            return;
    }
}

Circuit invert_records(const Circuit& circuit, const Inverted& done) {
    Circuit result(circuit.n_qubits, circuit.name, circuit.dynamic);
    result.n_clbits = circuit.n_clbits;
    // The adjoint of a product reverses its factors, so the gates are gathered front to back and
    // then walked from the end.
    std::vector<const Gate*> gates;
    gates.reserve(circuit.nodes.size());
    for (const Node& node : circuit.nodes) gates.push_back(&node.gate);
    for (auto it = gates.rbegin(); it != gates.rend(); ++it) append_adjoint(result, **it, done);
    return result;
}

}  // namespace

Circuit inverse(const Circuit& circuit) {
    refuse_noise(circuit, "inverse");
    // Snapshots first, each after the ones it contains, on an explicit stack: blocks nest deeper than
    // the C++ stack. A snapshot shared by many blocks is inverted once.
    Inverted done;
    // Each entry is a circuit and the next node to look at in it. A default-constructed iterator
    // marks the end of the list.
    std::vector<std::pair<const Circuit*, NodeList::iterator>> stack{{&circuit, circuit.nodes.begin()}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == NodeList::iterator{}) {
            // Copied out before the pop, because `current` refers into the entry being removed.
            const Circuit* finished = current;
            stack.pop_back();
            // An empty stack means the outermost circuit is done. It needs no shared snapshot and
            // is inverted by the final return instead.
            if (!stack.empty()) done.emplace(finished, std::make_shared<const Circuit>(invert_records(*finished, done)));
            continue;
        }
        // The position moves on before a sub-circuit is pushed: emplace_back may reallocate the
        // stack and leave `current` and `next` dangling.
        const Gate& gate = (next++)->gate;
        if (gate.kind == GateKind::composite && gate.sub && !done.contains(gate.sub.get())) {
            const Circuit* sub = gate.sub.get();
            stack.emplace_back(sub, sub->nodes.begin());
        }
    }
    return invert_records(circuit, done);
}

Circuit compose(const Circuit& circuit, const Circuit& other, const std::optional<std::vector<std::uint64_t>>& qubits) {
    std::vector<std::uint64_t> map;
    if (qubits) {
        if (qubits->size() != other.n_qubits)
            throw std::invalid_argument("zel: compose expects " + std::to_string(other.n_qubits) + " qubits, got " +
                                        std::to_string(qubits->size()));
        map = *qubits;
    } else {
        if (other.n_qubits > circuit.n_qubits)
            throw std::invalid_argument("zel: cannot compose a " + std::to_string(other.n_qubits) +
                                        "-qubit circuit onto a " + std::to_string(circuit.n_qubits) +
                                        "-qubit circuit");
        map.resize(other.n_qubits);
        for (std::uint64_t q = 0; q < other.n_qubits; ++q) map[q] = q;
    }
    // All targets are checked before the copy is made, so a bad map fails without partial work.
    for (std::uint64_t q : map) circuit.check_qubit(q);
    std::vector<std::uint64_t> sorted = map;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings equal targets together, so a repeated qubit shows up as two equal neighbours.
    // The unsorted map is still needed below.
    if (auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end())
        throw std::invalid_argument("zel: compose maps two qubits onto qubit " + std::to_string(*twice));
    Circuit result = circuit;
    // Dynamic when either part is: other's mid-circuit measurements must still collapse, and so must
    // the ones of a dynamic circuit that static records join.
    result.dynamic = circuit.dynamic || other.dynamic;
    if (other.dynamic) result.n_clbits = std::max(result.n_clbits, result.clbit_cover());
    for (const Node& node : other.nodes) {
        Gate gate = node.gate;
        // Only qubits are renumbered. Classical bits keep their index, so both circuits write to
        // the same bit 0.
        for (std::uint64_t& q : gate.qubits) q = map[q];
        if (gate.kind == GateKind::measure) result.n_clbits = std::max(result.n_clbits, gate.clbit + 1);
        result.append_node(std::move(gate));
    }
    // `other` may declare more classical bits than it measures into, and that larger count must
    // carry over.
    result.n_clbits = std::max(result.n_clbits, other.n_clbits);
    return result;
}

std::uint64_t depth(const Circuit& circuit) {
    std::unordered_map<std::uint64_t, std::uint64_t> qubit_layer;
    // Two measurements into the same classical bit cannot share a layer even on different qubits,
    // since the later one overwrites the earlier.
    std::unordered_map<std::uint64_t, std::uint64_t> clbit_layer;
    std::uint64_t deepest = 0;
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        if (gate.kind == GateKind::barrier || gate.kind == GateKind::probe || is_annotation(gate.kind)) continue;
        // A record goes one layer after the latest one on its qubits, and an unseen qubit starts
        // at 0. For h(0), cx(0, 1), h(2) the layers are 1, 2 and 1, so the depth is 2.
        std::uint64_t layer = 0;
        for (std::uint64_t q : gate.qubits) layer = std::max(layer, qubit_layer[q]);
        if (gate.kind == GateKind::measure) layer = std::max(layer, clbit_layer[gate.clbit]);
        ++layer;
        for (std::uint64_t q : gate.qubits) qubit_layer[q] = layer;
        if (gate.kind == GateKind::measure) clbit_layer[gate.clbit] = layer;
        deepest = std::max(deepest, layer);
    }
    return deepest;
}

std::vector<std::pair<std::string, std::uint64_t>> count_ops(const Circuit& circuit) {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    std::unordered_map<std::string, std::size_t> position;
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        // Blocks are counted under their label, so one labelled like a gate is added to that
        // gate's count.
        std::string name = gate.kind == GateKind::composite ? gate.label : std::string(gate_info(gate.kind).name);
        // `position` maps a name to its index in `counts`, which keeps the order of first
        // appearance. The key is a copy, so the name can be moved out afterwards.
        auto [it, fresh] = position.try_emplace(name, counts.size());
        if (fresh) counts.emplace_back(std::move(name), 0);
        ++counts[it->second].second;
    }
    // Equal counts must stay in order of first appearance, which needs a stable sort: h, cx, cx, x
    // gives cx 2, h 1, x 1.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

}  // namespace zel
