/*
 * Checks the gate kernels against small dense matrices and against themselves. reference_matrix
 * builds a kind's matrix from plain formulas, reference_apply multiplies it into a state index by
 * index, and the accuracy tests compare that with apply_gate and apply_matrix to 1e-12. The last
 * two tests demand equal bits instead, running one gate sequence from the same start under several
 * thread counts and vector widths. Those settings outlast a call, so a test that changes one sets
 * it again before it ends.
 */
#include "statevector/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "circuit/ops/gate_row.h"
#include "statevector/executor.h"

namespace zel {
namespace {

using Matrix = std::vector<Amplitude>;  // row-major, local bit j = operand j
const double kPi = std::acos(-1.0);

// Textbook matrices, written independently of the kernels.
Matrix single_matrix(GateKind kind, const std::vector<double>& p) {
    const double r = 1.0 / std::sqrt(2.0);
    const Amplitude i{0.0, 1.0};
    // Lambdas, because p is empty for kinds without angles and p[0] may be read only in the cases
    // that have one.
    auto c = [&] { return std::cos(p[0] / 2); };
    auto s = [&] { return std::sin(p[0] / 2); };
    switch (kind) {
        case GateKind::h: return {r, r, r, -r};
        case GateKind::x: return {0, 1, 1, 0};
        case GateKind::y: return {0, -i, i, 0};
        case GateKind::z: return {1, 0, 0, -1};
        case GateKind::s: return {1, 0, 0, i};
        case GateKind::sdg: return {1, 0, 0, -i};
        case GateKind::t: return {1, 0, 0, std::polar(1.0, kPi / 4)};
        case GateKind::tdg: return {1, 0, 0, std::polar(1.0, -kPi / 4)};
        // A controlled kind yields just the 2x2 matrix of its target; reference_matrix adds the
        // control.
        case GateKind::rx: case GateKind::crx: return {c(), -i * s(), -i * s(), c()};
        case GateKind::ry: case GateKind::cry: return {c(), -s(), s(), c()};
        case GateKind::rz: case GateKind::crz: return {std::polar(1.0, -p[0] / 2), 0, 0, std::polar(1.0, p[0] / 2)};
        case GateKind::ch: return {r, r, r, -r};
        case GateKind::cx: return {0, 1, 1, 0};
        case GateKind::cy: return {0, -i, i, 0};
        case GateKind::sx: return {(1.0 + i) / 2.0, (1.0 - i) / 2.0, (1.0 - i) / 2.0, (1.0 + i) / 2.0};
        case GateKind::sxdg: return {(1.0 - i) / 2.0, (1.0 + i) / 2.0, (1.0 + i) / 2.0, (1.0 - i) / 2.0};
        case GateKind::p: return {1, 0, 0, std::polar(1.0, p[0])};
        case GateKind::csx: return {(1.0 + i) / 2.0, (1.0 - i) / 2.0, (1.0 - i) / 2.0, (1.0 + i) / 2.0};
        default:  // u, cu
            return {c(), -std::polar(s(), p[2]), std::polar(s(), p[1]), std::polar(c(), p[1] + p[2])};
    }
}

// U on the last local bit when all earlier local bits are 1.
Matrix controlled(const Matrix& u, int controls) {
    const int dim = 1 << (controls + 1);
    const int all = (1 << controls) - 1;
    Matrix m(dim * dim, 0.0);
    for (int row = 0; row < dim; ++row)
        for (int col = 0; col < dim; ++col) {
            // A control bit never changes, so entries between different control values stay 0.
            if ((row & all) != (col & all)) continue;
            if ((row & all) != all) {
                m[row * dim + col] = row == col ? 1.0 : 0.0;
            } else {
                // The target is the highest local bit. For cx, row 1 and column 3 both have the
                // control set, so m[7] takes u[0 * 2 + 1] = 1, and with m[13] this exchanges
                // amplitudes 1 and 3.
                m[row * dim + col] = u[(row >> controls) * 2 + (col >> controls)];
            }
        }
    return m;
}

// Column `col` gets its single 1 in row map(col), so basis state `col` moves to map(col). `map`
// must be one-to-one on 0 to 2^k - 1, or the matrix is no permutation.
Matrix permutation(int k, int (*map)(int)) {
    const int dim = 1 << k;
    Matrix m(dim * dim, 0.0);
    for (int col = 0; col < dim; ++col) m[map(col) * dim + col] = 1.0;
    return m;
}

// exp(-i theta/2 A0 B1) for Pauli matrices A on local bit 0 and B on local bit 1.
Matrix pauli_rotation(const Matrix& a, const Matrix& b, double theta) {
    Matrix m(16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The exponential reduces to cos - i sin * AB because AB squares to the identity,
            // which also holds when B is the identity, as ecr passes it. For rzz at r = c = 1, ab
            // = -1 and the entry is cos + i sin of theta/2.
            const Amplitude ab = a[(r & 1) * 2 + (c & 1)] * b[(r >> 1) * 2 + (c >> 1)];
            m[r * 4 + c] = (r == c ? std::cos(theta / 2) : 0.0) - Amplitude{0.0, 1.0} * std::sin(theta / 2) * ab;
        }
    return m;
}

Matrix reference_matrix(GateKind kind, const std::vector<double>& p) {
    const int arity = static_cast<int>(gate_info(kind).n_qubits);
    const Amplitude i{0.0, 1.0};
    const Matrix x = {0, 1, 1, 0}, y = {0, -i, i, 0}, z = {1, 0, 0, -1};
    switch (kind) {
        case GateKind::rxx: return pauli_rotation(x, x, p[0]);
        case GateKind::ryy: return pauli_rotation(y, y, p[0]);
        case GateKind::rzz: return pauli_rotation(z, z, p[0]);
        case GateKind::rzx: return pauli_rotation(z, x, p[0]);
        case GateKind::iswap: return {1, 0, 0, 0, 0, 0, i, 0, 0, i, 0, 0, 0, 0, 0, 1};
        case GateKind::ecr: {
            // (X0 - Y0 X1)/√2, from exp(-iπ/2 A0 B1) = -i A0 B1.
            const Matrix x0 = pauli_rotation(x, {1, 0, 0, 1}, kPi);
            const Matrix y0x1 = pauli_rotation(y, x, kPi);
            Matrix m(16);
            // The factor i cancels the -i that each rotation by π carries. cos(π/2) leaves about
            // 6e-17 on the diagonal, far below the 1e-12 tolerance.
            for (int k = 0; k < 16; ++k) m[k] = i * (x0[k] - y0x1[k]) / std::sqrt(2.0);
            return m;
        }
        case GateKind::ccz: {
            // Controlling the identity gives the 8x8 identity; entry 63 is row 7, column 7, where
            // all three bits are set.
            Matrix m = controlled({1, 0, 0, 1}, 2);
            m[63] = -1.0;
            return m;
        }
        case GateKind::cz: return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1};
        case GateKind::cp: return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, std::polar(1.0, p[0])};
        case GateKind::swap: return permutation(2, [](int l) { return ((l & 1) << 1) | (l >> 1); });
        case GateKind::ccx: return controlled({0, 1, 1, 0}, 2);
        case GateKind::cswap:
            // Local bit 0 is the control and bits 1 and 2 trade places when it is set: 3 (011)
            // maps to 1 | 4 = 5 (101), while 2 (010) stays.
            return permutation(3, [](int l) { return (l & 1) ? (l & 1) | ((l & 2) << 1) | ((l & 4) >> 1) : l; });
        default: return arity == 1 ? single_matrix(kind, p) : controlled(single_matrix(kind, p), 1);
    }
}

