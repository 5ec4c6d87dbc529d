/*
 * Walks a circuit with an explicit stack instead of recursion and gathers consecutive gates into
 * fusion groups, handing each over once it closes. Composite blocks are entered in place, with a
 * qubit map per level leading back to the top-level circuit. One group object is refilled
 * throughout, so its contents last only for the duration of the callback.
 */
#include "distributed/group_walk.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace zel {
namespace {

struct Frame {
    const Circuit* circuit;
    std::size_t next;
    std::vector<std::uint64_t> qubit_map;
};

bool closes_group(GateKind kind) {
    return kind == GateKind::measure || kind == GateKind::barrier || kind == GateKind::composite ||
           kind == GateKind::probe;
}

}  // namespace

void for_each_fused_group(const Circuit& circuit, const std::function<void(const FusionGroup&)>& apply) {
    FusionGroup group;
    auto flush = [&] {
        if (!group.gates.empty()) apply(group);
        group.gates.clear();
        group.group_qubits.clear();
    };
    std::vector<Frame> stack;
    stack.push_back({&circuit, 0, std::vector<std::uint64_t>(circuit.n_qubits)});
    std::iota(stack.back().qubit_map.begin(), stack.back().qubit_map.end(), std::uint64_t{0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.circuit->nodes.size()) {
            flush();  // a block's own group ends with the block
            stack.pop_back();
            continue;
        }
        // Advancing next before a block is pushed lets the walk resume after that block once its
        // frame is popped.
        const Gate& gate = frame.circuit->nodes[frame.next++].gate;
        // Annotations change no state, so they must not change the grouping either.
        if (is_annotation(gate.kind)) continue;
        if (closes_group(gate.kind)) {
            flush();
            if (gate.kind == GateKind::composite && gate.sub) {
                std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
                for (std::size_t i = 0; i < gate.qubits.size() && i < inner.size(); ++i)
                    inner[i] = frame.qubit_map[gate.qubits[i]];
                // Pushing may move the frames and leave `frame` dangling, so inner is filled first
                // and frame is not read afterwards.
                stack.push_back({gate.sub.get(), 0, std::move(inner)});
            }
            continue;
        }
        std::vector<std::uint64_t> mapped(gate.qubits.size());
        for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i] = frame.qubit_map[gate.qubits[i]];
        const bool alone = mapped.size() > kMaxFusedQubits;
        if (alone) flush();
        // The first gate fixes the group's qubits and later ones must add none: a group on {2, 5}
        // takes a gate on 5, but a gate on {5, 6} closes it and opens the next.
        if (!group.gates.empty())
            for (std::uint64_t q : mapped)
                if (std::find(group.group_qubits.begin(), group.group_qubits.end(), q) == group.group_qubits.end()) {
                    flush();
                    break;
                }
        if (group.gates.empty()) group.group_qubits = mapped;
        group.gates.emplace_back(&gate, std::move(mapped));
        if (alone) flush();
    }
}

}  // namespace zel
