#include "statevector/pauli_sum.h"
#include "statevector/executor.h"
#include "statevector/kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

namespace zel {
namespace {

State random_state(std::uint64_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    State s(n);
    for (auto& a : s.amplitudes) a = {normal(rng), normal(rng)};
    return s;
}

// Every mix of X/Y masks, shared and not, with sparse and full-length texts: the grouped pass gives the
// bits of the list form's one pass per term.
TEST(pauli_sum, grouped_passes_give_the_list_forms_bits) {
    std::mt19937_64 rng(3);
    const char letters[] = "IXYZ";
    for (std::uint64_t n : {1, 3, 6, 9}) {
        const State s = random_state(n, rng);
        Hamiltonian list;
        PauliSum sum;
        for (int t = 0; t < 25; ++t) {
            std::string text(n, 'I');
            std::string sparse;
            for (std::uint64_t k = 0; k < n; ++k) {
                // Few X/Y letters, so that several terms share a mask.
                const char c = letters[rng() % 4 == 0 ? rng() % 4 : (rng() % 2) * 3];
                text[n - 1 - k] = c;
                if (c != 'I') sparse += std::string(sparse.empty() ? "" : " ") + c + std::to_string(k);
            }
            const double coefficient = std::uniform_real_distribution<double>(-2, 2)(rng);
            list.emplace_back(coefficient, text);
            sum.terms.push_back(PauliSum::parse_term(coefficient, t % 2 ? text : sparse));
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expval(s, sum)), std::bit_cast<std::uint64_t>(expval(s, list))) << n;

        // H applied to the state: <s|H s> is the same value up to rounding.
        State hs;
        apply_pauli_sum(s, sum, hs);
        double inner = 0.0;
        for (std::uint64_t k = 0; k < s.size(); ++k)
            inner += s[k].real() * hs[k].real() + s[k].imag() * hs[k].imag();
        EXPECT_NEAR(inner, expval(s, sum), 1e-9 * (1 + std::abs(inner)));
    }
}

// States full of exact and negative zeros (basis states, uniform superpositions with signs, a sparse
// state with -0 parts), where a pass that takes shortcuts in the products could change a sign of zero or
// a bit: every term alone, and the whole sum, give the list form's bits.
TEST(pauli_sum, grouped_passes_keep_the_bits_on_states_with_zeros) {
    const std::uint64_t n = 4;
    std::vector<State> states;
    State basis(n);
    basis.amplitudes.assign(16, {0.0, -0.0});
    basis[5] = {0.0, -1.0};
    states.push_back(basis);
    State signs(n);
    for (std::uint64_t k = 0; k < 16; ++k) signs[k] = {(k % 3 ? 0.25 : -0.25), (k % 2 ? -0.0 : 0.0)};
    states.push_back(signs);
    State sparse(n);
    sparse.amplitudes.assign(16, {-0.0, -0.0});
    sparse[3] = {0.6, -0.0};
    sparse[12] = {-0.0, 0.8};
    states.push_back(sparse);
    const std::vector<std::string> texts = {"IIII", "ZIIZ", "XIII", "YIII", "IXYZ", "YYII", "XZYI", "IIYY",
                                            "ZZZZ", "XXXX", "YXZI", "IZIY"};
    for (std::size_t s = 0; s < states.size(); ++s) {
        PauliSum all;
        Hamiltonian list;
        for (const std::string& text : texts) {
            const PauliSum one{{PauliSum::parse_term(1.0, text)}};
            const Hamiltonian one_list{{1.0, text}};
            EXPECT_EQ(std::bit_cast<std::uint64_t>(expval(states[s], one)),
                      std::bit_cast<std::uint64_t>(expval(states[s], one_list)))
                << "state " << s << " term " << text;
            all.terms.push_back(PauliSum::parse_term(-0.5, text));
            list.emplace_back(-0.5, text);
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expval(states[s], all)),
                  std::bit_cast<std::uint64_t>(expval(states[s], list)))
            << "state " << s;
    }
}

// H·ψ one whole pass per term, the form the chunked and threaded pass must reproduce bit for bit.
State apply_one_term_at_a_time(const State& in, const PauliSum& hamiltonian, std::uint64_t n) {
    State out;
    out.amplitudes.assign(in.size(), {0.0, 0.0});
    for (const PauliTerm& term : hamiltonian.terms) {
        const PauliMasks m = term.masks(n);
        const double c = term.coefficient;
        for (std::uint64_t k = 0; k < in.size(); ++k) {
            const bool odd = std::popcount(k & m.z_mask) & 1;
            const double p_re = (odd ? -m.phase_re : m.phase_re) * c;
            const double p_im = (odd ? -m.phase_im : m.phase_im) * c;
            const std::complex<double> a = in[k];
            std::complex<double>& target = out[k ^ m.x_mask];
            target = {target.real() + (p_re * a.real() - p_im * a.imag()),
                      target.imag() + (p_re * a.imag() + p_im * a.real())};
        }
    }
    return out;
}