// Reads only `in` and writes only `out`, so no order of updates can matter, unlike in the in-place
// kernels.
State reference_apply(const State& in, const std::vector<std::uint64_t>& qubits, const Matrix& m) {
    const std::uint64_t dim = std::uint64_t{1} << qubits.size();
    State out = in;
    for (std::uint64_t i = 0; i < in.size(); ++i) {
        std::uint64_t base = i;
        std::uint64_t row = 0;
        for (std::size_t j = 0; j < qubits.size(); ++j) {
            // Gathers the operand bits into a local row: with qubits {2, 0}, i = 4 gives row 1 and
            // base 0, and column 2 then reads source index 1.
            row |= ((i >> qubits[j]) & 1) << j;
            base &= ~(std::uint64_t{1} << qubits[j]);
        }
        Amplitude sum = 0.0;
        for (std::uint64_t col = 0; col < dim; ++col) {
            std::uint64_t source = base;
            for (std::size_t j = 0; j < qubits.size(); ++j) source |= ((col >> j) & 1) << qubits[j];
            sum += m[row * dim + col] * in[source];
        }
        out[i] = sum;
    }
    return out;
}

State random_state(std::uint64_t n, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    State state(n);
    // The state is not normalized. The kernels are linear, so the comparisons don't need a unit
    // norm.
    for (auto& a : state.amplitudes) a = {normal(rng), normal(rng)};
    return state;
}

