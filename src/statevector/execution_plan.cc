#include "statevector/execution_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "statevector/block_shape.h"
#include "statevector/dense_kernels.h"
#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/kernels.h"
#include "statevector/wide_fusion.h"

namespace zel {
namespace {

// Compute in cache per batch of blocks is kept near one streaming pass of the state (2^24 amplitude
// updates), so an interrupt is seen about as often as between two ungrouped gates.
constexpr std::uint64_t kBatchWork = std::uint64_t{1} << 24;

// A block's worth of amplitudes for one thread, kept from run to run.
class BlockBuffer {
  public:
    // Growing discards the old contents and new memory is uninitialised, so the caller must fill
    // the buffer before reading it. A smaller request reuses the larger allocation.
    Amplitude* get(std::uint64_t amplitudes) {
        if (size_ < amplitudes) {
            data_.reset(static_cast<Amplitude*>(::operator new(amplitudes * sizeof(Amplitude), std::align_val_t{64})));
            size_ = amplitudes;
        }
        return data_.get();
    }

  private:
    // Memory from the aligned operator new must go back through the aligned delete with the same
    // alignment, which unique_ptr's default deleter would not do.
    struct Free {
        void operator()(Amplitude* p) const { ::operator delete(p, std::align_val_t{64}); }
    };
    std::unique_ptr<Amplitude, Free> data_;
    std::uint64_t size_ = 0;
};

// The gate pointer is tested first: for a lone gate the matrix is empty and dense has no effect.
void apply_step(const AmplitudeSpan& amplitudes, const Gate* gate, std::span<const std::uint64_t> qubits,
                const std::vector<Amplitude>& matrix, bool dense, bool diagonal) {
    if (gate)
        apply_gate(amplitudes, *gate, qubits);
    else if (dense)
        apply_dense(amplitudes, qubits, matrix, diagonal);
    else if (qubits.size() == 1)
        apply_single(amplitudes, qubits[0], matrix[0], matrix[1], matrix[2], matrix[3]);
    else
        apply_matrix(amplitudes, qubits, matrix);
}

// The work of a run of steps, in eighths of a pass over the amplitudes it is applied to: a lone
// gate's kernel costs about a pass for one qubit and half as much per further qubit (the
// controlled kernels touch only the amplitudes whose controls are set), a fused matrix on k qubits
// about 2^(k-1) passes (its complex products per amplitude over a one-qubit gate's).
constexpr std::uint64_t kPass = 8;

template <class Steps>
std::uint64_t run_cost(const Steps& steps) {
    std::uint64_t cost = 0;
    for (const auto& step : steps) {
        const std::size_t k = std::clamp<std::size_t>(step.qubits.size(), 1, 7);
        cost += step.gate ? std::max<std::uint64_t>(kPass >> (k - 1), 1) : kPass << (k - 1);
    }
    return std::max<std::uint64_t>(cost, 1);
}

}  // namespace

BlockedExecutor::BlockedExecutor(State& state, const BlockingOptions& options)
    : state_(state),
      n_qubits_(static_cast<std::uint64_t>(std::countr_zero(state.size()))),
      whole_bits_(std::max<std::uint64_t>(options.block_bits, 3)),
      block_bits_(shared_block_bits(n_qubits_, whole_bits_)),
      run_bits_(std::clamp<std::uint64_t>(options.run_bits, 1, block_bits_ - 3)),
      window_(std::max<std::uint64_t>(options.window, 1)),
      dense_groups_(options.dense_groups) {}

void BlockedExecutor::add(FusionGroup& group) {
    Step step;
    if (group.gates.size() == 1) {
        step.gate = group.gates[0].first;
        step.qubits = std::move(group.gates[0].second);
    } else {
        step.matrix = fused_matrix(group);
        step.qubits = group.group_qubits;
        step.diagonal = dense_groups_ && is_diagonal<Amplitude>(step.matrix, std::uint64_t{1} << step.qubits.size());
    }
    group.gates.clear();
    group.group_qubits.clear();
    std::vector<std::uint64_t> own = step.qubits;
    std::sort(own.begin(), own.end());
    // Only the step's own qubits are tested here, so a step that gets past this point is sure to
    // fit a block when it starts a new run. The pending run goes first because its groups come
    // earlier in the circuit.
    if (n_qubits_ > block_bits_ && contiguous_bits(own) == 0) {
        // Too many qubits for any block (a gate with many controls): it goes over the whole state.
        apply_run();
        check_interrupt();
        apply_step(whole_state(state_), step.gate, step.qubits, step.matrix, dense_groups_, step.diagonal);
        return;
    }
    // The union is built in a copy because qubits_ must keep describing the pending run: if the
    // new step does not fit, apply_run still sweeps with the old set.
    std::vector<std::uint64_t> qubits = qubits_;
    for (std::uint64_t q : step.qubits)
        if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.insert(std::upper_bound(qubits.begin(), qubits.end(), q), q);
    if (contiguous_bits(qubits) == 0) {
        apply_run();
        qubits.assign(step.qubits.begin(), step.qubits.end());
        std::sort(qubits.begin(), qubits.end());
    }
    qubits_ = std::move(qubits);
    steps_.push_back(std::move(step));
    if (steps_.size() >= window_) apply_run();
}

void BlockedExecutor::flush() { apply_run(); }

// The largest c of at least run_bits_ such that the c lowest positions and the run's qubits above
// them make at most a block; 0 when there is none. The longer the contiguous runs, the cheaper it
// is to gather a block.
std::uint64_t BlockedExecutor::contiguous_bits(const std::vector<std::uint64_t>& qubits) const {
    // The qubits must be ascending for the binary search. With block_bits_ 16, run_bits_ 8 and
    // qubits {3, 12, 14, 20}, c = 16 needs 17 positions because of qubit 20, while c = 15 needs
    // exactly 16 and is returned.
    for (std::uint64_t c = block_bits_; c >= run_bits_ && c > 0; --c) {
        const auto above = static_cast<std::uint64_t>(qubits.end() - std::lower_bound(qubits.begin(), qubits.end(), c));
        if (c + above <= block_bits_) return c;
    }
    return 0;
}

void BlockedExecutor::apply_run() {
    // A state that fits in one default block was cut smaller only to share a run between threads:
    // a run too short to be worth sharing, or too short to pay for gathering its blocks (about two
    // passes, in and out), goes over the whole state step by step.
    const std::uint64_t cost = run_cost(steps_);
    const bool whole = n_qubits_ <= block_bits_ ||
                       (n_qubits_ <= whole_bits_ && ((cost << n_qubits_) < 2 * kPass * kAmplitudesPerThread ||
                                                     (!qubits_.empty() && qubits_.back() >= block_bits_ && cost < 4 * kPass)));
    if (whole) {
        for (const Step& step : steps_) {
            check_interrupt();
            apply_step(whole_state(state_), step.gate, step.qubits, step.matrix, dense_groups_, step.diagonal);
        }
    } else if (!steps_.empty()) {
        sweep();
    }
    steps_.clear();
    qubits_.clear();
}

// Every block goes through all the steps of the run while it is in one core's cache.
void BlockedExecutor::sweep() {
    const std::uint64_t contiguous = contiguous_bits(qubits_);
    const std::vector<std::uint64_t> high(std::lower_bound(qubits_.begin(), qubits_.end(), contiguous), qubits_.end());
    const BlockShape shape(n_qubits_, block_bits_, contiguous, high);
    const std::span<const Step> run(steps_);
    std::vector<std::vector<std::uint64_t>> local;
    for (const Step& step : run) {
        local.emplace_back();
        for (std::uint64_t q : step.qubits) local.back().push_back(shape.local(q));
    }
    const std::uint64_t block = std::uint64_t{1} << block_bits_;
    const std::uint64_t blocks = state_.size() >> block_bits_;
    const std::uint64_t per_batch = std::max<std::uint64_t>(num_threads(), (kBatchWork / run.size()) >> block_bits_);
    // A thread is worth waking for a block when the run does enough to it; a short run over small
    // blocks gives each thread several, and a short run over a small state stays on one thread.
    const std::uint64_t blocks_per_thread =
        std::max<std::uint64_t>(1, kPass * kAmplitudesPerThread / (block * run_cost(run)));
    Amplitude* amp = state_.amplitudes.data();
    const std::uint64_t run_bytes = shape.run_length * sizeof(Amplitude);
    for (std::uint64_t start = 0; start < blocks; start += per_batch) {
        check_interrupt();
        const std::uint64_t count = std::min(per_batch, blocks - start);
        auto body = [&](std::uint64_t begin, std::uint64_t end) {
            thread_local BlockBuffer buffer;
            for (std::uint64_t b = begin; b < end; ++b) {
                Amplitude* base = amp + deposit(start + b, shape.outside);
                Amplitude* data = shape.contiguous() ? base : buffer.get(block);
                if (!shape.contiguous())
                    for (std::uint64_t j = 0; j < shape.run_start.size(); ++j)
                        std::memcpy(data + j * shape.run_length, base + shape.run_start[j], run_bytes);
                const AmplitudeSpan span{data, block, false};
                for (std::size_t k = 0; k < run.size(); ++k) apply_step(span, run[k].gate, local[k], run[k].matrix, dense_groups_, run[k].diagonal);
                if (!shape.contiguous())
                    for (std::uint64_t j = 0; j < shape.run_start.size(); ++j)
                        std::memcpy(base + shape.run_start[j], data + j * shape.run_length, run_bytes);
            }
        };
        parallel_for(count, body, blocks_per_thread);
    }
}

namespace {

class BlockedRun final : public FusionSink {
  public:
    BlockedRun(State& state, ProbeCaptures* captures, const BlockingOptions& options)
        : state_(state), captures_(captures), executor_(state, options) {}

