#include "distributed/distributed_run.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "circuit/channel.h"
#include "distributed/agreement.h"
#include "distributed/global_control.h"
#include "distributed/group_walk.h"
#include "statevector/execution_plan.h"
#include "statevector/interrupt.h"
#include "statevector/kernels.h"
#include "statevector/run.h"

namespace zel {
namespace {

// The uncontrolled kinds whose kernels use the same entries as the controlled rotations.
GateKind without_control(GateKind kind) {
    switch (kind) {
        case GateKind::crx: return GateKind::rx;
        case GateKind::cry: return GateKind::ry;
        case GateKind::crz: return GateKind::rz;
        default: return GateKind::u;
    }
}

class GroupRunner {
  public:
    // uses[q] lists, ascending, the groups (numbered from 0 in execution order) that touch qubit q.
    GroupRunner(DistributedState& state, std::vector<std::vector<std::uint64_t>> uses)
        : state_(state), local_runs_(state.slice()), uses_(std::move(uses)), next_(uses_.size(), 0) {}

    void apply(const FusionGroup& group) {
        check_interrupt();
        for (std::uint64_t q : group.group_qubits) ++next_[q];
        if (all_local(group)) return run_local(group);
        // Everything below touches the slice directly or moves its amplitudes.
        local_runs_.flush();
        if (group.gates.size() == 1 && apply_lone_gate(*group.gates[0].first, group.gates[0].second)) return;
        if (state_.local_qubits() < group.group_qubits.size()) return run_gathered(group);
        for (std::uint64_t q : group.group_qubits)
            if (is_global(q)) state_.exchange_positions(free_local_position(group), physical(q));
        run_local(group);
    }

    void finish() { local_runs_.flush(); }

  private:
    std::uint64_t physical(std::uint64_t q) const { return state_.layout().physical(q); }
    bool is_global(std::uint64_t q) const { return physical(q) >= state_.local_qubits(); }
    bool all_local(const FusionGroup& group) const {
        return std::none_of(group.group_qubits.begin(), group.group_qubits.end(),
                            [&](std::uint64_t q) { return is_global(q); });
    }
    // This rank's bit for a global qubit.
    bool rank_bit(std::uint64_t q) const {
        return (static_cast<std::uint64_t>(state_.communicator().rank()) >> (physical(q) - state_.local_qubits())) & 1;
    }

    void run_local(const FusionGroup& group) {
        FusionGroup placed;
        for (const auto& [gate, qubits] : group.gates) {
            std::vector<std::uint64_t> positions(qubits.size());
            for (std::size_t i = 0; i < qubits.size(); ++i) positions[i] = physical(qubits[i]);
            placed.gates.emplace_back(gate, std::move(positions));
        }
        for (std::uint64_t q : group.group_qubits) placed.group_qubits.push_back(physical(q));
        // Local groups gather into cache-blocked runs, applied when a global step comes or at the end.
        local_runs_.add(placed);
    }

    // Too few local qubits to hold the group (only tiny states): apply it to the whole state.
    void run_gathered(const FusionGroup& group) {
        State all = state_.gather();
        FusionGroup copy = group;
        flush_group(all, copy);
        const std::uint64_t size = state_.slice().size();
        std::copy_n(all.amplitudes.begin() + static_cast<std::ptrdiff_t>(state_.offset()), size,
                    state_.slice().amplitudes.begin());
    }

    // The group that next touches qubit q after the current one (past the end when none does).
    std::uint64_t next_use(std::uint64_t q) const {
        return next_[q] < uses_[q].size() ? uses_[q][next_[q]] : std::numeric_limits<std::uint64_t>::max();
    }

    // The local position, outside the group, whose qubit is needed again last (the choice that
    // minimises exchanges when the whole future is known); among equals the highest, which keeps
    // the low positions (short strides) where they are.
    std::uint64_t free_local_position(const FusionGroup& group) const {
        std::uint64_t best = state_.local_qubits();
        std::uint64_t best_use = 0;
        for (std::uint64_t p = state_.local_qubits(); p-- > 0;) {
            const std::uint64_t q = state_.layout().logical(p);
            if (std::find(group.group_qubits.begin(), group.group_qubits.end(), q) != group.group_qubits.end())
                continue;
            if (best == state_.local_qubits() || next_use(q) > best_use) {
                best = p;
                best_use = next_use(q);
            }
        }
        return best;
    }

