#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

// Splits a unitary into gates that every reader knows: a product of two-level unitaries, each on two
// basis states that differ in one bit, so each is one single-qubit matrix controlled by the values of
// all the other bits.
namespace zel::qasm {

/// A 2x2 unitary (row-major) on bit `target`, applied where every other bit j of the index equals
/// bit j of `control_values`.
struct TwoLevelStep {
    std::uint64_t target = 0;
    std::uint64_t control_values = 0;
    std::array<std::complex<double>, 4> matrix{};
};

/// Steps whose product, the first applied first, is the 2^k x 2^k row-major `matrix` (k = 1..4).
/// Givens rotations between neighbours in Gray-code order clear the matrix column by column; the
/// phases left on the diagonal become the first steps. Steps equal to the identity are left out.
std::vector<TwoLevelStep> two_level_steps(const std::vector<std::complex<double>>& matrix, std::uint64_t n_qubits);

/// V = e^(i phase) Rz(beta) Ry(theta) Rz(delta), angles in radians.
struct ZyzAngles {
    double phase = 0, beta = 0, theta = 0, delta = 0;
};
ZyzAngles zyz_angles(const std::array<std::complex<double>, 4>& v);

}  // namespace zel::qasm
