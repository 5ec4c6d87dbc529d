/*
 * Checks the frame sampler against two independent samplers and against itself. Random Clifford
 * circuits go through compile_frames and sample_frames into a histogram, and the same circuit goes
 * through an affine sampler or a shot-by-shot tableau walk into another; both must show the same
 * outcomes, with the frame counts close to uniform. Further tests compare batched shots with
 * single shots bit for bit, count the random bits a program draws, walk very deeply nested blocks
 * and probe which circuits are accepted. Every engine has a fixed seed, so a run repeats exactly.
 */
#include "backends/frame_sampler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backends/affine_register.h"
#include "backends/tableau.h"

namespace zel {
namespace {

using Rows = std::vector<std::uint8_t>;
using Histogram = std::map<Rows, std::uint64_t>;

// Random Clifford gates, with measurements of random qubits into random bits scattered among them when
// `mid_circuit` is set, and a two-qubit block (which measures too) now and then.
void add_random_gates(Circuit& c, std::uint64_t gates, std::mt19937_64& rng, bool mid_circuit) {
    const std::uint64_t n = c.n_qubits;
    for (std::uint64_t g = 0; g < gates; ++g) {
        const std::uint64_t a = rng() % n;
        std::uint64_t b = rng() % n;
        while (n > 1 && b == a) b = rng() % n;
        std::uint64_t pick = rng() % 16;  // a quarter of the picks are dynamic when `mid_circuit` is set
        // One qubit leaves no partner for the two-qubit picks, so 6 to 11 fold onto the
        // single-qubit gates 0 to 5; pick 8, for example, becomes 2, an sdg.
        if (n == 1 && pick >= 6 && pick <= 11) pick -= 6;
        switch (pick) {
            case 0: c.h(a); break;
            case 1: c.s(a); break;
            case 2: c.sdg(a); break;
            case 3: c.x(a); break;
            case 4: c.y(a); break;
            case 5: c.z(a); break;
            case 6: c.cx(a, b); break;
            case 7: c.cy(a, b); break;
            case 8: c.cz(a, b); break;
            case 9: c.swap(a, b); break;
            case 10: c.barrier({a, b}, "b"); break;
            case 11: {
                Circuit sub(2);
                sub.h(0);
                sub.cy(0, 1);
                if (mid_circuit) sub.measure(1, 0);
                c.append(sub, {a, b}, "block");
                break;
            }
            default:
                // Without `mid_circuit` these picks add nothing, so the circuit ends up with fewer
                // than `gates` operations and holds no measurement, reset or condition.
                if (!mid_circuit) break;
                switch (rng() % 4) {
                    case 0: c.reset(a); break;
                    case 1: {
                        // A correction: a Pauli product on one or two qubits when one or two bits hold a value.
                        Circuit paulis(n > 1 ? 2 : 1);
                        // Several of the three Paulis may land on the same qubit and multiply or
                        // cancel. Only Paulis are allowed here, since a conditioned block with
                        // anything but Paulis and barriers makes frames_apply false.
                        for (int k = 0; k < 3; ++k) {
                            const std::uint64_t on = rng() % paulis.n_qubits;
                            switch (rng() % 3) {
                                case 0: paulis.x(on); break;
                                case 1: paulis.y(on); break;
                                default: paulis.z(on); break;
                            }
                        }
                        // The first bit lies in 0 to n. Bit n is added as a second one only when
                        // the first is not already n, so the condition never names a bit twice.
                        std::vector<std::uint64_t> bits{rng() % (n + 1)};
                        if (rng() % 2 && bits[0] != n) bits.push_back(n);
                        std::vector<std::uint64_t> on{a};
                        if (n > 1) on.push_back(b);
                        // The value is drawn from every pattern of the chosen bits: 0 or 1 for one
                        // bit, 0 to 3 for two. With bits {2, n}, value 2 asks for bit 2 clear and
                        // bit n set. Value 0 can hold before anything has been measured.
                        c.if_test(bits, rng() % (std::uint64_t{1} << bits.size()), paulis, on, "fix");
                        break;
                    }
                    case 2: {
                        Circuit sub(1);
                        sub.measure(0, 0);
                        c.append(sub, {a}, {rng() % (n + 1)}, "m");  // a block measuring into a mapped bit
                        break;
                    }
                    default: c.measure(a, rng() % (n + 1));
                }
        }
    }
}

// The oracle: one tableau per shot, every measurement collapsing where it stands.
void trajectory(const Circuit& c, const std::vector<std::uint64_t>& map, const std::vector<std::uint64_t>& clbits,
                Tableau& t, Rows& bits, Engine& engine) {
    // Qubits and bits in a node are local to its circuit; `map` and `clbits` translate them to
    // those of the outermost circuit, which are the ones the tableau and `bits` use.
    for (const Node& node : c.nodes) {
        const Gate& g = node.gate;
        auto q = [&](std::size_t k) { return map[g.qubits[k]]; };
        // An empty `clbits` stands for the identity, which is how the top-level call passes its
        // bits.
        auto bit = [&](std::uint64_t k) { return clbits.empty() ? k : clbits[k]; };
        switch (g.kind) {
            case GateKind::h: t.h(q(0)); break;
            case GateKind::s: t.s(q(0)); break;
            case GateKind::sdg: t.sdg(q(0)); break;
            case GateKind::x: t.x_gate(q(0)); break;
            case GateKind::y: t.y_gate(q(0)); break;
            case GateKind::z: t.z_gate(q(0)); break;
            case GateKind::cx: t.cx(q(0), q(1)); break;
            case GateKind::cy: t.cy(q(0), q(1)); break;
            case GateKind::cz: t.cz(q(0), q(1)); break;
            case GateKind::swap: t.swap(q(0), q(1)); break;
            // A later measurement into the same bit overwrites the earlier outcome, so conditions
            // read the latest value.
            case GateKind::measure: bits[bit(g.clbit)] = static_cast<std::uint8_t>(t.measure(q(0), engine)); break;
            case GateKind::reset:
                // Reset is a measurement whose outcome is not recorded, followed by an X when it
                // was 1, which leaves the qubit in 0 either way.
                if (t.measure(q(0), engine)) t.x_gate(q(0));
                break;
            case GateKind::composite:
            case GateKind::if_test: {
                if (g.kind == GateKind::if_test) {
                    // Bit k of the value is compared with the k-th listed bit, and all must match.
                    // For bits {2, 5} and value 2, bit 2 must be 0 and bit 5 must be 1.
                    bool holds = true;
                    for (std::size_t k = 0; k < g.clbits.size(); ++k)
                        holds = holds && bits[bit(g.clbits[k])] == ((g.value >> k) & 1);
                    if (!holds) break;
                }
                // The block's maps are composed with the current ones, so the recursion can go to
                // any level and still address the outermost circuit directly.
                std::vector<std::uint64_t> inner, inner_bits;
                for (std::size_t k = 0; k < g.qubits.size(); ++k) inner.push_back(q(k));
                for (std::uint64_t k : g.clbit_map) inner_bits.push_back(bit(k));
                // A block without its own bit map shares the numbering of the circuit around it.
                if (g.clbit_map.empty()) inner_bits = clbits;
                trajectory(*g.sub, inner, inner_bits, t, bits, engine);
                break;
            }
            // Barriers and other kinds not listed leave the tableau and the bits as they are.
            default: break;
        }
    }
}

// Each shot starts from a new tableau and zeroed bits, so a bit that is never written stays 0 in
// the row. One engine runs on through all shots, which keeps them independent.
Histogram trajectory_histogram(const Circuit& c, std::uint64_t shots, std::uint32_t seed) {
    Engine engine(seed);
    std::vector<std::uint64_t> identity(c.n_qubits);
    for (std::uint64_t q = 0; q < c.n_qubits; ++q) identity[q] = q;
    Histogram h;
    for (std::uint64_t s = 0; s < shots; ++s) {
        Tableau t(c.n_qubits);
        Rows bits(c.n_clbits, 0);
        trajectory(c, identity, {}, t, bits, engine);
        ++h[bits];
    }
    return h;
}

Rows frame_rows(const FrameProgram& program, Engine& engine, std::uint64_t shots) {
    Rows rows;
    // Batches arrive in shot order with n_clbits bytes per shot, so appending them puts shot s at
    // offset s * n_clbits.
    sample_frames(program, engine, shots, [&](const std::uint8_t* batch, std::uint64_t count) {
        rows.insert(rows.end(), batch, batch + count * program.n_clbits);
    });
    return rows;
}

Histogram frame_histogram(const Circuit& c, std::uint64_t shots, std::uint32_t seed) {
    Engine engine(seed);
    const Rows rows = frame_rows(compile_frames(c), engine, shots);
    Histogram h;
    for (std::uint64_t s = 0; s < shots; ++s)
        ++h[Rows(rows.begin() + s * c.n_clbits, rows.begin() + (s + 1) * c.n_clbits)];
    return h;
}

// Outcomes of a Clifford circuit are uniform over an affine subspace, so two samplers agree in distribution
// when they hit the same outcomes, each about equally often.
void expect_same_uniform_support(const Histogram& frames, const Histogram& oracle, std::uint64_t shots) {
    std::set<Rows> a, b;
    for (const auto& [row, n] : frames) a.insert(row);
    for (const auto& [row, n] : oracle) b.insert(row);
    // The supports are compared first, because the uniformity check below takes its number of
    // outcomes from the frame histogram alone. A failure leaves this helper only, so the caller's
    // remaining trials still run.
    ASSERT_EQ(a, b);
    // With 20000 shots over 256 outcomes this is 78.125 per outcome, and the limit below is 2 *
    // 256 + 60 = 572. At that rate, missing an outcome by chance is practically impossible.
    const double expected = static_cast<double>(shots) / static_cast<double>(frames.size());
    double chi2 = 0;
    for (const auto& [row, n] : frames) chi2 += (n - expected) * (n - expected) / expected;
    // Far beyond the 1e-6 tail of chi-square with up to 255 degrees of freedom.
    EXPECT_LT(chi2, 2.0 * static_cast<double>(frames.size()) + 60.0);
}

TEST(frame_sampler, static_circuits_hit_the_affine_samplers_outcomes_uniformly) {
    for (std::uint64_t n : {1, 2, 3, 5, 8}) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE("n=" + std::to_string(n) + " trial=" + std::to_string(trial));
            std::mt19937_64 rng(n * 10 + trial);
            Circuit c(n);
            add_random_gates(c, 6 * n, rng, false);
            // Terminal measurements: a subset, a repeat, and a bit written twice.
            for (std::uint64_t q = 0; q < n; ++q)
                if (rng() % 4) c.measure(q, rng() % (n + 1));
            // Bit n + 1 is outside the range drawn above, so this outcome is never overwritten,
            // and the qubit may be one already measured.
            c.measure(rng() % n, n + 1);
            const std::uint64_t shots = 20000;
            Histogram affine;
            Tableau t(n);
            std::vector<std::uint64_t> identity(n);
            for (std::uint64_t q = 0; q < n; ++q) identity[q] = q;
            Rows unused(c.n_clbits);
            // The walk needs an engine argument, but the circuit it gets has no measurement or
            // reset, so nothing is drawn from it.
            Engine no_draws(0);
            // The affine sampler wants the state before the terminal measurements and the
            // measurements separately, so the gates are replayed alone on the tableau.
            Circuit gates_only(n);
            for (const Node& node : c.nodes)
                if (node.gate.kind != GateKind::measure) gates_only.append_node(node.gate);
            trajectory(gates_only, identity, {}, t, unused, no_draws);
            Engine engine(7);
            sample_affine(affine_register(t, extract_measurements(c)), engine, shots,
                          [&](const std::uint8_t* rows, std::uint64_t count) {
                              for (std::uint64_t s = 0; s < count; ++s)
                                  ++affine[Rows(rows + s * c.n_clbits, rows + (s + 1) * c.n_clbits)];
                          });
            expect_same_uniform_support(frame_histogram(c, shots, 11), affine, shots);
        }
    }
}