// Stricter than ==, since +0 and -0 differ here, and it still accepts NaNs when their bits agree.
// An amplitude is two doubles, hence 16 bytes.
bool bitwise_equal(const State& a, const State& b) {
    return a.size() == b.size() && std::memcmp(a.amplitudes.data(), b.amplitudes.data(), a.size() * 16) == 0;
}

TEST(kernels, every_unitary_kind_matches_the_textbook_matrix) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    for (const GateRow& row : gate_rows()) {
        // mcx and unitary vary in width and have tests of their own.
        if (!row.has(kUnitary) || row.n_qubits == 0) continue;
        const GateKind kind = row.kind;
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<std::uint64_t> all = {0, 1, 2, 3, 4};
            std::shuffle(all.begin(), all.end(), rng);
            Gate gate;
            gate.kind = kind;
            // A prefix of a shuffled list keeps the operands distinct, as the kernels require,
            // while covering them in any order.
            gate.qubits.assign(all.begin(), all.begin() + gate_info(kind).n_qubits);
            for (std::uint32_t k = 0; k < gate_info(kind).n_params; ++k) gate.params.push_back(angle(rng));
            State state = random_state(5, rng);
            // Has to be computed before apply_gate, which overwrites `state`.
            State expected = reference_apply(state, gate.qubits, reference_matrix(kind, gate.params));
            apply_gate(state, gate, gate.qubits);
            for (std::uint64_t i = 0; i < state.size(); ++i)
                ASSERT_LT(std::abs(state[i] - expected[i]), 1e-12) << gate_info(kind).name << " index " << i;
        }
    }
}

TEST(kernels, pinned_values_of_the_hadamard) {
    State state(1);
    Gate h;
    h.kind = GateKind::h;
    std::vector<std::uint64_t> q0 = {0};
    apply_gate(state, h, q0);
    EXPECT_EQ(state[0], Amplitude(0.7071067811865475, 0.0));
    EXPECT_EQ(state[1], Amplitude(0.7071067811865475, 0.0));
    apply_gate(state, h, q0);
    // Exact on purpose: twice the square of 0.7071067811865475 rounds to 0.9999999999999998, not
    // 1, so a change in the constant or the rounding shows up here.
    EXPECT_EQ(state[0], Amplitude(0.9999999999999998, 0.0));
    EXPECT_EQ(state[1], Amplitude(0.0, 0.0));
}

TEST(kernels, apply_matrix_operand_order_exchanges_local_bits) {
    std::mt19937 rng(99);
    std::normal_distribution<double> normal;
    Matrix m(16);
    for (auto& e : m) e = {normal(rng), normal(rng)};
    // The same operator with local bits 0 and 1 exchanged.
    Matrix swapped(16);
    auto flip = [](int l) { return ((l & 1) << 1) | (l >> 1); };
    // Renaming the local bits moves rows and columns together: m[4] (row 1, column 0) lands in
    // swapped[8] (row 2, column 0).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) swapped[flip(r) * 4 + flip(c)] = m[r * 4 + c];
    State a = random_state(4, rng);
    State b = a;
    std::vector<std::uint64_t> q20 = {2, 0};
    std::vector<std::uint64_t> q02 = {0, 2};
    apply_matrix(a, q20, m);
    apply_matrix(b, q02, swapped);
    for (std::uint64_t i = 0; i < a.size(); ++i) EXPECT_LT(std::abs(a[i] - b[i]), 1e-12);
    State c = random_state(4, rng);
    // The comparison above would also pass if apply_matrix read its operands in reverse both
    // times; the reference settles that local bit 0 is qubit 2.
    State expected = reference_apply(c, q20, m);
    apply_matrix(c, q20, m);
    for (std::uint64_t i = 0; i < c.size(); ++i) EXPECT_LT(std::abs(c[i] - expected[i]), 1e-12);
}

