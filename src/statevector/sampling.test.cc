#include "statevector/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace zel {
namespace {

TEST(sampling, engine_matches_the_reference_sequence) {
    Engine engine(5489);
    EXPECT_EQ(engine(), 3499211612u);
    // Drops outputs 2 to 9999, so the next check sees the 10000th and covers many refills of the
    // engine's state.
    for (int i = 2; i < 10000; ++i) engine();
    EXPECT_EQ(engine(), 4123659995u);
}

TEST(sampling, uniform01_takes_two_outputs_per_draw) {
    Engine engine(42);
    EXPECT_EQ(uniform01(engine), 0.7965429842878459);
    EXPECT_EQ(uniform01(engine), 0.18343478789336842);
    EXPECT_EQ(uniform01(engine), 0.7796909976126611);
    EXPECT_EQ(uniform01(engine), 0.5968501615800564);
    Engine seven(7);
    EXPECT_EQ(uniform01(seven), 0.22733907496470684);
    Engine a(9), b(9);
    uniform01(a);
    // Two raw outputs bring b level with a, which only holds if uniform01 consumed exactly two.
    b();
    b();
    EXPECT_EQ(a(), b());
}

TEST(sampling, shortfall_in_the_norm_goes_to_the_last_index) {
    State state(2);
    state[0] = {std::sqrt(0.5), 0.0};  // squared norm 0.5, all at index 0
    int low = 0, last = 0;
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        Engine engine(seed);
        // A second engine with the same seed reveals the r that born_sample is about to use.
        Engine probe(seed);
        const double r = uniform01(probe);
        const std::uint64_t index = born_sample(state, engine);
        // Draws below the weight at index 0 land there; the rest pass indices 1 to 3 without the
        // sum growing and fall to the last.
        EXPECT_EQ(index, r < state[0].real() * state[0].real() ? 0u : 3u);
        (index == 0 ? low : last)++;
    }
    // Guards against a loop in which only one of the two outcomes was ever tried.
    EXPECT_GT(low, 0);
    EXPECT_GT(last, 0);
}

TEST(sampling, measurement_list_holds_top_level_records_in_order) {
    Circuit sub(1);
    sub.measure(0, 9);
    Circuit c(2);
    c.measure(1, 0);
    c.append(sub, {0}, "");
    c.measure(0, 3);
    const MeasurementList list = extract_measurements(c);
    // The highest top-level clbit is 3, giving 4; the block's clbit 9 counts neither here nor in
    // the records.
    EXPECT_EQ(list.n_clbits, 4u);
    using Records = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(list.records, (Records{{1, 0}, {0, 3}}));
}

