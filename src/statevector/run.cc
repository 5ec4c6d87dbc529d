#include "statevector/run.h"

#include <algorithm>
#include <numeric>

#include "statevector/interrupt.h"

namespace zel {
namespace {

std::vector<std::uint64_t> identity_map(std::uint64_t n) {
    std::vector<std::uint64_t> map(n);
    std::iota(map.begin(), map.end(), std::uint64_t{0});
    return map;
}

bool closes_group(GateKind kind) {
    return kind == GateKind::measure || kind == GateKind::barrier || kind == GateKind::composite ||
           kind == GateKind::probe;
}

void flush(State& state, FusionGroup& group, const FlushObserver* observer) {
    check_interrupt();
    if (observer && !group.gates.empty()) (*observer)(group);
    flush_group(state, group);
}

}  // namespace

State run(const Circuit& circuit) {
    State state(circuit.n_qubits);
    run_gates(state, circuit, identity_map(circuit.n_qubits), nullptr);
    return state;
}

ProbeRun run_with_probes(const Circuit& circuit) {
    ProbeRun result;
    result.final = State(circuit.n_qubits);
    run_gates(result.final, circuit, identity_map(circuit.n_qubits), &result.probes);
    return result;
}

void run_gates(State& state, const Circuit& circuit, std::span<const std::uint64_t> qubit_map,
               ProbeCaptures* captures, const FlushObserver* observer) {
    // Blocks can nest far deeper than the C++ stack, so they are entered through a stack of frames.
    // A block that ends its circuit replaces that circuit's frame, and chains of blocks stay flat.
    struct Frame {
        NodeList::iterator next;
        std::vector<std::uint64_t> map;
    };
    std::vector<Frame> stack;
    stack.push_back({circuit.nodes.begin(), {qubit_map.begin(), qubit_map.end()}});
    FusionGroup group;
    while (!stack.empty()) {
        if (stack.back().next == NodeList::iterator{}) {
            flush(state, group, observer);
            stack.pop_back();
            continue;
        }
        const Gate& gate = (stack.back().next++)->gate;
        const std::vector<std::uint64_t>& map = stack.back().map;
        if (closes_group(gate.kind)) {
            flush(state, group, observer);
            if (gate.kind == GateKind::composite && gate.sub) {
                std::vector<std::uint64_t> inner(gate.sub->n_qubits, 0);
                for (std::size_t i = 0; i < gate.qubits.size() && i < inner.size(); ++i)
                    inner[i] = map[gate.qubits[i]];
                if (stack.back().next == NodeList::iterator{}) stack.pop_back();
                stack.push_back({gate.sub->nodes.begin(), std::move(inner)});
            } else if (gate.kind == GateKind::probe && captures) {
                captures->emplace_back(gate.label, state);
            }
            continue;
        }
        std::vector<std::uint64_t> mapped(gate.qubits.size());
        for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i] = map[gate.qubits[i]];
        for (std::uint64_t q : mapped) {
            if (group.gates.empty()) break;
            if (std::find(group.group_qubits.begin(), group.group_qubits.end(), q) == group.group_qubits.end()) {
                flush(state, group, observer);
                break;
            }
        }
        if (group.gates.empty()) group.group_qubits = mapped;
        group.gates.emplace_back(&gate, std::move(mapped));
    }
}

void flush_group(State& state, FusionGroup& group) {
    if (group.gates.size() == 1) {
        apply_gate(state, *group.gates[0].first, group.gates[0].second);
    } else if (group.gates.size() > 1) {
        const std::vector<Amplitude> m = fused_matrix(group);
        if (group.group_qubits.size() == 1)
            apply_single(state, group.group_qubits[0], m[0], m[1], m[2], m[3]);
        else
            apply_matrix(state, group.group_qubits, m);
    }
    group.gates.clear();
    group.group_qubits.clear();
}

std::vector<Amplitude> fused_matrix(const FusionGroup& group) {
    const std::size_t k = group.group_qubits.size();
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<Amplitude> m(dim * dim, Amplitude{0.0, 0.0});
    std::vector<std::uint64_t> local;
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
