#include "dem/error_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "circuit/compare.h"
#include "circuit/serialize.h"

namespace zel {
namespace {

// The disjoint distribution that independent channels, one per non-identity Pauli, compose to.
std::vector<double> composed(const std::vector<double>& independent) {
    const std::size_t n = independent.size() + 1;
    const auto bits = [&](std::size_t code) -> std::uint32_t {
        constexpr std::uint32_t one[] = {0, 1, 3, 2};
        return n == 4 ? one[code] : (one[code >> 2] << 2) | one[code & 3];
    };
    std::vector<std::size_t> code_of(n);
    for (std::size_t c = 0; c < n; ++c) code_of[bits(c)] = c;
    std::vector<double> p(n, 0.0);
    p[0] = 1.0;
    for (std::size_t k = 1; k < n; ++k) {
        std::vector<double> next(n, 0.0);
        for (std::size_t c = 0; c < n; ++c) {
            next[c] += p[c] * (1.0 - independent[k - 1]);
            next[code_of[bits(c) ^ bits(k)]] += p[c] * independent[k - 1];
        }
        p = next;
    }
    return p;
}

TEST(error_model, independent_components_compose_to_the_channel) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 0.02);
    for (std::size_t n : {4u, 16u}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> q(n - 1);
            for (double& v : q) v = u(rng);
            const std::vector<double> back = independent_pauli_probabilities(composed(q));
            for (std::size_t k = 0; k + 1 < n; ++k) EXPECT_NEAR(back[k], q[k], 1e-15) << n << " " << k;
        }
    }
    // A channel that only independent events of negative probability would give is refused.
    std::vector<double> lopsided(16, 0.0);
    lopsided[1] = lopsided[4] = 0.05;  // IX and XI, and no XX at all
    lopsided[0] = 0.9;
    EXPECT_THROW(independent_pauli_probabilities(lopsided), std::invalid_argument);
    // One outcome is its own independent channel, exactly.
    EXPECT_EQ(independent_pauli_probabilities({0.7, 0.0, 0.3, 0.0})[1], 0.3);
}

TEST(error_model, errors_flip_what_their_frames_reach_and_merge_as_independent_events) {
    // Two X errors before a Z measurement merge; a Z error does nothing there; after H, only Z errors count.
    Circuit c(2);
    c.x_error(0, 0.1);
    c.x_error(0, 0.2);
    c.z_error(0, 0.3);
    c.h(1);
    c.z_error(1, 0.4);
    c.x_error(1, 0.5);
    c.h(1);
    c.cx(0, 1);
    c.measure(0, 0, 0.05);
    c.measure(1, 1);
    c.detector({-2});
    c.detector({-1});
    c.observable_include(0, {-1, -2});
    const DetectorErrorModel dem = detector_error_model(c, false);
    ASSERT_EQ(dem.num_detectors, 2u);
    ASSERT_EQ(dem.num_observables, 1u);
    ASSERT_EQ(dem.errors.size(), 3u);
    // X on 0 before the CX reaches both measurements: D0 D1, and the observable sees both (cancels).
    EXPECT_EQ(dem.errors[0].targets, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_DOUBLE_EQ(dem.errors[0].probability, 0.1 * 0.8 + 0.2 * 0.9);
    EXPECT_EQ(dem.errors[1].targets, (std::vector<std::uint64_t>{1, kObservableTarget}));
    EXPECT_DOUBLE_EQ(dem.errors[1].probability, 0.4);
    EXPECT_EQ(dem.errors[2].targets, (std::vector<std::uint64_t>{0, kObservableTarget}));
    EXPECT_DOUBLE_EQ(dem.errors[2].probability, 0.05);
    EXPECT_EQ(dem.text(), "error(0.26) D0 D1\nerror(0.4) D1 L0\nerror(0.05) D0 L0\n");
}

TEST(error_model, a_detector_that_is_random_without_noise_is_named) {
    Circuit c(1);
    c.h(0);
    c.measure(0, 0);
    c.h(0);
    c.measure(0, 1);
    c.detector({-1});
    c.detector({-1, -2});
    EXPECT_THROW(
        {
            try {
                detector_error_model(c, false);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(),
                             "detector_error_model: detector D0 is not deterministic without noise: it anticommutes "
                             "with a measurement");
                throw;
            }
        },
        std::invalid_argument);
}

TEST(error_model, repeats_keep_their_shape_through_bytes_and_only_their_shape_counts) {
    Circuit body(2);
    body.x_error(0, 0.01);
    body.cx(0, 1);
    body.measure(1, 0);
    body.reset(1);
    body.detector({-1, -2}, {1.5});
    Circuit c(2);
    c.measure(1, 0);
    c.repeat(body, 5);
    c.observable_include(3, {-1});
    const Circuit back = decode_circuit(encode_circuit(c));
    EXPECT_TRUE(same_structure(back, c));
    const auto [block, count] = repeat_body(back.nodes[1].gate);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(same_structure(*block, body));
    EXPECT_EQ(back.measurement_count(), 6u);
    EXPECT_EQ(back.nodes[2].gate.records, (std::vector<std::uint64_t>{1}));
    // A composite that only claims a count is not a repeat.
    Gate claimed = c.nodes[1].gate;
    claimed.value = 4;
    EXPECT_EQ(repeat_body(claimed).first, nullptr);
    // Five rounds: one detector each, the first reaching the measurement before the repeat.
    const DetectorErrorModel dem = detector_error_model(c, false);
    EXPECT_EQ(dem.num_detectors, 5u);
    EXPECT_EQ(dem.num_observables, 4u);
    EXPECT_EQ(dem.detector_coords.size(), 5u);
}

}  // namespace
}  // namespace zel
