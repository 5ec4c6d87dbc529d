/*
 * Splits a circuit into runs of gates that can be applied together, and multiplies out the matrix
 * of such a run. The walk keeps one pending group and a stack of frames, one per open block, so
 * nested blocks need no recursion. Gates join the pending group until one reaches outside its
 * qubits or a closing node turns up, and the sink then gets the group before it is emptied. The
 * matrix is built by running the group's gates on basis states, so it follows the gate kernels'
 * own conventions.
 */
#include "statevector/fusion.h"

#include <algorithm>

namespace zel {
namespace {

bool closes_group(GateKind kind) {
    return kind == GateKind::measure || kind == GateKind::barrier || kind == GateKind::composite ||
           kind == GateKind::probe;
}

// One open circuit block: next is the node to visit on return, and qubit_map[i] is the state qubit
// behind the block's qubit i.
struct Frame {
    const Circuit* circuit;
    std::size_t next;
    std::vector<std::uint64_t> qubit_map;
};

void close(FusionGroup& group, FusionSink& sink) {
    if (group.gates.empty()) return;
    sink.group(group);
    group.gates.clear();
    group.group_qubits.clear();
}

}  // namespace

void walk_fusion_groups(const Circuit& circuit, std::span<const std::uint64_t> qubit_map, FusionSink& sink) {
    FusionGroup group;
    std::vector<Frame> stack;
    stack.push_back({&circuit, 0, std::vector<std::uint64_t>(qubit_map.begin(), qubit_map.end())});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // The pending group closes before the frame goes, so a group never spans the end of a
        // block.
        if (frame.next == frame.circuit->nodes.size()) {
            close(group, sink);
            stack.pop_back();
            continue;
        }
        // next moves on before a sub-circuit is pushed, so the parent resumes after the composite
        // node.
        const Gate& gate = frame.circuit->nodes[frame.next++].gate;
        // Annotations change no state, so they must not change the grouping either.
        if (is_annotation(gate.kind)) continue;
        if (closes_group(gate.kind)) {
            close(group, sink);
            if (gate.kind == GateKind::composite && gate.sub) {
                // Maps compose through the parent's frame: with parent map {4, 7} and operands {1,
                // 0}, the inner map is {7, 4}.
                std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
                for (std::size_t i = 0; i < gate.qubits.size() && i < inner.size(); ++i)
                    inner[i] = frame.qubit_map[gate.qubits[i]];
                stack.push_back({gate.sub.get(), 0, std::move(inner)});  // frame is invalid from here
            } else if (gate.kind == GateKind::probe) {
                sink.probe(gate.label);
            }
            continue;
        }
        std::vector<std::uint64_t> mapped(gate.qubits.size());
        for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i] = frame.qubit_map[gate.qubits[i]];
        // A gate on more than three qubits stays alone: a fused matrix holds 4^k entries.
        const bool alone = mapped.size() > kMaxFusedQubits;
        if (alone) close(group, sink);
        // With group {0, 1} pending, a gate on {1, 2} closes it because of qubit 2 and then starts
        // a group {1, 2}.
        for (std::uint64_t q : mapped) {
            if (group.gates.empty()) break;
            if (std::find(group.group_qubits.begin(), group.group_qubits.end(), q) == group.group_qubits.end()) {
                close(group, sink);
                break;
            }
        }
        // The copy has to come before the next line, which moves mapped away.
        if (group.gates.empty()) group.group_qubits = mapped;
        group.gates.emplace_back(&gate, std::move(mapped));
        if (alone) close(group, sink);
    }
}

std::vector<Amplitude> fused_matrix(const FusionGroup& group) {
    const std::size_t k = group.group_qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<Amplitude> m(dim * dim, Amplitude{0.0, 0.0});
    std::vector<std::uint64_t> local;
    // Column c is what the gates, in order, make of basis state c.
    for (std::uint64_t c = 0; c < dim; ++c) {
        State v;
        v.amplitudes.assign(dim, Amplitude{0.0, 0.0});
        v.amplitudes[c] = Amplitude{1.0, 0.0};
        for (const auto& [gate, mapped] : group.gates) {
            local.clear();
            for (std::uint64_t q : mapped) {
                auto it = std::find(group.group_qubits.begin(), group.group_qubits.end(), q);
                local.push_back(static_cast<std::uint64_t>(it - group.group_qubits.begin()));
            }
            apply_gate(v, *gate, local);
        }
        for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] = v.amplitudes[r];
    }
    return m;
}

}  // namespace zel
