#include "backends/mps_simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "backends/density_matrix.h"
#include "backends/method.h"
#include "circuit/channel.h"
#include "mps/mps_run.h"
#include "mps/mps_sampling.h"
#include "mps/random_circuit.test.h"
#include "statevector/executor.h"
#include "statevector/expval.h"
#include "statevector/pauli_sum.h"
#include "statevector/run.h"

namespace zel {
namespace {


using mps_test::random_circuit;

// 10^5 shots of four qubits spread over a twelve-qubit state are within total variation 0.01 of the
// exact marginal.
TEST(mps_simulation, counts_match_the_exact_distribution) {
    Circuit c = random_circuit(12, 200, 8);
    const State exact = run(c);
    c.n_clbits = 4;
    const std::vector<std::uint64_t> measured = {1, 5, 9, 10};
    for (std::uint64_t k = 0; k < measured.size(); ++k) c.measure(measured[k], k);
    const std::vector<double> marginal = marginal_probabilities(exact, measured);
    const std::uint64_t shots = 100000;
    double distance = 0.0;
    std::vector<double> seen(marginal.size(), 0.0);
    for (const auto& [bits, count] : counts(c, shots, 11, Method::MPS))
        seen[std::stoull(bits, nullptr, 2)] = static_cast<double>(count) / static_cast<double>(shots);
    for (std::uint64_t i = 0; i < marginal.size(); ++i) distance += 0.5 * std::abs(seen[i] - marginal[i]);
    EXPECT_LT(distance, 0.01);
}

// The circuit-level calls read the register through the measurements, like the state vector.
TEST(mps_simulation, circuit_shots_follow_the_measurements) {
    Circuit c(40);
    c.n_clbits = 3;
    c.x(39);
    c.h(20);
    c.cx(20, 0);
    c.measure(39, 0);
    c.measure(0, 2);
    c.measure(20, 1);
    const auto tally = counts(c, 2000, 3, Method::MPS);
    ASSERT_EQ(tally.size(), 2u);
    EXPECT_EQ(tally[0].first, "001");
    EXPECT_EQ(tally[1].first, "111");
    EXPECT_EQ(tally[0].second + tally[1].second, 2000u);
    EXPECT_EQ(sample(c, 9, Method::MPS), sample(c, 9, Method::MPS));
    EXPECT_NEAR(expval(c, "Z" + std::string(18, 'I') + "Z" + std::string(19, 'I') + "Z", Method::MPS), -1.0, 1e-12);
    const Hamiltonian terms = {{0.5, "Z39 Z20 Z0"}, {2.0, "X" + std::string(39, 'I')}, {-1.0, "Z39"}};
    EXPECT_NEAR(expval(c, terms, Method::MPS), 0.5, 1e-12);
    EXPECT_NEAR(expval(c, PauliSum::from_terms(terms), Method::MPS), 0.5, 1e-12);
}

// Measurements collapse where they stand, resets return qubits to 0 and conditions read the bits: the
// shots of a dynamic circuit are those of the state vector's trajectories, within sampling noise, and a
// correction fed forward always lands.
TEST(mps_simulation, dynamic_circuits_run_as_trajectories) {
    Circuit c(6);
    c.n_clbits = 5;
    c.h(0);
    c.ry(1, 1.1);
    c.cx(1, 5);
    c.measure(0, 0);
    Circuit flip(1);
    flip.x(0);
    c.if_test({0}, 1, flip, {4}, "");  // qubit 4 copies the outcome of qubit 0
    c.measure(4, 1);
    c.measure(5, 2);
    c.ry(5, 0.7);  // a qubit used after its measurement
    c.reset(1);
    c.cx(5, 1);
    c.measure(1, 3);
    c.measure(5, 4);
    ASSERT_TRUE(c.is_dynamic());
    const std::uint64_t shots = 20000;
    const auto mps = counts(c, shots, 5, Method::MPS);
    const auto reference = counts(c, shots, 6, Method::StateVector);
    std::map<std::string, double> difference;
    for (const auto& [bits, count] : mps) {
        difference[bits] += static_cast<double>(count) / shots;
        EXPECT_EQ(bits[4 - 0], bits[4 - 1]) << bits;  // the fed-forward copy
        EXPECT_EQ(bits[4 - 3], bits[4 - 4]) << bits;  // reset, then a copy of qubit 5
    }
    for (const auto& [bits, count] : reference) difference[bits] -= static_cast<double>(count) / shots;
    double distance = 0.0;
    for (const auto& [bits, d] : difference) distance += 0.5 * std::abs(d);
    EXPECT_LT(distance, 0.03);
    EXPECT_EQ(sample(c, 3, Method::MPS), sample(c, 3, Method::MPS));
    EXPECT_THROW(expval(c, "ZZZZZZ", Method::MPS), std::invalid_argument);
}

TEST(mps_simulation, refuses_what_it_does_not_run) {
    Circuit dynamic(2, "", true);
    dynamic.h(0);
    EXPECT_THROW(run_mps(dynamic), std::invalid_argument);
    Circuit noisy(2);
    noisy.depolarize1(0, 0.1);
    EXPECT_THROW(run_mps(noisy), std::invalid_argument);
    EXPECT_NO_THROW(check_method(noisy, Method::MPS));
    EXPECT_THROW(expval(noisy, "ZZ", Method::MPS), std::invalid_argument);
    // Readout errors act on the record only, so they are taken.
    Circuit readout(2);
    readout.measure(0, 0, 0.1, std::nullopt);
    readout.measure(1, 1, std::nullopt, std::pair{0.1, 0.2});
    EXPECT_NO_THROW(check_method(readout, Method::MPS));
    Circuit plain(2);
    RunOptions options;
    options.max_bond_dimension = 4;
    EXPECT_THROW(simulate(plain, Method::StateVector, options), std::invalid_argument);
}

// Channels of every kind between random gates on qubits near and far; `dynamic` adds a mid-circuit
// measurement fed forward and a reset. The last four qubits are measured, two with readout errors.
Circuit random_noisy_circuit(std::uint32_t seed, bool dynamic) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0), chance(0.02, 0.3);
    const std::uint64_t n = 5;
    Circuit c(n, "", dynamic);
    c.n_clbits = 5;
    for (std::uint64_t q = 0; q < n; ++q) c.ry(q, angle(rng));
    // A random channel of 1 or 2 qubits from an isometry's blocks: Σ K†K = V†V = 1.
    const auto random_kraus = [&](std::uint64_t width) {
        const std::uint64_t dim = std::uint64_t{1} << width;
        std::normal_distribution<double> normal;
        mps::Matrix v(2 * dim, dim);
        for (auto& x : v.data) x = {normal(rng), normal(rng)};
        mps::Matrix q, r;
        mps::qr(v, q, r);
        std::vector<std::vector<std::complex<double>>> ops(2);
        for (std::uint64_t k = 0; k < 2; ++k)
            ops[k].assign(q.data.begin() + static_cast<std::ptrdiff_t>(k * dim * dim),
                          q.data.begin() + static_cast<std::ptrdiff_t>((k + 1) * dim * dim));
        return ops;
    };
    for (int layer = 0; layer < 4; ++layer) {
        const auto pair = mps_test::pick_qubits(n, 2, rng);
        const auto other = mps_test::pick_qubits(n, 2, rng);
        c.cx(pair[0], pair[1]);
        c.rzz(other[0], other[1], angle(rng));
        c.rx(rng() % n, angle(rng));
        switch (layer) {
            case 0:
                c.depolarize1(rng() % n, chance(rng));
                c.amplitude_damp(rng() % n, chance(rng));
                c.depolarize2(pair[0], pair[1], chance(rng));
                break;
            case 1:
                c.phase_damp(rng() % n, chance(rng));
                c.pauli_channel_1(rng() % n, 0.05, chance(rng), 0.1);
                c.kraus({other[1]}, random_kraus(1));
                break;
            case 2:
                c.kraus({pair[1], pair[0]}, random_kraus(2));
                c.amplitude_damp(rng() % n, chance(rng));
                break;
            default:
                c.pauli_channel_2(other[0], other[1], {0.02, 0.03, 0.0, 0.05, 0.0, 0.01, 0.04, 0.0, 0.02, 0.0, 0.03, 0.0, 0.01, 0.02, 0.05});
                c.phase_damp(rng() % n, chance(rng));
                break;
        }
        if (dynamic && layer == 1) {
            c.measure(0, 0);
            Circuit flip(1);
            flip.x(0);
            c.if_test({0}, 1, flip, {4}, "");
            c.reset(2);
        }
    }
    c.measure(1, 1, 0.05);
    c.measure(2, 2);
    c.measure(3, 3, 0.1);
    c.measure(4, 4);
    return c;
}

