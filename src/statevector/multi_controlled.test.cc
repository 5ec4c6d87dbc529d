/*
 * Checks the multi-controlled kernels directly, then through whole circuits. The first test
 * compares each amplitude with a value worked out from its index. The other two draw random
 * circuits that mix wide controlled gates with ordinary ones, and require blocked, threaded and
 * unitary-building execution to agree bit for bit with a plainer run. Generators are seeded with
 * constants and shared by the helpers, so changing the order or number of draws changes every
 * later circuit and state.
 */
#include "statevector/multi_controlled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <random>

#include "statevector/circuit_unitary.h"
#include "statevector/execution_plan.h"
#include "statevector/executor.h"
#include "statevector/run.h"

namespace zel {
namespace {

// Compares bytes rather than values, so 0.0 and -0.0 count as different; the size check comes
// first to keep memcmp within both buffers.
bool same_bits(const State& a, const State& b) {
    return a.size() == b.size() &&
           std::memcmp(a.amplitudes.data(), b.amplitudes.data(), a.size() * sizeof(Amplitude)) == 0;
}

State random_state(std::uint64_t n, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    State state(n);
    double norm = 0;
    for (Amplitude& a : state.amplitudes) {
        a = {normal(rng), normal(rng)};
        norm += std::norm(a);
    }
    for (Amplitude& a : state.amplitudes) a /= std::sqrt(norm);
    return state;
}

// Shuffling all the qubits and keeping a prefix makes the picks distinct. The count must not
// exceed n, or resize would pad the result with repeated zeros.
std::vector<std::uint64_t> pick(std::uint64_t n, std::uint64_t count, std::mt19937& rng) {
    std::vector<std::uint64_t> all(n);
    std::iota(all.begin(), all.end(), std::uint64_t{0});
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(count);
    return all;
}

// Returns a row-major matrix of side 2^k, with entry (r, c) at m[r * dim + c].
std::vector<std::complex<double>> random_unitary(std::uint64_t k, std::mt19937& rng) {
    // Gram-Schmidt on random columns.
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::normal_distribution<double> normal;
    std::vector<std::complex<double>> m(dim * dim);
    for (std::uint64_t c = 0; c < dim; ++c) {
        for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] = {normal(rng), normal(rng)};
        // Columns before c already have unit length, so subtracting dot times each one removes
        // that component without a division. The dot product is taken from the partly reduced
        // column, which limits the build-up of rounding error.
        for (std::uint64_t p = 0; p < c; ++p) {
            std::complex<double> dot = 0;
            for (std::uint64_t r = 0; r < dim; ++r) dot += std::conj(m[r * dim + p]) * m[r * dim + c];
            for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] -= dot * m[r * dim + p];
        }
        double norm = 0;
        for (std::uint64_t r = 0; r < dim; ++r) norm += std::norm(m[r * dim + c]);
        for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] /= std::sqrt(norm);
    }
    return m;
}

// Circuits of the toolkit's kinds among ordinary ones, with gates too wide for any cache block.
Circuit random_wide_circuit(std::uint64_t n, std::mt19937& rng) {
    Circuit c(n);
    std::uniform_real_distribution<double> angle(-4, 4);
    for (int g = 0; g < 60; ++g) {
        // Needs n of at least 4, since the unitary case may ask for four distinct qubits.
        switch (rng() % 9) {
            case 0: c.h(pick(n, 1, rng)[0]); break;
            case 1: {
                // Draws 2 to n qubits and takes the last as target, leaving 1 to n - 1 controls;
                // for n = 18 that is up to 17.
                auto q = pick(n, 2 + rng() % (n - 1), rng);
                const std::uint64_t target = q.back();
                q.pop_back();
                c.mcx(q, target);
                break;
            }
            case 2: {
                const auto q = pick(n, 1 + rng() % 4, rng);
                c.unitary(random_unitary(q.size(), rng), q);
                break;
            }
            case 3: { const auto q = pick(n, 3, rng); c.ccz(q[0], q[1], q[2]); break; }
            case 4: { const auto q = pick(n, 2, rng); c.rzz(q[0], q[1], angle(rng)); break; }
            case 5: { const auto q = pick(n, 2, rng); c.ecr(q[0], q[1]); break; }
            case 6: { const auto q = pick(n, 2, rng); c.iswap(q[0], q[1]); break; }
            case 7: c.sx(pick(n, 1, rng)[0]); break;
            default: { const auto q = pick(n, 2, rng); c.rzx(q[0], q[1], angle(rng)); break; }
        }
    }
    return c;
}

