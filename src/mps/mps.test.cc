/*
 * Compares the matrix-product-state simulator with the dense state-vector simulator by running the
 * same seeded random circuits through both and comparing amplitudes, expectation values and
 * sampled shots. Where a dense state is out of reach, as for a chain of 1000 qubits, known
 * closed-form values take its place. The remaining tests cover refused arguments, the byte format
 * and how far LAPACK reads past its buffers. That last one calls the Fortran drivers directly in a
 * child process, since an out-of-range read there ends the process. The sampling test changes the
 * global thread count and puts it back at its end.
 */
#include "mps/mps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mps/linear_algebra.h"
#include "mps/mps_run.h"
#include "mps/mps_sampling.h"
#include "mps/random_circuit.test.h"
#include "statevector/executor.h"
#include "statevector/expval.h"
#include "statevector/pauli_sum.h"
#include "statevector/run.h"

extern "C" {
// These Fortran routines take every argument by pointer and store matrices column by column. The
// trailing size_t is the hidden length of the jobz string, which the caller passes by value.
void zgesdd_(const char* jobz, const int* m, const int* n, std::complex<double>* a, const int* lda, double* s,
             std::complex<double>* u, const int* ldu, std::complex<double>* vt, const int* ldvt,
             std::complex<double>* work, const int* lwork, double* rwork, int* iwork, int* info, std::size_t);
// Leaves R in the upper triangle of a and the reflectors below it, their scalars in tau; zungqr_
// needs both untouched to build Q.
void zgeqrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, std::complex<double>* tau,
             std::complex<double>* work, const int* lwork, int* info);
// Overwrites a with the first n columns of Q, made from k reflectors; it requires m >= n >= k.
void zungqr_(const int* m, const int* n, const int* k, std::complex<double>* a, const int* lda,
             const std::complex<double>* tau, std::complex<double>* work, const int* lwork, int* info);
}