// The exact distribution of clbits 1..4 (as bits 0..3) from the density matrix, readout errors folded in.
std::vector<double> exact_register(const Circuit& c) {
    const std::vector<double> p = run_density_matrix(c).probabilities();
    const std::vector<std::pair<std::uint64_t, double>> measured = {{1, 0.05}, {2, 0.0}, {3, 0.1}, {4, 0.0}};
    std::vector<double> out(16, 0.0);
    for (std::uint64_t index = 0; index < p.size(); ++index)
        for (std::uint64_t reading = 0; reading < 16; ++reading) {
            double w = p[index];
            for (std::uint64_t k = 0; k < 4; ++k) {
                const auto [qubit, flip] = measured[k];
                const bool flipped = ((index >> qubit) & 1) != ((reading >> k) & 1);
                w *= flipped ? flip : 1.0 - flip;
            }
            out[reading] += w;
        }
    return out;
}

// Noise runs as trajectories on the MPS, each channel drawn per shot: 10^5 shots are within total
// variation 0.01 of the density matrix, for the static form (measurements deferred) and for the dynamic
// one, which the density matrix runs with its measurements collapsing too.
TEST(mps_simulation, noisy_shots_follow_the_density_matrix) {
    const std::uint32_t saved = num_threads();
    set_num_threads(4);
    for (std::uint32_t seed : {1u, 2u}) {
        for (bool dynamic : {false, true}) {
            const Circuit c = random_noisy_circuit(seed, dynamic);
            ASSERT_TRUE(is_noisy(c));
            ASSERT_EQ(c.is_dynamic(), dynamic);
            std::vector<double> exact(16, 0.0);
            if (dynamic) {
                for (const auto& [bits, count] : counts(c, 400000, 99, Method::DensityMatrix))
                    exact[std::stoull(bits, nullptr, 2) >> 1] += static_cast<double>(count) / 400000.0;
            } else {
                exact = exact_register(c);
            }
            const std::uint64_t shots = 100000;
            std::vector<double> seen(16, 0.0);
            for (const auto& [bits, count] : counts(c, shots, 7 + seed, Method::MPS))
                seen[std::stoull(bits, nullptr, 2) >> 1] += static_cast<double>(count) / shots;
            double distance = 0.0;
            for (std::uint64_t i = 0; i < 16; ++i) distance += 0.5 * std::abs(seen[i] - exact[i]);
            EXPECT_LT(distance, 0.01) << "seed " << seed << (dynamic ? " dynamic" : " static");
        }
    }
    set_num_threads(saved);
}

// Each shot draws from an engine of its own, so the rows do not depend on the thread count or on how
// the shots are split into calls; sample is the first row of sample_many, and run the first trajectory.
TEST(mps_simulation, noisy_shots_do_not_depend_on_threads) {
    const std::uint32_t saved = num_threads();
    for (bool dynamic : {false, true}) {
        const Circuit c = random_noisy_circuit(4, dynamic);
        std::vector<std::vector<std::uint8_t>> runs;
        for (std::uint32_t threads : {1u, 3u, 8u}) {
            set_num_threads(threads);
            std::vector<std::uint8_t> rows;
            sample_many(c, 600, 5, Method::MPS,
                        [&](const std::uint8_t* r, std::uint64_t count) { rows.insert(rows.end(), r, r + count * c.n_clbits); });
            runs.push_back(std::move(rows));
        }
        EXPECT_EQ(runs[0], runs[1]);
        EXPECT_EQ(runs[0], runs[2]);
        const std::vector<std::int32_t> first = sample(c, 5, Method::MPS);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), runs[0].begin()));
    }
    set_num_threads(saved);
}

}  // namespace
}  // namespace zel
