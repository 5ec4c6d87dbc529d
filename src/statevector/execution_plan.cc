#include "statevector/execution_plan.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "statevector/bit_exchange.h"
#include "statevector/executor.h"
#include "statevector/fusion.h"
#include "statevector/interrupt.h"
#include "statevector/kernels.h"
#include "statevector/qubit_layout.h"

namespace zel {
namespace {

// One closed fusion group, ready to apply: a lone gate keeps its own kernel, several gates are one
// matrix. A step with a label is a probe to capture instead.
struct Step {
    const Gate* gate = nullptr;
    std::vector<std::uint64_t> qubits;  // logical state qubits
    std::vector<Amplitude> matrix;
    const std::string* label = nullptr;
    bool is_probe() const { return label != nullptr; }
};

void apply_step(const AmplitudeSpan& amplitudes, const Step& step, std::span<const std::uint64_t> physical) {
    if (step.gate)
        apply_gate(amplitudes, *step.gate, physical);
    else if (physical.size() == 1)
        apply_single(amplitudes, physical[0], step.matrix[0], step.matrix[1], step.matrix[2], step.matrix[3]);
    else
        apply_matrix(amplitudes, physical, step.matrix);
}

// Steps looked at when choosing the low qubits: enough to see many layers of a circuit, few enough
// that planning stays cheap beside a pass over a state of more than 2^block_bits amplitudes.
constexpr std::size_t kLookahead = 512;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Compute in cache per batch of blocks is kept near one streaming pass of the state (2^24 amplitude
// updates), so an interrupt is seen about as often as between two ungrouped gates.
constexpr std::uint64_t kBatchWork = std::uint64_t{1} << 24;

class BlockedRun final : public FusionSink {
  public:
    BlockedRun(State& state, std::uint64_t n_qubits, ProbeCaptures* captures, const BlockingOptions& options)
        : state_(state),
          n_qubits_(n_qubits),
          block_bits_(std::max<std::uint64_t>(options.block_bits, 3)),
          remap_(options.remap),
          window_(std::max<std::uint64_t>(options.window, 1)),
          captures_(captures),
          layout_(n_qubits) {}

    void group(FusionGroup& group) override {
        Step step;
        if (group.gates.size() == 1) {
            step.gate = group.gates[0].first;
            step.qubits = std::move(group.gates[0].second);
        } else {
            step.matrix = fused_matrix(group);
            step.qubits = group.group_qubits;
        }
        steps_.push_back(std::move(step));
        if (steps_.size() >= window_) execute_window();
    }

    void probe(const std::string& label) override {
        if (!captures_) return;
        Step step;
        step.label = &label;
        steps_.push_back(std::move(step));
        if (steps_.size() >= window_) execute_window();
    }

    void finish() {
        execute_window();
        restore_logical_order();
    }

  private:
    bool low(std::uint64_t logical) const { return layout_.physical(logical) < block_bits_; }
    bool fits(const Step& step) const {
        return std::all_of(step.qubits.begin(), step.qubits.end(), [&](std::uint64_t q) { return low(q); });
    }
    std::vector<std::uint64_t> physical(const Step& step) const {
        std::vector<std::uint64_t> p(step.qubits.size());
        for (std::size_t j = 0; j < p.size(); ++j) p[j] = layout_.physical(step.qubits[j]);
        return p;
    }

    void execute_window() {
        for (std::size_t i = 0; i < steps_.size();) {
            const Step& step = steps_[i];
            if (step.is_probe()) {
                flush_run();
                restore_logical_order();
                captures_->emplace_back(*step.label, state_);
                ++i;
            } else if (fits(step)) {
                run_.push_back(i++);
            } else {
                flush_run();
                if (remap_ && bring_low(i)) continue;
                check_interrupt();
                apply_step(whole_state(state_), step, physical(step));
                ++i;
            }
        }
        flush_run();
        steps_.clear();
    }

    // Chooses which qubits hold the top half of the low positions: those used soonest from step
    // `first` on (keeping the present ones on ties), as the optimal cache replacement does, and
    // exchanges them in one pass. The bottom half never moves, so an exchange always moves runs of
    // at least 2^(block_bits / 2) contiguous amplitudes; exchanging the lowest positions would move
    // single amplitudes and cost two to three passes instead of about one. Skipped when it would
    // spare fewer than two whole-state passes before the next exchange is due.
    bool bring_low(std::size_t first) {
        std::vector<std::uint64_t> next_use(n_qubits_, kNever);
        const std::size_t horizon = std::min(steps_.size(), first + kLookahead);
        std::size_t end = first;
        for (; end < horizon && !steps_[end].is_probe(); ++end)
            for (std::uint64_t q : steps_[end].qubits) next_use[q] = std::min<std::uint64_t>(next_use[q], end);
        const std::uint64_t settled = block_bits_ / 2;
        std::vector<std::uint64_t> order;
        for (std::uint64_t q = 0; q < n_qubits_; ++q)
            if (layout_.physical(q) >= settled) order.push_back(q);
        std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            if (next_use[a] != next_use[b]) return next_use[a] < next_use[b];
            if (low(a) != low(b)) return low(a);
            return layout_.physical(a) < layout_.physical(b);
        });
        std::vector<bool> wanted(n_qubits_, false);
        for (std::uint64_t q = 0; q < n_qubits_; ++q) wanted[q] = layout_.physical(q) < settled;
        for (std::uint64_t k = 0; k < block_bits_ - settled; ++k) wanted[order[k]] = true;
        std::uint64_t spared = 0;
        for (std::size_t i = first; i < end; ++i) {
            const Step& step = steps_[i];
            if (!std::all_of(step.qubits.begin(), step.qubits.end(), [&](std::uint64_t q) { return wanted[q]; }))
                break;
            if (!fits(step)) ++spared;
        }
        if (spared < 2) return false;
        std::vector<std::uint64_t> incoming, outgoing;
        for (std::uint64_t q = 0; q < n_qubits_; ++q) {
            if (wanted[q] && !low(q)) incoming.push_back(layout_.physical(q));
            if (!wanted[q] && low(q)) outgoing.push_back(layout_.physical(q));
        }
        std::vector<BitPair> pairs;
        for (std::size_t j = 0; j < incoming.size(); ++j) pairs.push_back({outgoing[j], incoming[j]});
        exchange(pairs);
        return true;
    }

