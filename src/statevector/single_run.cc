#include "statevector/single_run.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <utility>

#include "statevector/block_shape.h"
#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/dense_kernels.h"
#include "statevector/wide_fusion.h"

namespace zel {
namespace {

using Cf = std::complex<float>;

// Target for amplitudes times steps between two interrupt checks: with 16 steps and blocks of 2^16
// amplitudes, a batch is 2^24 / 16 / 2^16 = 16 blocks, or one per thread if that is more.
constexpr std::uint64_t kBatchWork = std::uint64_t{1} << 24;

// Scratch memory that grows but never shrinks, so repeated calls with one size allocate once.
// Growing drops the old contents, and new memory is uninitialized.
class BlockBuffer {
  public:
    Cf* get(std::uint64_t amplitudes) {
        if (size_ < amplitudes) {
            data_.reset(static_cast<Cf*>(::operator new(amplitudes * sizeof(Cf), std::align_val_t{64})));
            size_ = amplitudes;
        }
        return data_.get();
    }

  private:
    struct Free {
        void operator()(Cf* p) const { ::operator delete(p, std::align_val_t{64}); }
    };
    std::unique_ptr<Cf, Free> data_;
    std::uint64_t size_ = 0;
};

// X on the last qubit where all the others are 1: the only gate wider than the dense kernel (6
// qubits), and a permutation, so it is exact in any precision.
void apply_multi_controlled_x(SingleState& state, std::span<const std::uint64_t> qubits) {
    // Zero bits must be inserted from the lowest position up, or a later insertion would shift an
    // earlier one. The target is still read from the unsorted list.
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t fixed = 0;
    for (std::uint64_t q : sorted) fixed |= std::uint64_t{1} << q;
    const std::uint64_t target = std::uint64_t{1} << qubits.back();
    const std::uint64_t controls = fixed & ~target;
    Cf* amp = state.amplitudes.data();
    parallel_for(state.size() >> sorted.size(), [&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t index = begin;
        // Spreads begin around the gate's qubits, leaving zeros there, so a range can start
        // anywhere. With sorted = {0, 2} and begin = 3, index goes from 3 to 6 to 10 (binary
        // 1010).
        for (std::uint64_t p : sorted) index = ((index >> p) << (p + 1)) | (index & ((std::uint64_t{1} << p) - 1));
        // Setting the fixed bits lets the carry of +1 pass over them: 10 | 5 = 15, plus 1 is 16,
        // the spread form of 4.
        for (std::uint64_t r = begin; r < end; ++r, index = ((index | fixed) + 1) & ~fixed)
            std::swap(amp[index | controls], amp[index | controls | target]);
    });
}

}  // namespace

WideFusionOptions single_wide_fusion() {
    WideFusionOptions options;
    options.dense_only = true;
    // The FMA kernel runs a group at about the same speed per multiply-add whatever its width, and
    // the blocks are in cache, so another group costs little more than its arithmetic.
    options.pass_cost = 1.0;
    return options;
}

// The size must be a power of two, since its trailing zeros give the qubit count. Capping
// run_bits_ at block_bits_ - 6 guarantees that a step of up to six qubits fits an empty run
// wherever its qubits lie. run_bits_ reads block_bits_, so the declaration order of the members
// matters.
SingleExecutor::SingleExecutor(SingleState& state, const BlockingOptions& options)
    : state_(state),
      n_qubits_(static_cast<std::uint64_t>(std::countr_zero(state.size()))),
      // A float is half a double: the same bytes per block hold one more qubit. The blocks are not
      // made smaller for threads (shared_block_bits) as the exact mode's are: which steps wait and
      // run after later ones depends on the block, and with it the rounding.
      block_bits_(std::max<std::uint64_t>(options.block_bits + 1, 8)),
      run_bits_(std::clamp<std::uint64_t>(options.run_bits, 1, block_bits_ - 6)),
      window_(std::max<std::uint64_t>(options.window, 1)) {}

void SingleExecutor::add(FusionGroup& group) {
    if (group.group_qubits.size() > 6 && group.gates.size() == 1 && group.gates[0].first->kind == GateKind::mcx) {
        // This gate writes to the state directly, so the pending steps, which precede it in the
        // circuit, must be applied first.
        flush();
        check_interrupt();
        apply_multi_controlled_x(state_, group.gates[0].second);
        group.gates.clear();
        group.group_qubits.clear();
        return;
    }
    Step step;
    step.qubits = group.group_qubits;
    const std::vector<Amplitude> matrix = fused_matrix(group);
    step.matrix.reserve(matrix.size());
    for (const Amplitude& a : matrix) step.matrix.emplace_back(static_cast<float>(a.real()), static_cast<float>(a.imag()));
    step.diagonal = is_diagonal<std::complex<float>>(step.matrix, std::uint64_t{1} << step.qubits.size());
    group.gates.clear();
    group.group_qubits.clear();
    place(std::move(step));
}

// A step that does not fit the run waits, and later steps that share no qubit with any waiting
// one (so commute with them) may still join the run: fewer sweeps over the state. The waiting
// steps keep their order and start the next run.
void SingleExecutor::place(Step step) {
    std::uint64_t mask = 0;
    for (std::uint64_t q : step.qubits) mask |= std::uint64_t{1} << q;
    // A step that shares a qubit with a waiting one must wait too, or it would overtake a step it
    // may not commute with.
    if ((mask & waiting_qubits_) == 0) {
        std::vector<std::uint64_t> qubits = qubits_;
        for (std::uint64_t q : step.qubits)
            if (std::find(qubits.begin(), qubits.end(), q) == qubits.end())
                qubits.insert(std::upper_bound(qubits.begin(), qubits.end(), q), q);
        if (steps_.empty() && waiting_.empty() && contiguous_bits(qubits) == 0) {
            // Wider than any block: over the whole state at once.
            check_interrupt();
            apply_dense_single({state_.amplitudes.data(), state_.size(), true}, step.qubits, step.matrix, step.diagonal);
            return;
        }
        if (contiguous_bits(qubits) != 0) {
            qubits_ = std::move(qubits);
            steps_.push_back(std::move(step));
            if (steps_.size() >= window_) next_run();
            return;
        }
    }
    waiting_.push_back(std::move(step));
    waiting_qubits_ |= mask;
    // Once the waiting steps cover every qubit, no later step can pass them, so the run is
    // applied. The case of 64 qubits is separate because a shift by 64 is undefined.
    const std::uint64_t all = n_qubits_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n_qubits_) - 1;
    if (waiting_qubits_ == all || waiting_.size() >= kMaxWaiting) next_run();
}

