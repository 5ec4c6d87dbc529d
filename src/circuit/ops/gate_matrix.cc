/*
 * Computes the matrix of each gate kind from its angles, and the derivative of that matrix by one
 * angle. Three builders give the numeric entries: single_entries for 2x2 gates, rotation_entries
 * and u_entries for the blocks they share with controlled gates, and pair_gate_matrix for the
 * two-qubit ones. kind_matrix picks among them and widens a block with `controlled` or starts from
 * `permutation`, while gate_derivative does the same with the differentiated blocks. All matrices
 * are row-major with operand j on index bit j, so the first operand, which is the control of a
 * controlled gate, is the lowest bit. Nothing is kept between calls but the table of fixed
 * entries.
 */
#include "circuit/ops/gate_matrix.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace zel {
namespace {

constexpr Amplitude kZero{0.0, 0.0};

// polar(r, a) = (r cos a, r sin a), but exactly zero for a zero magnitude even if a is not finite.
Amplitude polar(double r, double angle) {
    // cos and sin of an infinite angle are NaN, and 0 times NaN stays NaN, so the product cannot
    // be relied on to vanish.
    if (r == 0.0) return {0.0, 0.0};
    return {r * std::cos(angle), r * std::sin(angle)};
}

// The fixed matrices of the parameterless single-qubit kinds, indexed by GateKind value h..tdg.
std::array<std::array<Amplitude, 4>, 8> fixed_single_entries() {
    // h, t and tdg take the same run-time constant, so their entries agree bit for bit with other
    // users of inverse_sqrt2.
    const double s = inverse_sqrt2();
    return {{
        {{{s, 0.0}, {s, 0.0}, {s, 0.0}, {-s, 0.0}}},        // h
        {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}}},  // x
        {{{0.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}, {0.0, 0.0}}}, // y
        {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}}}, // z
        {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}}},  // s
        {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, -1.0}}}, // sdg
        {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {s, s}}},      // t
        {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {s, -s}}},     // tdg
    }};
}

// i(x + iy) = -y + ix, done by a swap and a sign change, so it adds no rounding.
Amplitude times_i(Amplitude a) { return {-a.imag(), a.real()}; }
Amplitude scaled(double r, Amplitude a) { return {r * a.real(), r * a.imag()}; }
Amplitude phase(double angle) { return {std::cos(angle), std::sin(angle)}; }

// ∂U/∂angle of a single-qubit gate, 2x2 row-major.
std::vector<Amplitude> single_derivative(GateKind kind, const std::vector<double>& p, std::size_t slot) {
    // Every angle p[0] enters as θ/2, so each derivative by it carries a factor 0.5: cos(θ/2)
    // gives -0.5 s and sin(θ/2) gives 0.5 c.
    const double c = std::cos(p[0] * 0.5);
    const double s = std::sin(p[0] * 0.5);
    switch (kind) {
        case GateKind::rx: case GateKind::crx: return {{-0.5 * s, 0.0}, {0.0, -0.5 * c}, {0.0, -0.5 * c}, {-0.5 * s, 0.0}};
        case GateKind::ry: case GateKind::cry: return {{-0.5 * s, 0.0}, {-0.5 * c, 0.0}, {0.5 * c, 0.0}, {-0.5 * s, 0.0}};
        // The first entry of rz is c - i s, whose derivative is -0.5 s - 0.5 i c; the last one is
        // its conjugate.
        case GateKind::rz: case GateKind::crz: return {{-0.5 * s, -0.5 * c}, kZero, kZero, {-0.5 * s, 0.5 * c}};
        default: break;  // u, cu: U = [[c, -e^{iλ} s], [e^{iφ} s, e^{i(φ+λ)} c]]
    }
    // Only u and cu get this far. The rotations have returned above, and they have no p[1] or p[2]
    // to read.
    const Amplitude e_phi = phase(p[1]);
    const Amplitude e_lam = phase(p[2]);
    const Amplitude e_both = phase(p[1] + p[2]);
    // Slot 1 is φ, which occurs only in the lower row, and slot 2 is λ, which occurs only in the
    // right column; the entries without the angle differentiate to zero.
    switch (slot) {
        case 0: return {{-0.5 * s, 0.0}, scaled(-0.5 * c, e_lam), scaled(0.5 * c, e_phi), scaled(-0.5 * s, e_both)};
        case 1: return {kZero, kZero, times_i(scaled(s, e_phi)), times_i(scaled(c, e_both))};
        default: return {kZero, times_i(scaled(-s, e_lam)), kZero, times_i(scaled(c, e_both))};
    }
}

