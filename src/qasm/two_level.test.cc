/*
 * Checks the decomposition routines by multiplying their output back together and comparing entry
 * by entry with the input. Random unitaries from a seeded generator supply general input, and
 * hand-written matrices supply the cases with many zeros. The rebuilt matrix is compared rather
 * than the steps or angles, because different factors can give the same product.
 */
#include "qasm/two_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zel::qasm {
namespace {

using Complex = std::complex<double>;

// Gram-Schmidt on the columns of a Gaussian random matrix. Columns go left to right because each
// projection relies on columns before c already having unit length.
std::vector<Complex> random_unitary(std::uint64_t k, std::mt19937& rng) {
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::normal_distribution<double> normal;
    std::vector<Complex> m(dim * dim);
    for (std::uint64_t c = 0; c < dim; ++c) {
        for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] = {normal(rng), normal(rng)};
        for (std::uint64_t p = 0; p < c; ++p) {
            Complex dot = 0;
            // The dot product is taken from the partly reduced column, not the original samples,
            // which keeps rounding errors smaller.
            for (std::uint64_t r = 0; r < dim; ++r) dot += std::conj(m[r * dim + p]) * m[r * dim + c];
            for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] -= dot * m[r * dim + p];
        }
        // std::norm gives the squared magnitude, so the sum needs a square root before the
        // division.
        double norm = 0;
        for (std::uint64_t r = 0; r < dim; ++r) norm += std::norm(m[r * dim + c]);
        for (std::uint64_t r = 0; r < dim; ++r) m[r * dim + c] /= std::sqrt(norm);
    }
    return m;
}

// The product of the steps, the first applied first, as a dense matrix.
std::vector<Complex> product(const std::vector<TwoLevelStep>& steps, std::uint64_t k) {
    const std::uint64_t dim = std::uint64_t{1} << k;
    std::vector<Complex> m(dim * dim, 0.0);
    for (std::uint64_t i = 0; i < dim; ++i) m[i * dim + i] = 1.0;
    for (const TwoLevelStep& s : steps) {
        const std::uint64_t bit = std::uint64_t{1} << s.target;
        // Clearing the target bit gives the row where it is 0, whatever control_values holds
        // there. With target 1 and control_values 1, bit is 2 and the step mixes rows 1 and 3.
        const std::uint64_t low = s.control_values & ~bit;
        for (std::uint64_t c = 0; c < dim; ++c) {
            // Both old entries are copied first, since each new row needs both. Updating rows
            // multiplies from the left, so later steps act after earlier ones.
            const Complex a = m[low * dim + c];
            const Complex b = m[(low | bit) * dim + c];
            m[low * dim + c] = s.matrix[0] * a + s.matrix[1] * b;
            m[(low | bit) * dim + c] = s.matrix[2] * a + s.matrix[3] * b;
        }
        EXPECT_LT(s.target, k);
    }
    return m;
}

TEST(two_level, steps_multiply_back_to_the_matrix) {
    std::mt19937 rng(4);
    for (std::uint64_t k = 1; k <= 4; ++k) {
        const std::vector<Complex> u = random_unitary(k, rng);
        const std::vector<TwoLevelStep> steps = two_level_steps(u, k);
        // One rotation per entry below the diagonal plus one phase per diagonal entry: for k = 2,
        // 6 + 4 = 10.
        EXPECT_LE(steps.size(), (std::uint64_t{1} << k) * ((std::uint64_t{1} << k) + 1) / 2);
        const std::vector<Complex> back = product(steps, k);
        double worst = 0;
        for (std::size_t i = 0; i < u.size(); ++i) worst = std::max(worst, std::abs(back[i] - u[i]));
        EXPECT_LT(worst, 1e-13) << k;
    }
}

TEST(two_level, the_identity_needs_no_step_and_a_permutation_comes_back_exactly) {
    EXPECT_TRUE(two_level_steps({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 2).empty());
    // Exchanges states 1 and 2 (binary 01 and 10), which differ in two bits, so no single step can
    // do it.
    const std::vector<Complex> swap_01 = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    const auto steps = two_level_steps(swap_01, 2);
    EXPECT_LE(steps.size(), 6u);
    const auto back = product(steps, 2);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_LT(std::abs(back[i] - swap_01[i]), 1e-15) << i;
}

TEST(two_level, zyz_angles_rebuild_the_matrix_with_its_phase) {
    std::mt19937 rng(5);
    // With a zero off-diagonal or diagonal, only the sum or the difference of beta and delta is
    // determined.
    const std::array<Complex, 4> fixed[] = {{1, 0, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, Complex(0, 1)},
                                            {Complex(0, 1), 0, 0, Complex(0, 1)}};
    std::vector<std::array<Complex, 4>> cases(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 20; ++i) {
        const auto m = random_unitary(1, rng);
        cases.push_back({m[0], m[1], m[2], m[3]});
    }
    for (const auto& v : cases) {
        const ZyzAngles a = zyz_angles(v);
        auto rz = [](double t) { return std::array<Complex, 4>{std::polar(1.0, -t / 2), 0, 0, std::polar(1.0, t / 2)}; };
        const std::array<Complex, 4> ry = {std::cos(a.theta / 2), -std::sin(a.theta / 2), std::sin(a.theta / 2),
                                           std::cos(a.theta / 2)};
        auto mul = [](const std::array<Complex, 4>& x, const std::array<Complex, 4>& y) {
            return std::array<Complex, 4>{x[0] * y[0] + x[1] * y[2], x[0] * y[1] + x[1] * y[3],
                                          x[2] * y[0] + x[3] * y[2], x[2] * y[1] + x[3] * y[3]};
        };
        const auto rebuilt = mul(mul(rz(a.beta), ry), rz(a.delta));
        // The phase is included, so i times the identity must not come back as the plain identity;
        // under controls that phase would be observable.
        for (int j = 0; j < 4; ++j) EXPECT_LT(std::abs(std::polar(1.0, a.phase) * rebuilt[j] - v[j]), 1e-14);
    }
}

}  // namespace
}  // namespace zel::qasm
