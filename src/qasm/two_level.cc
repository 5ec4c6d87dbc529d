#include "qasm/two_level.h"

#include <bit>
#include <cmath>

namespace zel::qasm {
namespace {

using Complex = std::complex<double>;

std::uint64_t gray(std::uint64_t i) { return i ^ (i >> 1); }

bool is_identity(const std::array<Complex, 4>& m) {
    return m[0] == Complex(1.0) && m[1] == Complex(0.0) && m[2] == Complex(0.0) && m[3] == Complex(1.0);
}

// The two-level unitary on the Gray neighbours at positions t - 1 and t, as a step on their bit.
TwoLevelStep step_between(std::uint64_t t, const std::array<Complex, 4>& m) {
    const std::uint64_t first = gray(t - 1);
    const std::uint64_t second = gray(t);
    const std::uint64_t bit = first ^ second;
    TwoLevelStep step;
    step.target = static_cast<std::uint64_t>(std::countr_zero(bit));
    step.control_values = first & ~bit;
    // Row and column 0 of the step are the basis state whose target bit is clear.
    step.matrix = (first & bit) == 0 ? m : std::array<Complex, 4>{m[3], m[2], m[1], m[0]};
    return step;
}

}  // namespace

std::vector<TwoLevelStep> two_level_steps(const std::vector<Complex>& matrix, std::uint64_t n_qubits) {
    const std::uint64_t dim = std::uint64_t{1} << n_qubits;
    // Rows and columns in Gray-code order, so neighbouring rows differ in one bit.
    std::vector<Complex> m(dim * dim);
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c) m[r * dim + c] = matrix[gray(r) * dim + gray(c)];
    // G_s ... G_1 U = D, so U = G_1^dagger ... G_s^dagger D: D acts first, G_1^dagger last.
    std::vector<TwoLevelStep> undo;
    for (std::uint64_t c = 0; c + 1 < dim; ++c) {
        for (std::uint64_t t = dim - 1; t > c; --t) {
            const Complex x = m[(t - 1) * dim + c];
            const Complex y = m[t * dim + c];
            if (y == Complex(0.0)) continue;
            const double r = std::hypot(std::abs(x), std::abs(y));
            const std::array<Complex, 4> g = {std::conj(x) / r, std::conj(y) / r, -y / r, x / r};
            for (std::uint64_t k = 0; k < dim; ++k) {
                const Complex a = m[(t - 1) * dim + k];
                const Complex b = m[t * dim + k];
                m[(t - 1) * dim + k] = g[0] * a + g[1] * b;
                m[t * dim + k] = g[2] * a + g[3] * b;
            }
            m[t * dim + c] = 0.0;
            undo.push_back(step_between(t, {std::conj(g[0]), std::conj(g[2]), std::conj(g[1]), std::conj(g[3])}));
        }
    }
    std::vector<TwoLevelStep> steps;
    // The diagonal: positions 0 and 1 together, then each later position alone with its neighbour.
    for (std::uint64_t t = 1; t < dim; ++t) {
        const Complex before = t == 1 ? m[0] : Complex(1.0);
        const std::array<Complex, 4> d = {before, 0.0, 0.0, m[t * dim + t]};
        if (!is_identity(d)) steps.push_back(step_between(t, d));
    }
    for (auto it = undo.rbegin(); it != undo.rend(); ++it)
        if (!is_identity(it->matrix)) steps.push_back(*it);
    return steps;
}

ZyzAngles zyz_angles(const std::array<Complex, 4>& v) {
    ZyzAngles angles;
    angles.phase = std::arg(v[0] * v[3] - v[1] * v[2]) / 2;
    const Complex unit = std::polar(1.0, -angles.phase);
    const Complex a = v[0] * unit;  // e^(-i(beta+delta)/2) cos(theta/2)
    const Complex b = v[2] * unit;  // e^(i(beta-delta)/2) sin(theta/2)
    angles.theta = 2 * std::atan2(std::abs(b), std::abs(a));
    const double sum = std::abs(a) > 0 ? -2 * std::arg(a) : 0.0;
    const double difference = std::abs(b) > 0 ? 2 * std::arg(b) : 0.0;
    angles.beta = (sum + difference) / 2;
    angles.delta = (sum - difference) / 2;
    return angles;
}

}  // namespace zel::qasm
