#include "backends/noisy_trajectories.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "backends/channel_kernels.h"
#include "backends/method.h"
#include "backends/trajectories.h"
#include "statevector/executor.h"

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
                expected[s.clbit] = static_cast<std::int32_t>(((index >> s.qubit) & 1) ^ read_flip(s.channel, static_cast<int>((index >> s.qubit) & 1), plain));
        ASSERT_EQ(row, expected) << shot;
    }
}

// The plain walk, shot by shot: the oracle of the engine that groups shots by their Paulis.
std::vector<std::uint8_t> plain_rows(const Circuit& c, std::uint32_t seed, int shots) {
    const TrajectoryProgram program = compile_trajectories(c);
    Engine engine(seed);
    std::vector<std::uint8_t> rows;
    for (int shot = 0; shot < shots; ++shot) {
        std::vector<std::uint8_t> bits;
        const State state = run_trajectory(program, engine, nullptr, &bits);
        if (!program.collapse_measurements) {
            const std::uint64_t index = born_sample(state, engine);
            for (const TrajectoryStep& s : program.steps)
                if (s.kind == TrajectoryStep::Kind::measure)
                    bits[s.clbit] = static_cast<std::uint8_t>(((index >> s.qubit) & 1) ^ read_flip(s.channel, static_cast<int>((index >> s.qubit) & 1), engine));
        }
        rows.insert(rows.end(), bits.begin(), bits.end());
    }
    return rows;
}

// Rotations, entanglers and Pauli noise at random; `dynamic` adds mid-circuit measurements and
// resets, `damping` a non-Pauli channel, `channels` noise locations of probability up to `p`.
Circuit random_noisy(std::mt19937& rng, std::uint64_t n, int channels, double p, bool dynamic, bool damping) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Circuit c(n, "", dynamic);
    c.n_clbits = n + (dynamic ? 2 : 0);
    for (int k = 0; k < channels; ++k) {
        const std::uint64_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        switch (rng() % 4) {
            case 0: c.ry(a, 3 * u(rng)); break;
            case 1: c.rz(a, 3 * u(rng)); c.h(a); break;
            case 2: c.cx(a, b); break;
            default: c.t(a); c.h(b); break;
        }
        switch (rng() % 4) {
            case 0: c.depolarize1(a, p * u(rng)); break;
            case 1: c.depolarize2(a, b, p * u(rng)); break;
            case 2: c.x_error(b, p * u(rng)); break;
            default: c.pauli_channel_1(a, p * u(rng) / 3, p * u(rng) / 3, p * u(rng) / 3); break;
        }
        if (dynamic && k == channels / 2) {
            c.measure(a, n, 0.1);
            c.reset(b);
        }
    }
    if (damping) c.amplitude_damp(0, 0.3);
    for (std::uint64_t q = 0; q < n; ++q) {
        if (q == 2) {
            c.measure(q, q, std::nullopt, std::pair{0.1, 0.35});  // asymmetric: the flip depends on the bit
        } else {
            c.measure(q, q, q % 2 ? std::optional<double>(0.05 * (q + 1)) : std::nullopt);
        }
    }
    if (dynamic) c.measure(0, n + 1);
    return c;
}

TEST(noisy_trajectories, grouped_shots_equal_the_plain_walk_bit_for_bit) {
    // Low noise (most shots share the ideal state), high noise (deep trees of forks), very many
    // events per shot (past the cap on live states), repeated measurements of one bit, and the
    // circuits that go the plain way (dynamic, non-Pauli): all must give the plain walk's rows at
    // every thread count.
    struct Case {
        std::uint64_t n;
        int channels;
        double p;
        bool dynamic;
        bool damping;
        int shots;
    };
    const Case cases[] = {
        {4, 30, 0.01, false, false, 3000}, {5, 40, 0.3, false, false, 1500}, {3, 200, 1.0, false, false, 300},
        {4, 25, 0.2, true, false, 500},    {4, 25, 0.2, false, true, 500},
    };
    std::mt19937 rng(7);
    for (const Case& k : cases) {
        for (int trial = 0; trial < 3; ++trial) {
            Circuit c = random_noisy(rng, k.n, k.channels, k.p, k.dynamic, k.damping);
            c.measure(1, 0);  // bit 0 written twice: the later measurement holds
            const std::uint32_t seed = static_cast<std::uint32_t>(rng());
            const std::vector<std::uint8_t> expected = plain_rows(c, seed, k.shots);
            for (std::uint32_t threads : {1u, 2u}) {
                set_num_threads(threads);
                // 3 live states: most forks past the second run their groups alone.
                for (std::size_t live : {std::size_t{0}, std::size_t{3}}) {
                    const auto sim = make_noisy_trajectory_simulation(c, live);
                    Engine engine(seed);
                    std::vector<std::uint8_t> rows;
                    sim->sample_many(engine, static_cast<std::uint64_t>(k.shots), [&](const std::uint8_t* d, std::uint64_t count) {
                        rows.insert(rows.end(), d, d + count * c.n_clbits);
                    });
                    ASSERT_EQ(rows, expected) << "n=" << k.n << " p=" << k.p << " trial " << trial << " threads "
                                              << threads << " live " << live;
                }
            }
            set_num_threads(1);
        }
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
