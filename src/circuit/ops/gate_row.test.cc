/*
 * Checks the gate and channel tables against matrices worked out numerically. Small dense helpers
 * multiply, adjoin and embed matrices, and random_record makes a record of a row's kind with
 * random angles for matrix_of to turn into a matrix. Each test then walks all the rows and
 * compares what a row claims, such as its inverse rule, flags, diagonal mask or Clifford steps,
 * with that matrix. A new row is therefore covered without a new test, as long as random_record
 * and matrix_of can handle its kind. Generators have fixed seeds, so a failure repeats.
 */
#include "circuit/ops/gate_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "circuit/channel.h"
#include "circuit/ops/channel_row.h"
#include "circuit/ops/inverse.h"

namespace zel {
namespace {

using Matrix = std::vector<Amplitude>;  // row-major, local bit j = operand j

Matrix identity(std::size_t dim) {
    Matrix m(dim * dim, 0.0);
    for (std::size_t i = 0; i < dim; ++i) m[i * dim + i] = 1.0;
    return m;
}

// In the product a·b, b acts first; the tests build sequences by multiplying each later operator
// from the left.
Matrix product(const Matrix& a, const Matrix& b) {
    // The dimension is recovered from the entry count, 64 entries giving 8; rounding guards
    // against a root just under the integer.
    const auto dim = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(a.size()))));
    Matrix m(dim * dim, 0.0);
    for (std::size_t r = 0; r < dim; ++r)
        for (std::size_t k = 0; k < dim; ++k)
            for (std::size_t c = 0; c < dim; ++c) m[r * dim + c] += a[r * dim + k] * b[k * dim + c];
    return m;
}

Matrix adjoint(const Matrix& a) {
    const auto dim = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(a.size()))));
    Matrix m(a.size());
    for (std::size_t r = 0; r < dim; ++r)
        for (std::size_t c = 0; c < dim; ++c) m[c * dim + r] = std::conj(a[r * dim + c]);
    return m;
}

// The largest difference of any one entry. The loop follows the size of `a`, so `b` must have at
// least as many entries.
double distance(const Matrix& a, const Matrix& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// A k-local operator on `width` local bits, operands `ops` (local bit j of m on bit ops[j]).
Matrix embed(const Matrix& m, const std::vector<std::size_t>& ops, std::size_t width) {
    const std::size_t dim = std::size_t{1} << width;
    const std::size_t small = std::size_t{1} << ops.size();
    Matrix out(dim * dim, 0.0);
    for (std::size_t col = 0; col < dim; ++col) {
        // Gathers the operand bits of the column into a local index. With ops {2, 0} and col = 4
        // (100), local bit 0 reads bit 2, which is 1, and local bit 1 reads bit 0, which is 0, so
        // local_col is 1.
        std::size_t local_col = 0;
        for (std::size_t j = 0; j < ops.size(); ++j) local_col |= ((col >> ops[j]) & 1) << j;
        for (std::size_t local_row = 0; local_row < small; ++local_row) {
            // Starting from the column keeps every bit outside `ops` unchanged, which makes the
            // operator the identity on the other qubits.
            std::size_t row = col;
            for (std::size_t j = 0; j < ops.size(); ++j)
                row = (row & ~(std::size_t{1} << ops[j])) | (((local_row >> j) & 1) << ops[j]);
            out[row * dim + col] += m[local_row * small + local_col];
        }
    }
    return out;
}

// The matrix of a record on `width` local bits, its operands being local bits.
Matrix record_matrix(const Gate& gate, std::size_t width) {
    std::vector<std::size_t> ops(gate.qubits.begin(), gate.qubits.end());
    // mcx must not come here: kind_matrix returns an empty matrix for it, and embed would read
    // past its end. matrix_of and the inverse test branch to mcx_matrix first.
    return embed(gate.kind == GateKind::unitary ? gate.matrix : kind_matrix(gate.kind, gate.params), ops, width);
}

// Written out by hand rather than taken from gate_matrix, so that the Clifford test compares two
// separate sources. Operand a is local bit 0, which is why cx exchanges indices 1 and 3.
Matrix primitive_matrix(CliffordPrimitive p) {
    const double r = 1.0 / std::sqrt(2.0);
    const Amplitude i{0.0, 1.0};
    switch (p) {
        case CliffordPrimitive::h: return {r, r, r, -r};
        case CliffordPrimitive::s: return {1, 0, 0, i};
        case CliffordPrimitive::sdg: return {1, 0, 0, -i};
        case CliffordPrimitive::x: return {0, 1, 1, 0};
        case CliffordPrimitive::y: return {0, -i, i, 0};
        case CliffordPrimitive::z: return {1, 0, 0, -1};
        case CliffordPrimitive::cx: return {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
        case CliffordPrimitive::cy: return {1, 0, 0, 0, 0, 0, 0, -i, 0, 0, 1, 0, 0, i, 0, 0};
        case CliffordPrimitive::cz: return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1};
        case CliffordPrimitive::swap: return {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    }
    return {};
}

// Tells whether a step's `b` counts; single-qubit steps leave it at its default of 0, which must
// not be taken for an operand.
bool two_qubit(CliffordPrimitive p) {
    return p == CliffordPrimitive::cx || p == CliffordPrimitive::cy || p == CliffordPrimitive::cz ||
           p == CliffordPrimitive::swap;
}

// Equal up to one global phase, read off the largest entry.
double distance_up_to_phase(const Matrix& a, const Matrix& b) {
    // The largest entry gives the most accurate ratio; a tiny one would let rounding errors
    // dominate the phase.
    std::size_t best = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i]) > std::abs(a[best])) best = i;
    // If b vanishes where a is largest, no phase can make them equal. The 1.0 is far above the
    // tolerance, so the caller's check fails, and the division below is avoided.
    if (std::abs(b[best]) < 1e-9) return 1.0;
    const Amplitude phase = a[best] / b[best];
    Matrix scaled = b;
    for (auto& e : scaled) e *= phase;
    return distance(a, scaled);
}