// A controlled gate's 2x2 target block on the rows and columns whose control bit (local bit 0) is 1;
// `rest` on the diagonal elsewhere (one for a matrix, zero for a derivative).
std::vector<Amplitude> controlled(std::span<const Amplitude> d, Amplitude rest = kZero) {
    // With the control on bit 0 and the target on bit 1, target value r with the control set is
    // index 1 + 2r. So d[1], row 0 and column 1 of the block, lands in row 1, column 3.
    std::vector<Amplitude> m(16, kZero);
    // Indices 0 and 2 are the two states whose control bit is 0.
    m[0] = rest;
    m[2 * 4 + 2] = rest;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) m[(1 + 2 * r) * 4 + (1 + 2 * c)] = d[r * 2 + c];
    return m;
}

// ∂U/∂θ of exp(-iθ/2 G) for the two-qubit Pauli products G: -i/2 · G · U, G being a signed
// permutation, so every entry is one product and the bits are those of writing it out.
std::vector<Amplitude> pair_derivative(GateKind kind, double theta) {
    // G commutes with U = exp(-iθ/2 G), so multiplying by G from the left is enough. For rzz and c
    // = 1, g is -1 and the entry c + i s becomes 0.5 i (c + i s) = -0.5 s + 0.5 i c, which is its
    // derivative by θ.
    const std::array<Amplitude, 16> u = pair_gate_matrix(kind, theta);
    std::vector<Amplitude> m(16, kZero);
    for (std::uint64_t c = 0; c < 4; ++c) {
        // G|c> = g · |image>, g = ±1 for all four products
        std::uint64_t image = c ^ 3;
        double g = 1.0;
        switch (kind) {
            case GateKind::rxx: break;
            case GateKind::ryy:  // Y|0> = i|1>, Y|1> = -i|0>: i·i and (-i)·(-i) are -1
                g = ((c & 1) == ((c >> 1) & 1)) ? -1.0 : 1.0;
                break;
            case GateKind::rzz:
                image = c;
                g = (((c & 1) ^ ((c >> 1) & 1)) != 0) ? -1.0 : 1.0;
                break;
            default:  // rzx: Z on local bit 0, X on local bit 1
                // X on bit 1 flips that bit alone, and Z on bit 0 gives the sign: c = 1 goes to
                // image 3 with g = -1.
                image = c ^ 2;
                g = (c & 1) != 0 ? -1.0 : 1.0;
                break;
        }
        // Row `image` of G·U is g times row c of U.
        for (std::uint64_t k = 0; k < 4; ++k) m[image * 4 + k] = times_i(scaled(-0.5 * g, u[c * 4 + k]));
    }
    return m;
}

// The identity of 2^k, with the columns of `a` and `b` exchanged.
std::vector<Amplitude> permutation(std::size_t k, std::size_t a, std::size_t b) {
    const std::size_t dim = std::size_t{1} << k;
    std::vector<Amplitude> m(dim * dim, kZero);
    for (std::size_t c = 0; c < dim; ++c) {
        // When a equals b this leaves every column in place, so permutation(k, 0, 0) is the plain
        // identity that cz, cp and ccz start from.
        const std::size_t r = c == a ? b : c == b ? a : c;
        m[r * dim + c] = {1.0, 0.0};
    }
    return m;
}

}  // namespace

double inverse_sqrt2() {
    volatile double two = 2.0;  // keep the division at run time, as specified for the constant
    return 1.0 / std::sqrt(two);
}

std::array<Amplitude, 4> u_entries(double theta, double phi, double lam) {
    const double c = std::cos(theta * 0.5);
    const double sn = std::sin(theta * 0.5);
    // For theta = 0 the sine is exactly 0, so both off-diagonal entries are zeros whatever phi and
    // lam are, and only u11 keeps a phase.
    const Amplitude p01 = polar(sn, lam);
    return {Amplitude{c, 0.0}, Amplitude{-p01.real(), -p01.imag()}, polar(sn, phi), polar(c, phi + lam)};
}

std::array<Amplitude, 4> rotation_entries(GateKind kind, double theta) {
    const double c = std::cos(theta * 0.5);
    const double sn = std::sin(theta * 0.5);
    // The controlled kinds share the cases because only the target's block is returned;
    // kind_matrix places it in the 4x4 matrix. Any kind not named here is treated as rz, so the
    // caller must pass one of the six.
    switch (kind) {
        case GateKind::rx:
        case GateKind::crx:
            return {Amplitude{c, 0.0}, Amplitude{0.0, -sn}, Amplitude{0.0, -sn}, Amplitude{c, 0.0}};
        case GateKind::ry:
        case GateKind::cry:
            return {Amplitude{c, 0.0}, Amplitude{-sn, 0.0}, Amplitude{sn, 0.0}, Amplitude{c, 0.0}};
        default:  // rz, crz
            return {Amplitude{c, -sn}, Amplitude{0.0, 0.0}, Amplitude{0.0, 0.0}, Amplitude{c, sn}};
    }
}

