/*
 * Sets up the levels that next() walks: the constructors push the root, and enter pushes a block
 * whose maps already lead to the outermost numbering, so a lookup reads one map at any depth.
 */
#include "circuit/record_walk.h"

namespace zel {

RecordWalk::RecordWalk(const Circuit& circuit, Blocks blocks) : blocks_(blocks) {
    if (blocks != Blocks::each) seen_.insert(&circuit);
    // The identity map is left implicit: a circuit may declare far more qubits than it uses.
    stack_.push_back({&circuit, 0, circuit.nodes.begin(), {}, {}});
}

RecordWalk::RecordWalk(const Circuit& circuit, std::span<const std::uint64_t> qubit_map) {
    stack_.push_back({&circuit, 0, circuit.nodes.begin(), std::vector<std::uint64_t>(qubit_map.begin(), qubit_map.end()), {}});
}

void RecordWalk::enter(const Gate& gate, std::int64_t tag) {
    const Level& outer = stack_.back();
    std::vector<std::uint64_t> qubits(gate.sub->n_qubits, 0);
    // With an outer map of {3, 5}, operands {1, 0} give the block the map {5, 3}.
    for (std::size_t k = 0; k < gate.qubits.size() && k < qubits.size(); ++k) qubits[k] = outer.outer(gate.qubits[k]);
    std::vector<std::uint64_t> clbits = outer.clbit_map;
    if (!gate.clbit_map.empty()) {
        clbits.resize(gate.clbit_map.size());
        for (std::size_t k = 0; k < clbits.size(); ++k)
            clbits[k] = map_clbit(outer.clbit_map, gate.clbit_map[k]);
    }
    // The reference outer points into stack_, which this push may reallocate, so it must not be
    // used afterwards.
    stack_.push_back({gate.sub.get(), 0, gate.sub->nodes.begin(), std::move(qubits), std::move(clbits), tag, &gate});
}

}  // namespace zel
