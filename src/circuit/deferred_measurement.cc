/*
 * Finds the first qubit that a circuit uses again after measuring it, in one pass over the
 * top-level records, and words the warning about it.
 */
#include "circuit/deferred_measurement.h"

#include <unordered_set>

namespace zel {

std::optional<std::uint64_t> qubit_used_after_measurement(const Circuit& circuit) {
    std::unordered_set<std::uint64_t> measured;
    for (const Node& node : circuit.nodes) {
        const Gate& gate = node.gate;
        switch (gate.kind) {
            case GateKind::measure: measured.insert(gate.qubits[0]); break;
            case GateKind::barrier:
            case GateKind::detector:
            case GateKind::observable_include:
            case GateKind::probe: break;
            default:
                // Operands are compared only with measurements earlier in the list: h(0) then
                // measure(0) gives nothing, while measure(0) then h(0) returns 0. A block counts
                // by its outer operands, since its contents are not walked.
                if (measured.empty()) break;
                for (std::uint64_t q : gate.qubits)
                    if (measured.contains(q)) return q;
        }
    }
    return std::nullopt;
}

std::string deferred_measurement_message(std::uint64_t qubit) {
    return "qubit " + std::to_string(qubit) +
           " is used after it is measured, but this circuit defers every measurement to the end, so the "
           "later operations act on the uncollapsed state. Build it with Circuit(n, dynamic=True) to collapse "
           "at each measurement";
}

}  // namespace zel
