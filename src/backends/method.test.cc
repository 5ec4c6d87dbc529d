/*
 * Checks the circuit-level calls by comparing separate routes to one answer: batched shots against
 * a loop of single shots, the tableau against the state vector, and noisy histograms against
 * density-matrix probabilities. Fixed seeds feed the random circuit builder, so a failing case
 * repeats. Bit-for-bit comparisons hold because both routes start from equal engine states and
 * must consume draws in the same order. Several tests also copy the thread's own engine before a
 * call and compare it afterwards, which pins how far that call advanced it.
 */
#include "backends/method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "backends/density_matrix.h"
#include "circuit/ops/gate_row.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

TEST(method, names_and_backend_choice) {
    EXPECT_EQ(method_name(Method::StateVector), "statevector");
    EXPECT_EQ(method_name(Method::Stabilizer), "stabilizer");
    EXPECT_EQ(method_name(Method::Auto), "auto");
    // A value outside the enum still gets a name, yet simulate rejects the same value below, so a
    // printed "auto" does not prove that a method is valid.
    EXPECT_EQ(method_name(static_cast<Method>(9)), "auto");
    Circuit bell(2);
    bell.h(0);
    bell.cx(0, 1);
    EXPECT_EQ(simulate(bell, Method::Auto)->name(), "stabilizer");
    EXPECT_EQ(simulate(bell, Method::StateVector)->name(), "state vector");
    // A single t gate makes the circuit non-Clifford, which moves Auto from the tableau to the
    // state vector.
    bell.t(1);
    EXPECT_EQ(simulate(bell, Method::Auto)->name(), "state vector");
    EXPECT_THROW(simulate(bell, static_cast<Method>(9)), std::logic_error);
}

// Random gates on n qubits, Clifford only or any kind, with measurements laid out as named.
enum class Layout { subset, repeated_qubit, clbit_written_twice, inside_block, none };

// Appends one gate to c, drawing its qubits, kind and angles from rng. Kinds 0 to 9 are Clifford
// and 10 to 15 are not, so limiting the modulus to 10 is what keeps a circuit Clifford. Adding a
// kind means keeping that split and the size limits below in step.
void add_random_gate(Circuit& c, std::mt19937& rng, bool clifford_only) {
    const std::uint64_t n = c.n_qubits;
    std::vector<std::uint64_t> q(n);
    for (std::uint64_t i = 0; i < n; ++i) q[i] = i;
    // After the shuffle the leading entries are distinct qubits in random order, so a multi-qubit
    // gate can take q[0], q[1] and q[2] without a clash.
    std::shuffle(q.begin(), q.end(), rng);
    std::uniform_real_distribution<double> angle(-6.3, 6.3);
    const int kinds = clifford_only ? 10 : 16;
    int kind = static_cast<int>(rng() % kinds);
    // One qubit cannot hold the kinds from 6 up, so they fold onto the first six: 13 becomes 1, an
    // x. A one-qubit circuit therefore gets Clifford gates even when any kind is allowed.
    if (n < 2 && kind >= 6) kind %= 6;
    // Reached with an effect on two qubits alone, since the line above has already brought smaller
    // circuits below 6. The three-qubit kinds 14 and 15 turn into a t.
    if (n < 3 && kind >= 14) kind = 10;
    switch (kind) {
        case 0: c.h(q[0]); break;
        case 1: c.x(q[0]); break;
        case 2: c.y(q[0]); break;
        case 3: c.z(q[0]); break;
        case 4: c.s(q[0]); break;
        case 5: c.sdg(q[0]); break;
        case 6: c.cx(q[0], q[1]); break;
        case 7: c.cy(q[0], q[1]); break;
        case 8: c.cz(q[0], q[1]); break;
        case 9: c.swap(q[0], q[1]); break;
        case 10: c.t(q[0]); break;
        case 11: c.u(q[0], angle(rng), angle(rng), angle(rng)); break;
        case 12: c.crx(q[0], q[1], angle(rng)); break;
        case 13: c.ch(q[0], q[1]); break;
        case 14: c.ccx(q[0], q[1], q[2]); break;
        default: c.cswap(q[0], q[1], q[2]); break;
    }
}