namespace zel {
namespace {

using Complex = std::complex<double>;

using mps_test::random_circuit;

// Character q belongs to one qubit. The caller's engine is advanced, so successive calls give
// different strings.
std::string random_pauli(std::uint64_t n, std::mt19937& rng) {
    std::string text(n, 'I');
    for (char& p : text) p = "IXYZ"[rng() % 4];
    return text;
}

// Computes |⟨a|b⟩|², which ignores a global phase. Nothing is divided by the norms, so both states
// must be normalised and of equal size.
double fidelity(const State& a, const State& b) {
    Complex overlap{};
    for (std::uint64_t i = 0; i < a.size(); ++i) overlap += std::conj(a[i]) * b[i];
    return std::norm(overlap);
}

// Without truncation the MPS is the state vector: every amplitude, expectation values of random Pauli
// strings, and the dense expansion, over every kind, blocks and qubits far apart.
TEST(mps, agrees_with_the_state_vector_without_truncation) {
    for (std::uint64_t n : {1, 2, 5, 9, 14}) {
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
            // The seed 100·n + seed is different for each pair in the loops, for example 1402 for
            // n = 14 and seed 2.
            const Circuit c = random_circuit(n, 12 * n + 20, 100 * static_cast<std::uint32_t>(n) + seed);
            const State exact = run(c);
            const MPS state = run_mps(c);
            // run_mps finishes by moving the center to site 0, which sampling relies on.
            EXPECT_EQ(state.center(), 0u);
            // With default options a dropped value is below 1e-14 of the norm, so its weight is
            // below 1e-28; the bound leaves ample room for many such cuts.
            EXPECT_LE(state.discarded_weight(), 1e-20);
            const State dense = state.to_statevector();
            ASSERT_EQ(dense.size(), exact.size());
            std::mt19937 rng(seed);
            for (std::uint64_t i = 0; i < exact.size(); ++i) {
                EXPECT_LE(std::abs(dense[i] - exact[i]), 1e-10) << i;
                // amplitude() contracts the whole chain on each call, so only every 97th index is
                // tried: 169 of the 16384 at n = 14, and index 0 alone up to n = 5.
                if (i % 97 == 0) {
                    std::vector<std::uint8_t> bits(n);
                    for (std::uint64_t q = 0; q < n; ++q) bits[q] = (i >> q) & 1;
                    EXPECT_LE(std::abs(state.amplitude(bits) - exact[i]), 1e-10) << i;
                }
            }
            std::vector<std::vector<std::pair<std::uint64_t, char>>> terms;
            std::vector<double> coefficients;
            double sum = 0.0;
            for (int k = 0; k < 6; ++k) {
                const std::string pauli = random_pauli(n, rng);
                terms.push_back(PauliSum::parse_term(1.0, pauli).factors);
                // The coefficients run 0.5, -0.5, … -4.5, all different and of both signs, so
                // pairing a term with the wrong coefficient would change the sum.
                coefficients.push_back(0.5 - k);
                sum += (0.5 - k) * expval(exact, pauli);
                EXPECT_NEAR(state.expval(terms.back()), expval(exact, pauli), 1e-10) << pauli;
            }
            // This overload carries the center from term to term on a copy, a different path from
            // the single-term call above, so it is checked against the separately summed
            // reference.
            EXPECT_NEAR(state.expval(terms, coefficients), sum, 1e-10);
        }
    }
}

// Swaps and contractions leave no trace: a gate on the two ends of a chain and a three-qubit gate
// spread over it give the same state as on neighbours, qubit q staying on site q.
TEST(mps, far_apart_gates_keep_the_qubit_order) {
    // The operands are deliberately out of ascending order, as in ccx(6, 3, 1), so the mapping
    // from a gate's local bits to sites is tested along with the swaps.
    Circuit c(7);
    c.h(0);
    c.cx(0, 6);
    c.ry(3, 0.3);
    c.ccx(6, 3, 1);
    c.cswap(5, 0, 2);
    const MPS state = run_mps(c);
    const State exact = run(c);
    const State dense = state.to_statevector();
    for (std::uint64_t i = 0; i < exact.size(); ++i) EXPECT_LE(std::abs(dense[i] - exact[i]), 1e-12) << i;
    // Numerically zero singular values are dropped at each cut, so rank left behind by the routing
    // swaps would show up as bonds above 4.
    for (std::uint64_t bond : state.bond_dimensions()) EXPECT_LE(bond, 4u);
}

// With a cap, the estimate Π(1 - discarded) stays below the true fidelity, bonds stay within the cap,
// and the state stays normalised.
TEST(mps, fidelity_estimate_bounds_the_true_fidelity) {
    // A cap of 0 means no limit, and a threshold of 0 drops only numerical zeros.
    struct Case {
        std::uint64_t n, gates, cap;
        double threshold;
    };
    // Two cases truncate by cap alone, one by threshold alone and one by both.
    const std::vector<Case> cases = {{10, 200, 4, 0.0}, {12, 250, 8, 0.0}, {14, 200, 0, 1e-3}, {16, 150, 6, 1e-4}};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& t = cases[k];
        SCOPED_TRACE("case " + std::to_string(k));
        const Circuit c = random_circuit(t.n, t.gates, 7 + static_cast<std::uint32_t>(k));
        const MPS state = run_mps(c, {t.cap, t.threshold});
        // Without a real truncation the comparisons below would hold trivially.
        EXPECT_GT(state.truncations(), 0u);
        if (t.cap) {
            for (std::uint64_t bond : state.bond_dimensions()) EXPECT_LE(bond, t.cap);
        }
        const double truth = fidelity(run(c), state.to_statevector());
        EXPECT_LT(state.fidelity_estimate(), 1.0);
        // The slack absorbs rounding in the two simulations and in the overlap.
        EXPECT_LE(state.fidelity_estimate(), truth + 1e-9);
        // An empty product of Pauli factors is the identity, so this reads ⟨ψ|ψ⟩.
        EXPECT_NEAR(state.expval({}), 1.0, 1e-10);
    }
}