// Applies the run, then places the waiting steps in order (the first of them always fits).
void SingleExecutor::next_run() {
    apply_run();
    // Moved out first because place() may refill waiting_, or call back here when the window
    // fills. Such a nested call places the earlier steps before this loop goes on, so their order
    // holds.
    std::vector<Step> waiting = std::move(waiting_);
    waiting_.clear();
    waiting_qubits_ = 0;
    for (Step& step : waiting) place(std::move(step));
}

void SingleExecutor::flush() {
    while (!steps_.empty() || !waiting_.empty()) next_run();
}

// Returns the largest count c of low qubits that a block can keep contiguous while also holding
// the given qubits from c up, or 0 if they do not fit. With block_bits_ = 8, run_bits_ = 2 and
// qubits {1, 9, 12}, c = 8 and c = 7 need 10 and 9 bits, while c = 6 needs exactly 8. The list
// must be sorted.
std::uint64_t SingleExecutor::contiguous_bits(const std::vector<std::uint64_t>& qubits) const {
    for (std::uint64_t c = block_bits_; c >= run_bits_ && c > 0; --c) {
        const auto above = static_cast<std::uint64_t>(qubits.end() - std::lower_bound(qubits.begin(), qubits.end(), c));
        if (c + above <= block_bits_) return c;
    }
    return 0;
}

void SingleExecutor::apply_run() {
    if (n_qubits_ <= block_bits_) {
        for (const Step& step : steps_) {
            check_interrupt();
            apply_dense_single({state_.amplitudes.data(), state_.size(), true}, step.qubits, step.matrix, step.diagonal);
        }
    } else if (!steps_.empty()) {
        sweep();
    }
    steps_.clear();
    qubits_.clear();
}