// Builds 6n random gates, an appended block with its own measure, the measures of the chosen
// layout, and n closing gates. Gates thus stand on both sides of the measures. The rng advances
// with each call, so calling in another order gives other circuits.
Circuit random_circuit(std::uint64_t n, std::mt19937& rng, bool clifford_only, Layout layout) {
    Circuit c(n);
    Circuit block(std::min<std::uint64_t>(n, 2));
    for (int g = 0; g < 4; ++g) add_random_gate(block, rng, clifford_only);
    block.measure(0, 0);
    for (std::uint64_t g = 0; g < 6 * n; ++g) add_random_gate(c, rng, clifford_only);
    std::vector<std::uint64_t> outer(block.n_qubits);
    // Maps the block onto the outer qubits from the top down: with n = 6 its qubits 0 and 1 land
    // on 5 and 4. A backend that ignored the mapping would act on the wrong qubits.
    for (std::uint64_t i = 0; i < outer.size(); ++i) outer[i] = n - 1 - i;
    c.append(block, outer, "blk");
    switch (layout) {
        case Layout::subset:
            for (std::uint64_t q = 0; q < n; q += 2) c.measure(q, q / 2);
            break;
        case Layout::repeated_qubit:
            // One qubit goes to clbits 0 and 2 with no gate in between, so the two bits must agree
            // within a shot.
            c.measure(n - 1, 0);
            c.measure(0, 1);
            c.measure(n - 1, 2);
            break;
        case Layout::clbit_written_twice:
            // Clbit 1 receives qubit 0 and then qubit n - 1, so the result depends on the measures
            // being applied in circuit order.
            c.measure(0, 1);
            c.measure(n - 1, 1);
            c.measure(n / 2, 0);
            break;
        case Layout::inside_block:
            c.measure(n - 1, 2);  // the block's own measure must not reach clbit 0
            break;
        case Layout::none:
            break;
    }
    // With n = 4 the subset layout fills clbits 0 and 1, and this measure then goes to clbit 3.
    // The register is four bits wide and nothing writes bit 2.
    if (layout != Layout::none) c.measure(0, c.n_clbits + 1);  // a gap bit stays 0
    for (std::uint64_t g = 0; g < n; ++g) add_random_gate(c, rng, clifford_only);
    return c;
}

// Joins the batches into one array with a byte per classical bit, bit b of shot s lying at s *
// n_clbits + b. Without classical bits the array is empty for any number of shots, so the count of
// received shots is then the one thing checked.
std::vector<std::uint8_t> collect(const Circuit& c, std::uint64_t shots, std::optional<std::uint32_t> seed,
                                  Method method) {
    std::vector<std::uint8_t> rows;
    std::uint64_t received = 0;
    sample_many(c, shots, seed, method, [&](const std::uint8_t* batch, std::uint64_t count) {
        rows.insert(rows.end(), batch, batch + count * c.n_clbits);
        received += count;
    });
    EXPECT_EQ(received, shots);
    return rows;
}

// The loop of single shots is the oracle for every backend's many-shot path.
std::vector<std::uint8_t> single_shots(const Circuit& c, std::uint64_t shots, Engine& engine, Method method) {
    // One backend serves all the shots, and the engine comes in by reference, so the caller finds
    // it advanced past the last draw. The test of the thread's engine relies on that.
    const auto sim = simulate(c, method);
    std::vector<std::uint8_t> rows;
    for (std::uint64_t i = 0; i < shots; ++i)
        for (std::int32_t bit : sim->sample(engine)) rows.push_back(static_cast<std::uint8_t>(bit));
    return rows;
}

