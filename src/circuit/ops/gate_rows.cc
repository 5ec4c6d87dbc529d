/*
 * Holds the compile-time table with the fixed facts of each gate kind: width, angle count, flags,
 * names, inverse rule and Clifford expansion. kGateRows is the source, and kGateInfos is a smaller
 * table computed from it when compiling, so the two cannot drift apart. The step arrays come first
 * because the rows name them. gate_row and gate_info turn a GateKind into its number and index the
 * tables directly, with a placeholder entry for a number past the end. Everything is constant
 * data, so lookups depend on no setup and no order of calls.
 */
#include <array>

#include "circuit/ops/gate_row.h"

namespace zel {
namespace {

using P = CliffordPrimitive;

// The number after the primitive is a position in the gate's own qubit list, not a qubit of the
// circuit: for an h on qubit 5, position 0 stands for 5. The steps of a list act from left to
// right.
constexpr CliffordStep kH[] = {{P::h, 0}};
constexpr CliffordStep kX[] = {{P::x, 0}};
constexpr CliffordStep kY[] = {{P::y, 0}};
constexpr CliffordStep kZ[] = {{P::z, 0}};
constexpr CliffordStep kS[] = {{P::s, 0}};
constexpr CliffordStep kSdg[] = {{P::sdg, 0}};
// Of the two positions the first is the control and the second the target, which matches the
// control-first order of the controlled rows below. For cz and swap the order makes no difference.
constexpr CliffordStep kCx[] = {{P::cx, 0, 1}};
constexpr CliffordStep kCy[] = {{P::cy, 0, 1}};
constexpr CliffordStep kCz[] = {{P::cz, 0, 1}};
constexpr CliffordStep kSwap[] = {{P::swap, 0, 1}};
// The kinds below are products of the primitives up to a global phase.
constexpr CliffordStep kSx[] = {{P::h, 0}, {P::s, 0}, {P::h, 0}};
// Conjugating by h turns a phase about Z into one about X. Since sdg applied twice is Z, this list
// applied twice is H Z H = X, so it is a square root of X; kSx is the same with the opposite
// phase.
constexpr CliffordStep kSxdg[] = {{P::h, 0}, {P::sdg, 0}, {P::h, 0}};
// On |01⟩ one s gives i, cz does nothing and swap yields i|10⟩. On |11⟩ the two s steps give i·i =
// -1 and cz gives another -1, so the state comes back unchanged, as iswap requires.
constexpr CliffordStep kIswap[] = {{P::s, 0}, {P::s, 1}, {P::cz, 0, 1}, {P::swap, 0, 1}};
// The order counts here. The three steps on position 1 make an inverse square root of X, and the
// whole list gives i(X₀ − Y₀X₁)/√2, the row's matrix times a global phase of i. Run from right to
// left it would give X₀ + Y₀X₁ instead.
constexpr CliffordStep kEcr[] = {{P::s, 0}, {P::x, 0}, {P::h, 1}, {P::sdg, 1}, {P::h, 1}, {P::cx, 0, 1}};

// For unitary kinds that are not Clifford in general; their rows have an empty step list. Flags
// belong to the kind and do not see the angle, so rz keeps this value even at π/2, where the gate
// happens to be Clifford.
constexpr std::uint32_t kGate = kUnitary;
// A row with this value also needs a step list. kClifford without kUnitary is a different case:
// measure, reset, the markers and the Pauli channels carry it with no steps, so kClifford alone
// proves neither that a kind is unitary nor that it has an expansion.
constexpr std::uint32_t kCliffordGate = kUnitary | kClifford;
// Used by the placeholder row, so that every flag test on an unknown kind fails.
constexpr std::uint32_t kNone = 0;

using R = InverseRule;
using K = GateKind;

// CAUTION: rows are indexed by the numeric GateKind value (channels from kFirstChannelKind on, then the gates
// added after them), and the
// table test checks that each row names its own index.
// kind, name, qubits, params, flags, diagonal mask, qasm name, label, doc, inverse, partner, steps
constexpr std::array<GateRow, kKindEnd> kGateRows = {{
    {K::h, "h", 1, 0, kCliffordGate | kReal, 0, "h", "H", "Hadamard.", R::self, K::h, kH},
    {K::x, "x", 1, 0, kCliffordGate | kReal | kPauli, 0, "x", "X", "Pauli X (NOT).", R::self, K::x, kX},
    {K::y, "y", 1, 0, kCliffordGate | kPauli, 0, "y", "Y", "Pauli Y.", R::self, K::y, kY},
    {K::z, "z", 1, 0, kCliffordGate | kReal | kPauli | kDiagonal, 0b1, "z", "Z", "Pauli Z.", R::self, K::z, kZ},
    {K::s, "s", 1, 0, kCliffordGate | kDiagonal, 0b1, "s", "S", "Phase of i on |1⟩ (√Z).", R::partner, K::sdg, kS},
    {K::sdg, "sdg", 1, 0, kCliffordGate | kDiagonal, 0b1, "sdg", "S†", "Phase of -i on |1⟩.", R::partner, K::s, kSdg},
    {K::t, "t", 1, 0, kGate | kDiagonal, 0b1, "t", "T", "Phase of e^{iπ/4} on |1⟩ (√S).", R::partner, K::tdg, {}},
    {K::tdg, "tdg", 1, 0, kGate | kDiagonal, 0b1, "tdg", "T†", "Phase of e^{-iπ/4} on |1⟩.", R::partner, K::t, {}},
    {K::rx, "rx", 1, 1, kGate, 0, "rx", "Rx", "exp(-iθ/2 X).", R::negate_angles, K::rx, {}},
    {K::ry, "ry", 1, 1, kGate | kReal, 0, "ry", "Ry", "exp(-iθ/2 Y).", R::negate_angles, K::ry, {}},
    {K::rz, "rz", 1, 1, kGate | kDiagonal, 0b1, "rz", "Rz", "exp(-iθ/2 Z).", R::negate_angles, K::rz, {}},
    {K::u, "u", 1, 3, kGate, 0, "U", "U", "U(θ, φ, λ) = [[cos θ/2, -e^{iλ} sin θ/2], [e^{iφ} sin θ/2, e^{i(φ+λ)} cos θ/2]].",
     R::negate_and_swap_phases, K::u, {}},
    {K::ch, "ch", 2, 0, kGate | kReal, 0b1, "ch", "H", "Controlled Hadamard (control first).", R::self, K::ch, {}},
    {K::cx, "cx", 2, 0, kCliffordGate | kReal, 0b1, "cx", "X", "Controlled NOT (control first).", R::self, K::cx, kCx},
    {K::cy, "cy", 2, 0, kCliffordGate, 0b1, "cy", "Y", "Controlled Y (control first).", R::self, K::cy, kCy},
    {K::cz, "cz", 2, 0, kCliffordGate | kReal | kDiagonal, 0b11, "cz", "Z", "Controlled Z (symmetric).", R::self, K::cz, kCz},
    {K::crx, "crx", 2, 1, kGate, 0b1, "crx", "Rx", "Controlled rx (control first).", R::negate_angles, K::crx, {}},
    {K::cry, "cry", 2, 1, kGate | kReal, 0b1, "cry", "Ry", "Controlled ry (control first).", R::negate_angles, K::cry, {}},
    {K::crz, "crz", 2, 1, kGate | kDiagonal, 0b11, "crz", "Rz", "Controlled rz (control first).", R::negate_angles, K::crz, {}},
    {K::cu, "cu", 2, 3, kGate, 0b1, "cu3", "U", "Controlled U(θ, φ, λ) (control first).", R::negate_and_swap_phases, K::cu, {}},
    {K::cp, "cp", 2, 1, kGate | kDiagonal, 0b11, "cp", "P", "Controlled phase e^{iλ} on |11⟩ (symmetric).", R::negate_angles, K::cp, {}},
    {K::swap, "swap", 2, 0, kCliffordGate | kReal, 0, "swap", "Swap", "Exchanges two qubits.", R::self, K::swap, kSwap},
    {K::ccx, "ccx", 3, 0, kGate | kReal, 0b11, "ccx", "X", "Toffoli: X on the third qubit when the first two are set.", R::self, K::ccx, {}},
    {K::cswap, "cswap", 3, 0, kGate | kReal, 0b1, "cswap", "Swap", "Fredkin: swaps the last two qubits when the first is set.", R::self, K::cswap, {}},
    {K::measure, "measure", 1, 0, kClifford | kMeasurementLike, 0, "measure", "M", "Measures a qubit into a classical bit.", R::none, K::measure, {}},
    {K::barrier, "barrier", 0, 0, kClifford | kMarker, 0, "barrier", "barrier", "Keeps gates from moving across it; changes nothing.", R::self, K::barrier, {}},
    {K::composite, "composite", 0, 0, kBlock, 0, "", "circ", "A sub-circuit on some of the qubits.", R::block, K::composite, {}},
    {K::probe, "probe", 0, 0, kClifford | kMarker, 0, "", "ψ", "Records the state at this point; changes nothing.", R::self, K::probe, {}},
    {K::reset, "reset", 1, 0, kClifford | kMeasurementLike, 0, "reset", "|0⟩", "Measures a qubit without a record and leaves it in |0⟩.", R::none, K::reset, {}},
    {K::if_test, "if_test", 0, 0, kBlock, 0, "", "circ", "A sub-circuit that runs when classical bits hold a value.", R::none, K::if_test, {}},
    {K::sx, "sx", 1, 0, kCliffordGate, 0, "sx", "√X", "Square root of X.", R::partner, K::sxdg, kSx},
    {K::sxdg, "sxdg", 1, 0, kCliffordGate, 0, "sxdg", "√X†", "Inverse square root of X.", R::partner, K::sx, kSxdg},
    {K::p, "p", 1, 1, kGate | kDiagonal, 0b1, "u1", "P", "Phase e^{iλ} on |1⟩.", R::negate_angles, K::p, {}},
    {K::rxx, "rxx", 2, 1, kGate, 0, "rxx", "Rxx", "exp(-iθ/2 X⊗X).", R::negate_angles, K::rxx, {}},
    {K::ryy, "ryy", 2, 1, kGate, 0, "ryy", "Ryy", "exp(-iθ/2 Y⊗Y).", R::negate_angles, K::ryy, {}},
    {K::rzz, "rzz", 2, 1, kGate | kDiagonal, 0b11, "rzz", "Rzz", "exp(-iθ/2 Z⊗Z).", R::negate_angles, K::rzz, {}},
    {K::rzx, "rzx", 2, 1, kGate, 0b1, "rzx", "Rzx", "exp(-iθ/2 Z⊗X), Z on the first qubit.", R::negate_angles, K::rzx, {}},
    {K::iswap, "iswap", 2, 0, kCliffordGate, 0, "iswap", "iSwap", "Swaps two qubits with a phase of i on |01⟩ and |10⟩.", R::then_z_on_each, K::iswap, kIswap},
    {K::ecr, "ecr", 2, 0, kCliffordGate, 0, "ecr", "ECR", "Echoed cross-resonance, (X₀ − Y₀X₁)/√2 on the first (0) and second (1) qubit.", R::self, K::ecr, kEcr},
    {K::ccz, "ccz", 3, 0, kGate | kReal | kDiagonal, 0b111, "ccz", "Z", "Phase of -1 on |111⟩ (symmetric).", R::self, K::ccz, {}},
    {K::mcx, "mcx", 0, 0, kGate | kReal, 0, "mcx", "X", "X on the last qubit when every other one is set.", R::self, K::mcx, {}},
    {K::unitary, "unitary", 0, 0, kGate, 0, "unitary", "Unitary", "A unitary matrix on 1 to 4 qubits.", R::conjugate_transpose, K::unitary, {}},
    // Noise channels. Pauli channels count as Clifford: the stabilizer path samples them on Pauli frames.
    {K::x_error, "x_error", 1, 1, kChannel | kClifford, 0, "", "x_error", "X with probability p.", R::none, K::x_error, {}},
    {K::y_error, "y_error", 1, 1, kChannel | kClifford, 0, "", "y_error", "Y with probability p.", R::none, K::y_error, {}},
    {K::z_error, "z_error", 1, 1, kChannel | kClifford, 0, "", "z_error", "Z with probability p.", R::none, K::z_error, {}},
    {K::pauli_channel_1, "pauli_channel_1", 1, 3, kChannel | kClifford, 0, "", "pauli_channel_1",
     "X, Y or Z with probabilities px, py, pz.", R::none, K::pauli_channel_1, {}},
    {K::pauli_channel_2, "pauli_channel_2", 2, 15, kChannel | kClifford, 0, "", "pauli_channel_2",
     "One of the 15 non-identity two-qubit Paulis with the given probabilities.", R::none, K::pauli_channel_2, {}},
    {K::depolarize1, "depolarize1", 1, 1, kChannel | kClifford, 0, "", "depolarize1", "p spread evenly over X, Y and Z.",
     R::none, K::depolarize1, {}},
    {K::depolarize2, "depolarize2", 2, 1, kChannel | kClifford, 0, "", "depolarize2",
     "p spread evenly over the 15 non-identity two-qubit Paulis.", R::none, K::depolarize2, {}},
    {K::amplitude_damp, "amplitude_damp", 1, 1, kChannel, 0, "", "amplitude_damp", "Decay of |1⟩ to |0⟩ with probability γ.",
     R::none, K::amplitude_damp, {}},
    {K::phase_damp, "phase_damp", 1, 1, kChannel, 0, "", "phase_damp", "Loss of phase coherence with parameter λ.", R::none,
     K::phase_damp, {}},
    {K::kraus, "kraus", 0, 0, kChannel, 0, "", "kraus", "A general channel on 1 or 2 qubits given by Kraus operators.", R::none,
     K::kraus, {}},
    {K::csx, "csx", 2, 0, kGate, 0b1, "csx", "√X", "Controlled square root of X (control first).",
     R::matrix_adjoint, K::csx, {}},
    {K::thermal_relaxation, "thermal_relaxation", 1, 4, kChannel, 0, "", "thermal_relaxation",
     "Relaxation over `time` towards the thermal state: populations decay with T1, coherences with T2.", R::none,
     K::thermal_relaxation, {}},
}};

// The facts of GateInfo, read off the rows when compiling.
constexpr std::array<GateInfo, kKindEnd> kGateInfos = [] {
    // A number that no row names would keep this value-initialised entry.
    std::array<GateInfo, kKindEnd> infos{};
    // Entries are placed by the row's own kind and not by its position. Because this runs when
    // compiling, a kind at or beyond kKindEnd would be an out-of-range access and stop the build.
    for (const GateRow& row : kGateRows)
        infos[static_cast<std::uint32_t>(row.kind)] = {row.name, row.n_qubits, row.n_params, row.has(kClifford)};
    return infos;
}();

// The kind field must hold some GateKind, and h is only a filler: recognise this row by the name
// "?", not by its kind. The rule R::none makes inverse_records return an empty list for an unknown
// kind.
constexpr GateRow kUnknownGateRow = {K::h, "?", 0, 0, kNone, 0, "", "?", "", R::none, K::h, {}};
// Written by hand, not derived from kUnknownGateRow, so a change to the name or counts of one has
// to be made in both.
constexpr GateInfo kUnknownGate = {"?", 0, 0, false};

}  // namespace

// Here rather than in gate.cc, so that the lookups read the tables directly.
const GateInfo& gate_info(GateKind kind) {
    // A GateKind can hold a number that has no enumerator, for example after a cast from stored
    // data, so the bound is tested before indexing.
    const auto index = static_cast<std::uint32_t>(kind);
    return index < kKindEnd ? kGateInfos[index] : kUnknownGate;
}

// The result refers to a constant with static lifetime, so callers may keep the reference. The
// lookup goes by position, unlike the fill of kGateInfos, and so relies on each row standing at
// the index of its kind.
const GateRow& gate_row(GateKind kind) {
    const auto index = static_cast<std::uint32_t>(kind);
    return index < kKindEnd ? kGateRows[index] : kUnknownGateRow;
}

// The span covers the real kinds in numeric order and leaves out the placeholder row.
std::span<const GateRow> gate_rows() { return kGateRows; }

}  // namespace zel
