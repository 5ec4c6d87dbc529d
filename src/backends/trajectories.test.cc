#include "backends/trajectories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "backends/method.h"
#include "statevector/executor.h"

namespace zel {
namespace {

using Rows = std::vector<std::vector<std::uint8_t>>;

// A random dynamic circuit: gates, mid-circuit measurements, resets, conditions on one or two bits,
// and a measuring block appended with a clbit map. Clifford only when asked.
Circuit random_dynamic(std::uint64_t n, std::uint64_t n_clbits, std::uint32_t seed, bool clifford_only) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint64_t k) { return static_cast<std::uint64_t>(rng() % k); };
    auto angle = [&] { return std::uniform_real_distribution<double>(-3.0, 3.0)(rng); };
    Circuit x(1, "fix");
    x.x(0);
    Circuit z(1, "phase");
    z.z(0);
    Circuit block(2, "syndrome");
    block.cx(0, 1);
    block.measure(1, 0);
    block.reset(1);
    Circuit c(n, "", true);
    c.n_clbits = n_clbits;
    for (int i = 0; i < 24; ++i) {
        const std::uint64_t a = pick(n);
        const std::uint64_t b = (a + 1 + pick(n - 1)) % n;
        switch (pick(clifford_only ? 8 : 10)) {
            case 0: c.h(a); break;
            case 1: c.s(a); break;
            case 2: c.cx(a, b); break;
            case 3: c.measure(a, pick(n_clbits)); break;
            case 4: c.reset(a); break;
            case 5: c.if_test({pick(n_clbits)}, pick(2), x, {a}, ""); break;
            case 6: {
                const std::uint64_t k0 = pick(n_clbits);
                c.if_test({k0, (k0 + 1) % n_clbits}, pick(4), z, {a}, "");
                break;
            }
            case 7:
                if (pick(2) == 0) {
                    c.append(block, {a, b}, std::vector<std::uint64_t>{pick(n_clbits)}, "");
                } else {
                    // A conditional block that measures: its bit 0 is the outer bit 0.
                    c.if_test({pick(n_clbits)}, pick(2), block, {a, b}, "");
                }
                break;
            case 8: c.ry(a, angle()); break;
            default: c.cp(a, b, angle()); break;
        }
    }
    for (std::uint64_t q = 0; q < n && q < n_clbits; ++q) c.measure(q, q);
    return c;
}

Rows sample_rows(const Circuit& c, std::uint64_t shots, std::uint32_t seed, Method method) {
    Rows rows;
    const std::uint64_t width = c.n_clbits;
    sample_many(c, shots, seed, method, [&](const std::uint8_t* batch, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) rows.emplace_back(batch + i * width, batch + (i + 1) * width);
    });
    return rows;
}

std::map<std::vector<std::uint8_t>, double> frequencies(const Rows& rows) {
    std::map<std::vector<std::uint8_t>, double> f;
    for (const auto& row : rows) f[row] += 1.0 / static_cast<double>(rows.size());
    return f;
}

double total_variation(const Rows& a, const Rows& b) {
    auto fa = frequencies(a);
    auto fb = frequencies(b);
    double sum = 0.0;
    for (const auto& [k, v] : fa) sum += std::abs(v - fb[k]);
    for (const auto& [k, v] : fb)
        if (!fa.count(k)) sum += v;
    return sum / 2;
}

TEST(trajectories, cached_shots_equal_independent_trajectories_bit_for_bit) {
    // The cache of weights may only skip work: every row must be what a whole trajectory from the same
    // engine position gives, and the engine must end where those trajectories leave it.
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(seed);
        const Circuit c = random_dynamic(4, 3, seed, seed % 2 == 0);
        const Rows cached = sample_rows(c, 300, seed, Method::StateVector);
        const Program program = lower(c);
        Engine engine(seed);
        for (const auto& row : cached) {
            std::vector<std::uint8_t> bits;
            run_trajectory(program, engine, nullptr, &bits);
            ASSERT_EQ(bits, row);
        }
        // Row i of sample_many is the i-th of consecutive sample calls.
        Engine one_by_one(seed);
        auto sim = simulate(c, Method::StateVector);
        for (int i = 0; i < 20; ++i) {
            const std::vector<std::int32_t> shot = sim->sample(one_by_one);
            ASSERT_EQ(std::vector<std::uint8_t>(shot.begin(), shot.end()), cached[static_cast<std::size_t>(i)]);
        }
    }
}