// Every Clifford row runs on Pauli frames under Pauli noise, with the distribution the density matrix gives.
TEST(method, noisy_circuits_of_every_clifford_kind_run_on_frames) {
    for (const GateRow& row : gate_rows()) {
        if (row.clifford_steps.empty()) continue;
        SCOPED_TRACE(std::string(row.name));
        Circuit c(3);
        // Entangles qubits 0 and 2 and puts qubit 1 in superposition, so that the gate under test
        // does not merely act on a basis state.
        c.h(0);
        c.sx(1);
        c.cx(0, 2);
        Gate gate;
        gate.kind = row.kind;
        // Starts at qubit 1 and wraps round: a one-qubit gate acts on 1, a two-qubit gate on 1 and
        // 2.
        for (std::uint64_t q = 0; q < row.n_qubits; ++q) gate.qubits.push_back((q + 1) % 3);
        c.add_gate(gate);
        c.depolarize1(1, 0.1);
        c.depolarize2(0, 2, 0.2);
        c.h(1);
        c.measure_all();
        EXPECT_EQ(chosen_method(c), Method::Stabilizer);
        EXPECT_EQ(simulate(c, Method::Auto)->name(), "stabilizer");
        const std::vector<double> exact = run_density_matrix(c).probabilities();
        const std::uint64_t shots = 40000;
        const std::vector<std::uint8_t> rows = collect(c, shots, 17, Method::Auto);
        std::vector<double> seen(exact.size(), 0.0);
        for (std::uint64_t s = 0; s < shots; ++s) {
            std::uint64_t index = 0;
            // Clbit b carries weight 2^b, so the row 1, 0, 1 counts towards index 5. This has to
            // match the order of the density matrix's probabilities.
            for (std::uint64_t b = 0; b < 3; ++b) index |= std::uint64_t{rows[s * 3 + b]} << b;
            seen[index] += 1.0 / static_cast<double>(shots);
        }
        double total_variation = 0.0;
        for (std::size_t i = 0; i < exact.size(); ++i) total_variation += 0.5 * std::abs(seen[i] - exact[i]);
        // Sampling noise alone gives a distance of about 0.005 for eight equally likely outcomes
        // and 40000 shots, so the bound leaves roughly a factor of three. Fewer shots would need a
        // looser bound.
        EXPECT_LT(total_variation, 0.015);
    }
}

TEST(method, sample_many_equals_a_loop_of_single_shots) {
    std::mt19937 rng(2024);
    const Layout layouts[] = {Layout::subset, Layout::repeated_qubit, Layout::clbit_written_twice,
                              Layout::inside_block, Layout::none};
    for (Method method : {Method::StateVector, Method::Stabilizer}) {
        for (Layout layout : layouts) {
            for (std::uint64_t n : {1, 3, 6, 10}) {
                const Circuit c = random_circuit(n, rng, method == Method::Stabilizer, layout);
                const std::uint32_t seed = rng();
                // A seeded sample_many starts from a fresh engine with this seed, so the reference
                // loop must start from one too.
                Engine engine(seed);
                const auto expected = single_shots(c, 200, engine, method);
                EXPECT_EQ(collect(c, 200, seed, method), expected)
                    << method_name(method) << ", layout " << static_cast<int>(layout) << ", " << n << " qubits";
            }
        }
    }
}

TEST(method, unseeded_sample_many_leaves_the_thread_engine_where_the_loop_would) {
    std::mt19937 rng(5);
    for (Method method : {Method::StateVector, Method::Stabilizer}) {
        const Circuit c = random_circuit(5, rng, method == Method::Stabilizer, Layout::subset);
        for (std::uint64_t shots : {0, 1, 300}) {
            // This is a copy, so the reference loop leaves the thread's engine alone. The unseeded
            // call below then starts from the same state and moves the real one.
            Engine loop = sample_engine();
            const auto expected = single_shots(c, shots, loop, method);
            EXPECT_EQ(collect(c, shots, std::nullopt, method), expected);
            // Compares the complete engine state, which catches a surplus draw that the returned
            // rows would not show. With zero shots it requires that nothing was drawn.
            EXPECT_TRUE(sample_engine() == loop) << method_name(method) << ", " << shots << " shots";
        }
    }
}

TEST(method, sample_many_checks_the_method_before_any_work) {
    Circuit c(2);
    c.t(0);
    bool called = false;
    const ShotSink sink = [&](const std::uint8_t*, std::uint64_t) { called = true; };
    const Engine before = sample_engine();
    EXPECT_THROW(sample_many(c, 5, std::nullopt, Method::Stabilizer, sink), std::invalid_argument);
    // std::invalid_argument derives from std::logic_error, so this line accepts either, while the
    // line above demands the narrower type.
    EXPECT_THROW(sample_many(c, 5, std::nullopt, static_cast<Method>(9), sink), std::logic_error);
    EXPECT_THROW(counts(c, 5, 1, Method::Stabilizer), std::invalid_argument);
    EXPECT_FALSE(called);
    EXPECT_TRUE(sample_engine() == before);
}