TEST(multi_controlled, kernels_touch_only_the_amplitudes_with_every_control_set) {
    std::mt19937 rng(1);
    const State start = random_state(7, rng);
    // The list is deliberately out of ascending order, so the kernel has to sort positions itself
    // while still taking the last entry as target.
    const std::uint64_t qubits[] = {5, 1, 6, 3};  // controls 5, 1, 6; target 3
    State flipped = start;
    apply_multi_controlled_x(whole_state(flipped), qubits);
    State phased = start;
    apply_multi_controlled_phase(whole_state(phased), qubits, {0.0, 1.0});
    const std::uint64_t controls = (1u << 5) | (1u << 1) | (1u << 6);
    for (std::uint64_t i = 0; i < start.size(); ++i) {
        const bool on = (i & controls) == controls;
        // The expected source is the index with bit 3 flipped when all controls are set: index 98
        // (bits 1, 5 and 6) must hold what 106 held.
        EXPECT_EQ(flipped[i], start[on ? i ^ (1u << 3) : i]) << i;
        const bool all = on && (i & (1u << 3));
        // Multiplying a + bi by i gives -b + ai, hence the swapped parts and the negated imaginary
        // one.
        EXPECT_EQ(phased[i], all ? Amplitude(-start[i].imag(), start[i].real()) : start[i]) << i;
    }
}

TEST(multi_controlled, blocked_run_matches_gate_at_a_time_bit_for_bit_with_wide_gates) {
    // 18 qubits and blocks of 2^10 amplitudes: many of the gates cannot fit in a block at all.
    std::mt19937 rng(2);
    BlockingOptions small_blocks;
    small_blocks.block_bits = 10;
    small_blocks.run_bits = 4;
    for (int trial = 0; trial < 3; ++trial) {
        const Circuit c = random_wide_circuit(18, rng);
        const State start = random_state(18, rng);
        State oracle = start;
        std::vector<std::uint64_t> identity(18);
        std::iota(identity.begin(), identity.end(), std::uint64_t{0});
        run_gates(oracle, c, identity, nullptr);
        State blocked = start;
        run_blocked(blocked, c, nullptr, small_blocks);
        EXPECT_TRUE(same_bits(blocked, oracle)) << trial;
        // The thread count outlives this call, so it is saved and put back. EXPECT_TRUE, unlike
        // ASSERT_TRUE, carries on after a mismatch and lets the restore happen.
        const std::uint32_t before = num_threads();
        set_num_threads(2);
        EXPECT_TRUE(same_bits(run(c, start), oracle)) << trial;
        set_num_threads(before);
    }
}

TEST(multi_controlled, circuit_unitary_columns_are_runs) {
    std::mt19937 rng(3);
    const Circuit c = random_wide_circuit(5, rng);
    const State u = circuit_unitary(c);
    // A 5-qubit unitary has 32 x 32 = 1024 entries, held row by row in a State.
    ASSERT_EQ(u.size(), 1024u);
    for (std::uint64_t j = 0; j < 32; ++j) {
        State basis(5);
        // Clearing entry 0 before setting entry j matters for j = 0, where the reverse order would
        // leave an all-zero state.
        basis[0] = 0.0;
        basis[j] = 1.0;
        const State column = run(c, basis);
        // A column is strided in u, 32 entries apart, so it is compared one amplitude at a time.
        for (std::uint64_t r = 0; r < 32; ++r) ASSERT_EQ(std::memcmp(&u[r * 32 + j], &column[r], sizeof(Amplitude)), 0);
    }
}

}  // namespace
}  // namespace zel