// Shots drawn in one call, in pieces and on any thread count are the same rows, and each shot's
// probability is |amplitude|².
TEST(mps, samples_by_the_born_rule_independently_of_batches_and_threads) {
    const std::uint64_t n = 8;
    const Circuit c = random_circuit(n, 120, 5);
    const MPS state = run_mps(c);
    const State exact = run(c);
    const std::uint64_t shots = 100000;
    std::vector<std::uint8_t> bits(shots * n);
    std::vector<double> probabilities(shots);
    Engine engine(42);
    sample_mps(state, engine, shots, n, bits.data(), probabilities.data());
    // Rebuilds the basis index from a shot's row, qubit q giving bit q, to look up the exact
    // amplitude.
    for (std::uint64_t s = 0; s < 500; ++s) {
        std::uint64_t index = 0;
        for (std::uint64_t q = 0; q < n; ++q) index |= std::uint64_t{bits[s * n + q]} << q;
        EXPECT_NEAR(probabilities[s], std::norm(exact[index]), 1e-12);
    }
    // The thread count is global state, so it is saved here and restored after the loop for the
    // tests that follow.
    const std::uint32_t saved = num_threads();
    for (std::uint32_t threads : {1u, 4u}) {
        set_num_threads(threads);
        // Must have the same seed as the first engine and live across all pieces: every shot takes
        // its draws in order, so each piece continues where the previous one stopped.
        Engine again(42);
        std::vector<std::uint8_t> pieces(shots * n);
        std::uint64_t done = 0;
        // The pieces add up to 100000 and straddle the sampler's batch of 512 shots: 1 is a lone
        // row, 513 is a full batch plus one, and 98786 needs four rounds of 32768.
        for (std::uint64_t piece : {1, 700, 513, 98786}) {
            sample_mps(state, again, piece, n, pieces.data() + done * n);
            done += piece;
        }
        EXPECT_EQ(pieces, bits) << threads << " threads";
    }
    set_num_threads(saved);
}

// A GHZ state has 2^1000 amplitudes here but only bond dimension 2, so its known values serve as
// reference: amplitude 1/√2 for all ones, 1 for X on every qubit and for Z0 Z999, and 0 for a
// single Z.
TEST(mps, wide_chains_stay_cheap) {
    const std::uint64_t n = 1000;
    Circuit ghz(n);
    ghz.h(0);
    for (std::uint64_t q = 0; q + 1 < n; ++q) ghz.cx(q, q + 1);
    const MPS state = run_mps(ghz);
    for (std::uint64_t bond : state.bond_dimensions()) ASSERT_EQ(bond, 2u);
    std::vector<std::uint8_t> ones(n, 1);
    EXPECT_NEAR(std::abs(state.amplitude(ones)), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(state.expval(PauliSum::parse_term(1.0, std::string(n, 'X')).factors), 1.0, 1e-10);
    EXPECT_NEAR(state.expval(PauliSum::parse_term(1.0, "Z0 Z999").factors), 1.0, 1e-10);
    EXPECT_NEAR(state.expval(PauliSum::parse_term(1.0, "Z500").factors), 0.0, 1e-10);
}

// A product state of 31 qubits is cheap to hold as a chain; the refusal comes from expanding it,
// one qubit above kMaxDenseQubits.
TEST(mps, refuses_bad_options_and_wide_expansions) {
    EXPECT_THROW(MPS(3, {0, 1.5}), std::invalid_argument);
    EXPECT_THROW(MPS(0), std::invalid_argument);
    EXPECT_EQ(MPS(3).to_statevector().size(), 8u);
    EXPECT_THROW(MPS(31).to_statevector(), std::invalid_argument);
}

// `count` elements of T followed by `extra` more, the whole ending exactly where a page that may not be
// read begins: any read past the slack faults.
template <class T>
T* before_guard_page(std::size_t count, std::size_t extra) {
    // Rounds the size up to whole pages and adds one for the guard. With 4096-byte pages, 5000
    // bytes take 2 + 1 pages and the data starts at offset 8192 - 5000 = 3192, so its last byte
    // touches the guard page.
    const std::size_t bytes = (count + extra) * sizeof(T), page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (bytes + page - 1) / page + 1;
    char* base = static_cast<char*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED || mprotect(base + (pages - 1) * page, page, PROT_NONE) != 0) std::abort();
    T* start = reinterpret_cast<T*>(base + (pages - 1) * page - bytes);
    std::memset(static_cast<void*>(start), 0, bytes);
    return start;
}