    void exchange(const std::vector<BitPair>& pairs) {
        if (pairs.empty()) return;
        check_interrupt();
        exchange_bits(whole_state(state_), pairs);
        for (const BitPair& p : pairs) layout_.exchange(p.a, p.b);
    }

    // The bit at position p belongs at position logical(p). Along each cycle c0 -> c1 -> ... of that
    // map, the rotation i -> i + 1 is the reflection i -> -i followed by the reflection i -> 1 - i,
    // and each reflection is a set of disjoint exchanges: two passes put any layout back.
    void restore_logical_order() {
        while (!layout_.is_identity()) {
            std::vector<BitPair> first, second;
            std::vector<bool> seen(n_qubits_, false);
            for (std::uint64_t start = 0; start < n_qubits_; ++start) {
                std::vector<std::uint64_t> cycle;
                for (std::uint64_t p = start; !seen[p]; p = layout_.logical(p)) {
                    seen[p] = true;
                    cycle.push_back(p);
                }
                const std::size_t k = cycle.size();
                if (k < 2) continue;
                for (std::size_t i = 1; i < k - i; ++i) first.push_back({cycle[i], cycle[k - i]});
                second.push_back({cycle[0], cycle[1]});
                for (std::size_t j = 2; j < k + 1 - j; ++j) second.push_back({cycle[j], cycle[k + 1 - j]});
            }
            exchange(first);
            exchange(second);
        }
    }

    // Every block goes through all the groups of the run while it is in one core's cache.
    void flush_run() {
        if (run_.empty()) return;
        std::vector<std::vector<std::uint64_t>> qubits;
        for (std::size_t i : run_) qubits.push_back(physical(steps_[i]));
        if (n_qubits_ <= block_bits_) {
            for (std::size_t k = 0; k < run_.size(); ++k) {
                check_interrupt();
                apply_step(whole_state(state_), steps_[run_[k]], qubits[k]);
            }
            run_.clear();
            return;
        }
        const std::uint64_t block = std::uint64_t{1} << block_bits_;
        const std::uint64_t blocks = state_.size() >> block_bits_;
        const std::uint64_t per_batch =
            std::max<std::uint64_t>(num_threads(), (kBatchWork / run_.size()) >> block_bits_);
        Amplitude* amp = state_.amplitudes.data();
        for (std::uint64_t start = 0; start < blocks; start += per_batch) {
            check_interrupt();
            const std::uint64_t count = std::min(per_batch, blocks - start);
            auto body = [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t b = (begin + block - 1) >> block_bits_; b < (end + block - 1) >> block_bits_; ++b) {
                    const AmplitudeSpan span{amp + ((start + b) << block_bits_), block, false};
                    for (std::size_t k = 0; k < run_.size(); ++k) apply_step(span, steps_[run_[k]], qubits[k]);
                }
            };
            parallel_for(count << block_bits_, body);
        }
        run_.clear();
    }

    State& state_;
    std::uint64_t n_qubits_;
    std::uint64_t block_bits_;
    bool remap_;
    std::uint64_t window_;
    ProbeCaptures* captures_;
    QubitLayout layout_;
    std::vector<Step> steps_;
    std::vector<std::size_t> run_;
};

}  // namespace

void run_blocked(State& state, const Circuit& circuit, ProbeCaptures* captures, const BlockingOptions& options) {
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    BlockedRun plan(state, circuit.n_qubits, captures, options);
    walk_fusion_groups(circuit, identity, plan);
    plan.finish();
}

}  // namespace zel