TEST(kernels, results_are_bit_identical_across_thread_counts) {
    std::mt19937 rng(7);
    const State start = random_state(15, rng);
    const std::vector<std::vector<std::uint64_t>> operand_sets = {{0}, {14}, {3, 14}, {14, 0}, {13, 2, 7}};
    std::vector<State> results;
    // 3 and 7 don't divide the 32768 amplitudes evenly, so the work can't fall into equal shares.
    for (std::uint32_t threads : {1u, 2u, 3u, 7u}) {
        set_num_threads(threads);
        State state = start;
        for (std::uint32_t value = 0; value < 24; ++value) {
            Gate gate;
            gate.kind = static_cast<GateKind>(value);
            gate.params = {0.3, -1.1, 2.5};
            // The gates accumulate on one state, and only operand sets of the kind's own arity are
            // applied.
            for (const auto& ops : operand_sets)
                if (ops.size() == gate_info(gate.kind).n_qubits) apply_gate(state, gate, ops);
        }
        Matrix m(64, Amplitude(0.1, -0.2));
        std::vector<std::uint64_t> q = {9, 1, 12};
        apply_matrix(state, q, m);
        results.push_back(std::move(state));
    }
    set_num_threads(1);
    for (const State& s : results) EXPECT_TRUE(bitwise_equal(s, results[0]));
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(kernels, every_vector_width_gives_the_same_bits) {
    std::mt19937 rng(5);
    State start = random_state(15, rng);
    // Zeros of both signs, so signed-zero sums are compared too, and one infinity, whose NaNs (from
    // inf * 0 and inf - inf) reach a sixteenth of the state.
    const double zeros[] = {0.0, -0.0};
    // i is a multiple of 7, so both parts get the same sign: index 7 holds (-0, -0) and 14 holds
    // (+0, +0). The next loop then makes index 56 (+0, -0).
    for (std::uint64_t i = 0; i < start.size(); i += 7) start.amplitudes[i] = {zeros[i % 2], zeros[(i / 7) % 2]};
    for (std::uint64_t i = 1; i < start.size(); i += 5) start.amplitudes[i].imag(-0.0);
    start.amplitudes[12345] = {std::numeric_limits<double>::infinity(), 1.0};
    Matrix m8(64);
    std::normal_distribution<double> normal;
    for (auto& e : m8) e = {normal(rng), normal(rng)};
    const Matrix m4(m8.begin(), m8.begin() + 16);
    const Matrix m2(m8.begin(), m8.begin() + 4);
    Gate h;
    h.kind = GateKind::h;
    auto apply_all = [&](unsigned bits) {
        set_vector_bits(bits);
        State state = start;
        // A 512-bit vector holds four amplitudes, so qubits 0 and 1 pair entries inside one vector
        // and higher qubits pair separate vectors; at 256 bits only qubit 0 does the former.
        for (std::uint64_t q : {0, 1, 2, 3, 5, 14}) {
            apply_single(state, q, m2[0], m2[1], m2[2], m2[3]);
            const std::uint64_t on[1] = {q};
            apply_gate(state, h, on);
        }
        const std::vector<std::vector<std::uint64_t>> groups = {{3}, {0}, {1, 4}, {0, 6}, {14, 2, 9}, {7, 0, 13}};
        // The operand count picks the matrix: 4, 16 or 64 entries for one, two or three qubits.
        for (const auto& g : groups) apply_matrix(state, g, g.size() == 1 ? m2 : g.size() == 2 ? m4 : m8);
        return state;
    };
    for (std::uint32_t threads : {1u, 3u}) {
        set_num_threads(threads);
        const State narrow = apply_all(128);
        for (unsigned bits : {256u, 512u}) EXPECT_TRUE(bitwise_equal(narrow, apply_all(bits))) << bits << " bits";
    }
    set_num_threads(1);
    // The highest limit, which lets the kernels use the widest vectors the CPU has again.
    set_vector_bits(512);
}

}  // namespace
}  // namespace zel