void SingleExecutor::sweep() {
    const std::uint64_t contiguous = contiguous_bits(qubits_);
    const std::vector<std::uint64_t> high(std::lower_bound(qubits_.begin(), qubits_.end(), contiguous), qubits_.end());
    const BlockShape shape(n_qubits_, block_bits_, contiguous, high);
    std::vector<PreparedDenseSingle> prepared;
    prepared.reserve(steps_.size());
    for (const Step& step : steps_) {
        std::vector<std::uint64_t> local;
        for (std::uint64_t q : step.qubits) local.push_back(shape.local(q));
        prepared.emplace_back(local, step.matrix, step.diagonal);
    }
    const std::uint64_t block = std::uint64_t{1} << block_bits_;
    const std::uint64_t blocks = state_.size() >> block_bits_;
    const std::uint64_t per_batch =
        std::max<std::uint64_t>(num_threads(), (kBatchWork / steps_.size()) >> block_bits_);
    // As in the double-precision sweep, each woken thread gets enough of the run's work: a fused
    // matrix on k qubits costs about 2^(k-1) updates per amplitude.
    std::uint64_t cost = 0;
    for (const Step& step : steps_) cost += std::uint64_t{1} << (std::clamp<std::size_t>(step.qubits.size(), 1, 7) - 1);
    const std::uint64_t blocks_per_thread = std::max<std::uint64_t>(1, kAmplitudesPerThread / (block * cost));
    Cf* amp = state_.amplitudes.data();
    const std::uint64_t run_bytes = shape.run_length * sizeof(Cf);
    for (std::uint64_t start = 0; start < blocks; start += per_batch) {
        check_interrupt();
        const std::uint64_t count = std::min(per_batch, blocks - start);
        auto body = [&](std::uint64_t begin, std::uint64_t end) {
            thread_local BlockBuffer buffer;
            for (std::uint64_t b = begin; b < end; ++b) {
                Cf* base = amp + deposit(start + b, shape.outside);
                Cf* data = shape.contiguous() ? base : buffer.get(block);
                if (!shape.contiguous())
                    for (std::uint64_t j = 0; j < shape.run_start.size(); ++j)
                        std::memcpy(data + j * shape.run_length, base + shape.run_start[j], run_bytes);
                const SingleSpan span{data, block, false};
                for (const PreparedDenseSingle& step : prepared) step.apply(span);
                if (!shape.contiguous())
                    for (std::uint64_t j = 0; j < shape.run_start.size(); ++j)
                        std::memcpy(base + shape.run_start[j], data + j * shape.run_length, run_bytes);
            }
        };
        parallel_for(count, body, blocks_per_thread);
    }
}

namespace {

class SingleRun final : public FusionSink {
  public:
    SingleRun(SingleState& state, SingleProbeCaptures* captures) : state_(state), captures_(captures), executor_(state) {}

    void group(FusionGroup& group) override { executor_.add(group); }
    void probe(const std::string& label) override {
        // Without captures a probe does not flush, so a run can extend across it. With them,
        // pending steps must reach the state before it is copied.
        if (!captures_) return;
        executor_.flush();
        captures_->emplace_back(label, state_);
    }
    void finish() { executor_.flush(); }

  private:
    SingleState& state_;
    SingleProbeCaptures* captures_;
    SingleExecutor executor_;
};

}  // namespace

// Starts from whatever the state holds, without resetting it, and needs a state of the circuit's
// qubit count.
void run_single(SingleState& state, const Circuit& circuit, Fusion fusion, SingleProbeCaptures* captures) {
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    SingleRun plan(state, captures);
    if (fusion == Fusion::wide)
        walk_wide_groups(circuit, identity, plan, single_wide_fusion());
    else
        walk_fusion_groups(circuit, identity, plan);
    plan.finish();
}

SingleState run_single(const Circuit& circuit, Fusion fusion) {
    SingleState state(circuit.n_qubits);
    run_single(state, circuit, fusion, nullptr);
    return state;
}

SingleProbeRun run_single_with_probes(const Circuit& circuit, Fusion fusion) {
    SingleProbeRun result;
    result.final = SingleState(circuit.n_qubits);
    run_single(result.final, circuit, fusion, &result.probes);
    return result;
}

}  // namespace zel