TEST(frame_sampler, resets_conditions_and_mid_circuit_measurements_match_tableau_trajectories) {
    for (std::uint64_t n : {1, 2, 4, 6}) {
        for (int trial = 0; trial < 5; ++trial) {
            SCOPED_TRACE("n=" + std::to_string(n) + " trial=" + std::to_string(trial));
            std::mt19937_64 rng(1000 + n * 10 + trial);
            Circuit c(n);
            add_random_gates(c, 8 * n, rng, true);
            // Measuring every qubit at the end makes errors in the final state show up in the
            // rows, not only those that reached a mid-circuit bit.
            c.measure_all();
            const std::uint64_t shots = 20000;
            expect_same_uniform_support(frame_histogram(c, shots, 3), trajectory_histogram(c, shots, 4), shots);
        }
    }
}

TEST(frame_sampler, many_shots_are_consecutive_single_shots) {
    std::mt19937_64 rng(5);
    Circuit c(70);  // more than 64 classical bits and random bits, so rows span several transposes
    add_random_gates(c, 1000, rng, true);
    c.measure_all();
    const FrameProgram program = compile_frames(c);
    ASSERT_GT(program.n_random, 64u);
    const auto sim = make_frame_simulation(c);
    // 63 and 65 lie on either side of a 64-bit word, 1 is the smallest run, and 1500 fills many
    // words.
    for (std::uint64_t shots : {1, 63, 65, 1500}) {
        SCOPED_TRACE("shots=" + std::to_string(shots));
        Engine engine(9), oracle(9);
        // Both engines start a few outputs in, so the sampler has to continue from the engine's
        // current position.
        engine.discard(3);
        oracle.discard(3);
        const Rows rows = frame_rows(program, engine, shots);
        Rows loop;
        for (std::uint64_t s = 0; s < shots; ++s)
            for (std::int32_t bit : sim->sample(oracle)) loop.push_back(static_cast<std::uint8_t>(bit));
        ASSERT_EQ(rows, loop);
        // Equal engine states show that both ways used the same number of outputs, so whatever is
        // drawn next also agrees.
        EXPECT_EQ(engine, oracle);
    }
}