TEST(method, no_classical_bits_are_answered_at_once_without_simulating_or_drawing) {
    Circuit wide(64);  // too wide for a state vector: only a call that never simulates can answer
    wide.h(0);
    Circuit small(3);
    small.t(1);
    const Engine before = sample_engine();
    // At 2^62 or 2^64 - 1 shots a loop over shots would never end, so finishing at all shows that
    // the count is passed on whole.
    for (std::uint64_t shots : {std::uint64_t{1}, std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
        std::vector<std::uint64_t> batches;
        const ShotSink sink = [&](const std::uint8_t* rows, std::uint64_t count) {
            // The rows hold no bytes here, but the sink must still get a pointer that is not null.
            EXPECT_NE(rows, nullptr);
            batches.push_back(count);
        };
        sample_many(small, shots, std::nullopt, Method::StateVector, sink);
        sample_many(wide, shots, 7, Method::Stabilizer, sink);
        EXPECT_EQ(batches, (std::vector<std::uint64_t>{shots, shots}));
        using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
        EXPECT_EQ(counts(small, shots, std::nullopt, Method::Auto), (Counts{{"", shots}}));
    }
    EXPECT_TRUE(sample_engine() == before);
    // The method is still checked, and no shots give no batch.
    EXPECT_THROW(sample_many(small, 5, 1, Method::Stabilizer, [](const std::uint8_t*, std::uint64_t) {}),
                 std::invalid_argument);
    // Having no classical bits does not excuse the width check: 64 qubits are refused for a state
    // vector before the shortcut applies.
    EXPECT_THROW(counts(wide, 5, 1, Method::StateVector), std::length_error);
    EXPECT_TRUE(counts(small, 0, 1, Method::Auto).empty());
}

TEST(method, counts_tally_the_rows_with_clbit_0_rightmost) {
    std::mt19937 rng(8);
    // Registers of 4, 64 and 72 bits: both sides of the 64-bit packing.
    for (const auto& [method, n] : {std::pair{Method::StateVector, 4}, {Method::Stabilizer, 4},
                                    {Method::Stabilizer, 124}, {Method::Stabilizer, 140}}) {
        const Circuit c = random_circuit(n, rng, method == Method::Stabilizer, Layout::subset);
        const auto rows = collect(c, 1000, 3, method);
        std::map<std::string, std::uint64_t> expected;
        for (std::size_t i = 0; i < rows.size(); i += c.n_clbits) {
            std::string key;
            // Walks from the highest clbit down to 0, so clbit 0 is appended last and stands
            // rightmost. A row 1, 0 becomes "01", as the flipped circuit below expects.
            for (std::uint64_t b = c.n_clbits; b-- > 0;) key += static_cast<char>('0' + rows[i + b]);
            ++expected[key];
        }
        const auto got = counts(c, 1000, 3, method);
        const std::map<std::string, std::uint64_t> tallied(got.begin(), got.end());
        EXPECT_EQ(tallied, expected);
        // The map above sorts whatever it is given, so the order of the returned pairs needs its
        // own check.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    }
    Circuit flipped(2);
    flipped.x(0);
    flipped.measure_all();
    using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
    EXPECT_EQ(counts(flipped, 7, std::nullopt, Method::Auto), (Counts{{"01", 7}}));
    EXPECT_EQ(counts(Circuit(3), 4, 1, Method::StateVector), (Counts{{"", 4}}));
    EXPECT_TRUE(counts(Circuit(3), 0, 1, Method::Stabilizer).empty());
}

TEST(method, sample_many_stops_between_batches_when_interrupted) {
    Circuit c(3);
    c.h(0);
    c.measure_all();
    for (Method method : {Method::StateVector, Method::Stabilizer}) {
        std::uint64_t received = 0;
        // This poll asks for a stop each time it is consulted, so the first check that consults it
        // must end the run.
        set_interrupt_poll([] { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // past the poll's rationing interval
        EXPECT_THROW(sample_many(c, 10000000, 1, method, [&](const std::uint8_t*, std::uint64_t n) { received += n; }),
                     Interrupted);
        // Clears the poll again, as it would otherwise interrupt the next method's run and later
        // tests.
        set_interrupt_poll(nullptr);
        EXPECT_LT(received, 10000000u) << method_name(method);
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(method, blocks_nested_past_any_stack_depth_are_tested_and_simulated) {
    // The threadsafe style runs the test binary anew for the child process instead of continuing
    // from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that a recursion overflowing the stack fails this test alone.
    EXPECT_EXIT(
        {
            auto d = std::make_unique<Circuit>(2);
            d->x(0);
            d->cx(0, 1);
            for (int i = 0; i < 300000; ++i) {
                auto e = std::make_unique<Circuit>(2);
                // Each level swaps the two qubits. The innermost gates give both qubits the value
                // 1, which a swap leaves unchanged, so the expected bits are 1, 1 and ZZ is
                // exactly 1 at any depth.
                e->append(*d, {1, 0}, "");
                d = std::move(e);
            }
            Circuit top(2);
            top.append(*d, {0, 1}, "");
            top.measure(0, 0);
            top.measure(1, 1);
            bool ok = is_clifford(top);
            for (Method method : {Method::StateVector, Method::Stabilizer}) {
                Engine engine(5);
                const auto bits = simulate(top, method)->sample(engine);
                ok = ok && bits == std::vector<std::int32_t>(2, 1);
                ok = ok && simulate(top, method)->expval("ZZ") == 1.0;
            }
            d->t(0);
            ok = ok && !is_clifford(*d);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(method, clifford_test_looks_at_each_shared_snapshot_once) {
    // 200 self-appends expand to 2^200 gates; the test must not walk that expansion.
    Circuit c(1);
    c.h(0);
    // Each self-append doubles the expanded length: 1 gate, then 2, then 4, up to 2^200.
    for (int i = 0; i < 200; ++i) c.append(c, {0}, "");
    EXPECT_TRUE(is_clifford(c));
    Circuit tail(1);
    tail.append(c, {0}, "");
    tail.append(c, {0}, "");
    Circuit odd(1);
    odd.t(0);
    // The t comes after two appends of c, so a test that skips bodies it has seen must still go on
    // to the new one.
    tail.append(odd, {0}, "");
    EXPECT_FALSE(is_clifford(tail));
}

// Rotations by exact quarter turns are Clifford: the tableau must give the state vector's expectation
// values on random circuits of them, inside blocks and conditions too. Near misses and symbols are not.
TEST(method, quarter_turn_rotations_run_on_the_tableau) {
    constexpr double kQuarter = 1.5707963267948966;
    Circuit probe(2);
    probe.rz(0, kQuarter);
    probe.rzz(0, 1, -3 * kQuarter);
    probe.u(1, 2 * kQuarter, -kQuarter, 5 * kQuarter);
    EXPECT_TRUE(is_clifford(probe));
    // The first value is the next double above the quarter turn, so the test admits no tolerance
    // at all.
    for (double off : {std::nextafter(kQuarter, 4.0), 0.5, kQuarter / 2}) {
        Circuit near(1);
        near.rx(0, off);
        EXPECT_FALSE(is_clifford(near)) << off;
    }
    Circuit symbolic(1);
    symbolic.rz(0, AngleExpr::parameter("a"));
    EXPECT_FALSE(is_clifford(symbolic));

    // Inside a condition's body too, where the dynamic engines meet it: q1 copies q0's outcome.
    Circuit body(1);
    // Two quarter turns about x equal an x up to phase. The body therefore flips q1 from 0 to 1
    // exactly when clbit 0 is 1.
    body.rx(0, 2 * kQuarter);
    Circuit dynamic(2);
    dynamic.h(0);
    dynamic.measure(0, 0);
    dynamic.if_test({0}, 1, body, {1}, "");
    dynamic.measure(1, 1);
    ASSERT_EQ(chosen_method(dynamic), Method::Stabilizer);
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
        const std::vector<std::int32_t> bits = sample(dynamic, seed, Method::Auto);
        EXPECT_EQ(bits[0], bits[1]) << seed;
    }

    std::mt19937 rng(17);
    const std::vector<std::string> paulis = {"IXZ", "ZZI", "YIY", "XYZ", "IIZ", "ZIX", "YYI"};
    for (int round = 0; round < 30; ++round) {
        Circuit c(3);
        Circuit block(2);
        for (int k = 0; k < 25; ++k) {
            // Steps 4, 9, 14, 19 and 24 go to the block, so it gets 5 of the 25 steps.
            Circuit& target = (k % 5 == 4) ? block : c;
            const std::uint64_t a = rng() % target.n_qubits;
            // The offset runs from 1 to n - 1, so b never equals a: with n = 3 and a = 2, b is 0
            // or 1.
            const std::uint64_t b = (a + 1 + rng() % (target.n_qubits - 1)) % target.n_qubits;
            // Covers -4 to 4 quarter turns, so zero, negative and full turns all occur.
            const double angle = (static_cast<int>(rng() % 9) - 4) * kQuarter;
            switch (rng() % 7) {
                case 0: target.rx(a, angle); break;
                case 1: target.ry(a, angle); break;
                case 2: target.rz(a, angle); break;
                case 3: target.p(a, angle); break;
                case 4: target.u(a, angle, (static_cast<int>(rng() % 5)) * kQuarter, -angle); break;
                case 5: target.rzz(a, b, angle); break;
                default: target.h(a); target.cx(a, b); break;
            }
        }
        c.append(block, {2, 0}, "");
        ASSERT_TRUE(is_clifford(c));
        ASSERT_EQ(chosen_method(c), Method::Stabilizer);
        const auto tableau = simulate(c, Method::Auto);
        const auto vector = simulate(c, Method::StateVector);
        ASSERT_EQ(tableau->name(), "stabilizer");
        for (const std::string& pauli : paulis)
            EXPECT_NEAR(tableau->expval(pauli), vector->expval(pauli), 1e-12) << round << " " << pauli;
    }
}

// With Pauli noise, quarter-turn rotations go to the frame sampler as their Clifford kinds: each shot's
// bits are those of the same circuit written with s, z and sdg (one seed, one stream of draws).
TEST(method, quarter_turn_rotations_with_pauli_noise_run_on_frames) {
    constexpr double kQuarter = 1.5707963267948966;
    Circuit rotations(3), kinds(3);
    for (Circuit* c : {&rotations, &kinds}) {
        c->h(0);
        c->cx(0, 1);
        // Both circuits have the noise at the same places, so equal seeds give equal errors and
        // the rows can be compared bit for bit.
        c->depolarize1(1, 0.2);
        c->cx(1, 2);
        c->pauli_channel_1(2, 0.1, 0.05, 0.15);
    }
    // Up to a global phase these three rotations are s, sdg and z, the kinds written out in the
    // other circuit.
    rotations.rz(0, kQuarter);
    rotations.p(1, -kQuarter);
    rotations.rz(2, 2 * kQuarter);
    kinds.s(0);
    kinds.sdg(1);
    kinds.z(2);
    for (Circuit* c : {&rotations, &kinds}) {
        c->h(0);
        c->h(1);
        c->depolarize2(0, 2, 0.1);
        c->measure_all();
    }
    ASSERT_EQ(chosen_method(rotations), Method::Stabilizer);
    std::vector<std::uint8_t> a, b;
    sample_many(rotations, 2000, 5, Method::Auto, [&](const std::uint8_t* rows, std::uint64_t count) {
        a.insert(a.end(), rows, rows + count * 3);
    });
    sample_many(kinds, 2000, 5, Method::Auto, [&](const std::uint8_t* rows, std::uint64_t count) {
        b.insert(b.end(), rows, rows + count * 3);
    });
    EXPECT_EQ(a, b);
    EXPECT_NO_THROW(check_method(rotations, Method::Stabilizer));
}

}  // namespace
}  // namespace zel
