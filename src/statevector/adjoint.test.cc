/*
 * Checks the pieces of the adjoint gradient from the bottom up: derivative matrices against finite
 * differences, inverse records against conjugate-transposed matrices, then whole gradients of
 * random circuits. The first comparison allows a small tolerance, while the other two demand
 * identical bits. Each test seeds its own generator, so the order of draws decides which cases are
 * run. The last test also changes the thread count, vector width and step mode, which outlive a
 * single gradient call.
 */
#include "statevector/adjoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "circuit/ops/gate_row.h"
#include "circuit/ops/inverse.h"
#include "statevector/executor.h"

namespace zel {
namespace {

// Every row of the derivative table against a central difference of the kernel's own matrix.
TEST(adjoint, derivative_table_matches_the_kernels_matrices) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (const GateRow& row : gate_rows()) {
        if (!row.has(kUnitary) || row.n_params == 0) continue;
        const GateKind kind = row.kind;
        const GateInfo& info = gate_info(kind);
        Gate gate;
        gate.kind = kind;
        for (std::uint32_t q = 0; q < info.n_qubits; ++q) gate.qubits.push_back(q);
        for (std::uint32_t p = 0; p < info.n_params; ++p) gate.params.push_back(angle(rng));
        for (std::size_t slot = 0; slot < gate.params.size(); ++slot) {
            // The central difference errs by about h squared, near 1e-12, plus rounding of about
            // 1e-16 / h = 1e-10. Both stay well under the 1e-8 bound; a much smaller h would let
            // the rounding part grow past it.
            const double h = 1e-6;
            Gate plus = gate, minus = gate;
            plus.params[slot] += h;
            minus.params[slot] -= h;
            const std::vector<Amplitude> up = gate_matrix(plus), down = gate_matrix(minus);
            const std::vector<Amplitude> d = gate_derivative(gate, slot);
            ASSERT_EQ(d.size(), up.size());
            for (std::size_t i = 0; i < d.size(); ++i)
                EXPECT_LT(std::abs(d[i] - (up[i] - down[i]) / (2 * h)), 1e-8) << info.name << " slot " << slot << " entry " << i;
        }
    }
    // A gate without angles has no slot 0, so asking for its derivative must throw instead of
    // returning a matrix.
    Gate h;
    h.kind = GateKind::h;
    h.qubits = {0};
    EXPECT_THROW(gate_derivative(h, 0), std::logic_error);
}

// The adjoint undoes these kinds by their row's inverse record, where it once used the conjugate-transposed
// matrix: the two must agree bit for bit, signed zeros included, or gradients would change.
TEST(adjoint, inverse_records_undo_as_the_conjugate_transposed_matrix_did) {
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    for (GateKind kind : {GateKind::sx, GateKind::sxdg, GateKind::rxx, GateKind::ryy, GateKind::rzz, GateKind::rzx,
                          GateKind::ecr}) {
        for (int trial = 0; trial < 100; ++trial) {
            Gate gate;
            gate.kind = kind;
            std::vector<std::uint64_t> all = {0, 1, 2, 3, 4};
            // Taking the front of a shuffled list gives distinct qubits in any order, so two-qubit
            // gates also meet descending and non-adjacent pairs.
            std::shuffle(all.begin(), all.end(), rng);
            gate.qubits.assign(all.begin(), all.begin() + gate_info(kind).n_qubits);
            // Every third trial uses multiples of pi/4 from 0 to 7pi/4; angle 0 puts exact zeros
            // into the matrix, where the signs of zero products matter.
            for (std::uint32_t k = 0; k < gate_info(kind).n_params; ++k)
                gate.params.push_back(trial % 3 == 0 ? static_cast<double>(rng() % 8) * std::acos(-1.0) / 4 : angle(rng));
            // Exact zeros of both signs, as a state run from |0...0> has.
            State by_record(5);
            for (auto& a : by_record.amplitudes) {
                const auto pick = rng() % 4;
                a = pick == 0 ? Amplitude{0.0, 0.0} : pick == 1 ? Amplitude{-0.0, -0.0} : Amplitude{normal(rng), normal(rng)};
                // Replacing only the imaginary part also yields amplitudes whose two zeros differ
                // in sign, which the draw above never makes.
                if (rng() % 3 == 0) a = {a.real(), rng() % 2 ? 0.0 : -0.0};
            }
            State by_matrix = by_record;
            // Only the first record is applied, so a kind belongs in the list above only if one
            // record undoes it.
            apply_gate(by_record, inverse_records(gate).front(), gate.qubits);
            const std::vector<Amplitude> m = gate_matrix(gate);
            const std::size_t dim = std::size_t{1} << gate.qubits.size();
            std::vector<Amplitude> t(m.size());
            // Both matrices are row-major: for dim 4, entry (1, 2) at m[6] lands conjugated at (2,
            // 1), which is t[9].
            for (std::size_t r = 0; r < dim; ++r)
                for (std::size_t c = 0; c < dim; ++c) t[c * dim + r] = std::conj(m[r * dim + c]);
            if (dim == 2) apply_single(by_matrix, gate.qubits[0], t[0], t[1], t[2], t[3]);
            else apply_matrix(by_matrix, gate.qubits, t);
            // Bytes are compared because == takes +0 and -0 as equal. An amplitude is two doubles,
            // hence 16 bytes.
            ASSERT_EQ(std::memcmp(by_record.amplitudes.data(), by_matrix.amplitudes.data(), by_record.size() * 16), 0)
                << gate_info(kind).name << " trial " << trial;
        }
    }
}

// A random circuit of every kind the gradient meets, its angles drawn from a few shared parameters
// through affine expressions, some gates inside a block.
Circuit random_parameterised_circuit(std::uint64_t n, std::uint64_t gates, std::mt19937_64& rng) {
    const GateKind kinds[] = {GateKind::h,   GateKind::x,   GateKind::s,   GateKind::t,   GateKind::sx,
                              GateKind::rx,  GateKind::ry,  GateKind::rz,  GateKind::u,   GateKind::p,
                              GateKind::crx, GateKind::cry, GateKind::crz, GateKind::cu,  GateKind::cp,
                              GateKind::rxx, GateKind::ryy, GateKind::rzz, GateKind::rzx, GateKind::cx,
                              GateKind::cz,  GateKind::swap, GateKind::unitary};
    std::uniform_real_distribution<double> number(-2.0, 2.0);
    // The second parameter may repeat the first: 1.5·t2 + t2 must contribute with factor 2.5,
    // which tests that the chain rule sums repeated uses.
    auto angle = [&] {
        AngleExpr e = AngleExpr::parameter("t" + std::to_string(rng() % 5));
        if (rng() % 2) e = AngleExpr::combine(e, AngleExpr::Op::multiply, AngleExpr::constant(number(rng)));
        if (rng() % 2) e = AngleExpr::combine(e, AngleExpr::Op::add, AngleExpr::parameter("t" + std::to_string(rng() % 5)));
        return e;
    };
    auto add = [&](Circuit& c, std::uint64_t width) {
        const GateKind kind = kinds[rng() % std::size(kinds)];
        Gate g;
        g.kind = kind;
        const std::uint32_t arity = kind == GateKind::unitary ? 1 : gate_info(kind).n_qubits;
        // Redraws repeated qubits; this ends only if width is at least the arity.
        while (g.qubits.size() < arity) {
            const std::uint64_t q = rng() % width;
            if (std::find(g.qubits.begin(), g.qubits.end(), q) == g.qubits.end()) g.qubits.push_back(q);
        }
        if (kind == GateKind::unitary) {
            const double a = number(rng), c = std::cos(a), s = std::sin(a);
            // This is cos(a)·I - i·sin(a)·X, unitary for every a, so the backward sweep can undo
            // it.
            g.matrix = {{c, 0.0}, {0.0, -s}, {0.0, -s}, {c, 0.0}};
        }
        // The 0.0 keeps params and exprs the same length. About a quarter of the angles are
        // constants, which must add nothing to the gradient.
        for (std::uint32_t k = 0; k < gate_info(kind).n_params; ++k) {
            g.params.push_back(0.0);
            g.exprs.push_back(rng() % 4 ? angle() : AngleExpr::constant(number(rng)));
        }
        c.add_gate(std::move(g));
    };
    Circuit c(n);
    for (std::uint64_t k = 0; k < gates; ++k) add(c, n);
    Circuit block(std::min<std::uint64_t>(n, 3));
    for (int k = 0; k < 6; ++k) add(block, block.n_qubits);
    std::vector<std::uint64_t> where;
    // Lists the top qubits downwards: n = 6 gives 5, 4, 3. The test precedes the decrement, so n =
    // 3 stops correctly after 0.
    for (std::uint64_t q = n; q-- > n - block.n_qubits;) where.push_back(q);
    c.append(block, where, "blk");
    for (std::uint64_t k = 0; k < gates / 4; ++k) add(c, n);
    return c;
}

// The one-pass single-qubit steps against the backward sweep run as separate passes: the same bits on
// random circuits of every kind, across block layouts (small states, states gathered from pieces) and
// thread counts.
TEST(adjoint, one_pass_steps_keep_the_bits_of_separate_passes) {
    std::mt19937_64 rng(21);
    const std::uint32_t saved_threads = num_threads();
    const unsigned saved_bits = current_vector_bits();
    // Three qubits give 8 amplitudes, or four pairs, the fewest the 512-bit step accepts.
    for (std::uint64_t n : {3, 6, 11, 15, 17}) {
        const Circuit c = random_parameterised_circuit(n, 8 * n, rng);
        Hamiltonian terms;
        for (std::uint64_t q = 0; q + 1 < n; ++q) terms.emplace_back(0.7, "Z" + std::to_string(q) + " X" + std::to_string(q + 1));
        terms.emplace_back(-1.3, "Y0");
        const PauliSum h = PauliSum::from_terms(terms);
        // At most five values, since the names are t0 to t4 and are shared between gates.
        std::vector<double> values(c.parameters().size());
        for (double& v : values) v = std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
        // The reference is computed once per circuit, on one thread with separate passes, before
        // the loops vary the settings.
        set_one_pass_steps(false);
        set_num_threads(1);
        const std::vector<double> expected = gradient(c, h, values);
        set_one_pass_steps(true);
        // In the one-pass step, 128 selects the scalar loop and 512 the vector one. Three threads
        // cannot split a power-of-two state evenly.
        for (unsigned bits : {128u, 512u})
            for (std::uint32_t threads : {1u, 2u, 3u}) {
                set_vector_bits(bits);
                set_num_threads(threads);
                const std::vector<double> got = gradient(c, h, values);
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t k = 0; k < got.size(); ++k)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(expected[k]))
                        << "n " << n << " bits " << bits << " threads " << threads << " parameter " << k;
            }
    }
    set_vector_bits(saved_bits);
    set_num_threads(saved_threads);
}

}  // namespace
}  // namespace zel