TEST(sampling, register_reads_every_bit_from_one_draw) {
    State state(2);
    state[0] = {0.0, 0.0};
    state[2] = {1.0, 0.0};  // qubit 1 set
    // Clbit 4 is written twice: qubit 1 sets it to 1, then qubit 0 sets it back to 0. Clbits 2 and
    // 3 have no record and must read 0.
    MeasurementList list{5, {{1, 0}, {0, 1}, {1, 4}, {0, 4}}};
    Engine engine(1);
    EXPECT_EQ(sample_register(state, list, engine), (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
}

// States that exercise the running sum: random, with runs of zero probability, with a shortfall or
// an excess in the norm, with a NaN, and the single amplitude of 0 qubits.
std::vector<State> awkward_states() {
    std::mt19937 rng(11);
    std::normal_distribution<double> normal;
    std::vector<State> states;
    State random(6);
    double norm = 0.0;
    for (auto& a : random.amplitudes) {
        a = {normal(rng), normal(rng)};
        // std::norm is the squared magnitude, hence the square root in the scaling below.
        norm += std::norm(a);
    }
    for (auto& a : random.amplitudes) a /= std::sqrt(norm);
    states.push_back(random);
    State sparse = random;
    for (std::uint64_t i = 0; i < sparse.size(); ++i)
        if (i % 3 != 1) sparse[i] = 0.0;
    states.push_back(sparse);  // squared norm well short of 1
    State excess = random;
    // Raises the squared norm to about 2.25, so the sum passes 1 and all draws are served before
    // the last amplitude.
    for (auto& a : excess.amplitudes) a *= 1.5;
    states.push_back(excess);
    State nan = random;
    // From index 40 on the sum is NaN and no comparison holds, so the draws still open must go to
    // index 63.
    nan[40] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    states.push_back(nan);
    State plus(1);
    plus[0] = plus[1] = {std::sqrt(0.5), 0.0};
    states.push_back(plus);
    states.push_back(State(0));
    return states;
}

TEST(sampling, born_sample_many_matches_consecutive_single_draws) {
    for (const State& state : awkward_states()) {
        for (std::size_t count : {0, 1, 2, 3, 257, 5000}) {
            for (std::uint32_t seed : {0u, 7u, 42u}) {
                Engine single(seed), many(seed);
                std::vector<std::uint64_t> expected(count), got(count);
                bool refused = false;
                try {
                    for (auto& index : expected) index = born_sample(state, single);
                } catch (const std::invalid_argument&) {
                    refused = true;  // a draw above the sum before the NaN: no index is an answer
                }
                if (refused) {
                    EXPECT_THROW(born_sample_many(state, many, got), std::invalid_argument) << "seed " << seed;
                    continue;
                }
                born_sample_many(state, many, got);
                EXPECT_EQ(got, expected) << "size " << state.size() << ", " << count << " draws, seed " << seed;
                EXPECT_TRUE(single == many);
            }
        }
    }
}

// A NaN running sum meets no draw, so every draw used to land on the last index: a confident wrong answer.
TEST(sampling, nan_amplitudes_are_refused_not_drawn_as_the_last_index) {
    State poisoned(2);
    for (auto& a : poisoned.amplitudes) a = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    Engine engine(3);
    std::vector<std::uint64_t> indices(10);
    EXPECT_THROW(born_sample(poisoned, engine), std::invalid_argument);
    EXPECT_THROW(born_sample_many(poisoned, engine, indices), std::invalid_argument);
    // measure looks at the whole state first: here every draw would be met before the NaN.
    State late(2);
    late[3] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    EXPECT_EQ(born_sample(late, engine), 0u);
    EXPECT_THROW(measure(late, 1u), std::invalid_argument);
    late[3] = {0.0, std::numeric_limits<double>::infinity()};
    EXPECT_THROW(measure(late, 1u), std::invalid_argument);
}

TEST(sampling, write_register_matches_sample_register) {
    State state(3);
    MeasurementList list{5, {{1, 0}, {0, 1}, {2, 4}, {0, 4}}};
    for (std::uint64_t index = 0; index < 8; ++index) {
        state.amplitudes.assign(8, 0.0);
        state[index] = 1.0;
        Engine engine(1);
        const std::vector<std::int32_t> expected = sample_register(state, list, engine);
        // The row starts out filled with 7, so a byte the writer failed to clear would show up.
        std::vector<std::uint8_t> row(5, 7);
        write_register(index, list, row.data());
        EXPECT_EQ(std::vector<std::int32_t>(row.begin(), row.end()), expected);
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Single precision samples its float probabilities exactly: the same draws as a double state that
// holds the same values, since the squares and the running sum are taken in double either way.
TEST(sampling, single_precision_sums_in_double) {
    std::mt19937 rng(17);
    std::normal_distribution<float> normal;
    SingleState single(12);
    // The expected squared norm is 8192 * 0.015^2, about 1.84, so the draws are normally met by
    // the running sum rather than by the fallback.
    for (auto& a : single.amplitudes) a = {normal(rng) * 0.015f, normal(rng) * 0.015f};
    State widened(12);
    // Each float converts to double without rounding, so both states hold equal values.
    for (std::uint64_t i = 0; i < single.size(); ++i) widened[i] = std::complex<double>(single[i]);
    std::vector<std::uint64_t> a(5000), b(5000);
    Engine e1(3), e2(3);
    born_sample_many(single, e1, a);
    born_sample_many(widened, e2, b);
    EXPECT_EQ(a, b);
    for (std::uint32_t seed = 0; seed < 50; ++seed) EXPECT_EQ(measure(single, seed), measure(widened, seed));
}

}  // namespace
}  // namespace zel