TEST(frame_sampler, draws_only_the_z_bits_that_reach_a_measurement) {
    Circuit ghz(50);
    ghz.h(0);
    for (std::uint64_t q = 0; q + 1 < 50; ++q) ghz.cx(q, q + 1);
    ghz.measure_all();
    // The random Z on qubit 0 turns into an X at the h and spreads along the cx chain to all 50
    // qubits. A Z on any other qubit stays a Z, which flips no outcome, so it needs no draw.
    EXPECT_EQ(compile_frames(ghz).n_random, 1u);
    Engine engine(2);
    const Rows rows = frame_rows(compile_frames(ghz), engine, 200);
    std::uint64_t ones = 0;
    for (std::uint64_t s = 0; s < 200; ++s) {
        for (std::uint64_t q = 1; q < 50; ++q) ASSERT_EQ(rows[s * 50 + q], rows[s * 50]);
        ones += rows[s * 50];
    }
    // 200 fair coins give 100 ones with a standard deviation of about 7, so both bounds are more
    // than five deviations away.
    EXPECT_GT(ones, 60u);
    EXPECT_LT(ones, 140u);

    // h, measure, h, measure: the second outcome is random again, so a Z is drawn after the first.
    Circuit twice(1);
    twice.h(0);
    twice.measure(0, 0);
    twice.h(0);
    twice.measure(0, 1);
    EXPECT_EQ(compile_frames(twice).n_random, 2u);
}