// A record of the row's kind on random angles (and, for the kinds of varying width, a random width).
Gate random_record(const GateRow& row, std::mt19937& rng) {
    // The range goes past a full turn (about 6.28) on both sides.
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    Gate gate;
    gate.kind = row.kind;
    std::uint32_t width = row.n_qubits;
    // mcx gets 2 to 4 operands, so from one to three controls.
    if (row.kind == GateKind::mcx) width = 2 + rng() % 3;
    if (row.kind == GateKind::unitary) {
        width = 1 + rng() % 2;
        // A random unitary: the Gram-Schmidt orthonormalised columns of a random matrix.
        const std::size_t dim = std::size_t{1} << width;
        std::normal_distribution<double> normal;
        Matrix m(dim * dim);
        for (auto& e : m) e = {normal(rng), normal(rng)};
        for (std::size_t c = 0; c < dim; ++c) {
            // Takes out of column c its part along each earlier column. Those are already
            // normalised, so the dot product alone is the coefficient, and it is computed afresh
            // from the column as reduced so far.
            for (std::size_t k = 0; k < c; ++k) {
                Amplitude dot = 0.0;
                for (std::size_t r = 0; r < dim; ++r) dot += std::conj(m[r * dim + k]) * m[r * dim + c];
                for (std::size_t r = 0; r < dim; ++r) m[r * dim + c] -= dot * m[r * dim + k];
            }
            double norm = 0.0;
            // std::norm is the squared magnitude, hence the square root in the division that
            // follows.
            for (std::size_t r = 0; r < dim; ++r) norm += std::norm(m[r * dim + c]);
            for (std::size_t r = 0; r < dim; ++r) m[r * dim + c] /= std::sqrt(norm);
        }
        gate.matrix = m;
    }
    // Operands are numbered from 0 up, so a qubit number is also its local bit; matrix_of depends
    // on this.
    for (std::uint32_t q = 0; q < width; ++q) gate.qubits.push_back(q);
    for (std::uint32_t k = 0; k < row.n_params; ++k) gate.params.push_back(angle(rng));
    return gate;
}

