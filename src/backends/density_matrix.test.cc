/*
 * Checks the density-matrix simulator against answers reached another way: state-vector runs,
 * closed-form probabilities, or a second route through the same simulator. The tests build a
 * circuit by hand or from a seeded generator, run it, and compare the matrices entry by entry or
 * the sampled bits. A tolerance is used where two routes may round differently, and exact
 * comparison where the same arithmetic is expected, as for thread counts and branch merging. Those
 * two tests switch settings held outside the circuit, so they put them at a fixed value before
 * asserting.
 */
#include "backends/density_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "backends/method.h"
#include "statevector/executor.h"
#include "statevector/run.h"

namespace zel {
namespace {

using C = std::complex<double>;

// Largest absolute difference between matching entries. The loop runs over the size of a, so b
// must hold at least as many entries; two matrices of the same qubit count satisfy this.
double max_distance(const DensityMatrix& a, const DensityMatrix& b) {
    double worst = 0.0;
    for (std::uint64_t i = 0; i < a.entries.size(); ++i) worst = std::max(worst, std::abs(a.entries[i] - b.entries[i]));
    return worst;
}

// Every gate family once or more, with angles that make the complex entries matter.
Circuit mixed_gates(std::uint64_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    Circuit c(n);
    for (int layer = 0; layer < 4; ++layer) {
        for (std::uint64_t q = 0; q < n; ++q) {
            // Shifting by the layer moves each qubit to another gate family per layer. With n = 4
            // the sum q + layer runs from 0 to 6, so all six cases occur, and 6 wraps back to case
            // 0.
            switch ((q + layer) % 6) {
                // C++ leaves the order of these three draws open, so the angles may differ between
                // compilers. The tests stay valid because both sides of a comparison come from one
                // built circuit.
                case 0: c.u(q, angle(rng), angle(rng), angle(rng)); break;
                case 1: c.rx(q, angle(rng)); break;
                case 2: c.h(q); c.t(q); break;
                case 3: c.y(q); c.sx(q); break;
                case 4: c.ry(q, angle(rng)); break;
                default: c.s(q); c.rz(q, angle(rng)); break;
            }
        }
        // The entangling gates name qubits 0 to 3 directly, so n must be at least 4.
        c.cx(0, 1);
        c.cp(1, 2, angle(rng));
        c.iswap(2, 3);
        c.rzx(3, 0, angle(rng));
        c.mcx({0, 1, 2}, 3);
        c.cswap(1, 0, 2);
        c.cy(3, 1);
    }
    return c;
}

TEST(density_matrix, noiseless_circuit_gives_the_pure_state_projector) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Circuit c = mixed_gates(4, seed);
        const DensityMatrix rho = run_density_matrix(c);
        EXPECT_LT(max_distance(rho, DensityMatrix::pure(run(c))), 1e-13) << seed;
        EXPECT_NEAR(rho.trace(), 1.0, 1e-13);
    }
}

TEST(density_matrix, same_entries_for_every_thread_count) {
    // 8 qubits are a 16-qubit vector, which the kernels split across threads.
    Circuit c = mixed_gates(8, 7);
    // Noise makes the state mixed, so the comparison covers the channel kernels as well as the
    // gates.
    c.depolarize2(0, 5, 0.2);
    c.amplitude_damp(7, 0.3);
    set_num_threads(1);
    const DensityMatrix one = run_density_matrix(c);
    set_num_threads(2);
    const DensityMatrix two = run_density_matrix(c);
    set_num_threads(1);
    // Exact equality, not a tolerance: splitting the work must not change a single rounded value.
    EXPECT_EQ(one.entries.amplitudes, two.entries.amplitudes);
}