// Random terms on states large enough to split into chunks and threads, and a state of signed zeros:
// H·ψ has the bits of one pass per term, at every thread count.
TEST(pauli_sum, applying_the_sum_keeps_the_bits_of_one_pass_per_term) {
    std::mt19937_64 rng(5);
    const char letters[] = "IXYZ";
    const std::uint32_t saved_threads = num_threads();
    const unsigned saved_bits = current_vector_bits();
    for (std::uint64_t n : {2, 7, 12, 15}) {
        State s = random_state(n, rng);
        for (std::uint64_t k = 0; k < s.size(); k += 7) s[k] = {k % 2 ? -0.0 : 0.0, -0.0};
        PauliSum sum;
        for (int t = 0; t < 12; ++t) {
            std::string text(n, 'I');
            for (char& c : text) c = letters[rng() % 4];
            sum.terms.push_back(PauliSum::parse_term(std::uniform_real_distribution<double>(-2, 2)(rng), text));
        }
        sum.terms.push_back(PauliSum::parse_term(-0.0, std::string(n, 'Z')));
        const State expected = apply_one_term_at_a_time(s, sum, n);
        for (std::uint32_t threads : {1u, 2u, 3u})
            for (unsigned bits : {128u, 512u}) {
                set_num_threads(threads);
                set_vector_bits(bits);
                State out;
                apply_pauli_sum(s, sum, out);
                ASSERT_EQ(out.size(), expected.size());
                for (std::uint64_t k = 0; k < out.size(); ++k) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out[k].real()), std::bit_cast<std::uint64_t>(expected[k].real()))
                        << n << " " << threads << " " << bits << " " << k;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out[k].imag()), std::bit_cast<std::uint64_t>(expected[k].imag()))
                        << n << " " << threads << " " << bits << " " << k;
                }
            }
        set_num_threads(saved_threads);
        set_vector_bits(saved_bits);
    }
}

// Either form of one observable reads to the same masks, so the sparse form gives the full string's bits;
// a full-length text with a digit that is no sparse term keeps the full-length reading and its message.
TEST(pauli_sum, sparse_texts_read_as_their_full_strings) {
    struct Case {
        const char* text;
        std::uint64_t n;
        const char* full;
    } cases[] = {{"Z0 Z1", 3, "IZZ"}, {"x2", 3, "XII"}, {"Z1", 2, "ZI"}, {"y0  I2", 3, "IIY"}, {"ZIX", 3, "ZIX"}};
    for (const Case& c : cases) {
        EXPECT_EQ(full_pauli_string(c.text, c.n), c.full) << c.text;
        const PauliMasks sparse = PauliMasks::read(c.text, c.n), full = PauliMasks::read(c.full, c.n);
        EXPECT_EQ(sparse.x_mask, full.x_mask) << c.text;
        EXPECT_EQ(sparse.z_mask, full.z_mask) << c.text;
        EXPECT_EQ(sparse.phase_re, full.phase_re) << c.text;
        EXPECT_EQ(sparse.phase_im, full.phase_im) << c.text;
    }
    EXPECT_FALSE(sparse_pauli_term("ZZ", 2));
    EXPECT_FALSE(sparse_pauli_term("1Z", 2));
    EXPECT_THROW(PauliMasks::read("1Z", 2), std::invalid_argument);
    EXPECT_THROW(full_pauli_string("Z0 Z0", 3), std::invalid_argument);
    EXPECT_THROW(full_pauli_string("Z3", 3), std::invalid_argument);
}

TEST(pauli_sum, term_texts_and_their_errors) {
    const PauliTerm t = PauliSum::parse_term(0.5, "z5  x0 y12");
    EXPECT_EQ(t.factors, (std::vector<std::pair<std::uint64_t, char>>{{0, 'X'}, {5, 'Z'}, {12, 'Y'}}));
    EXPECT_EQ(PauliSum::parse_term(1.0, "ZIX").full_string(3), "ZIX");
    EXPECT_EQ(PauliSum::parse_term(1.0, "Z2 X0").full_string(4), "IZIX");
    EXPECT_EQ(PauliSum::parse_term(1.0, "").full_string(2), "II");

    struct Bad {
        const char* text;
        const char* message;
    } cases[] = {
        {"Q0", "expval: invalid Pauli character 'Q'"},
        {"ZQ", "expval: invalid Pauli character 'Q'"},
        {"Z1 Z", "expval: the factor 'Z' in \"Z1 Z\" has no qubit number"},
        {"Z1 X1", "expval: qubit 1 appears twice in \"Z1 X1\""},
        {"Z1x", "expval: invalid Pauli character 'X'"},
    };
    for (const Bad& bad : cases) {
        try {
            PauliSum::parse_term(1.0, bad.text);
            ADD_FAILURE() << bad.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), bad.message);
        }
    }
    EXPECT_THROW(PauliSum::parse_term(1.0, "ZZ").full_string(3), std::invalid_argument);
    EXPECT_THROW(PauliSum::parse_term(1.0, "Z3").full_string(3), std::invalid_argument);
}

}  // namespace
}  // namespace zel
