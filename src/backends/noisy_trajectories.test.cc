#include "backends/noisy_trajectories.h"

#include <gtest/gtest.h>

#include <vector>

#include "backends/method.h"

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
