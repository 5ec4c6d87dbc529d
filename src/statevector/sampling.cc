#include "statevector/sampling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "statevector/interrupt.h"

namespace zel {
namespace {

struct LazyEngine {
    Engine engine;
    bool seeded = false;

    Engine& get() {
        // Seeding waits for the first use, so a thread that never draws does not open the random
        // device.
        if (!seeded) {
            std::random_device source;
            engine.seed(static_cast<std::uint32_t>(source()));
            seeded = true;
        }
        return engine;
    }
};

thread_local LazyEngine thread_measure_engine;
thread_local LazyEngine thread_sample_engine;

struct Draw {
    double r;
    std::uint64_t shot;
};

// The draws spread evenly over [0, 1), so a counting sort on their leading bits leaves buckets of
// one or two, and the whole sort is linear. Each r is parked in `scratch` between the two passes.
std::vector<Draw> sorted_draws(Engine& engine, std::span<std::uint64_t> scratch) {
    const std::size_t count = scratch.size();
    // Numbers are drawn in shot order before any sorting, so the engine advances just as it would
    // for single draws.
    for (std::uint64_t& slot : scratch) slot = std::bit_cast<std::uint64_t>(uniform01(engine));
    // A power of two makes r * buckets exact, and with r < 1 the result stays below buckets. Five
    // draws get 4 buckets; no draws still get one, as bit_floor(0) would give none.
    const std::uint64_t buckets = std::bit_floor(std::max<std::size_t>(count, 1));
    const auto bucket = [&](double r) { return static_cast<std::uint64_t>(r * static_cast<double>(buckets)); };
    std::vector<std::uint64_t> end(buckets + 1, 0);
    // Counts go one slot up, so that after the summing below end[b] is where bucket b starts.
    // Draws 0.1, 0.3, 0.35, 0.6 and 0.9 give starts 0, 1, 3, 4.
    for (std::uint64_t slot : scratch) ++end[bucket(std::bit_cast<double>(slot)) + 1];
    for (std::uint64_t b = 0; b < buckets; ++b) end[b + 1] += end[b];
    std::vector<Draw> sorted(count);
    for (std::size_t shot = 0; shot < count; ++shot) {
        const double r = std::bit_cast<double>(scratch[shot]);
        // Each placement moves end[b] on by one, so after this loop it marks the end of bucket b:
        // 1, 3, 4, 5 in the same example.
        sorted[end[bucket(r)]++] = {r, shot};
    }
    std::uint64_t begin = 0;
    for (std::uint64_t b = 0; b < buckets; ++b) {
        // Buckets are already in order among themselves, so only those with two or more draws need
        // sorting. Ties may land in any order, since equal draws get the same index.
        if (end[b] - begin > 1)
            std::sort(sorted.begin() + begin, sorted.begin() + end[b],
                      [](const Draw& x, const Draw& y) { return x.r < y.r; });
        begin = end[b];
    }
    return sorted;
}

}  // namespace

Engine& measure_engine() { return thread_measure_engine.get(); }
Engine& sample_engine() { return thread_sample_engine.get(); }

double uniform01(Engine& engine) {
    // Two separate statements fix which output comes first; within one expression the order of the
    // calls would be open.
    const std::uint64_t x1 = engine();
    const std::uint64_t x2 = engine();
    // The second output supplies the upper 32 of 53 bits, as many as a double holds exactly, so
    // the largest result is 1 - 2^-53 and never 1.
    const std::uint64_t k = (x2 << 21) | (x1 >> 11);
    return static_cast<double>(k) * 0x1.0p-53;
}

namespace {

// A NaN amplitude makes the running sum NaN, which no draw is below, so every draw would fall through
// to the last index: a plausible answer that is none. Called only where draws fell through, it costs
// nothing on the way to a sampled index.
void refuse_nan_sum(double cumulative) {
    if (std::isnan(cumulative))
        throw std::invalid_argument("sample: the state holds NaN amplitudes, which have no probabilities to sample");
}

template <class A>
void refuse_non_finite(const A* amplitudes, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(amplitudes[i].real()) || !std::isfinite(amplitudes[i].imag()))
            throw std::invalid_argument("measure: amplitude " + std::to_string(i) +
                                        " of the state is not finite, so the state has no probabilities to sample");
}

// The running sums are in double whatever the amplitudes' type, so that sampling a single-precision
// state is exact over its (float) probabilities.
template <class A>
std::uint64_t born_sample_of(const A* amplitudes, std::uint64_t n, Engine& engine) {
    const double r = uniform01(engine);
    double cumulative = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double re = amplitudes[i].real();
        const double im = amplitudes[i].imag();
        cumulative += re * re + im * im;
        if (cumulative > r) return i;
    }
    refuse_nan_sum(cumulative);
    return n - 1;
}

