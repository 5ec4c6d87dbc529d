/*
 * Checks the noise draws statistically, and the frame sampler built on them both exactly and
 * statistically. The first test compares event rates, outcome codes and random-output use with the
 * channels' probabilities. The second requires batched rows to equal single samples from an
 * equally seeded engine, then compares the outcome distribution with the state-vector method.
 */
#include "backends/frame_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "backends/method.h"

namespace zel {
namespace {

TEST(frame_noise, skipping_hits_each_location_at_its_rate_and_draws_with_the_events) {
    // Runs of equal probabilities, a certain location, an impossible one, and a two-qubit channel.
    Circuit c(2);
    // Locations 0 to 19 are this run, 20 is depolarize1, 21 the certain error, 22 the impossible
    // one, and 23 to 27 the depolarize2 run.
    for (int k = 0; k < 20; ++k) c.x_error(0, 0.01);
    c.depolarize1(1, 0.3);
    c.x_error(0, 1.0);
    c.z_error(1, 0.0);
    for (int k = 0; k < 5; ++k) c.depolarize2(0, 1, 0.15);
    std::vector<FrameNoise> noise;
    for (const Node& node : c.nodes) noise.push_back(pauli_frame_noise(node.gate, node.gate.qubits));
    mark_runs(noise);
    Engine engine(5);
    constexpr int kShots = 200000;
    std::vector<double> hits(noise.size(), 0.0);
    std::vector<std::vector<double>> codes(noise.size(), std::vector<double>(16, 0.0));
    std::vector<NoiseEvent> events;
    // The expected cost is about 4.8 uniforms a shot: 1.2 for the first run, 1.3 for depolarize1,
    // none for locations 21 and 22, and 2.35 for the last run.
    std::uint64_t draws = 0;
    for (int s = 0; s < kShots; ++s) {
        events.clear();
        Engine before = engine;
        draw_noise_events(noise, engine, events);
        // Stepping a copy until it equals the used engine counts the raw outputs the draw
        // consumed.
        while (before != engine) {
            before();
            ++draws;
        }
        for (const NoiseEvent& e : events) {
            hits[e.location] += 1;
            codes[e.location][e.code] += 1;
        }
    }
    for (std::size_t j = 0; j < noise.size(); ++j) {
        const double p = noise[j].probability;
        // Allows four standard deviations; the small constant covers p = 0 and p = 1, where the
        // deviation is zero.
        EXPECT_NEAR(hits[j] / kShots, p, 4 * std::sqrt(p * (1 - p) / kShots) + 1e-12) << j;
    }
    // depolarize1: X, Y, Z evenly; depolarize2: the 15 Paulis evenly.
    for (int code = 1; code <= 3; ++code) EXPECT_NEAR(codes[20][code] / hits[20], 1.0 / 3, 0.01);
    for (int code = 1; code <= 15; ++code) EXPECT_NEAR(codes[23][code] / hits[23], 1.0 / 15, 0.01);
    // Two outputs per uniform: the gaps of the runs and the outcomes of the events, far below one
    // draw per location.
    EXPECT_LT(static_cast<double>(draws) / kShots, 2.0 * 12);
}

TEST(frame_noise, noisy_frame_rows_are_consecutive_samples_and_agree_with_trajectories) {
    Circuit c(3, "", true);
    c.h(0);
    c.depolarize1(0, 0.2);
    c.cx(0, 1);
    c.depolarize2(0, 1, 0.1);
    c.measure(1, 0, 0.1);
    c.reset(1);
    c.h(2);
    c.pauli_channel_1(2, 0.1, 0.05, 0.2);
    c.cz(2, 0);
    c.h(0);
    c.measure(0, 1);
    c.measure(2, 2, 0.3);
    ASSERT_EQ(chosen_method(c), Method::Stabilizer);
    const auto frames = simulate(c, Method::Stabilizer);
    Engine batch(3);
    std::vector<std::uint8_t> rows;
    frames->sample_many(batch, 1000, [&](const std::uint8_t* data, std::uint64_t count) {
        rows.insert(rows.end(), data, data + 3 * count);
    });
    Engine single(3);
    for (std::size_t i = 0; i < 1000; ++i) {
        const auto one = frames->sample(single);
        ASSERT_EQ(std::vector<std::uint8_t>(one.begin(), one.end()),
                  std::vector<std::uint8_t>(rows.begin() + 3 * i, rows.begin() + 3 * i + 3));
    }
    // Equal next outputs show that both ways consumed the same number of engine outputs.
    EXPECT_EQ(batch(), single());

    const auto a = counts(c, 100000, 7, Method::Stabilizer);
    const auto b = counts(c, 100000, 8, Method::StateVector);
    // Total variation distance: half the summed absolute differences of the two frequency tables.
    double tv = 0;
    std::map<std::string, double> diff;
    for (const auto& [k, n] : a) diff[k] += n / 1e5;
    for (const auto& [k, n] : b) diff[k] -= n / 1e5;
    for (const auto& [k, d] : diff) tv += std::abs(d) / 2;
    EXPECT_LT(tv, 0.015);
}

}  // namespace
}  // namespace zel
