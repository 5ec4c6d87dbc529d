#include "mps/mps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "mps/mps_run.h"
#include "mps/mps_sampling.h"
#include "mps/random_circuit.test.h"
#include "statevector/executor.h"
#include "statevector/expval.h"
#include "statevector/pauli_sum.h"
#include "statevector/run.h"

namespace zel {
namespace {

using Complex = std::complex<double>;

using mps_test::random_circuit;

std::string random_pauli(std::uint64_t n, std::mt19937& rng) {
    std::string text(n, 'I');
    for (char& p : text) p = "IXYZ"[rng() % 4];
    return text;
}

double fidelity(const State& a, const State& b) {
    Complex overlap{};
    for (std::uint64_t i = 0; i < a.size(); ++i) overlap += std::conj(a[i]) * b[i];
    return std::norm(overlap);
}

// Without truncation the MPS is the state vector: every amplitude, expectation values of random Pauli
// strings, and the dense expansion, over every kind, blocks and qubits far apart.
TEST(mps, agrees_with_the_state_vector_without_truncation) {
    for (std::uint64_t n : {1, 2, 5, 9, 14}) {
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
            const Circuit c = random_circuit(n, 12 * n + 20, 100 * static_cast<std::uint32_t>(n) + seed);
            const State exact = run(c);
            const MPS state = run_mps(c);
            EXPECT_EQ(state.center(), 0u);
            EXPECT_LE(state.discarded_weight(), 1e-20);
            const State dense = state.to_statevector();
            ASSERT_EQ(dense.size(), exact.size());
            std::mt19937 rng(seed);
            for (std::uint64_t i = 0; i < exact.size(); ++i) {
                EXPECT_LE(std::abs(dense[i] - exact[i]), 1e-10) << i;
                if (i % 97 == 0) {
                    std::vector<std::uint8_t> bits(n);
                    for (std::uint64_t q = 0; q < n; ++q) bits[q] = (i >> q) & 1;
                    EXPECT_LE(std::abs(state.amplitude(bits) - exact[i]), 1e-10) << i;
                }
            }
            std::vector<std::vector<std::pair<std::uint64_t, char>>> terms;
            std::vector<double> coefficients;
            double sum = 0.0;
            for (int k = 0; k < 6; ++k) {
                const std::string pauli = random_pauli(n, rng);
                terms.push_back(PauliSum::parse_term(1.0, pauli).factors);
                coefficients.push_back(0.5 - k);
                sum += (0.5 - k) * expval(exact, pauli);
                EXPECT_NEAR(state.expval(terms.back()), expval(exact, pauli), 1e-10) << pauli;
            }
            EXPECT_NEAR(state.expval(terms, coefficients), sum, 1e-10);
        }
    }
}

// Swaps and contractions leave no trace: a gate on the two ends of a chain and a three-qubit gate
// spread over it give the same state as on neighbours, qubit q staying on site q.
TEST(mps, far_apart_gates_keep_the_qubit_order) {
    Circuit c(7);
    c.h(0);
    c.cx(0, 6);
    c.ry(3, 0.3);
    c.ccx(6, 3, 1);
    c.cswap(5, 0, 2);
    const MPS state = run_mps(c);
    const State exact = run(c);
    const State dense = state.to_statevector();
    for (std::uint64_t i = 0; i < exact.size(); ++i) EXPECT_LE(std::abs(dense[i] - exact[i]), 1e-12) << i;
    for (std::uint64_t bond : state.bond_dimensions()) EXPECT_LE(bond, 4u);
}

// With a cap, the estimate Π(1 - discarded) stays below the true fidelity, bonds stay within the cap,
// and the state stays normalised.
TEST(mps, fidelity_estimate_bounds_the_true_fidelity) {
    struct Case {
        std::uint64_t n, gates, cap;
        double threshold;
    };
    const std::vector<Case> cases = {{10, 200, 4, 0.0}, {12, 250, 8, 0.0}, {14, 200, 0, 1e-3}, {16, 150, 6, 1e-4}};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& t = cases[k];
        SCOPED_TRACE("case " + std::to_string(k));
        const Circuit c = random_circuit(t.n, t.gates, 7 + static_cast<std::uint32_t>(k));
        const MPS state = run_mps(c, {t.cap, t.threshold});
        EXPECT_GT(state.truncations(), 0u);
        if (t.cap) {
            for (std::uint64_t bond : state.bond_dimensions()) EXPECT_LE(bond, t.cap);
        }
        const double truth = fidelity(run(c), state.to_statevector());
        EXPECT_LT(state.fidelity_estimate(), 1.0);
        EXPECT_LE(state.fidelity_estimate(), truth + 1e-9);
        EXPECT_NEAR(state.expval({}), 1.0, 1e-10);
    }
}

