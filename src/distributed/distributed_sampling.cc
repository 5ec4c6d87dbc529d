/*
 * Draws measurement outcomes from a state split over ranks, without gathering it. Rank 0's uniform
 * values are shared with all ranks, sorted, and answered in one pass along the slices, with a
 * cumulative probability handed from rank to rank. The resulting basis indices become rows of
 * classical bits, the same on every rank. Single shots, batches and counts all go through this
 * path, and each public call first checks that the ranks agree.
 */
#include "distributed/distributed_sampling.h"

#include <algorithm>
#include <numeric>

#include "backends/shot_tally.h"
#include "distributed/agreement.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

// Bounds the draws, indices and rows held at once; each batch costs one pass over the slices. 2500
// shots run as 1024, 1024 and 452.
constexpr std::uint64_t kShotBatch = 1024;

// What a rank hands to the next: the sum so far and how many of the sorted draws are answered.
struct Carry {
    double cumulative;
    std::uint64_t answered;
};

// Draws `count` uniform values on every rank and keeps rank 0's.
std::vector<double> shared_draws(const DistributedState& state, Engine& engine, std::uint64_t count) {
    std::vector<double> draws(count);
    // Every rank draws, even though rank 0's values replace the rest, so each engine advances by
    // the same number of draws.
    for (double& r : draws) r = uniform01(engine);
    state.communicator().broadcast(draws.data(), count * sizeof(double), 0);
    return draws;
}

std::vector<std::uint8_t> rows_of(const DistributedState& state, const std::vector<std::uint64_t>& indices) {
    const MeasurementList& m = state.measurements;
    // One row of n_clbits bytes per shot. Classical bits that no record writes stay 0, and a later
    // record for the same bit overwrites an earlier one.
    std::vector<std::uint8_t> rows(indices.size() * m.n_clbits, 0);
    for (std::size_t shot = 0; shot < indices.size(); ++shot)
        for (const auto& [qubit, clbit] : m.records)
            rows[shot * m.n_clbits + clbit] = static_cast<std::uint8_t>((indices[shot] >> qubit) & 1);
    return rows;
}

}  // namespace

// Inverts the cumulative distribution for all draws in one pass, returning indices in the order of
// the draws. Take two ranks with two amplitudes each, every probability 0.25, and draws {0.6,
// 0.1}. Rank 0 reaches 0.25, sets result[1] = 0 and passes on {0.5, 1}; rank 1 reaches 0.75 and
// sets result[0] = 2. The maximum over ranks gives {2, 0}.
std::vector<std::uint64_t> born_samples(const DistributedState& state, std::span<const double> draws) {
    const Communicator& comm = state.communicator();
    const std::uint64_t m = draws.size();
    std::vector<std::uint64_t> order(m);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return draws[a] < draws[b]; });
    std::vector<std::uint64_t> result(m, 0);
    Carry carry{0.0, 0};
    if (comm.rank() > 0) comm.receive(&carry, sizeof carry, comm.rank() - 1);
    const State& slice = state.slice();
    for (std::uint64_t i = 0; i < slice.size() && carry.answered < m; ++i) {
        const double re = slice[i].real();
        const double im = slice[i].imag();
        carry.cumulative += re * re + im * im;
        // One amplitude can answer several draws. The strict comparison keeps a draw of exactly 0
        // from landing on a leading index of zero probability.
        while (carry.answered < m && carry.cumulative > draws[order[carry.answered]])
            result[order[carry.answered++]] = state.offset() + i;
    }
    if (comm.rank() + 1 < comm.size()) {
        comm.send(&carry, sizeof carry, comm.rank() + 1);
    } else {
        // A shortfall in the squared norm goes to the last index.
        const std::uint64_t last = state.offset() + slice.size() - 1;
        for (std::uint64_t k = carry.answered; k < m; ++k) result[order[k]] = last;
    }
    // Each draw is answered on exactly one rank and is 0 on the others.
    comm.max_over_ranks(result.data(), m);
    return result;
}

std::vector<std::int32_t> sample(const DistributedState& state, Engine& engine) {
    check_same_call(state.communicator(), call_fingerprint(Collective::sample, state));
    std::vector<std::int32_t> reg;
    state.communicator().guarded([&] {
        const std::vector<double> draws = shared_draws(state, engine, 1);
        const std::vector<std::uint8_t> row = rows_of(state, born_samples(state, draws));
        reg.assign(row.begin(), row.end());
    });
    return reg;
}

namespace {

// Shared by sample_many and counts, which must have compared fingerprints first, since this
// function does not.
void sample_many_checked(const DistributedState& state, Engine& engine, std::uint64_t shots, const ShotSink& sink) {
    if (state.measurements.n_clbits == 0) {
        // Empty rows whatever the draws: answered at once on every rank, with no pass and no draw.
        const std::uint8_t no_row = 0;
        if (shots != 0) sink(&no_row, shots);
        return;
    }
    state.communicator().guarded([&] {
        for (std::uint64_t done = 0; done < shots;) {
            check_interrupt();
            const std::uint64_t count = std::min(shots - done, kShotBatch);
            const std::vector<double> draws = shared_draws(state, engine, count);
            const std::vector<std::uint8_t> rows = rows_of(state, born_samples(state, draws));
            // The sink runs on every rank and inside guarded, so with several ranks an exception
            // from it aborts the job.
            sink(rows.data(), count);
            done += count;
        }
    });
}

}  // namespace

void sample_many(const DistributedState& state, Engine& engine, std::uint64_t shots, const ShotSink& sink) {
    Fingerprint call = call_fingerprint(Collective::sample_many, state);
    call.add(shots);
    check_same_call(state.communicator(), call);
    sample_many_checked(state, engine, shots, sink);
}

std::vector<std::pair<std::string, std::uint64_t>> counts(const DistributedState& state, Engine& engine,
                                                          std::uint64_t shots) {
    // The operation has its own number, so counts on one rank and sample_many on another are told
    // apart even with equal shots.
    Fingerprint call = call_fingerprint(Collective::counts, state);
    call.add(shots);
    check_same_call(state.communicator(), call);
    return tally_shots(state.measurements.n_clbits,
                       [&](const ShotSink& sink) { sample_many_checked(state, engine, shots, sink); });
}

}  // namespace zel
