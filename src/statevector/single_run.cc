#include "statevector/single_run.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "statevector/block_shape.h"
#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/dense_kernels.h"
#include "statevector/wide_fusion.h"

namespace zel {
namespace {

using Cf = std::complex<float>;

constexpr std::uint64_t kBatchWork = std::uint64_t{1} << 24;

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

}  // namespace

WideFusionOptions single_wide_fusion() {
    WideFusionOptions options;
    options.dense_only = true;
    // The FMA kernel runs a group at about the same speed per multiply-add whatever its width, and
    // the blocks are in cache, so another group costs little more than its arithmetic.
    options.pass_cost = 1.0;
    return options;
}

SingleExecutor::SingleExecutor(SingleState& state, const BlockingOptions& options)
    : state_(state),
      n_qubits_(static_cast<std::uint64_t>(std::countr_zero(state.size()))),
      // A float is half a double: the same bytes per block hold one more qubit.
      block_bits_(std::max<std::uint64_t>(options.block_bits + 1, 8)),
      run_bits_(std::clamp<std::uint64_t>(options.run_bits, 1, block_bits_ - 6)),
      window_(std::max<std::uint64_t>(options.window, 1)) {}

void SingleExecutor::add(FusionGroup& group) {
    Step step;
    step.qubits = group.group_qubits;
    const std::vector<Amplitude> matrix = fused_matrix(group);
    step.matrix.reserve(matrix.size());
    for (const Amplitude& a : matrix) step.matrix.emplace_back(static_cast<float>(a.real()), static_cast<float>(a.imag()));
    step.diagonal = is_diagonal<std::complex<float>>(step.matrix, std::uint64_t{1} << step.qubits.size());
    group.gates.clear();
    group.group_qubits.clear();
    std::vector<std::uint64_t> qubits = qubits_;
    for (std::uint64_t q : step.qubits)
        if (std::find(qubits.begin(), qubits.end(), q) == qubits.end())
            qubits.insert(std::upper_bound(qubits.begin(), qubits.end(), q), q);
    if (contiguous_bits(qubits) == 0) {
        apply_run();
        qubits.assign(step.qubits.begin(), step.qubits.end());
        std::sort(qubits.begin(), qubits.end());
    }
    qubits_ = std::move(qubits);
    steps_.push_back(std::move(step));
    if (steps_.size() >= window_) apply_run();
}

void SingleExecutor::flush() { apply_run(); }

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
    Cf* amp = state_.amplitudes.data();
    const std::uint64_t run_bytes = shape.run_length * sizeof(Cf);
    for (std::uint64_t start = 0; start < blocks; start += per_batch) {
        check_interrupt();
        const std::uint64_t count = std::min(per_batch, blocks - start);
        auto body = [&](std::uint64_t begin, std::uint64_t end) {
            thread_local BlockBuffer buffer;
            for (std::uint64_t b = (begin + block - 1) >> block_bits_; b < (end + block - 1) >> block_bits_; ++b) {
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
        parallel_for(count << block_bits_, body);
    }
}

namespace {

class SingleRun final : public FusionSink {
  public:
    SingleRun(SingleState& state, SingleProbeCaptures* captures) : state_(state), captures_(captures), executor_(state) {}

    void group(FusionGroup& group) override { executor_.add(group); }
    void probe(const std::string& label) override {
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
