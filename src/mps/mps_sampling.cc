#include "mps/mps_sampling.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "circuit/interrupt.h"
#include "statevector/executor.h"

namespace zel {
namespace {

using mps::Complex;
using mps::Matrix;

// Shots that share one pass over the sites: enough rows for BLAS to run at speed, few enough that the
// batch's vectors (rows x χ) stay small.
constexpr std::uint64_t kBatch = 512;
// Batches drawn for at a time: enough to keep every thread busy, few enough that the draws stay small.
constexpr std::uint64_t kBatchesPerRound = 64;

void sample_batch(const MPS& state, const double* draws, std::uint64_t count, std::uint64_t n_sampled,
                  std::uint8_t* bits, double* probabilities) {
    Matrix v(count, 1);
    std::fill(v.data.begin(), v.data.end(), Complex{1.0, 0.0});
    std::vector<double> probability(count, 1.0);
    for (std::uint64_t i = 0; i < n_sampled; ++i) {
        const SiteTensor& site = state.sites()[i];
        Matrix a(site.left, 2 * site.right);
        a.data = site.data;
        const Matrix w = mps::multiply(v, a);
        const std::uint64_t right = site.right;
        Matrix next(count, right);
        for (std::uint64_t b = 0; b < count; ++b) {
            const Complex* row = w.data.data() + b * 2 * right;
            double p0 = 0.0, p1 = 0.0;
            for (std::uint64_t r = 0; r < right; ++r) p0 += std::norm(row[r]);
            for (std::uint64_t r = 0; r < right; ++r) p1 += std::norm(row[right + r]);
            const double total = p0 + p1;
            const std::uint8_t bit = (total > 0.0 && draws[b * n_sampled + i] >= p0 / total) ? 1 : 0;
            const double chosen = bit ? p1 : p0;
            bits[b * n_sampled + i] = bit;
            probability[b] *= total > 0.0 ? chosen / total : 0.0;
            // Each row is renormalised so that a thousand sites do not underflow.
            const double scale = chosen > 0.0 ? 1.0 / std::sqrt(chosen) : 0.0;
            for (std::uint64_t r = 0; r < right; ++r) next(b, r) = row[bit * right + r] * scale;
        }
        v = std::move(next);
    }
    if (probabilities) std::copy(probability.begin(), probability.end(), probabilities);
}

}  // namespace

void sample_mps(const MPS& state, Engine& engine, std::uint64_t shots, std::uint64_t n_sampled, std::uint8_t* bits,
                double* probabilities) {
    if (n_sampled > state.n_qubits()) throw std::out_of_range("mps: more qubits sampled than the state has");
    // The conditional probabilities read at site i are right only when every site after it is
    // right-orthonormal.
    std::optional<MPS> moved;
    const MPS* source = &state;
    if (state.center() != 0) {
        moved.emplace(state);
        moved->move_center(0);
        source = &*moved;
    }
    if (n_sampled == 0) {
        for (std::uint64_t i = 0; i < shots && probabilities; ++i) probabilities[i] = 1.0;
        return;
    }
    // The draws of a round of batches come from the engine first, shot after shot; the batches then
    // run on the worker pool, each one's rows depending only on its own draws, so the bits are the same
    // for every thread count.
    const std::uint64_t round = kBatch * kBatchesPerRound;
    std::vector<double> draws;
    for (std::uint64_t done = 0; done < shots;) {
        check_interrupt();
        const std::uint64_t count = std::min(round, shots - done);
        draws.resize(count * n_sampled);
        for (double& u : draws) u = uniform01(engine);
        const std::uint64_t batches = (count + kBatch - 1) / kBatch;
        parallel_tasks(batches, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t b = begin; b < end; ++b) {
                const std::uint64_t first = b * kBatch, size = std::min(kBatch, count - first);
                sample_batch(*source, draws.data() + first * n_sampled, size, n_sampled,
                             bits + (done + first) * n_sampled, probabilities ? probabilities + done + first : nullptr);
            }
        });
        done += count;
    }
}

}  // namespace zel