    // Gates that need no exchange when their global operands are controls or phase operands.
    bool apply_lone_gate(const Gate& gate, const std::vector<std::uint64_t>& qubits) {
        State& slice = state_.slice();
        switch (gate.kind) {
            case GateKind::z:
            case GateKind::s:
            case GateKind::sdg:
            case GateKind::t:
            case GateKind::tdg:
            case GateKind::rz:
                return apply_diagonal_without_partner(slice, gate, rank_bit(qubits[0]), state_.communicator());
            case GateKind::swap:
                state_.swap_labels(physical(qubits[0]), physical(qubits[1]));
                return true;
            case GateKind::cz:
            case GateKind::cp: {
                std::uint64_t mask = 0;
                for (std::uint64_t q : qubits) {
                    if (!is_global(q))
                        mask |= std::uint64_t{1} << physical(q);
                    else if (!rank_bit(q))
                        return true;
                }
                const Amplitude phase = gate.kind == GateKind::cz
                                            ? Amplitude{-1.0, 0.0}
                                            : Amplitude{std::cos(gate.params[0]), std::sin(gate.params[0])};
                apply_phase_where(slice, mask, phase);
                return true;
            }
            case GateKind::cx:
            case GateKind::cy:
            case GateKind::ch:
            case GateKind::crx:
            case GateKind::cry:
            case GateKind::crz:
            case GateKind::cu: {
                if (is_global(qubits[1])) return false;
                if (!rank_bit(qubits[0])) return true;
                const std::uint64_t target = physical(qubits[1]);
                if (gate.kind == GateKind::cx) {
                    flip_pairs(slice, target);
                } else if (gate.kind == GateKind::cy) {
                    apply_y_of_cy(slice, target);
                } else if (gate.kind == GateKind::ch) {
                    apply_h_of_ch(slice, target);
                } else {
                    Gate single;
                    single.kind = without_control(gate.kind);
                    single.params = gate.params;
                    const std::uint64_t on[1] = {target};
                    apply_gate(slice, single, on);
                }
                return true;
            }
            case GateKind::ccx: {
                if (is_global(qubits[2])) return false;
                const bool first = is_global(qubits[0]);
                const bool second = is_global(qubits[1]);
                if ((first && !rank_bit(qubits[0])) || (second && !rank_bit(qubits[1]))) return true;
                if (first && second)
                    flip_pairs(slice, physical(qubits[2]));
                else
                    apply_cx(slice, physical(qubits[first ? 1 : 0]), physical(qubits[2]));
                return true;
            }
            case GateKind::cswap:
                if (is_global(qubits[1]) || is_global(qubits[2])) return false;
                if (rank_bit(qubits[0])) apply_swap(slice, physical(qubits[1]), physical(qubits[2]));
                return true;
            default:
                return false;
        }
    }

    DistributedState& state_;
    BlockedExecutor local_runs_;
    std::vector<std::vector<std::uint64_t>> uses_;
    std::vector<std::size_t> next_;  // per qubit: its first entry in uses_ after the current group
};

}  // namespace

void run_gates(DistributedState& state, const Circuit& circuit) {
    state.communicator().guarded([&] {
        // A first walk tells which groups need which qubits, so exchanges can look ahead.
        std::vector<std::vector<std::uint64_t>> uses(circuit.n_qubits);
        std::uint64_t index = 0;
        for_each_fused_group(circuit, [&](const FusionGroup& group) {
            for (std::uint64_t q : group.group_qubits) uses[q].push_back(index);
            ++index;
        });
        GroupRunner runner(state, std::move(uses));
        for_each_fused_group(circuit, [&](const FusionGroup& group) { runner.apply(group); });
        runner.finish();
        state.restore_order();
    });
}

DistributedState run_distributed(const Circuit& circuit, const Communicator& comm) {
    const std::uint64_t fingerprint = structural_fingerprint(circuit);
    Fingerprint call;
    call.add(static_cast<std::uint64_t>(Collective::run));
    call.add(circuit.n_qubits);
    call.add(fingerprint);
    check_same_call(comm, call);
    circuit.require_bound("run_distributed");
    // Its records would be skipped here, silently: collapse needs the trajectory engine.
    if (circuit.is_dynamic())
        throw std::invalid_argument("simulate: the distributed state vector does not run dynamic circuits "
                                    "(reset, if_test or dynamic=True)");
    if (is_noisy(circuit))
        throw std::invalid_argument("simulate: the distributed state vector does not run noisy circuits (" +
                                    first_noise(circuit) + ")");
    local_qubit_count(circuit.n_qubits, comm.size());
    std::optional<DistributedState> state;
    comm.guarded([&] { state.emplace(circuit.n_qubits, comm); });
    state->measurements = extract_measurements(circuit);
    state->circuit_fingerprint = fingerprint;
    run_gates(*state, circuit);
    return std::move(*state);
}

}  // namespace zel