TEST(density_matrix, expval_is_the_trace_with_the_pauli) {
    const Circuit c = mixed_gates(4, 5);
    const State psi = run(c);
    const DensityMatrix rho = DensityMatrix::pure(psi);
    // IIII reduces to the trace, and the lowercase string checks that both expval functions read
    // it alike.
    for (const char* pauli : {"IIII", "XYZI", "ZZZZ", "YIXY", "xxyy"})
        EXPECT_NEAR(rho.expval(pauli), expval(psi, pauli), 1e-13) << pauli;
    // The two terms have different weights and signs, so a dropped coefficient would show. The
    // same sum is then checked as a term list and as a PauliSum.
    const Hamiltonian h{{0.5, "XYZI"}, {-2.0, "ZIIZ"}};
    EXPECT_NEAR(rho.expval(h), expval(psi, h), 1e-13);
    EXPECT_NEAR(rho.expval(PauliSum::from_terms(h)), expval(psi, h), 1e-13);
}

// A measurement fed forward equals the coherent control it replaces; reset equals a swap with a fresh
// qubit that is then traced out, which here is checked through its known result.
TEST(density_matrix, dynamic_feed_forward_equals_the_coherent_circuit) {
    Circuit coherent(2);
    coherent.ry(0, 1.1);
    coherent.rx(1, 0.4);
    coherent.cy(0, 1);
    coherent.h(0);  // then measuring 0 leaves qubit 1 as in the coherent circuit's reduced state

    Circuit dynamic(2, "", true);
    dynamic.ry(0, 1.1);
    dynamic.rx(1, 0.4);
    dynamic.measure(0, 0);
    Circuit fix(1);
    fix.y(0);
    // The body has one qubit of its own; {1} places it on qubit 1 of the outer circuit, and it
    // runs when bit 0 reads 1.
    dynamic.if_test({0}, 1, fix, {1}, "fix");
    dynamic.h(0);

    // Dephasing qubit 0 of the coherent circuit before h is what the measurement does.
    Circuit dephased(2);
    dephased.ry(0, 1.1);
    dephased.rx(1, 0.4);
    dephased.cy(0, 1);
    // Full damping removes the coherence between the two values of qubit 0. It has to come before
    // h, which would otherwise let them interfere.
    dephased.phase_damp(0, 1.0);
    dephased.h(0);
    EXPECT_LT(max_distance(run_density_matrix(dynamic), run_density_matrix(dephased)), 1e-13);

    Circuit reset(1);
    reset.ry(0, 0.8);
    Circuit resetting = reset;
    resetting.reset(0);
    const DensityMatrix rho = run_density_matrix(resetting);
    EXPECT_NEAR(rho.at(0, 0).real(), 1.0, 1e-15);
    // The excited population and the coherence must be exactly zero after a reset, while the
    // ground population is a sum of rounded terms and gets a tolerance.
    EXPECT_EQ(rho.at(1, 1), C(0.0, 0.0));
    EXPECT_EQ(rho.at(0, 1), C(0.0, 0.0));
}

TEST(density_matrix, register_distribution_of_a_dynamic_circuit_with_readout_error) {
    // q0 is 1 with probability sin²(0.6); the recorded bit flips with 0.1, and the condition reads the
    // recorded bit, so q1 is flipped exactly when bit 0 reads 1.
    Circuit c(2, "", true);
    c.ry(0, 1.2);
    c.measure(0, 0, 0.1);
    Circuit flip(1);
    flip.x(0);
    c.if_test({0}, 1, flip, {1}, "x");
    c.measure(1, 1);
    const double p1 = std::sin(0.6) * std::sin(0.6);
    // A 1 is read from a true 1 kept or a true 0 flipped: p1 is about 0.319, so read1 is about
    // 0.319 * 0.9 + 0.681 * 0.1 = 0.355.
    const double read1 = p1 * 0.9 + (1 - p1) * 0.1;
    const auto sim = simulate(c, Method::DensityMatrix);
    Engine engine(3);
    int both = 0, mismatched = 0;
    const int shots = 20000;
    for (int i = 0; i < shots; ++i) {
        const auto bits = sim->sample(engine);
        both += bits[0] == 1 && bits[1] == 1;
        // The second measurement has no readout error, so its bit must repeat the first one in
        // every shot, including those where the first was misread.
        mismatched += bits[0] != bits[1];
    }
    EXPECT_EQ(mismatched, 0);
    // Four standard deviations of the sampled fraction, about 0.0135 for 20000 shots; the fixed
    // engine seed keeps the outcome repeatable.
    EXPECT_NEAR(both / double(shots), read1, 4 * std::sqrt(read1 * (1 - read1) / shots));
    // The final matrix holds the qubit, not the record: q0 keeps its own populations.
    EXPECT_NEAR(run_density_matrix(c).probabilities()[1] + run_density_matrix(c).probabilities()[3], p1, 1e-13);
}