// Keep this list in step with the cases of single_entries: kind_matrix calls that function for
// every kind accepted here, and a kind it lacks would throw.
bool single_pair_kind(const Gate& gate) {
    switch (gate.kind) {
        case GateKind::h: case GateKind::x: case GateKind::y: case GateKind::z: case GateKind::s:
        case GateKind::sdg: case GateKind::t: case GateKind::tdg: case GateKind::rx: case GateKind::ry:
        case GateKind::rz: case GateKind::u: case GateKind::sx: case GateKind::sxdg: case GateKind::p:
            return true;
        // A unitary record has no fixed width; four entries mean a 2x2 matrix and so one qubit.
        case GateKind::unitary: return gate.matrix.size() == 4;
        default: return false;
    }
}

std::array<Amplitude, 4> single_entries(const Gate& gate) {
    const auto& p = gate.params;
    switch (gate.kind) {
        case GateKind::h:
        case GateKind::x:
        case GateKind::y:
        case GateKind::z:
        case GateKind::s:
        case GateKind::sdg:
        case GateKind::t:
        case GateKind::tdg: {
            // Built on the first call and reused by later ones.
            static const std::array<std::array<Amplitude, 4>, 8> entries = fixed_single_entries();
            // The enum value is the index, so h to tdg must keep the values 0 to 7 in the order of
            // the table.
            return entries[static_cast<std::size_t>(gate.kind)];
        }
        case GateKind::rx:
        case GateKind::ry:
        case GateKind::rz: return rotation_entries(gate.kind, p[0]);
        case GateKind::u: return u_entries(p[0], p[1], p[2]);
        // Squaring this gives x: the diagonal is 0.5 i - 0.5 i = 0 and the off-diagonal 2 (0.5 +
        // 0.5 i)(0.5 - 0.5 i) = 1.
        case GateKind::sx: return {Amplitude{0.5, 0.5}, Amplitude{0.5, -0.5}, Amplitude{0.5, -0.5}, Amplitude{0.5, 0.5}};
        case GateKind::sxdg: return {Amplitude{0.5, -0.5}, Amplitude{0.5, 0.5}, Amplitude{0.5, 0.5}, Amplitude{0.5, -0.5}};
        case GateKind::p:
            return {Amplitude{1.0, 0.0}, Amplitude{0.0, 0.0}, Amplitude{0.0, 0.0}, Amplitude{std::cos(p[0]), std::sin(p[0])}};
        case GateKind::unitary:
            // A unitary of another size falls through to the throw, so it is never read as a 2x2
            // matrix.
            if (gate.matrix.size() == 4) return {gate.matrix[0], gate.matrix[1], gate.matrix[2], gate.matrix[3]};
            [[fallthrough]];
        default: throw std::logic_error("single_entries: not a single-qubit kind");
    }
}

std::array<Amplitude, 16> pair_gate_matrix(GateKind kind, double theta) {
    const double c = std::cos(theta * 0.5);
    const double s = std::sin(theta * 0.5);
    const Amplitude o{0.0, 0.0};
    const Amplitude one{1.0, 0.0};
    const Amplitude co{c, 0.0};
    switch (kind) {
        case GateKind::rxx: {
            const Amplitude m{0.0, -s};
            return {co, o, o, m, o, co, m, o, o, m, co, o, m, o, o, co};
        }
        case GateKind::ryy: {
            const Amplitude m{0.0, -s};
            // The corners have the opposite sign to rxx because Y⊗Y takes |00> to -|11>, which
            // turns -i s into +i s.
            const Amplitude p{0.0, s};
            return {co, o, o, p, o, co, m, o, o, m, co, o, p, o, o, co};
        }
        case GateKind::rzz: {
            // Z⊗Z is +1 on 00 and 11 and -1 on 01 and 10, so the phase depends only on the parity
            // of the two bits.
            const Amplitude even{c, -s};
            const Amplitude odd{c, s};
            return {even, o, o, o, o, odd, o, o, o, o, odd, o, o, o, o, even};
        }
        case GateKind::rzx: {
            // exp(-i theta/2 Z0 X1): X flips local bit 1, Z signs by local bit 0.
            const Amplitude m{0.0, -s};
            const Amplitude p{0.0, s};
            return {co, o, m, o, o, co, o, p, m, o, co, o, o, p, o, co};
        }
        case GateKind::iswap: {
            const Amplitude i{0.0, 1.0};
            return {one, o, o, o, o, o, i, o, o, i, o, o, o, o, o, one};
        }
        // Every kind not named above gets this matrix, so callers must filter kinds first.
        default: {  // ecr
            const double r = inverse_sqrt2();
            const Amplitude a{r, 0.0};
            const Amplitude b{0.0, r};
            const Amplitude nb{0.0, -r};
            return {o, a, o, b, a, o, nb, o, o, b, o, a, nb, o, a, o};
        }
    }
}

