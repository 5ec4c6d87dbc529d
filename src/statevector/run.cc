/*
 * Runs bound, noise-free circuits on a state vector, in double or single precision, with or
 * without probe captures. The public entry points check the circuit before they allocate anything,
 * then hand the state to a blocked engine chosen by the options. The plain path, run_gates,
 * instead walks the fusion groups through a sink that applies them one by one with flush_group.
 */
#include "statevector/run.h"

#include <stdexcept>
#include <string>

#include "circuit/channel.h"
#include "statevector/interrupt.h"
#include "statevector/state_allocation.h"

namespace zel {
namespace {

// Keeps a reference and two pointers, so the state, captures and observer must outlive the walk.
// Either pointer may be null.
class GroupAtATime final : public FusionSink {
  public:
    GroupAtATime(State& state, ProbeCaptures* captures, const FlushObserver* observer)
        : state_(state), captures_(captures), observer_(observer) {}

    void group(FusionGroup& group) override {
        // Checking before the group is applied means an interrupt leaves the state between two
        // whole groups, never halfway through one.
        check_interrupt();
        // The observer must come first, because flush_group empties the group.
        if (observer_) (*observer_)(group);
        flush_group(state_, group);
    }
    void probe(const std::string& label) override {
        if (captures_) captures_->emplace_back(label, state_);
    }

  private:
    State& state_;
    ProbeCaptures* captures_;
    const FlushObserver* observer_;
};

}  // namespace

State run(const Circuit& circuit) {
    circuit.require_bound("run");
    refuse_noise(circuit, "run");
    State state = zero_state(circuit.n_qubits);
    run_blocked(state, circuit, nullptr);
    return state;
}

State run(const Circuit& circuit, State initial) {
    circuit.require_bound("run");
    refuse_noise(circuit, "run");
    // The width test guards the shift, which is undefined for 64 or more. Three qubits, for
    // example, need 1 << 3 = 8 amplitudes.
    if (circuit.n_qubits >= 64 || initial.size() != std::uint64_t{1} << circuit.n_qubits)
        throw std::invalid_argument("zel: the initial state has " + std::to_string(initial.size()) +
                                    " amplitudes, a " + std::to_string(circuit.n_qubits) + "-qubit circuit needs 2^" +
                                    std::to_string(circuit.n_qubits));
    run_blocked(initial, circuit, nullptr);
    return initial;
}

ProbeRun run_with_probes(const Circuit& circuit) {
    circuit.require_bound("run_with_probes");
    refuse_noise(circuit, "run_with_probes");
    ProbeRun result;
    result.final = zero_state(circuit.n_qubits);
    run_blocked(result.final, circuit, &result.probes);
    return result;
}

RunResult run(const Circuit& circuit, const RunOptions& options) {
    circuit.require_bound("run");
    refuse_noise(circuit, "run");
    if (options.precision == Precision::single_precision) return run_single(circuit, options.fusion);
    // Reached only in double precision; delegating to the plain overload is what makes the default
    // bits identical.
    if (options.fusion == Fusion::exact) return run(circuit);
    State state = zero_state(circuit.n_qubits);
    run_blocked_wide(state, circuit, nullptr, WideFusionOptions{});
    return state;
}

ProbeRunResult run_with_probes(const Circuit& circuit, const RunOptions& options) {
    circuit.require_bound("run_with_probes");
    refuse_noise(circuit, "run_with_probes");
    if (options.precision == Precision::single_precision) return run_single_with_probes(circuit, options.fusion);
    if (options.fusion == Fusion::exact) return run_with_probes(circuit);
    ProbeRun result;
    result.final = zero_state(circuit.n_qubits);
    run_blocked_wide(result.final, circuit, &result.probes, WideFusionOptions{});
    return result;
}

void run_gates(State& state, const Circuit& circuit, std::span<const std::uint64_t> qubit_map,
               ProbeCaptures* captures, const FlushObserver* observer) {
    GroupAtATime sink(state, captures, observer);
    walk_fusion_groups(circuit, qubit_map, sink);
}

// An empty group matches neither branch and is only cleared.
void flush_group(State& state, FusionGroup& group) {
    if (group.gates.size() == 1) {
        apply_gate(state, *group.gates[0].first, group.gates[0].second);
    } else if (group.gates.size() > 1) {
        const std::vector<Amplitude> m = fused_matrix(group);
        // Several gates on one qubit fuse to a 2x2 matrix, whose four entries go to the
        // single-qubit kernel.
        if (group.group_qubits.size() == 1)
            apply_single(state, group.group_qubits[0], m[0], m[1], m[2], m[3]);
        else
            apply_matrix(state, group.group_qubits, m);
    }
    // Emptying both lists lets the caller refill the same object; gates left behind would be
    // applied twice.
    group.gates.clear();
    group.group_qubits.clear();
}

}  // namespace zel
