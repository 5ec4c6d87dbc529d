#include "statevector/sampling.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(sampling, engine_matches_the_reference_sequence) {
    Engine engine(5489);
    EXPECT_EQ(engine(), 3499211612u);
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
        Engine probe(seed);
        const double r = uniform01(probe);
        const std::uint64_t index = born_sample(state, engine);
        EXPECT_EQ(index, r < state[0].real() * state[0].real() ? 0u : 3u);
        (index == 0 ? low : last)++;
    }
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
    EXPECT_EQ(list.n_clbits, 4u);
    using Records = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(list.records, (Records{{1, 0}, {0, 3}}));
}

TEST(sampling, register_reads_every_bit_from_one_draw) {
    State state(2);
    state[0] = {0.0, 0.0};
    state[2] = {1.0, 0.0};  // qubit 1 set
    MeasurementList list{5, {{1, 0}, {0, 1}, {1, 4}, {0, 4}}};
    Engine engine(1);
    EXPECT_EQ(sample_register(state, list, engine), (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zel
