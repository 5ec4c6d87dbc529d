/*
 * Runs a circuit on a matrix-product state: the whole circuit is checked first, then each
 * remaining record becomes a matrix that is applied to the chain. apply_circuit does no checking
 * of its own, so a caller that bypasses run_mps has to call check_mps_circuit beforehand.
 */
#include "mps/mps_run.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "circuit/channel.h"
#include "circuit/interrupt.h"
#include "circuit/locate.h"
#include "circuit/record_walk.h"
#include "mps/gate_source.h"

namespace zel {
namespace {

// Kinds passed over without touching the state.
bool skipped(GateKind kind) {
    return kind == GateKind::measure || kind == GateKind::barrier || kind == GateKind::probe || is_annotation(kind);
}

}  // namespace

void check_mps_circuit(const Circuit& circuit, bool dynamic_allowed, bool noise_allowed) {
    circuit.require_bound("simulate");
    if (!dynamic_allowed && circuit.is_dynamic())
        throw std::invalid_argument(
            "method=\"mps\" runs static circuits (no reset, condition or dynamic=True); use method=\"auto\"");
    // The search yields a description of a gate the flags do not permit, or an empty string when
    // there is none.
    const std::string gate = locate_gate(circuit, [&](const Gate& g) {
        return (!dynamic_allowed && (g.kind == GateKind::reset || g.kind == GateKind::if_test)) ||
               (!noise_allowed && is_channel(g.kind));
    });
    if (!gate.empty())
        throw std::invalid_argument("method=\"mps\" runs noiseless circuits, but the circuit has " + gate +
                                    "; use method=\"auto\"");
}

void apply_circuit(MPS& state, const Circuit& circuit) {
    std::vector<std::uint64_t> qubits;
    for (RecordWalk walk(circuit); const Gate* record = walk.next();) {
        const Gate& gate = *record;
        if (skipped(gate.kind)) continue;
        qubits.resize(gate.qubits.size());
        // Qubits are resolved through the walk because a gate inside a block is written in the
        // block's own numbering.
        for (std::size_t i = 0; i < qubits.size(); ++i) qubits[i] = walk.qubit(gate, i);
        check_interrupt();
        const std::vector<std::complex<double>> matrix = mps_gate_matrix(gate);
        state.apply(qubits, matrix);
    }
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