// Shots drawn in one call, in pieces and on any thread count are the same rows, and each shot's
// probability is |amplitude|².
TEST(mps, samples_by_the_born_rule_independently_of_batches_and_threads) {
    const std::uint64_t n = 8;
    const Circuit c = random_circuit(n, 120, 5);
    const MPS state = run_mps(c);
    const State exact = run(c);
    const std::uint64_t shots = 100000;
    std::vector<std::uint8_t> bits(shots * n);
    std::vector<double> probabilities(shots);
    Engine engine(42);
    sample_mps(state, engine, shots, n, bits.data(), probabilities.data());
    for (std::uint64_t s = 0; s < 500; ++s) {
        std::uint64_t index = 0;
        for (std::uint64_t q = 0; q < n; ++q) index |= std::uint64_t{bits[s * n + q]} << q;
        EXPECT_NEAR(probabilities[s], std::norm(exact[index]), 1e-12);
    }
    const std::uint32_t saved = num_threads();
    for (std::uint32_t threads : {1u, 4u}) {
        set_num_threads(threads);
        Engine again(42);
        std::vector<std::uint8_t> pieces(shots * n);
        std::uint64_t done = 0;
        for (std::uint64_t piece : {1, 700, 513, 98786}) {
            sample_mps(state, again, piece, n, pieces.data() + done * n);
            done += piece;
        }
        EXPECT_EQ(pieces, bits) << threads << " threads";
    }
    set_num_threads(saved);
}

TEST(mps, wide_chains_stay_cheap) {
    const std::uint64_t n = 1000;
    Circuit ghz(n);
    ghz.h(0);
    for (std::uint64_t q = 0; q + 1 < n; ++q) ghz.cx(q, q + 1);
    const MPS state = run_mps(ghz);
    for (std::uint64_t bond : state.bond_dimensions()) ASSERT_EQ(bond, 2u);
    std::vector<std::uint8_t> ones(n, 1);
    EXPECT_NEAR(std::abs(state.amplitude(ones)), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(state.expval(PauliSum::parse_term(1.0, std::string(n, 'X')).factors), 1.0, 1e-10);
    EXPECT_NEAR(state.expval(PauliSum::parse_term(1.0, "Z0 Z999").factors), 1.0, 1e-10);
    EXPECT_NEAR(state.expval(PauliSum::parse_term(1.0, "Z500").factors), 0.0, 1e-10);
}

TEST(mps, refuses_bad_options_and_wide_expansions) {
    EXPECT_THROW(MPS(3, {0, 1.5}), std::invalid_argument);
    EXPECT_THROW(MPS(0), std::invalid_argument);
    EXPECT_EQ(MPS(3).to_statevector().size(), 8u);
    EXPECT_THROW(MPS(31).to_statevector(), std::invalid_argument);
}

TEST(mps, bytes_round_trip_and_refuse_damage) {
    const Circuit c = random_circuit(6, 80, 3);
    const MPS state = run_mps(c, {3, 0.0});
    const std::string bytes = state.to_bytes();
    const MPS back = MPS::from_bytes(bytes);
    EXPECT_EQ(back.to_bytes(), bytes);
    EXPECT_EQ(back.fidelity_estimate(), state.fidelity_estimate());
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_THROW(MPS::from_bytes(bytes.substr(0, cut)), std::invalid_argument) << cut;
    }
    std::string bad = bytes;
    bad[9 + 8 * 8] = 7;  // the first site's left bond
    EXPECT_THROW(MPS::from_bytes(bad), std::invalid_argument);
}

}  // namespace
}  // namespace zel