// mcx has no fixed matrix in the table; its product form is checked here.
Matrix mcx_matrix(std::size_t width) {
    const std::size_t dim = std::size_t{1} << width;
    // All bits but the highest are controls. For width 3 the mask is 3 and the target bit is dim
    // >> 1 = 4, so column 3 goes to row 7 and column 1 stays in place.
    const std::size_t controls = (std::size_t{1} << (width - 1)) - 1;
    Matrix m(dim * dim, 0.0);
    for (std::size_t c = 0; c < dim; ++c) m[((c & controls) == controls ? c ^ (dim >> 1) : c) * dim + c] = 1.0;
    return m;
}

// The operands must be exactly 0 to n - 1, since the matrix is built on as many local bits as
// there are operands.
Matrix matrix_of(const Gate& gate) {
    if (gate.kind == GateKind::mcx) return mcx_matrix(gate.qubits.size());
    return record_matrix(gate, gate.qubits.size());
}

TEST(gate_row, rows_are_indexed_by_kind_and_agree_with_gate_info) {
    std::uint32_t expected = 0;
    for (const GateRow& row : gate_rows()) {
        // `expected` counts up with the rows, so a missing, repeated or misplaced row breaks the
        // match from there on.
        EXPECT_EQ(static_cast<std::uint32_t>(row.kind), expected) << row.name;
        EXPECT_TRUE(is_known_kind(expected));
        EXPECT_EQ(gate_info(row.kind).name, row.name);
        EXPECT_EQ(gate_info(row.kind).clifford, row.has(kClifford)) << row.name;
        EXPECT_FALSE(row.label.empty()) << row.name;
        EXPECT_FALSE(row.doc.empty()) << row.name;
        if (row.has(kUnitary)) {
            EXPECT_FALSE(row.qasm_name.empty()) << row.name;
        }
        // A Clifford unitary must say how the tableau applies it.
        EXPECT_EQ(row.has(kUnitary) && row.has(kClifford), !row.clifford_steps.empty()) << row.name;
        if (!row.clifford_steps.empty()) {
            EXPECT_LE(row.n_qubits, kMaxCliffordOperands) << row.name;
        }
        // Rows of varying width have 0 qubits here and so no fixed set of operands to bound the
        // mask by.
        if (row.n_qubits != 0) {
            EXPECT_LT(row.diagonal_mask, 1u << row.n_qubits) << row.name;
        }
        ++expected;
    }
    // The table must end exactly where the known kinds do, so a kind added to the enum without a
    // row fails here.
    EXPECT_EQ(expected, kKindEnd);
    EXPECT_FALSE(is_known_kind(kKindEnd));
    EXPECT_EQ(gate_row(static_cast<GateKind>(kKindEnd)).name, "?");
}

TEST(gate_row, every_unitary_row_is_unitary_and_its_inverse_rule_gives_the_adjoint) {
    std::mt19937 rng(29);
    for (const GateRow& row : gate_rows()) {
        if (!row.has(kUnitary)) continue;
        for (int trial = 0; trial < 5; ++trial) {
            const Gate gate = random_record(row, rng);
            const Matrix u = matrix_of(gate);
            const std::size_t dim = std::size_t{1} << gate.qubits.size();
            ASSERT_EQ(u.size(), dim * dim) << row.name;
            EXPECT_LT(distance(product(adjoint(u), u), identity(dim)), 1e-12) << row.name;
            const std::vector<Gate> inverse = inverse_records(gate);
            ASSERT_FALSE(inverse.empty()) << row.name;
            // The inverse may take several records, as for iswap, which is followed by a Z on each
            // operand. They are multiplied in the order they act.
            Matrix undone = identity(dim);
            for (const Gate& record : inverse) {
                Gate local = record;
                // Turns each qubit into its position among the gate's operands, which is the local
                // bit that embed expects.
                for (auto& q : local.qubits) q = static_cast<std::uint64_t>(std::find(gate.qubits.begin(), gate.qubits.end(), q) - gate.qubits.begin());
                // The matrix of an mcx record is not embedded, so such a record has to act on all
                // the operands in their original order.
                undone = product(local.kind == GateKind::mcx ? mcx_matrix(local.qubits.size()) : record_matrix(local, gate.qubits.size()), undone);
            }
            // The comparison leaves no freedom of phase: the inverse must match the adjoint
            // including its global phase.
            EXPECT_LT(distance(undone, adjoint(u)), 1e-12) << row.name;
        }
    }
}

