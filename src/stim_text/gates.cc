/*
 * Holds a compile-time table that spells each Stim unitary as a short list of Zel gates, and looks
 * names up in both directions. The step lists are static arrays; the table rows only view them, so
 * aliases such as CX, CNOT and ZCX share one list. A reader finds a row by name and replays its
 * steps on the actual targets, with 0 and 1 in a step meaning first and second target. The reverse
 * lookup names just the kinds that one Stim gate matches.
 */
#include "stim_text/gates.h"

#include <array>

namespace zel::stim_text {
namespace {

using K = GateKind;

// Found by a breadth-first search over products of Zel's Clifford kinds against Stim's tableaux; the
// shortest product is kept, so that a read circuit stays close to its text.
constexpr ZelStep kNone[] = {{K::h, 0}};  // placeholder for the spans of the identities (never read)
constexpr ZelStep kH[] = {{K::h, 0}};
constexpr ZelStep kX[] = {{K::x, 0}};
constexpr ZelStep kY[] = {{K::y, 0}};
constexpr ZelStep kZ[] = {{K::z, 0}};
constexpr ZelStep kS[] = {{K::s, 0}};
constexpr ZelStep kSdg[] = {{K::sdg, 0}};
constexpr ZelStep kSx[] = {{K::sx, 0}};
constexpr ZelStep kSxdg[] = {{K::sxdg, 0}};
// Steps run left to right: H sends X to Z and the X gate then gives -Z, while Z goes to X and
// stays, which is SQRT_Y.
constexpr ZelStep kSqrtY[] = {{K::h, 0}, {K::x, 0}};
constexpr ZelStep kSqrtYdg[] = {{K::h, 0}, {K::z, 0}};
constexpr ZelStep kHxy[] = {{K::s, 0}, {K::y, 0}};
constexpr ZelStep kHyz[] = {{K::y, 0}, {K::sx, 0}};
constexpr ZelStep kHnxy[] = {{K::s, 0}, {K::x, 0}};
constexpr ZelStep kHnxz[] = {{K::h, 0}, {K::y, 0}};
constexpr ZelStep kHnyz[] = {{K::y, 0}, {K::sxdg, 0}};
// H then SQRT_X_DAG sends X to Y, Y to Z and Z to X; swapping the two steps would give another
// cycle.
constexpr ZelStep kCxyz[] = {{K::h, 0}, {K::sxdg, 0}};
constexpr ZelStep kCzyx[] = {{K::h, 0}, {K::s, 0}};
constexpr ZelStep kCnxyz[] = {{K::sx, 0}, {K::sdg, 0}};
constexpr ZelStep kCxnyz[] = {{K::h, 0}, {K::sx, 0}};
constexpr ZelStep kCxynz[] = {{K::sxdg, 0}, {K::s, 0}};
constexpr ZelStep kCnzyx[] = {{K::sdg, 0}, {K::sx, 0}};
constexpr ZelStep kCznyx[] = {{K::h, 0}, {K::sdg, 0}};
constexpr ZelStep kCzynx[] = {{K::s, 0}, {K::sxdg, 0}};
constexpr ZelStep kCx[] = {{K::cx, 0, 1}};
constexpr ZelStep kCy[] = {{K::cy, 0, 1}};
constexpr ZelStep kCz[] = {{K::cz, 0, 1}};
constexpr ZelStep kSwap[] = {{K::swap, 0, 1}};
constexpr ZelStep kIswap[] = {{K::iswap, 0, 1}};
constexpr ZelStep kIswapDag[] = {{K::x, 0}, {K::iswap, 0, 1}, {K::x, 1}};
constexpr ZelStep kCxswap[] = {{K::cx, 0, 1}, {K::swap, 0, 1}};
// A swap is CX 0 1, CX 1 0, CX 0 1; the CX 0 1 that follows it cancels the last of these and
// leaves two steps.
constexpr ZelStep kSwapcx[] = {{K::cx, 0, 1}, {K::cx, 1, 0}};
constexpr ZelStep kCzswap[] = {{K::cz, 0, 1}, {K::swap, 0, 1}};
constexpr ZelStep kSqrtXx[] = {{K::cx, 0, 1}, {K::sx, 0}, {K::cx, 0, 1}};
constexpr ZelStep kSqrtXxdg[] = {{K::cx, 0, 1}, {K::sxdg, 0}, {K::cx, 0, 1}};
// Z commutes with the control of CY, so Z then H acts as a SQRT_Y between two CYs, which spread Y0
// to Y0*Y1.
constexpr ZelStep kSqrtYy[] = {{K::z, 0}, {K::cy, 0, 1}, {K::h, 0}, {K::cy, 0, 1}};
constexpr ZelStep kSqrtYydg[] = {{K::cx, 0, 1}, {K::sx, 0}, {K::cx, 0, 1}, {K::iswap, 0, 1}};
constexpr ZelStep kSqrtZz[] = {{K::swap, 0, 1}, {K::iswap, 0, 1}};
// On 00, 01, 10, 11 the two S_DAGs give 1, -i, -i, -1, and CZ turns the last into 1.
constexpr ZelStep kSqrtZzdg[] = {{K::sdg, 0}, {K::sdg, 1}, {K::cz, 0, 1}};
constexpr ZelStep kXcx[] = {{K::h, 0}, {K::cx, 0, 1}, {K::h, 0}};
constexpr ZelStep kXcy[] = {{K::h, 0}, {K::cy, 0, 1}, {K::h, 0}};
constexpr ZelStep kXcz[] = {{K::cx, 1, 0}};
constexpr ZelStep kYcx[] = {{K::h, 1}, {K::cy, 1, 0}, {K::h, 1}};
constexpr ZelStep kYcy[] = {{K::sx, 0}, {K::cy, 0, 1}, {K::sxdg, 0}};
constexpr ZelStep kYcz[] = {{K::cy, 1, 0}};

template <std::size_t N>
constexpr StimGate gate(std::string_view name, std::uint32_t width, const ZelStep (&steps)[N]) {
    // N is deduced from the array, so the span's length can't drift from the list.
    return {name, width, std::span<const ZelStep>(steps, N)};
}
constexpr StimGate identity(std::string_view name, std::uint32_t width) {
    return {name, width, std::span<const ZelStep>(kNone, 0)};
}

constexpr std::array kStimGates = {
    identity("I", 1), identity("II", 2),
    gate("H", 1, kH), gate("H_XZ", 1, kH), gate("X", 1, kX), gate("Y", 1, kY), gate("Z", 1, kZ),
    gate("S", 1, kS), gate("SQRT_Z", 1, kS), gate("S_DAG", 1, kSdg), gate("SQRT_Z_DAG", 1, kSdg),
    gate("SQRT_X", 1, kSx), gate("SQRT_X_DAG", 1, kSxdg), gate("SQRT_Y", 1, kSqrtY), gate("SQRT_Y_DAG", 1, kSqrtYdg),
    gate("H_XY", 1, kHxy), gate("H_YZ", 1, kHyz), gate("H_NXY", 1, kHnxy), gate("H_NXZ", 1, kHnxz),
    gate("H_NYZ", 1, kHnyz), gate("C_XYZ", 1, kCxyz), gate("C_ZYX", 1, kCzyx), gate("C_NXYZ", 1, kCnxyz),
    gate("C_XNYZ", 1, kCxnyz), gate("C_XYNZ", 1, kCxynz), gate("C_NZYX", 1, kCnzyx), gate("C_ZNYX", 1, kCznyx),
    gate("C_ZYNX", 1, kCzynx),
    gate("CX", 2, kCx), gate("CNOT", 2, kCx), gate("ZCX", 2, kCx), gate("CY", 2, kCy), gate("ZCY", 2, kCy),
    gate("CZ", 2, kCz), gate("ZCZ", 2, kCz), gate("SWAP", 2, kSwap), gate("ISWAP", 2, kIswap),
    gate("ISWAP_DAG", 2, kIswapDag), gate("CXSWAP", 2, kCxswap), gate("SWAPCX", 2, kSwapcx),
    gate("CZSWAP", 2, kCzswap), gate("SWAPCZ", 2, kCzswap), gate("SQRT_XX", 2, kSqrtXx),
    gate("SQRT_XX_DAG", 2, kSqrtXxdg), gate("SQRT_YY", 2, kSqrtYy), gate("SQRT_YY_DAG", 2, kSqrtYydg),
    gate("SQRT_ZZ", 2, kSqrtZz), gate("SQRT_ZZ_DAG", 2, kSqrtZzdg), gate("XCX", 2, kXcx), gate("XCY", 2, kXcy),
    gate("XCZ", 2, kXcz), gate("YCX", 2, kYcx), gate("YCY", 2, kYcy), gate("YCZ", 2, kYcz),
};

}  // namespace

// The match is exact and case-sensitive. The pointer is into the static table, so it stays valid
// and must not be freed.
const StimGate* find_stim_gate(std::string_view name) {
    for (const StimGate& g : kStimGates)
        if (g.name == name) return &g;
    return nullptr;
}

// Each name returned here has a one-step row in kStimGates with the same kind, so written text
// reads back as the same gate; keep the two in step.
std::string_view stim_name(GateKind kind) {
    switch (kind) {
        case K::h: return "H";
        case K::x: return "X";
        case K::y: return "Y";
        case K::z: return "Z";
        case K::s: return "S";
        case K::sdg: return "S_DAG";
        case K::sx: return "SQRT_X";
        case K::sxdg: return "SQRT_X_DAG";
        case K::cx: return "CX";
        case K::cy: return "CY";
        case K::cz: return "CZ";
        case K::swap: return "SWAP";
        case K::iswap: return "ISWAP";
        default: return {};
    }
}

}  // namespace zel::stim_text
