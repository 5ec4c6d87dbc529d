#include "statevector/circuit_unitary.h"

#include <new>
#include <numeric>
#include <string>
#include <stdexcept>
#include <vector>

#include "circuit/channel.h"
#include "circuit/record_walk.h"
#include "statevector/execution_plan.h"
#include "statevector/kernels.h"
#include "statevector/state_allocation.h"

namespace zel {
namespace {

// The first record, blocks included, that is not a linear map of the state: a measurement, a reset or
// a condition on classical bits. Null when there is none.
const Gate* first_non_unitary(const Circuit& circuit) {
    for (RecordWalk walk(circuit, RecordWalk::Blocks::distinct); const Gate* gate = walk.next();)
        if (gate->kind == GateKind::measure || gate->kind == GateKind::reset || gate->kind == GateKind::if_test) return gate;
    return nullptr;
}

}  // namespace

State circuit_unitary(const Circuit& circuit) {
    const std::uint64_t n = circuit.n_qubits;
    if (n > kMaxUnitaryQubits)
        throw std::invalid_argument("zel: unitary takes circuits of at most " + std::to_string(kMaxUnitaryQubits) +
                                    " qubits, this one has " + std::to_string(n));
    circuit.require_bound("unitary");
    refuse_noise(circuit, "unitary");
    if (const Gate* gate = first_non_unitary(circuit)) {
        if (gate->kind == GateKind::measure) throw std::invalid_argument("zel: a circuit with measurements has no unitary");
        throw std::invalid_argument("zel: a circuit with a" + std::string(gate->kind == GateKind::if_test ? "n " : " ") +
                                    std::string(gate_info(gate->kind).name) + " has no unitary");
    }
    std::vector<std::uint64_t> high(n);
    std::iota(high.begin(), high.end(), n);
    // As a block, the circuit forms the same fusion groups as when it runs alone.
    Circuit wide(2 * n);
    wide.append(circuit, high, "unitary");
    State matrix;
    try {
        matrix = zero_state(2 * n);
    } catch (const std::bad_alloc&) {
        throw_out_of_memory("the unitary of " + std::to_string(n) + " qubits", 2 * n + 4);
    }
    const std::uint64_t dim = std::uint64_t{1} << n;
    matrix.amplitudes[0] = Amplitude{0.0, 0.0};
    for (std::uint64_t r = 0; r < dim; ++r) matrix.amplitudes[r * dim + r] = Amplitude{1.0, 0.0};
    run_blocked(matrix, wide, nullptr);
    return matrix;
}

}  // namespace zel