TEST(gate_row, the_flags_and_the_diagonal_mask_describe_the_matrix) {
    std::mt19937 rng(30);
    for (const GateRow& row : gate_rows()) {
        // Without a fixed width there is no single mask to compare, so mcx and unitary are left
        // out.
        if (!row.has(kUnitary) || row.n_qubits == 0) continue;
        // Random angles matter here: at a special angle such as 0 a rotation would look diagonal
        // and real although its row rightly says otherwise.
        const Gate gate = random_record(row, rng);
        const Matrix u = matrix_of(gate);
        const std::size_t dim = std::size_t{1} << row.n_qubits;
        bool diagonal = true, real = true;
        // Starts with every operand marked diagonal, and nonzero entries clear the bits they
        // disprove.
        std::uint32_t mask = (1u << row.n_qubits) - 1;
        for (std::size_t r = 0; r < dim; ++r)
            for (std::size_t c = 0; c < dim; ++c) {
                const Amplitude e = u[r * dim + c];
                if (std::abs(e.imag()) > 1e-12) real = false;
                if (std::abs(e) < 1e-12) continue;
                if (r != c) diagonal = false;
                // For cx the entry in row 3, column 1 has r ^ c = 2, which clears bit 1 and leaves
                // mask 1: diagonal on the control only.
                mask &= ~static_cast<std::uint32_t>(r ^ c);  // operands on which the entry moves the state
            }
        EXPECT_EQ(row.has(kDiagonal), diagonal) << row.name;
        EXPECT_EQ(row.has(kReal), real) << row.name;
        EXPECT_EQ(row.diagonal_mask, mask) << row.name;
    }
}

TEST(gate_row, clifford_steps_give_the_matrix_up_to_phase) {
    for (const GateRow& row : gate_rows()) {
        if (row.clifford_steps.empty()) continue;
        // The record gets no angles, so a row with Clifford steps must be of a kind whose matrix
        // needs none.
        const Gate gate = [&] {
            Gate g;
            g.kind = row.kind;
            for (std::uint32_t q = 0; q < row.n_qubits; ++q) g.qubits.push_back(q);
            return g;
        }();
        Matrix steps = identity(std::size_t{1} << row.n_qubits);
        for (const CliffordStep& step : row.clifford_steps) {
            std::vector<std::size_t> ops{step.a};
            if (two_qubit(step.primitive)) ops.push_back(step.b);
            // Steps are listed in the order they act, so each new one multiplies from the left.
            steps = product(embed(primitive_matrix(step.primitive), ops, row.n_qubits), steps);
        }
        EXPECT_LT(distance_up_to_phase(matrix_of(gate), steps), 1e-12) << row.name;
    }
}

TEST(gate_row, derivatives_match_a_finite_difference) {
    std::mt19937 rng(31);
    // A central difference errs by about h², near 1e-12, plus rounding of about 1e-16 / h = 1e-10.
    // Both lie well below the 1e-8 allowed, while a much smaller h would let the rounding grow.
    const double h = 1e-6;
    for (const GateRow& row : gate_rows()) {
        if (!row.has(kUnitary) || row.n_params == 0) continue;
        const Gate gate = random_record(row, rng);
        for (std::size_t slot = 0; slot < row.n_params; ++slot) {
            Gate plus = gate, minus = gate;
            plus.params[slot] += h;
            minus.params[slot] -= h;
            const Matrix up = matrix_of(plus), down = matrix_of(minus), d = gate_derivative(gate, slot);
            ASSERT_EQ(d.size(), up.size()) << row.name;
            for (std::size_t i = 0; i < d.size(); ++i)
                EXPECT_LT(std::abs((up[i] - down[i]) / (2 * h) - d[i]), 1e-8) << row.name << " slot " << slot;
        }
    }
    // h takes no angle, so asking for its derivative must throw rather than return a matrix.
    Gate h_gate;
    h_gate.kind = GateKind::h;
    EXPECT_THROW(gate_derivative(h_gate, 0), std::logic_error);
}

