/*
 * Runs the packed Tableau beside a byte-per-bit ReferenceTableau and demands equal expectations,
 * outcomes and engine states. A table pairs each gate kind's packed call with its spelling on the
 * oracle; random_gates draws from it to keep both in step, and probe_paulis turns the oracle's own
 * generators into strings whose expectation is not zero. Further tests compare the wide and narrow
 * paths bit by bit and pin down small states worked out by hand. The wide switch is shared by the
 * whole process, so tests that change it end by turning it on.
 */
#include "backends/tableau.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "backends/method.h"
#include "backends/reference_tableau.h"

namespace zel {
namespace {

// The same Clifford gate applied to the packed tableau and to the byte-per-bit oracle, which spells the
// two-qubit kinds out the way the old backend did.
struct GateCase {
    const char* name;
    // With 1, the callables still receive a second qubit and ignore it; with 2, the two qubits
    // must differ.
    int arity;
    std::function<void(Tableau&, std::uint64_t, std::uint64_t)> packed;
    std::function<void(ReferenceTableau&, std::uint64_t, std::uint64_t)> reference;
};

const std::vector<GateCase>& gate_cases() {
    // Built once and shared. A seeded circuit picks gates by position here, so inserting or moving
    // an entry changes every random circuit below.
    static const std::vector<GateCase> cases = {
        {"h", 1, [](Tableau& t, auto a, auto) { t.h(a); }, [](ReferenceTableau& t, auto a, auto) { t.h(a); }},
        {"s", 1, [](Tableau& t, auto a, auto) { t.s(a); }, [](ReferenceTableau& t, auto a, auto) { t.s(a); }},
        {"sdg", 1, [](Tableau& t, auto a, auto) { t.sdg(a); },
         [](ReferenceTableau& t, auto a, auto) {
             // S gives |1⟩ the phase i and Z the phase -1; together they give -i, which is S†.
             t.s(a);
             t.z_gate(a);
         }},
        {"x", 1, [](Tableau& t, auto a, auto) { t.x_gate(a); }, [](ReferenceTableau& t, auto a, auto) { t.x_gate(a); }},
        {"y", 1, [](Tableau& t, auto a, auto) { t.y_gate(a); }, [](ReferenceTableau& t, auto a, auto) { t.y_gate(a); }},
        {"z", 1, [](Tableau& t, auto a, auto) { t.z_gate(a); }, [](ReferenceTableau& t, auto a, auto) { t.z_gate(a); }},
        {"cx", 2, [](Tableau& t, auto a, auto b) { t.cx(a, b); },
         [](ReferenceTableau& t, auto a, auto b) { t.cx(a, b); }},
        {"cy", 2, [](Tableau& t, auto a, auto b) { t.cy(a, b); },
         [](ReferenceTableau& t, auto a, auto b) { t.cy(a, b); }},
        {"cz", 2, [](Tableau& t, auto a, auto b) { t.cz(a, b); },
         [](ReferenceTableau& t, auto a, auto b) {
             // H on the target turns the X of a CX into a Z, which makes it a CZ.
             t.h(b);
             t.cx(a, b);
             t.h(b);
         }},
        {"swap", 2, [](Tableau& t, auto a, auto b) { t.swap(a, b); },
         [](ReferenceTableau& t, auto a, auto b) {
             // Three CX exchange the qubits: (a,b) = (1,0) goes to (1,1), then (0,1), and the last
             // one leaves (0,1).
             t.cx(a, b);
             t.cx(b, a);
             t.cx(a, b);
         }},
    };
    return cases;
}

// Both tableaux must have the same number of qubits, at least one, since qubits are drawn modulo
// n. A skipped pick still counts towards count.
void random_gates(Tableau& packed, ReferenceTableau& reference, std::mt19937_64& rng, std::uint64_t count) {
    const std::uint64_t n = packed.n;
    const auto& cases = gate_cases();
    for (std::uint64_t g = 0; g < count; ++g) {
        const GateCase& gate = cases[rng() % cases.size()];
        // On a single qubit the redraw of b below would never end.
        if (gate.arity == 2 && n < 2) continue;
        const std::uint64_t a = rng() % n;
        std::uint64_t b = rng() % n;
        while (gate.arity == 2 && b == a) b = rng() % n;
        gate.packed(packed, a, b);
        gate.reference(reference, a, b);
    }
}

// Pauli strings in the oracle's text form (last character on qubit 0) and in the packed form (one per qubit).
struct PauliPair {
    std::string text;
    std::string per_qubit;
};

// Reversing puts qubit 0 last: "XIZ" per qubit, with X on qubit 0, becomes the text "ZIX".
PauliPair pauli_of(std::string per_qubit) { return {std::string(per_qubit.rbegin(), per_qubit.rend()), per_qubit}; }

// Random strings (almost always 0), the identity, and products of one or two stabilizer generators of the
// oracle (always +1 or -1), so that both signs are exercised.
std::vector<PauliPair> probe_paulis(const ReferenceTableau& reference, std::mt19937_64& rng) {
    const std::uint64_t n = reference.n;
    // Ordered so that x + 2z is the index: (1,0) gives X, (0,1) gives Z and (1,1) gives Y.
    const char letters[] = {'I', 'X', 'Z', 'Y'};
    std::vector<PauliPair> result;
    result.push_back(pauli_of(std::string(n, 'I')));
    for (int i = 0; i < 4; ++i) {
        std::string s(n, 'I');
        for (char& c : s) c = letters[rng() % 4];
        result.push_back(pauli_of(s));
    }
    for (int i = 0; i < 6 && n > 0; ++i) {
        // The row product is formed in a copy, so the state under test keeps its generators.
        ReferenceTableau t = reference;
        const std::uint64_t row = n + rng() % n;
        if (i % 2) {
            const std::uint64_t other = n + rng() % n;
            // A generator times itself is the identity, which is already in the list; then the
            // single generator is probed instead.
            if (other != row) t.rowsum(row, other);
        }
        std::string s(n, 'I');
        // Only the letters are copied, not the row's sign, so a generator with a minus sign must
        // give -1.
        for (std::uint64_t q = 0; q < n; ++q) s[q] = letters[t.x[row * n + q] + 2 * t.z[row * n + q]];
        result.push_back(pauli_of(s));
    }
    return result;
}

// Exact comparison of doubles is right here because an expectation can only be +1, -1 or 0. The
// probes also advance rng, so adding one changes the circuits drawn afterwards.
void expect_same_expectations(const Tableau& packed, const ReferenceTableau& reference, std::mt19937_64& rng) {
    for (const PauliPair& p : probe_paulis(reference, rng))
        ASSERT_EQ(packed.expectation(p.per_qubit), reference_expval(reference, p.text)) << p.text;
}

TEST(tableau, measurements_and_expectations_match_the_byte_per_bit_oracle) {
    for (bool wide : {true, false}) {
        set_wide_tableau(wide);
        // Sizes sit on and around the 64-bit word edges. Up to 200 qubits fit the minimum of four
        // words per bit vector; 300 need five words, padded to eight, so that size alone reaches a
        // second 256-bit block.
        for (std::uint64_t n : {1, 2, 3, 5, 8, 31, 63, 64, 65, 100, 127, 128, 129, 200, 300}) {
            for (std::uint64_t seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE("n=" + std::to_string(n) + " seed=" + std::to_string(seed) +
                             " wide=" + std::to_string(wide));
                // The seed leaves out `wide`, so both paths run the same circuits and layouts.
                std::mt19937_64 rng(n * 1000 + seed);
                Tableau packed(n);
                ReferenceTableau reference(n);
                // Sparse circuits keep many measurements determined; dense ones make most of them random.
                random_gates(packed, reference, rng, seed == 0 ? n : 10 * n);
                expect_same_expectations(packed, reference, rng);
                // A random layout: a subset in random order, some qubits measured again.
                std::vector<std::uint64_t> order(n);
                for (std::uint64_t q = 0; q < n; ++q) order[q] = q;
                std::shuffle(order.begin(), order.end(), rng);
                // Between 1 and n qubits remain, so there is always one to pick again below.
                order.resize(1 + rng() % n);
                for (int i = 0; i < 3; ++i) order.push_back(order[rng() % order.size()]);
                // Shots measure a copy of the Z images only, touching the rows still open.
                Tableau z_images = packed.measurement_copy();
                // The copy holds n rows, the Z images alone, so the open rows are counted to n and
                // not 2n.
                OpenRows open(n);
                // Three engines with one seed: each implementation takes its own draws, which can
                // then be compared.
                Engine engine(static_cast<std::uint32_t>(seed));
                Engine z_engine(static_cast<std::uint32_t>(seed));
                Engine oracle_engine(static_cast<std::uint32_t>(seed));
                for (std::uint64_t q : order) {
                    const int outcome = reference.measure(q, oracle_engine);
                    ASSERT_EQ(packed.measure(q, engine), outcome) << q;
                    ASSERT_EQ(measure(z_images, q, z_engine, open), outcome) << q;
                }
                // Equal engines prove that the same number of outputs was taken, which matching
                // outcomes alone would not show.
                EXPECT_EQ(engine, oracle_engine);
                EXPECT_EQ(z_engine, oracle_engine);
                // The collapsed states agree too, and gates after measurement keep them in step.
                expect_same_expectations(packed, reference, rng);
                // Gates go to the full tableau only; the measurement copy has no X images for them
                // to work on.
                random_gates(packed, reference, rng, n);
                expect_same_expectations(packed, reference, rng);
            }
        }
    }
    // The switch outlives this test, so the tests after it would otherwise run on the narrow path.
    set_wide_tableau(true);
}

TEST(tableau, outcomes_are_the_oracle_ones_for_every_gate_kind) {
    // Each kind alone after a layer that puts every qubit in a different basis.
    for (const GateCase& gate : gate_cases()) {
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            SCOPED_TRACE(std::string(gate.name) + " seed=" + std::to_string(seed));
            Tableau packed(3);
            ReferenceTableau reference(3);
            // Qubit 0 ends in an X eigenstate, qubit 1 in a Y eigenstate, and qubit 2 stays in
            // |0⟩.
            packed.h(0);
            reference.h(0);
            packed.h(1);
            reference.h(1);
            packed.s(1);
            reference.s(1);
            // A one-qubit kind acts on qubit 1 here and on qubit 0 below. A two-qubit kind gets
            // its first operand once above and once below the second.
            gate.packed(packed, 1, 0);
            gate.reference(reference, 1, 0);
            gate.packed(packed, 0, 2);
            gate.reference(reference, 0, 2);
            std::mt19937_64 rng(seed);
            expect_same_expectations(packed, reference, rng);
            Engine engine(seed), oracle_engine(seed);
            for (std::uint64_t q : {2, 0, 1}) ASSERT_EQ(packed.measure(q, engine), reference.measure(q, oracle_engine));
            EXPECT_EQ(engine, oracle_engine);
        }
    }
}

TEST(tableau, wide_and_narrow_paths_give_identical_bits) {
    for (std::uint64_t n : {5, 64, 300, 700}) {
        Tableau results[2] = {Tableau(n), Tableau(n)};
        // results[0] is the narrow run and results[1] the wide one; rng and engine are seeded
        // afresh for each, so only the path differs.
        for (int wide = 0; wide < 2; ++wide) {
            set_wide_tableau(wide);
            std::mt19937_64 rng(n);
            Tableau& t = results[wide];
            for (std::uint64_t g = 0; g < 10 * n; ++g) {
                const GateCase& gate = gate_cases()[rng() % gate_cases().size()];
                // The offset from a lies in 1..n-1, so b differs from a without redrawing: n = 5,
                // a = 3 and a remainder of 2 give b = 1. This needs n of at least 2.
                const std::uint64_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
                gate.packed(t, a, b);
            }
            Engine engine(7);
            // Measuring brings collapses, and not just gates, into the rows compared below.
            for (std::uint64_t q = 0; q < n; q += 2) t.measure(q, engine);
        }
        set_wide_tableau(true);
        EXPECT_EQ(results[0].bits, results[1].bits);
        EXPECT_EQ(results[0].signs, results[1].signs);
    }
}

TEST(tableau, starts_in_the_all_zero_state) {
    Tableau t(3);
    EXPECT_EQ(t.expectation("ZIZ"), 1.0);
    EXPECT_EQ(t.expectation("III"), 1.0);
    EXPECT_EQ(t.expectation("IXI"), 0.0);
    for (std::uint64_t q = 0; q < 3; ++q) EXPECT_TRUE(t.is_determined(q));
    // About 2n·2n bits: 2n rows of x- and z-bits, padded to whole 256-bit blocks.
    EXPECT_EQ(t.bits.size(), 2u * 3u * 2u * 4u);
    Tableau empty(0);
    EXPECT_EQ(empty.expectation(""), 1.0);
}

TEST(tableau, random_outcomes_take_one_engine_output_and_determined_ones_none) {
    Tableau t(2);
    // Makes a Bell pair: the first outcome is random and fixes the second.
    t.h(0);
    t.cx(0, 1);
    Engine engine(3);
    Engine reference(3);
    const int first = t.measure(0, engine);
    EXPECT_EQ(first, static_cast<int>(reference() & 1));
    EXPECT_EQ(t.measure(1, engine), first);
    EXPECT_EQ(engine(), reference());  // the second measurement drew nothing
}

TEST(tableau, collapse_leaves_z_on_one_input_qubit_and_flip_picks_the_other_outcome) {
    Tableau t(3);
    // Prepares (|000⟩ + i|111⟩)/√2, so Z on qubit 2 is undetermined while all three qubits agree.
    t.h(1);
    t.cx(1, 0);
    t.cx(1, 2);
    t.s(2);
    ASSERT_FALSE(t.is_determined(2));
    const std::uint64_t p = t.collapse(2);
    ASSERT_TRUE(t.is_determined(2));
    const std::uint64_t* z = t.z_words(t.z_row(2));
    // Three input qubits fit in the first word, so this one comparison shows that no other z-bit
    // is set.
    EXPECT_EQ(z[0], std::uint64_t{1} << p);
    const int outcome = t.signs[t.z_row(2)];
    EXPECT_EQ(t.expectation("ZZI"), 1.0);
    EXPECT_EQ(t.expectation("IIZ"), outcome ? -1.0 : 1.0);
    t.flip_outcome(p);
    EXPECT_EQ(t.signs[t.z_row(2)], 1 - outcome);
    // The flip moves |000⟩ to |111⟩ or back. An old outcome of 1 now means |000⟩ with ZZZ = +1, an
    // old 0 means |111⟩ with -1.
    EXPECT_EQ(t.expectation("ZZZ"), outcome ? 1.0 : -1.0);
}

TEST(tableau, pauli_expectations_of_a_bell_pair) {
    Circuit c(2);
    c.h(0);
    c.cx(0, 1);
    const auto sim = make_stabilizer_simulation(c);
    EXPECT_EQ(sim->expval("ZZ"), 1.0);
    EXPECT_EQ(sim->expval("XX"), 1.0);
    // YY equals -(XX)(ZZ), and both factors are +1 in this state.
    EXPECT_EQ(sim->expval("YY"), -1.0);
    EXPECT_EQ(sim->expval("ZI"), 0.0);
    // Lower-case letters must be accepted too.
    EXPECT_EQ(sim->expval("xi"), 0.0);
    EXPECT_EQ(sim->name(), "stabilizer");
}

TEST(tableau, non_clifford_gates_are_refused_by_the_guard) {
    Circuit c(1);
    c.t(0);
    try {
        make_stabilizer_simulation(c);
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The text is compared as well as the type, so rewording the message breaks this test.
        EXPECT_STREQ(e.what(), "stabilizer backend: non-Clifford gate encountered");
    }
}

}  // namespace
}  // namespace zel