TEST(trajectories, seeded_rows_are_the_same_for_every_thread_count) {
    // 15 qubits: above the size where the kernels split the state across threads.
    Circuit c = random_dynamic(15, 4, 7, false);
    set_num_threads(1);
    const Rows one = sample_rows(c, 40, 3, Method::StateVector);
    set_num_threads(2);
    const Rows two = sample_rows(c, 40, 3, Method::StateVector);
    set_num_threads(1);
    EXPECT_EQ(one, two);
}

TEST(trajectories, tableau_and_state_vector_agree_in_distribution) {
    for (std::uint32_t seed = 100; seed < 106; ++seed) {
        SCOPED_TRACE(seed);
        const Circuit c = random_dynamic(4, 4, seed, true);
        ASSERT_TRUE(is_clifford(c));
        const Rows sv = sample_rows(c, 8000, seed, Method::StateVector);
        const Rows tab = sample_rows(c, 8000, seed + 1, Method::Stabilizer);
        // At most 16 outcomes: sampling noise of 8000 shots stays well below this.
        EXPECT_LT(total_variation(sv, tab), 0.05);
    }
}

TEST(trajectories, conditions_and_maps_resolve_to_outer_bits) {
    // Block bit 0 -> outer bit 2; the condition reads outer bit 2 and flips qubit 1.
    Circuit flip(1);
    flip.x(0);
    Circuit meas(1);
    meas.x(0);
    meas.measure(0, 0);
    Circuit c(2);
    c.append(meas, {0}, std::vector<std::uint64_t>{2}, "");
    c.if_test({2}, 1, flip, {1}, "");
    c.if_test({2}, 0, flip, {0}, "");  // skipped: must not run
    c.measure(1, 0);
    c.measure(0, 1);
    EXPECT_EQ(c.n_clbits, 3u);
    for (Method m : {Method::StateVector, Method::Stabilizer}) {
        const Rows rows = sample_rows(c, 5, 1, m);
        for (const auto& row : rows) EXPECT_EQ(row, (std::vector<std::uint8_t>{1, 1, 1}));
    }
    // A condition that skips the only measurement leaves the register empty of ones.
    Circuit skipped(1);
    Circuit body(1);
    body.x(0);
    body.measure(0, 0);
    skipped.if_test({0}, 1, body, {0}, "");
    EXPECT_EQ(sample_rows(skipped, 3, 1, Method::StateVector), (Rows(3, std::vector<std::uint8_t>{0})));
}

TEST(trajectories, collapse_keeps_the_state_normalised_and_run_draws_like_sample) {
    Circuit c(2);
    c.h(0);
    c.cx(0, 1);
    c.measure(0, 0);
    c.h(0);
    c.reset(1);
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
        const State s = run(c, seed);
        double norm = 0.0;
        for (const auto& a : s.amplitudes) norm += std::norm(a);
        EXPECT_NEAR(norm, 1.0, 1e-15);
        EXPECT_EQ(std::norm(s.amplitudes[2]) + std::norm(s.amplitudes[3]), 0.0);  // qubit 1 reset
        const auto shot = sample(c, seed, Method::StateVector);
        // The first draw decides the measured bit; |a0|² = 1/2 after h on |0⟩ or |1⟩, the sign tells.
        EXPECT_EQ(s.amplitudes[1].real() < 0 ? 1 : 0, shot[0]);
    }
    EXPECT_THROW(expval(c, "ZZ", Method::Auto), std::invalid_argument);
}

}  // namespace
}  // namespace zel
