#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "circuit/gate.h"

// The matrices of the gate kinds and their derivatives by an angle, as plain functions of the angles.
// The state-vector kernels apply exactly these entries, so a change here changes every engine's bits.
namespace zel {

using Amplitude = std::complex<double>;

/// 1/sqrt(2) computed at run time as one division: 0.7071067811865475, one ulp below the rounded value.
double inverse_sqrt2();

/// (u00, u01, u10, u11) of U(theta, phi, lam).
std::array<Amplitude, 4> u_entries(double theta, double phi, double lam);
/// The 2x2 entries of rx, ry or rz (and of the target of crx, cry, crz) by theta.
std::array<Amplitude, 4> rotation_entries(GateKind kind, double theta);

/// Whether the record's kernel is the single-qubit pair update: h to tdg, rx, ry, rz, u, sx, sxdg, p and
/// a one-qubit unitary.
bool single_pair_kind(const Gate& gate);
/// The entries (u00, u01, u10, u11) that the pair update of such a record applies to each pair. Throws
/// std::logic_error for other kinds.
std::array<Amplitude, 4> single_entries(const Gate& gate);

/// The 4x4 row-major matrix of a two-qubit kind among rxx, ryy, rzz, rzx, iswap and ecr, local bit 0
/// being the first operand. Angles that a kind does not take are ignored.
std::array<Amplitude, 16> pair_gate_matrix(GateKind kind, double theta);

/// The 2^k x 2^k row-major matrix of a unitary kind of fixed width with the given angles, local bit j
/// being operand j; empty for kinds without one (mcx and unitary vary in width, and the others are not
/// gates).
std::vector<Amplitude> kind_matrix(GateKind kind, std::span<const double> params);

/// ∂U/∂(params[slot]) of a parameterised gate as a 2^k x 2^k row-major matrix, local bit j being the
/// gate's operand j. Every kind that takes an angle has its row here; other kinds throw
/// std::logic_error.
std::vector<Amplitude> gate_derivative(const Gate& gate, std::size_t slot);

}  // namespace zel