std::vector<Amplitude> kind_matrix(GateKind kind, std::span<const double> params) {
    // A temporary record lets the single-qubit kinds reuse single_entries. It holds no matrix, so
    // a unitary is kept out of that path and ends in the empty default.
    Gate gate;
    gate.kind = kind;
    gate.params.assign(params.begin(), params.end());
    if (kind != GateKind::unitary && single_pair_kind(gate)) {
        const std::array<Amplitude, 4> m = single_entries(gate);
        return {m.begin(), m.end()};
    }
    const Amplitude one{1.0, 0.0};
    switch (kind) {
        case GateKind::ch: {
            const double s = inverse_sqrt2();
            const Amplitude h[4] = {{s, 0.0}, {s, 0.0}, {s, 0.0}, {-s, 0.0}};
            return controlled(h, one);
        }
        // Operand 0 controls and operand 1 is flipped: index 1 (control set, target 0) trades
        // places with index 3.
        case GateKind::cx: return permutation(2, 1, 3);
        case GateKind::cy: {
            const Amplitude y[4] = {kZero, {0.0, -1.0}, {0.0, 1.0}, kZero};
            return controlled(y, one);
        }
        case GateKind::cz:
        case GateKind::cp: {
            std::vector<Amplitude> m = permutation(2, 0, 0);
            // Entry 15 is row 3, column 3, the state with both operands 1, and the only one that
            // changes.
            m[15] = kind == GateKind::cz ? Amplitude{-1.0, 0.0} : phase(params[0]);
            return m;
        }
        case GateKind::crx:
        case GateKind::cry:
        case GateKind::crz: return controlled(rotation_entries(kind, params[0]), one);
        case GateKind::cu: return controlled(u_entries(params[0], params[1], params[2]), one);
        case GateKind::csx: {
            const Amplitude sx[4] = {{0.5, 0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}};
            return controlled(sx, one);
        }
        case GateKind::swap: return permutation(2, 1, 2);
        // The controls are bits 0 and 1 and the target is bit 2, so 011 (3) and 111 (7) are
        // exchanged.
        case GateKind::ccx: return permutation(3, 3, 7);
        // With control bit 0 set, exchanging bits 1 and 2 takes 011 (3) to 101 (5).
        case GateKind::cswap: return permutation(3, 3, 5);
        case GateKind::ccz: {
            std::vector<Amplitude> m = permutation(3, 0, 0);
            m[63] = {-1.0, 0.0};
            return m;
        }
        case GateKind::rxx:
        case GateKind::ryy:
        case GateKind::rzz:
        case GateKind::rzx:
        case GateKind::iswap:
        case GateKind::ecr: {
            // iswap and ecr may come with no angle; the 0.0 passed for them is not used in their
            // entries.
            const std::array<Amplitude, 16> m = pair_gate_matrix(kind, params.empty() ? 0.0 : params[0]);
            return {m.begin(), m.end()};
        }
        default: return {};
    }
}

std::vector<Amplitude> gate_derivative(const Gate& gate, std::size_t slot) {
    switch (gate.kind) {
        case GateKind::rx: case GateKind::ry: case GateKind::rz: case GateKind::u:
            return single_derivative(gate.kind, gate.params, slot);
        case GateKind::crx: case GateKind::cry: case GateKind::crz: case GateKind::cu:
            // `rest` stays zero here: the ones for a control of 0 are constants, so their
            // derivative vanishes.
            return controlled(single_derivative(gate.kind, gate.params, slot));
        case GateKind::cp: {
            std::vector<Amplitude> m(16, kZero);
            m[15] = times_i(phase(gate.params[0]));
            return m;
        }
        case GateKind::p: return {kZero, kZero, kZero, times_i(phase(gate.params[0]))};
        case GateKind::rxx: case GateKind::ryy: case GateKind::rzz: case GateKind::rzx:
            // The kinds with a single angle ignore `slot`.
            return pair_derivative(gate.kind, gate.params[0]);
        default:
            throw std::logic_error("gradient: no derivative for gate kind " + std::string(gate_info(gate.kind).name));
    }
}

}  // namespace zel
