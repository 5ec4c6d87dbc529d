#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/parameter.h"

namespace zel {

struct Circuit;

/// What a gate record is. The numeric values are stored in every record and are stable.
enum class GateKind : std::uint32_t {
    h = 0, x, y, z, s, sdg, t, tdg, rx, ry, rz, u,
    ch, cx, cy, cz, crx, cry, crz, cu, cp, swap, ccx, cswap,
    measure, barrier, composite, probe,
    reset, if_test,
    sx, sxdg, p, rxx, ryy, rzz, rzx, iswap, ecr, ccz, mcx, unitary,
    // Noise channels.
    x_error = 42, y_error, z_error, pauli_channel_1, pauli_channel_2, depolarize1, depolarize2,
    amplitude_damp, phase_damp, kraus,
    // Gates added after the channels.
    csx = 52,
    // Channels added after those gates.
    thermal_relaxation = 53,
};

/// Number of the gate kinds before the channels; their values run from 0 to kGateKindCount - 1.
inline constexpr std::uint32_t kGateKindCount = 42;

/// Static facts about one gate kind: its name, its operand and angle counts, and whether the
/// stabilizer backend applies it directly (composite blocks are decided by their contents).
struct GateInfo {
    std::string_view name;
    std::uint32_t n_qubits;  // 0 for kinds whose operand count varies
    std::uint32_t n_params;
    bool clifford;
};

/// The first channel kind and one past the last of the first run of channels (thermal_relaxation comes
/// after csx): channels have a table of their own.
inline constexpr std::uint32_t kFirstChannelKind = 42;
inline constexpr std::uint32_t kChannelKindEnd = 52;
/// One past the last kind: every value below it names a kind.
inline constexpr std::uint32_t kKindEnd = 54;

/// True for every value that names a gate kind or a channel.
bool is_known_kind(std::uint32_t value);

/// The row of the gate table for `kind`; kinds outside the table give an entry named "?".
const GateInfo& gate_info(GateKind kind);

/// One operation of a circuit. A value: copies share `sub`, which is never modified.
struct Gate {
    GateKind kind = GateKind::h;
    std::vector<std::uint64_t> qubits;
    std::string label;
    std::shared_ptr<const Circuit> sub;
    std::uint64_t clbit = 0;
    std::vector<double> params;
    /// if_test: the classical bits read, bit 0 of `value` being the first.
    std::vector<std::uint64_t> clbits;
    /// if_test: the value the classical bits must hold for the block to run.
    std::uint64_t value = 0;
    /// composite and if_test: the outer classical bit of each of the block's bits; empty means the
    /// same indices.
    std::vector<std::uint64_t> clbit_map;
    /// measure: the probability that the recorded bit is the wrong one (a readout error); absent
    /// for an ideal measurement.
    std::optional<double> flip;
    /// measure with an asymmetric readout error: the chance of recording 0 when the qubit is 1, `flip`
    /// then being that of recording 1 when it is 0. Absent for a symmetric error.
    std::optional<double> flip_one;
    /// The matrix of a `unitary` record: 2^k x 2^k entries, row-major, local bit j being qubits[j];
    /// empty for every other kind.
    std::vector<std::complex<double>> matrix;
    /// Symbolic angles: empty when every angle is a number, else one per params entry (empty steps
    /// where params holds the number; a symbolic entry's params value is NaN and never used).
    std::vector<AngleExpr> exprs;
};

/// The outer bit that block bit `bit` stands for under `clbit_map` (empty: the same bit). Throws
/// std::out_of_range when the map has no entry for it.
std::uint64_t map_clbit(const std::vector<std::uint64_t>& clbit_map, std::uint64_t bit);

}  // namespace zel
