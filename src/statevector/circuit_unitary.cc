#include "statevector/circuit_unitary.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "statevector/execution_plan.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

bool measures(const Circuit& circuit) {
    std::vector<const Circuit*> pending{&circuit};
    std::unordered_set<const Circuit*> seen{&circuit};
    while (!pending.empty()) {
        const Circuit* current = pending.back();
        pending.pop_back();
        for (const Node& node : current->nodes) {
            if (node.gate.kind == GateKind::measure) return true;
            if (node.gate.kind == GateKind::composite && node.gate.sub && seen.insert(node.gate.sub.get()).second)
                pending.push_back(node.gate.sub.get());
        }
    }
    return false;
}

}  // namespace

void circuit_unitary(const Circuit& circuit, std::span<Amplitude> out) {
    const std::uint64_t n = circuit.n_qubits;
    if (n > kMaxUnitaryQubits)
        throw std::invalid_argument("zel: unitary takes circuits of at most " + std::to_string(kMaxUnitaryQubits) +
                                    " qubits, this one has " + std::to_string(n));
    const std::uint64_t dim = std::uint64_t{1} << n;
    if (out.size() != dim * dim) throw std::invalid_argument("zel: unitary needs room for 4^n entries");
    if (measures(circuit)) throw std::invalid_argument("zel: a circuit with measurements has no unitary");
    // Column by column on this thread (interrupt polls belong to it); a column wide enough is split
    // across the threads by the kernels themselves.
    State column;
    for (std::uint64_t c = 0; c < dim; ++c) {
        check_interrupt();
        column.amplitudes.assign(dim, Amplitude{0.0, 0.0});
        column.amplitudes[c] = Amplitude{1.0, 0.0};
        run_blocked(column, circuit, nullptr);
        for (std::uint64_t r = 0; r < dim; ++r) out[r * dim + c] = column.amplitudes[r];
    }
}

}  // namespace zel
