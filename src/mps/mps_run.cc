#include "mps/mps_run.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "circuit/interrupt.h"
#include "circuit/locate.h"
#include "mps/gate_source.h"

namespace zel {
namespace {

// The walk shared by the check and the run: an explicit stack, because blocks nest deeper than the C++
// stack.
template <class F>
void for_each_gate(const Circuit& circuit, const F& f) {
    struct Frame {
        const Circuit* circuit;
        std::uint64_t next;
        std::vector<std::uint64_t> qubit_map;
    };
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    for (std::uint64_t q = 0; q < circuit.n_qubits; ++q) identity[q] = q;
    std::vector<Frame> stack;
    stack.push_back({&circuit, 0, std::move(identity)});
    std::vector<std::uint64_t> qubits;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.circuit->nodes.size()) {
            stack.pop_back();
            continue;
        }
        const Gate& gate = frame.circuit->nodes[frame.next++].gate;
        qubits.resize(gate.qubits.size());
        for (std::size_t i = 0; i < qubits.size(); ++i) qubits[i] = frame.qubit_map[gate.qubits[i]];
        if (gate.kind == GateKind::composite) {
            if (gate.sub) stack.push_back({gate.sub.get(), 0, qubits});  // frame is invalid from here
            continue;
        }
        f(gate, qubits);
    }
}

bool skipped(GateKind kind) {
    return kind == GateKind::measure || kind == GateKind::barrier || kind == GateKind::probe;
}

}  // namespace

void check_mps_circuit(const Circuit& circuit, bool dynamic_allowed, bool noise_allowed) {
    circuit.require_bound("simulate");
    if (!dynamic_allowed && circuit.is_dynamic())
        throw std::invalid_argument(
            "method=\"mps\" runs static circuits (no reset, condition or dynamic=True); use method=\"auto\"");
    const std::string gate = locate_gate(circuit, [&](const Gate& g) {
        return (!dynamic_allowed && (g.kind == GateKind::reset || g.kind == GateKind::if_test)) ||
               (!noise_allowed &&
                (static_cast<std::uint32_t>(g.kind) >= kFirstChannelKind || (g.kind == GateKind::measure && g.flip)));
    });
    if (!gate.empty())
        throw std::invalid_argument("method=\"mps\" runs noiseless circuits, but the circuit has " + gate +
                                    "; use method=\"auto\"");
}

void apply_circuit(MPS& state, const Circuit& circuit) {
    for_each_gate(circuit, [&](const Gate& gate, const std::vector<std::uint64_t>& qubits) {
        if (skipped(gate.kind)) return;
        check_interrupt();
        const std::vector<std::complex<double>> matrix = mps_gate_matrix(gate);
        state.apply(qubits, matrix);
    });
}

MPS run_mps(const Circuit& circuit, const TruncationOptions& options) {
    check_mps_circuit(circuit);
    MPS state(circuit.n_qubits, options);
    apply_circuit(state, circuit);
    // Sampling reads the state from site 0 onwards.
    state.move_center(0);
    return state;
}

}  // namespace zel