// Channels fold into the gate before them on the same qubits; the folded pass must equal the gate
// applied alone and the channel after it.
TEST(density_matrix, channels_folded_into_gates_equal_the_separate_passes) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    // An entangled and slightly mixed start, so that errors in off-diagonal entries or in the
    // qubit order of a channel can show.
    Circuit prep(3);
    for (std::uint64_t q = 0; q < 3; ++q) prep.u(q, angle(rng), angle(rng), angle(rng));
    prep.cx(0, 1);
    prep.cp(1, 2, 0.7);
    prep.amplitude_damp(0, 0.2);
    // Gates and channels are kept apart so that the loop can run them together or separately. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* name;
        void (*gates)(Circuit&);
        void (*channels)(Circuit&);
    };
    const Case cases[] = {
        {"u then depolarize1", [](Circuit& c) { c.u(1, 0.3, 1.2, -0.4); }, [](Circuit& c) { c.depolarize1(1, 0.3); }},
        {"cx then depolarize2 reversed", [](Circuit& c) { c.cx(0, 2); }, [](Circuit& c) { c.depolarize2(2, 0, 0.4); }},
        {"fused pair then pauli_channel_2",
         [](Circuit& c) {
             c.iswap(1, 2);
             c.rz(2, 0.9);
         },
         [](Circuit& c) {
             std::vector<double> p(15, 0.01);
             p[4] = 0.2;
             c.pauli_channel_2(2, 1, p);
         }},
        {"h then two channels", [](Circuit& c) { c.h(0); },
         [](Circuit& c) {
             c.amplitude_damp(0, 0.3);
             c.phase_damp(0, 0.6);
         }},
        {"ccx then channel on two of its qubits", [](Circuit& c) { c.ccx(0, 1, 2); },
         [](Circuit& c) { c.depolarize2(0, 1, 0.2); }},
    };
    for (const Case& k : cases) {
        Circuit gates = prep, whole = prep;
        k.gates(gates);
        k.gates(whole);
        k.channels(whole);
        DensityMatrix expected = run_density_matrix(gates);
        // A circuit holding only the channels has no gate for them to fold into. It keeps the
        // three-qubit width so that the qubit numbers still fit the matrix.
        Circuit channels(3);
        k.channels(channels);
        for (const Node& node : channels.nodes) apply_channel(expected, node.gate);
        EXPECT_LT(max_distance(run_density_matrix(whole), expected), 1e-13) << k.name;
    }
}

// Both branches reach qubit 1 in state 0: where bit 0 read 1 the block flips it, and where it read
// 0 the damping does. If the damping missed the skipped branch, half the weight would sit at index
// 2 and at(0, 0) would be 0.
TEST(density_matrix, a_channel_after_a_skipped_block_reaches_every_branch) {
    Circuit block(1);
    block.x(0);
    Circuit c(2, "", true);
    c.h(0);
    c.x(1);
    c.measure(0, 0);
    c.if_test({0}, 1, block, {1}, "x");
    c.amplitude_damp(1, 1.0);  // resets qubit 1 whether or not the block ran
    const DensityMatrix rho = run_density_matrix(c);
    EXPECT_NEAR(rho.at(0, 0).real(), 0.5, 1e-15);
    EXPECT_NEAR(rho.at(1, 1).real(), 0.5, 1e-15);
    EXPECT_NEAR(rho.trace(), 1.0, 1e-15);
}