TEST(frame_sampler, blocks_nested_deeper_than_the_stack_are_walked) {
    // Each level is a one-qubit block holding the level below; the innermost flips the qubit.
    constexpr int kDepth = 200000;
    // Holds a reference to every level, so the chain can later be released one level at a time.
    std::vector<std::shared_ptr<const Circuit>> levels;
    Circuit outer(1);
    outer.x(0);
    for (int i = 0; i < kDepth; ++i) {
        Circuit next(1);
        next.append(outer, {0}, "level");
        levels.push_back(next.nodes[0].gate.sub);
        outer = std::move(next);
    }
    {
        // The inner scope destroys this circuit while `levels` still owns the chain, so its end
        // drops references without freeing the nested levels recursively.
        Circuit c(2);
        c.h(0);
        c.measure(0, 0);
        c.if_test({0}, 1, outer, {1}, "deep fix");  // qubit 1 takes the coin
        c.append(outer, {0}, "deep flip");            // qubit 0 flips
        c.measure(0, 1);
        c.measure(1, 2);
        ASSERT_TRUE(frames_apply(c));
        Engine engine(4);
        const Rows rows = frame_rows(compile_frames(c), engine, 100);
        for (std::size_t s = 0; s < 100; ++s) {
            // Bit 0 is the coin. The unconditional flip makes bit 1 its opposite, and the
            // conditioned flip of qubit 1, which starts at 0, makes bit 2 equal to it.
            EXPECT_EQ(rows[3 * s + 1], 1 - rows[3 * s]);
            EXPECT_EQ(rows[3 * s + 2], rows[3 * s]);
        }
    }
    // Freed from the outside in, so that releasing one level never releases the whole chain at once.
    outer = Circuit(1);
    while (!levels.empty()) levels.pop_back();
}

TEST(frame_sampler, runs_only_clifford_circuits_whose_conditions_hold_paulis) {
    Circuit paulis(2), nested(2), hadamard(1), measuring(1);
    paulis.x(0);
    paulis.barrier({0, 1}, "");
    paulis.y(1);
    // The qubits are swapped and the Paulis sit one block further down, so the check has to look
    // inside blocks nested in a condition.
    nested.append(paulis, {1, 0}, "inner");
    hadamard.h(0);
    measuring.measure(0, 0);
    // The h, measurement and reset outside the block are all acceptable, so the answer depends on
    // the conditioned block alone. A one-qubit block goes on qubit 1, a two-qubit block on both.
    auto conditioned = [](const Circuit& block) {
        Circuit c(2);
        c.h(0);
        c.measure(0, 0);
        c.reset(1);
        c.if_test({0}, 1, block, block.n_qubits == 2 ? std::vector<std::uint64_t>{0, 1} : std::vector<std::uint64_t>{1},
                  "");
        return c;
    };
    EXPECT_TRUE(frames_apply(conditioned(paulis)));
    EXPECT_TRUE(frames_apply(conditioned(nested)));
    EXPECT_FALSE(frames_apply(conditioned(hadamard)));
    EXPECT_FALSE(frames_apply(conditioned(measuring)));
    Circuit t_gate(1);
    t_gate.t(0);
    EXPECT_FALSE(frames_apply(t_gate));
    // Compiling applies the same test and refuses the circuit with an exception, so a caller that
    // skips frames_apply gets no program.
    EXPECT_THROW(compile_frames(t_gate), std::invalid_argument);
}

}  // namespace
}  // namespace zel