template <class A>
void born_sample_many_of(const A* amplitudes, std::uint64_t n, Engine& engine, std::span<std::uint64_t> indices) {
    const std::vector<Draw> sorted = sorted_draws(engine, indices);
    if (sorted.empty()) return;
    // The running sum never decreases (or turns NaN and then stays so), so the first index whose sum
    // exceeds r moves only forward as r grows.
    std::size_t next = 0;
    double cumulative = 0.0;
    // Blocks of amplitudes between interrupt checks keep the running sum in a register.
    constexpr std::uint64_t block = std::uint64_t{1} << 20;
    for (std::uint64_t start = 0; start < n && next < sorted.size(); start += block) {
        if (start != 0) check_interrupt();
        const std::uint64_t stop = std::min(n, start + block);
        for (std::uint64_t i = start; i < stop; ++i) {
            const double re = amplitudes[i].real();
            const double im = amplitudes[i].imag();
            cumulative += re * re + im * im;
            while (cumulative > sorted[next].r) {
                indices[sorted[next].shot] = i;
                if (++next == sorted.size()) return;
            }
        }
    }
    refuse_nan_sum(cumulative);
    for (; next < sorted.size(); ++next) indices[sorted[next].shot] = n - 1;
}

}  // namespace

std::uint64_t born_sample(const State& state, Engine& engine) {
    return born_sample_of(state.amplitudes.data(), state.size(), engine);
}

void born_sample_many(const State& state, Engine& engine, std::span<std::uint64_t> indices) {
    born_sample_many_of(state.amplitudes.data(), state.size(), engine, indices);
}

std::uint64_t born_sample(const SingleState& state, Engine& engine) {
    return born_sample_of(state.amplitudes.data(), state.size(), engine);
}

void born_sample_many(const SingleState& state, Engine& engine, std::span<std::uint64_t> indices) {
    born_sample_many_of(state.amplitudes.data(), state.size(), engine, indices);
}

std::uint64_t measure(const State& state, std::optional<std::uint32_t> seed) {
    refuse_non_finite(state.amplitudes.data(), state.size());
    if (seed) {
        Engine engine(*seed);
        return born_sample(state, engine);
    }
    return born_sample(state, measure_engine());
}

std::uint64_t measure(const SingleState& state, std::optional<std::uint32_t> seed) {
    refuse_non_finite(state.amplitudes.data(), state.size());
    if (seed) {
        Engine engine(*seed);
        return born_sample(state, engine);
    }
    return born_sample(state, measure_engine());
}

MeasurementList extract_measurements(const Circuit& circuit) {
    MeasurementList list;
    list.n_clbits = circuit.n_clbits;
    // Only the circuit's own nodes are visited, without descending into appended blocks.
    for (const Node& node : circuit.nodes)
        if (node.gate.kind == GateKind::measure) list.records.emplace_back(node.gate.qubits[0], node.gate.clbit);
    return list;
}

std::vector<std::int32_t> sample_register(const State& state, const MeasurementList& measurements, Engine& engine) {
    const std::uint64_t index = born_sample(state, engine);
    std::vector<std::int32_t> reg(measurements.n_clbits, 0);
    // Records are applied in order, so a later one for the same clbit overwrites an earlier one,
    // and clbits without a record stay 0.
    for (const auto& [qubit, clbit] : measurements.records) reg[clbit] = static_cast<std::int32_t>((index >> qubit) & 1);
    return reg;
}

std::vector<std::int32_t> sample_register(const SingleState& state, const MeasurementList& measurements, Engine& engine) {
    const std::uint64_t index = born_sample(state, engine);
    std::vector<std::int32_t> reg(measurements.n_clbits, 0);
    for (const auto& [qubit, clbit] : measurements.records) reg[clbit] = static_cast<std::int32_t>((index >> qubit) & 1);
    return reg;
}

void write_register(std::uint64_t index, const MeasurementList& measurements, std::uint8_t* row) {
    if (measurements.n_clbits == 0) return;  // a register of no bits may have no row to point at
    // Cleared first because the row may hold old bytes and the records need not cover each clbit.
    std::memset(row, 0, measurements.n_clbits);
    for (const auto& [qubit, clbit] : measurements.records) row[clbit] = static_cast<std::uint8_t>((index >> qubit) & 1);
}

}  // namespace zel
