#include <array>
#include <cmath>

#include "circuit/ops/channel_row.h"

namespace zel {
namespace {

using Complex = std::complex<double>;
using Probabilities = std::vector<double>;

Probabilities x_error(std::span<const double> p) { return {0.0, p[0], 0.0, 0.0}; }
Probabilities y_error(std::span<const double> p) { return {0.0, 0.0, p[0], 0.0}; }
Probabilities z_error(std::span<const double> p) { return {0.0, 0.0, 0.0, p[0]}; }
Probabilities pauli_channel_1(std::span<const double> p) { return {0.0, p[0], p[1], p[2]}; }
Probabilities depolarize1(std::span<const double> p) { return {0.0, p[0] / 3, p[0] / 3, p[0] / 3}; }
Probabilities pauli_channel_2(std::span<const double> p) {
    Probabilities result(16, 0.0);
    for (int k = 0; k < 15; ++k) result[k + 1] = p[k];
    return result;
}
Probabilities depolarize2(std::span<const double> p) { return Probabilities(16, p[0] / 15); }

std::vector<KrausMatrix> amplitude_damp(const Gate& gate) {
    const Complex o{0.0, 0.0}, one{1.0, 0.0};
    const double g = gate.params[0];
    return {{one, o, o, Complex{std::sqrt(1.0 - g), 0.0}}, {o, Complex{std::sqrt(g), 0.0}, o, o}};
}

std::vector<KrausMatrix> phase_damp(const Gate& gate) {
    const Complex o{0.0, 0.0}, one{1.0, 0.0};
    const double l = gate.params[0];
    return {{one, o, o, Complex{std::sqrt(1.0 - l), 0.0}}, {o, o, o, Complex{std::sqrt(l), 0.0}}};
}

std::vector<KrausMatrix> kraus(const Gate& gate) {
    std::vector<KrausMatrix> result;
    const std::size_t d = std::size_t{1} << gate.qubits.size();
    const std::size_t per = 2 * d * d;
    for (std::size_t start = 0; start + per <= gate.params.size(); start += per) {
        KrausMatrix m(d * d);
        for (std::size_t e = 0; e < d * d; ++e) m[e] = {gate.params[start + 2 * e], gate.params[start + 2 * e + 1]};
        result.push_back(std::move(m));
    }
    return result;
}

// The channel that takes populations to the thermal state p1 at rate 1/T1 and coherences to 0 at rate
// 1/T2: rho11 -> p1 (1 - e1) + e1 rho11, rho01 -> e2 rho01. Decay and excitation are one operator each;
// the rest is diagonal, diag(a, b) and diag(0, c) with a^2 = A, b = e2 / a and c^2 = B - b^2, which
// T2 <= 2 T1 keeps non-negative (e2^2 <= e1 <= A B). Operators that vanish are left out.
std::vector<KrausMatrix> thermal_relaxation(const Gate& gate) {
    const double t1 = gate.params[0], t2 = gate.params[1], time = gate.params[2], p1 = gate.params[3];
    const double e1 = std::exp(-time / t1), e2 = std::exp(-time / t2);
    const double decay = 1.0 - e1;
    const double a = 1.0 - p1 * decay;          // what stays in |0><0|
    const double b = 1.0 - (1.0 - p1) * decay;  // what stays in |1><1|
    const Complex o{0.0, 0.0};
    std::vector<KrausMatrix> result;
    const double root_a = std::sqrt(a);
    const double coherent = root_a > 0.0 ? e2 / root_a : 0.0;
    result.push_back({Complex{root_a, 0.0}, o, o, Complex{coherent, 0.0}});
    if (const double c = b - coherent * coherent; c > 0.0) result.push_back({o, o, o, Complex{std::sqrt(c), 0.0}});
    if (const double down = (1.0 - p1) * decay; down > 0.0) result.push_back({o, Complex{std::sqrt(down), 0.0}, o, o});
    if (const double up = p1 * decay; up > 0.0) result.push_back({o, o, Complex{std::sqrt(up), 0.0}, o});
    return result;
}


using K = GateKind;

// CAUTION: rows are indexed by the numeric GateKind value less kFirstChannelKind, and the channels added
// after csx follow in kind order; the table test checks that each row is found by its own kind and agrees
// with the gate row of its kind.
// kind, name, qubits, params, pauli, kraus, label, draws params, parameter
const std::array<ChannelRow, kChannelKindEnd - kFirstChannelKind + 1> kChannelRows = {{
    {K::x_error, "x_error", 1, 1, x_error, nullptr, "x_error", true, "each probability"},
    {K::y_error, "y_error", 1, 1, y_error, nullptr, "y_error", true, "each probability"},
    {K::z_error, "z_error", 1, 1, z_error, nullptr, "z_error", true, "each probability"},
    {K::pauli_channel_1, "pauli_channel_1", 1, 3, pauli_channel_1, nullptr, "pauli_channel_1", true, "each probability"},
    // The long parameter lists of pauli_channel_2 and kraus are left out of drawings.
    {K::pauli_channel_2, "pauli_channel_2", 2, 15, pauli_channel_2, nullptr, "pauli_channel_2", false, "each probability"},
    {K::depolarize1, "depolarize1", 1, 1, depolarize1, nullptr, "depolarize1", true, "each probability"},
    {K::depolarize2, "depolarize2", 2, 1, depolarize2, nullptr, "depolarize2", true, "each probability"},
    {K::amplitude_damp, "amplitude_damp", 1, 1, nullptr, amplitude_damp, "amplitude_damp", true, "gamma"},
    {K::phase_damp, "phase_damp", 1, 1, nullptr, phase_damp, "phase_damp", true, "lam"},
    {K::kraus, "kraus", 0, 0, nullptr, kraus, "kraus", false, "each probability"},
    {K::thermal_relaxation, "thermal_relaxation", 1, 4, nullptr, thermal_relaxation, "thermal_relaxation", true,
     "each probability"},
}};

}  // namespace

const ChannelRow* channel_row(GateKind kind) {
    const auto index = static_cast<std::uint32_t>(kind);
    if (index >= kFirstChannelKind && index < kChannelKindEnd) return &kChannelRows[index - kFirstChannelKind];
    return kind == GateKind::thermal_relaxation ? &kChannelRows.back() : nullptr;
}

std::span<const ChannelRow> channel_rows() { return kChannelRows; }

}  // namespace zel