// Every channel row sits at its kind, agrees with the gate row, holds either Pauli probabilities or
// Kraus operators, and on random parameters gives a trace-preserving channel whose probabilities sum to 1.
TEST(channel_row, every_channel_row_is_a_trace_preserving_channel) {
    std::mt19937 rng(47);
    std::size_t count = 0;
    // Walking the gate rows instead of the channel rows also asks channel_row about kinds that are
    // not channels, for which it must return null.
    for (const GateRow& gate_row_of_kind : gate_rows()) {
        const ChannelRow* row = channel_row(gate_row_of_kind.kind);
        EXPECT_EQ(row != nullptr, gate_row_of_kind.has(kChannel)) << gate_row_of_kind.name;
        if (!row) continue;
        ++count;
        EXPECT_EQ(row->kind, gate_row_of_kind.kind);
        EXPECT_EQ(row->name, gate_row_of_kind.name);
        EXPECT_EQ(row->label, gate_row_of_kind.label);
        EXPECT_EQ(row->n_qubits, gate_row_of_kind.n_qubits);
        EXPECT_EQ(row->n_params, gate_row_of_kind.n_params);
        // Exactly one of the two functions must be set; both or neither fails.
        EXPECT_NE(row->pauli == nullptr, row->kraus == nullptr) << row->name;
        // The frames and the tableau sample exactly the Pauli channels.
        EXPECT_EQ(row->pauli != nullptr, gate_row_of_kind.has(kClifford)) << row->name;
        Gate gate;
        gate.kind = row->kind;
        // The kraus row leaves its width open as 0, and one qubit is used for it.
        const std::uint32_t width = row->n_qubits ? row->n_qubits : 1;
        for (std::uint32_t q = 0; q < width; ++q) gate.qubits.push_back(q);
        // Each share is below 1/16, so even the 15 probabilities of pauli_channel_2 add up to less
        // than 15/16 and leave room for the identity.
        std::uniform_real_distribution<double> share(0.0, 1.0 / 16);
        for (std::uint32_t k = 0; k < row->n_params; ++k) gate.params.push_back(share(rng));
        // One operator, the 2x2 identity, as real and imaginary pairs: 2 · 2 · 2 = 8 numbers.
        if (row->kind == GateKind::kraus) gate.params = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0};
        // Fixed values, because the channel needs t2 <= 2 t1; here 1.5 <= 2.
        if (row->kind == GateKind::thermal_relaxation) gate.params = {1.0, 1.5, 0.3, 0.1};  // t1, t2, time, p1
        EXPECT_NO_THROW(check_channel(gate)) << row->name;
        // The squared magnitudes of all entries add up to the trace of the sum of K†K, which is
        // the dimension, 2 or 4, when that sum is the identity.
        double operators = 0.0;
        for (const KrausMatrix& m : kraus_operators(gate))
            for (const auto& e : m) operators += std::norm(e);
        EXPECT_NEAR(operators, double(std::size_t{1} << width), 1e-12) << row->name;  // trace of the sum of K†K
        if (row->pauli) {
            double total = 0.0;
            for (double p : pauli_probabilities(gate)) total += p;
            EXPECT_NEAR(total, 1.0, 1e-15) << row->name;
        }
    }
    // Together with the loop above, this shows that no channel row lacks a gate row.
    EXPECT_EQ(count, channel_rows().size());
    // Compares addresses, so the lookup must return the table's own row and not merely one with
    // equal contents.
    for (const ChannelRow& row : channel_rows()) EXPECT_EQ(channel_row(row.kind), &row) << row.name;
}

}  // namespace
}  // namespace zel
