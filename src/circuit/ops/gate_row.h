#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "circuit/gate.h"
#include "circuit/ops/clifford_steps.h"
#include "circuit/ops/gate_matrix.h"

// One row per operation kind: everything the engines, the readers and writers and the Python face need
// to know about a kind without a switch of their own.
namespace zel {

/// Properties of a kind, as bits of GateRow::flags.
enum GateFlag : std::uint32_t {
    /// A unitary of fixed or varying width (not a measurement, channel, block or marker).
    kUnitary = 1u << 0,
    /// The tableau applies it: a Clifford unitary with a decomposition, a Pauli channel, a measurement,
    /// a reset or a marker.
    kClifford = 1u << 1,
    /// Diagonal in the computational basis on every operand.
    kDiagonal = 1u << 2,
    /// Every matrix entry is real for every angle.
    kReal = 1u << 3,
    /// A Pauli operator up to phase (x, y, z): it moves signs of a tableau and nothing else.
    kPauli = 1u << 4,
    /// A noise channel (the channel table in circuit/channel.h holds its data).
    kChannel = 1u << 5,
    /// Measures or collapses a qubit: measure and reset.
    kMeasurementLike = 1u << 6,
    /// Holds a sub-circuit: composite and if_test.
    kBlock = 1u << 7,
    /// Changes no state: barrier and probe.
    kMarker = 1u << 8,
    /// Clifford up to a global phase when every angle is a multiple of π/2 (rx, ry, rz, p, u, rzz): the
    /// tableau engines take such records through their quarter-turn steps.
    kQuarterTurnClifford = 1u << 9,
};

/// How the adjoint of a record is built from the record itself.
enum class InverseRule : std::uint8_t {
    /// Its own inverse.
    self,
    /// The kind `inverse_kind` with the same operands.
    partner,
    /// Every angle negated.
    negate_angles,
    /// U(θ, φ, λ)† = U(−θ, −λ, −φ).
    negate_and_swap_phases,
    /// The record followed by Z on each operand (iswap† = iswap · (Z ⊗ Z)).
    then_z_on_each,
    /// The conjugate-transposed matrix of the record.
    conjugate_transpose,
    /// A unitary record holding the conjugate-transposed matrix of the kind.
    matrix_adjoint,
    /// The inverted block.
    block,
    /// None: measurements, resets, conditions and channels have no adjoint.
    none,
};

/// How the drawing shows a kind.
enum class DrawStyle : std::uint8_t {
    /// The label in a box: on its qubit, or over its operands with their positions at the left.
    box,
    /// A control dot on the first operand joined to the labelled box on the second.
    controlled,
    /// A column of its own (cx, swap, measure, blocks, ...), drawn by the drawing's one switch.
    own,
};

/// Where the OpenQASM 2.0 writer finds the gate `qasm_name` names.
enum class QasmSource : std::uint8_t {
    /// The standard include file.
    include,
    /// The writer's library of gates the include file lacks, written before use.
    library,
    /// A definition of Zel's own, written once before its first use.
    native,
};

struct GateRow {
    GateKind kind;
    std::string_view name;
    /// 0 for kinds whose operand count varies.
    std::uint32_t n_qubits;
    std::uint32_t n_params;
    std::uint32_t flags;
    /// Bit j set when the kind is block-diagonal in the computational basis on operand j (controls and
    /// phases), so that two records overlapping only on such operands commute.
    std::uint32_t diagonal_mask;
    /// The gate the OpenQASM 2.0 writer emits for it; empty where it writes no gate (measure, barrier,
    /// blocks, channels).
    std::string_view qasm_name;
    /// The text in the drawing's box, angles written after it in parentheses where the kind has them.
    std::string_view label;
    /// One line on what it does, for the gate reference.
    std::string_view doc;
    InverseRule inverse;
    /// For InverseRule::partner.
    GateKind inverse_kind;
    /// The tableau steps of a Clifford unitary; empty for every other kind.
    CliffordSteps clifford_steps;
    DrawStyle drawing = DrawStyle::box;
    QasmSource qasm_source = QasmSource::include;

    constexpr bool has(GateFlag flag) const { return (flags & flag) != 0; }
};

/// The row of `kind`; kinds outside the table give a row named "?" with no flags.
const GateRow& gate_row(GateKind kind);
/// Every row, in GateKind order: the gates, the channels, then the gates added after them.
std::span<const GateRow> gate_rows();

}  // namespace zel