// The SVD and QR drivers on rows x cols matrices, every buffer followed by the slack the wrapper keeps.
void lapack_next_to_guard_pages(int rows, int cols) {
    // Seeding from the shape makes a failing shape reproducible by itself.
    std::mt19937 rng(static_cast<std::uint32_t>(rows * 1000 + cols));
    std::normal_distribution<double> normal;
    const int k = std::min(rows, cols);
    // Counted in elements, so each buffer gets the same number of extra entries whatever its type.
    const std::size_t extra = mps::lapack_slack(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols));
    // The drivers overwrite their input, so each factorisation starts from a fresh matrix.
    const auto matrix = [&] {
        Complex* a = before_guard_page<Complex>(static_cast<std::size_t>(rows) * cols, extra);
        for (int i = 0; i < rows * cols; ++i) a[i] = {normal(rng), normal(rng)};
        return a;
    };
    // The real workspace LAPACK documents for zgesdd with vectors. For 64 x 128, k is 64 and the
    // second formula wins, 24640 against 20800; for 2 x 2 the first does, 30 against 18.
    const std::size_t real_work = std::max<std::size_t>(5 * k * k + 5 * k, 2 * std::max(rows, cols) * k + 2 * k * k + k);
    Complex size{};
    // A work length of -1 asks a driver only for its best workspace size, returned in the first
    // work element; the real call follows with that length.
    int info = 0, query = -1;
    Complex* a = matrix();
    Complex* u = before_guard_page<Complex>(static_cast<std::size_t>(rows) * k, extra);
    Complex* vt = before_guard_page<Complex>(static_cast<std::size_t>(k) * cols, extra);
    double* s = before_guard_page<double>(k, extra);
    double* rwork = before_guard_page<double>(real_work, extra);
    int* iwork = before_guard_page<int>(8 * k, extra);
    // Job "S" gives the thin factors, u as rows x k and vt as k x cols, hence the leading
    // dimension k for vt.
    zgesdd_("S", &rows, &cols, a, &rows, s, u, &rows, vt, &k, &size, &query, rwork, iwork, &info, 1);
    int lwork = static_cast<int>(size.real());
    zgesdd_("S", &rows, &cols, a, &rows, s, u, &rows, vt, &k, before_guard_page<Complex>(lwork, extra), &lwork, rwork,
            iwork, &info, 1);
    // Separate exit codes tell a failed SVD (2) from a failed QR (3); either one fails the death
    // test, which expects 0.
    if (info != 0) std::exit(2);
    a = matrix();
    Complex* tau = before_guard_page<Complex>(k, extra);
    zgeqrf_(&rows, &cols, a, &rows, tau, &size, &query, &info);
    lwork = static_cast<int>(size.real());
    zgeqrf_(&rows, &cols, a, &rows, tau, before_guard_page<Complex>(lwork, extra), &lwork, &info);
    // Asking for k = min(rows, cols) columns keeps the required m >= n >= k even for wide
    // matrices.
    zungqr_(&rows, &k, &k, a, &rows, tau, &size, &query, &info);
    lwork = static_cast<int>(size.real());
    zungqr_(&rows, &k, &k, a, &rows, tau, before_guard_page<Complex>(lwork, extra), &lwork, &info);
    if (info != 0) std::exit(3);
}

// The library's kernels read past the end of LAPACK's matrices (a fault seen once in the suite); with
// the wrapper's slack after every buffer, no read reaches the page behind it, over the shapes the
// engine's cuts take, small and large.
TEST(mps, lapack_reads_stay_inside_the_slack) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters when the parent may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A read that reaches a guard page kills the child by a signal, so it cannot exit with code 0.
    EXPECT_EXIT(
        {
            (void)mps::linear_algebra_threads();
            for (int rows = 1; rows <= 24; ++rows)
                for (int cols = 1; cols <= 24; ++cols) lapack_next_to_guard_pages(rows, cols);
            for (const auto& [rows, cols] : {std::pair{34, 44}, {64, 128}, {128, 64}, {223, 446}, {256, 512}})
                lapack_next_to_guard_pages(rows, cols);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(mps, bytes_round_trip_and_refuse_damage) {
    const Circuit c = random_circuit(6, 80, 3);
    // The cap of 3 forces truncations, so the stored record has more than its initial values.
    const MPS state = run_mps(c, {3, 0.0});
    const std::string bytes = state.to_bytes();
    const MPS back = MPS::from_bytes(bytes);
    // Comparing the bytes again covers all that is stored, exactly and without a tolerance.
    EXPECT_EQ(back.to_bytes(), bytes);
    EXPECT_EQ(back.fidelity_estimate(), state.fidelity_estimate());
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_THROW(MPS::from_bytes(bytes.substr(0, cut)), std::invalid_argument) << cut;
    }
    // The length stays right, so the refusal has to come from checking the contents: the chain's
    // left end has bond dimension 1.
    std::string bad = bytes;
    bad[9 + 8 * 8] = 7;  // the first site's left bond
    EXPECT_THROW(MPS::from_bytes(bad), std::invalid_argument);
}

}  // namespace
}  // namespace zel