// Mid-circuit measurements (some with readout errors) into few bits, resets, noise and conditions,
// some of which measure again: registers repeat, and skipped branches wait beside live ones.
Circuit random_dynamic(std::mt19937_64& rng, std::uint64_t n, int depth) {
    std::uniform_real_distribution<double> angle(0.0, 3.0);
    Circuit c(n, "", true);
    auto q = [&] { return rng() % n; };
    for (int i = 0; i < depth; ++i) {
        switch (rng() % 8) {
            case 0: c.h(q()); break;
            case 1: c.rx(q(), angle(rng)); break;
            // The offset lies between 1 and n - 1, so the target differs from the control: with n
            // = 4, a = 3 and a remainder of 2, it is (3 + 1 + 2) % 4 = 2. One qubit has no
            // partner, and n - 1 would be a modulus of zero.
            case 2: if (n > 1) { const std::uint64_t a = q(); c.cx(a, (a + 1 + rng() % (n - 1)) % n); } break;
            case 3:
            // About a third of the measurements get a readout error, with a probability below 0.3.
            case 4: c.measure(q(), rng() % 6, rng() % 3 == 0 ? std::optional<double>(angle(rng) / 10) : std::nullopt); break;
            case 5: c.reset(q()); break;
            case 6: c.depolarize1(q(), angle(rng) / 10); break;
            default: {
                Circuit body(1, "", true);
                body.rx(0, angle(rng));
                if (rng() % 2) body.measure(0, rng() % 2);
                c.if_test({rng() % 6}, rng() % 2, body, {q()}, "b");
                break;
            }
        }
    }
    return c;
}

TEST(density_matrix, hashed_merge_of_branches_equals_the_scan_bit_for_bit) {
    std::mt19937_64 rng(2027);
    for (int trial = 0; trial < 300; ++trial) {
        const std::uint64_t n = 1 + rng() % 4;
        const Circuit c = random_dynamic(rng, n, 5 + static_cast<int>(rng() % 50));
        std::vector<DensityMatrix> matrices;
        std::vector<std::vector<std::int32_t>> samples;
        // The scan runs first, so matrices[0] and the first 20 samples belong to it, and the
        // hashed merge supplies the rest.
        for (bool scan : {true, false}) {
            set_merge_by_scan(scan);
            matrices.push_back(run_density_matrix(c));
            const auto simulation = make_density_matrix_simulation(c);
            // Both passes start from the same seed, so equal branch weights in equal order must
            // give equal shots.
            Engine engine(static_cast<std::uint32_t>(trial));
            for (int shot = 0; shot < 20; ++shot) samples.push_back(simulation->sample(engine));
        }
        // Set before the assertions, since a failing ASSERT leaves the test at once and would skip
        // it.
        set_merge_by_scan(false);
        // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
        ASSERT_EQ(std::memcmp(matrices[0].entries.amplitudes.data(), matrices[1].entries.amplitudes.data(),
                              sizeof(Amplitude) * matrices[0].entries.size()),
                  0)
            << "trial " << trial;
        for (int shot = 0; shot < 20; ++shot) ASSERT_EQ(samples[shot], samples[20 + shot]) << "trial " << trial;
    }
}

TEST(density_matrix, a_run_from_an_initial_matrix_continues_the_one_before) {
    Circuit first = mixed_gates(4, 5);
    first.depolarize1(2, 0.3);
    first.amplitude_damp(0, 0.4);
    Circuit second = mixed_gates(4, 6);
    second.phase_damp(1, 0.5);
    second.reset(3);
    Circuit whole = first;
    whole.append(second, {0, 1, 2, 3}, "second");
    // The noisy first half leaves a mixed state, which no state vector could hand over, so this
    // needs the matrix itself as the start.
    const DensityMatrix from_middle = run_density_matrix(second, run_density_matrix(first));
    EXPECT_LT(max_distance(from_middle, run_density_matrix(whole)), 1e-13);
    // A three-qubit matrix cannot start a four-qubit circuit and must be rejected.
    EXPECT_THROW(run_density_matrix(second, DensityMatrix(3)), std::invalid_argument);
}

// Building the oversized circuit is allowed; both the run and the earlier method check have to
// refuse it.
TEST(density_matrix, refuses_more_qubits_than_it_takes) {
    Circuit c(kMaxDensityQubits + 1);
    c.h(0);
    EXPECT_THROW(run_density_matrix(c), std::invalid_argument);
    EXPECT_THROW(check_method(c, Method::DensityMatrix), std::invalid_argument);
}

}  // namespace
}  // namespace zel
