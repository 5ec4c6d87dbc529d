#include "backends/noisy_trajectories.h"

#include <gtest/gtest.h>

#include <vector>

#include "backends/channel_kernels.h"
#include "backends/method.h"
#include "backends/trajectories.h"

namespace zel {
namespace {

Circuit noisy(bool dynamic) {
    Circuit c(3, "", dynamic);
    c.h(0);
    c.cx(0, 1);
    c.depolarize2(0, 1, 0.3);
    c.ry(2, 0.7);
    c.amplitude_damp(2, 0.4);
    c.measure(0, 0, 0.2);
    c.phase_damp(1, 0.5);
    c.h(1);
    c.measure(1, 1);
    c.measure(2, 2, 0.1);
    return c;
}

TEST(noisy_trajectories, rows_of_sample_many_are_consecutive_samples) {
    for (bool dynamic : {false, true}) {
        const auto sim = simulate(noisy(dynamic), Method::Auto);
        Engine batch(21);
        std::vector<std::vector<std::uint8_t>> rows;
        sim->sample_many(batch, 300, [&](const std::uint8_t* data, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i) rows.emplace_back(data + 3 * i, data + 3 * i + 3);
        });
        Engine single(21);
        for (const auto& row : rows) {
            const std::vector<std::int32_t> one = sim->sample(single);
            ASSERT_EQ(std::vector<std::uint8_t>(one.begin(), one.end()), row);
        }
        EXPECT_EQ(batch(), single());  // both engines end at the same place
    }
}

TEST(noisy_trajectories, shared_error_free_shots_equal_whole_trajectories_bit_for_bit) {
    // Static with Pauli noise only: the engine draws each shot's Paulis up front and reuses the ideal
    // state; the rows must be those of the plain walk with the Born draw and the flips after it.
    Circuit c(4);
    for (int layer = 0; layer < 3; ++layer) {
        for (std::uint64_t q = 0; q < 4; ++q) {
            c.ry(q, 0.3 + q + layer);
            c.depolarize1(q, 0.05);
        }
        c.cx(layer % 4, (layer + 1) % 4);
        c.depolarize2(layer % 4, (layer + 1) % 4, 0.1);
    }
    c.measure(0, 0, 0.1);
    c.measure(1, 1);
    c.measure(2, 2, 0.2);
    c.measure(3, 3);
    const auto sim = simulate(c, Method::StateVector);
    const TrajectoryProgram program = compile_trajectories(c);
    Engine fast(12), plain(12);
    for (int shot = 0; shot < 2000; ++shot) {
        const std::vector<std::int32_t> row = sim->sample(fast);
        const State state = run_trajectory(program, plain, nullptr);
        const std::uint64_t index = born_sample(state, plain);
        std::vector<std::int32_t> expected(4);
        for (const TrajectoryStep& s : program.steps)
            if (s.kind == TrajectoryStep::Kind::measure)
                expected[s.clbit] = static_cast<std::int32_t>(((index >> s.qubit) & 1) ^ read_flip(s.channel.flip, plain));
        ASSERT_EQ(row, expected) << shot;
    }
}

TEST(noisy_trajectories, certain_channels_give_certain_results) {
    // Amplitude damping with gamma = 1 empties |1⟩; a certain flip inverts the record.
    Circuit c(2);
    c.x(0);
    c.amplitude_damp(0, 1.0);
    c.x(1);
    c.measure(0, 0, 1.0);
    c.measure(1, 1);
    const auto result = counts(c, 500, 4, Method::Auto);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].first, "11");
    EXPECT_EQ(chosen_method(c), Method::StateVector);
}

}  // namespace
}  // namespace zel