    void group(FusionGroup& group) override { executor_.add(group); }

    void probe(const std::string& label) override {
        // Without captures a probe does not cut the run, so groups on both sides of it can share a
        // sweep.
        if (!captures_) return;
        // Pending steps are not in the state yet, and the copy taken next must include them.
        executor_.flush();
        captures_->emplace_back(label, state_);
    }

    // Has to follow the walk, or the last steps gathered would never reach the state.
    void finish() { executor_.flush(); }

  private:
    State& state_;
    ProbeCaptures* captures_;
    BlockedExecutor executor_;
};

}  // namespace

void run_blocked(State& state, const Circuit& circuit, ProbeCaptures* captures, const BlockingOptions& options) {
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    BlockedRun plan(state, captures, options);
    walk_fusion_groups(circuit, identity, plan);
    plan.finish();
}

void run_blocked_wide(State& state, const Circuit& circuit, ProbeCaptures* captures, const WideFusionOptions& fusion,
                      const BlockingOptions& options) {
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    // The caller's options are copied so that dense_groups can be forced on, whatever value was
    // passed in.
    BlockingOptions dense = options;
    dense.dense_groups = true;
    BlockedRun plan(state, captures, dense);
    walk_wide_groups(circuit, identity, plan, fusion);
    plan.finish();
}

}  // namespace zel
