/*
 * Holds the packed stabilizer backend to two oracles: the byte-per-bit tableau for single shots
 * and expectation values, and the base class's loop for sample_many. Random circuits of several
 * sizes are crossed with a table of measurement layouts. Backend and oracle draw from equally
 * seeded engines, so bits must match exactly, and the engines are compared afterwards to show that
 * both took the same number of outputs. The remaining cases cover very deep nesting and
 * interruption.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "backends/method.h"
#include "backends/reference_tableau.h"
#include "statevector/interrupt.h"

namespace zel {
namespace {

// A random Clifford circuit: every Clifford kind, barriers, probes, and composite blocks (one nested in
// another) that hold measurements of their own, which never reach the register.
Circuit random_clifford(std::uint64_t n, std::uint64_t gates, std::mt19937_64& rng, int block_depth = 2) {
    Circuit c(n);
    for (std::uint64_t g = 0; g < gates; ++g) {
        const std::uint64_t a = rng() % n;
        std::uint64_t b = rng() % n;
        while (n > 1 && b == a) b = rng() % n;
        // One qubit allows only kinds 0 to 6, none of which uses b. With more, 12 and 13 both
        // reach the default, so 2 draws in 14 ask for a block.
        const int kind = static_cast<int>(rng() % (n > 1 ? 14 : 7));
        switch (kind) {
            case 0: c.h(a); break;
            case 1: c.s(a); break;
            case 2: c.sdg(a); break;
            case 3: c.x(a); break;
            case 4: c.y(a); break;
            case 5: c.z(a); break;
            case 6: c.probe(""); break;
            case 7: c.cx(a, b); break;
            case 8: c.cy(a, b); break;
            case 9: c.cz(a, b); break;
            case 10: c.swap(a, b); break;
            case 11: c.barrier({a, b}, "b"); break;
            default: {
                // A plain CX ends the recursion. From the default depth of 2, a block can hold
                // blocks, but those hold none.
                if (block_depth == 0) {
                    c.cx(a, b);
                    break;
                }
                Circuit sub = random_clifford(2, 6, rng, block_depth - 1);
                sub.measure(1, 0);
                // Block qubit 0 is a and qubit 1 is b; a may be the larger, so reversed qubit maps
                // are covered too.
                c.append(sub, {a, b}, "block");
            }
        }
    }
    return c;
}

// Measurement layouts appended to a circuit, as in the many ways users write them.
struct Layout {
    const char* name;
    // The entries capture nothing and draw only from the rng passed in, so a failing layout can be
    // repeated from its seed.
    void (*add)(Circuit&, std::mt19937_64&);
};

const Layout kLayouts[] = {
    {"all", [](Circuit& c, std::mt19937_64&) { c.measure_all(); }},
    {"subset in random order",
     [](Circuit& c, std::mt19937_64& rng) {
         // The classical bit is any of 0 to n + 1, so two qubits may write the same one and others
         // may stay unwritten.
         for (std::uint64_t q = 0; q < c.n_qubits; ++q)
             if (rng() % 2) c.measure(q, rng() % (c.n_qubits + 2));
     }},
    {"repeated qubit and clbit written twice",
     [](Circuit& c, std::mt19937_64& rng) {
         // Bits 0 and 2 must agree, as both record q, and bit 1 must keep the value of its last
         // writer.
         const std::uint64_t q = rng() % c.n_qubits;
         c.measure(q, 0);
         c.measure(rng() % c.n_qubits, 1);
         c.measure(q, 2);
         c.measure(rng() % c.n_qubits, 1);
     }},
    {"measures between gates",
     [](Circuit& c, std::mt19937_64& rng) {
         for (std::uint64_t q = 0; q < c.n_qubits; ++q) {
             // Measurement is deferred, so this record also reads the state after the H below, and
             // both records of q give the same bit.
             c.measure(q, q);
             c.h(q);
             if (rng() % 2) c.measure(q, q + c.n_qubits);
         }
     }},
    {"a classical bit far beyond the qubits", [](Circuit& c, std::mt19937_64&) { c.measure(0, 5000); }},
    {"none", [](Circuit&, std::mt19937_64&) {}},
};

// The rows that sample_many has to reproduce, built from sample alone and laid end to end.
std::vector<std::int32_t> concatenated_loop(const Simulation& sim, Engine& engine, std::uint64_t shots) {
    std::vector<std::int32_t> rows;
    for (std::uint64_t i = 0; i < shots; ++i)
        for (std::int32_t bit : sim.sample(engine)) rows.push_back(bit);
    return rows;
}

// Gathers every batch into one row-major vector, widened to the integers that sample returns so
// that the two compare directly. The count of received shots is checked separately, because a
// register of width 0 leaves no bytes to compare.
std::vector<std::int32_t> collected(const Simulation& sim, Engine& engine, std::uint64_t shots, bool base_loop,
                                    std::uint64_t n_clbits) {
    std::vector<std::int32_t> rows;
    std::uint64_t received = 0;
    const ShotSink sink = [&](const std::uint8_t* data, std::uint64_t count) {
        received += count;
        // Copied during the call, since the base loop reuses its buffer for the next batch.
        rows.insert(rows.end(), data, data + count * n_clbits);
    };
    if (base_loop)
        sim.Simulation::sample_many(engine, shots, sink);
    else
        sim.sample_many(engine, shots, sink);
    EXPECT_EQ(received, shots);
    return rows;
}

TEST(stabilizer_simulation, shots_and_expectations_match_the_byte_per_bit_oracle) {
    // 64 fills one word exactly, 65 spills a single bit into the second, and 130 reaches a third.
    for (std::uint64_t n : {1, 2, 3, 7, 40, 64, 65, 130}) {
        for (const Layout& layout : kLayouts) {
            // Seeded afresh for each layout, so all layouts of one size follow the same random
            // gates.
            std::mt19937_64 rng(n);
            Circuit c = random_clifford(n, 3 * n + 5, rng);
            layout.add(c, rng);
            SCOPED_TRACE("n=" + std::to_string(n) + " layout=" + layout.name);
            const auto sim = simulate(c, Method::Stabilizer);
            const ReferenceTableau reference = reference_tableau(c);
            const MeasurementList measurements = extract_measurements(c);
            Engine engine(static_cast<std::uint32_t>(n)), oracle_engine(static_cast<std::uint32_t>(n));
            for (int shot = 0; shot < 5; ++shot)
                ASSERT_EQ(sim->sample(engine), reference_sample(reference, measurements, oracle_engine));
            // Equal bits alone would not show an extra draw; equal engine states do.
            EXPECT_EQ(engine, oracle_engine);
            const char letters[] = "IXYZixyz";
            for (int i = 0; i < 8; ++i) {
                std::string pauli(n, 'I');
                for (char& ch : pauli) ch = letters[rng() % (i < 4 ? 2 : 8)];  // sparse strings are often ±1
                // Exact comparison is right here, as both sides return only -1, 0 or 1.
                ASSERT_EQ(sim->expval(pauli), reference_expval(reference, pauli)) << pauli;
            }
        }
    }
}

TEST(stabilizer_simulation, sample_many_matches_the_loop_of_single_shots) {
    for (std::uint64_t n : {1, 2, 5, 33, 64, 100}) {
        for (const Layout& layout : kLayouts) {
            std::mt19937_64 rng(n + 17);
            Circuit c = random_clifford(n, 4 * n, rng);
            layout.add(c, rng);
            const auto sim = simulate(c, Method::Stabilizer);
            for (std::uint64_t shots : {0, 1, 70, 200, 1500}) {
                // 1500 is the only count above the base loop's batch of 1024, so it alone makes
                // that loop call the sink twice.
                if (shots > 1000 && n > 5) continue;  // batch boundaries are the same at every size
                for (std::uint32_t seed : {1u, 2u}) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " layout=" + layout.name +
                                 " shots=" + std::to_string(shots) + " seed=" + std::to_string(seed));
                    Engine engine(seed), oracle_engine(seed);
                    // An engine part-way through its sequence, as the thread's own engine would be.
                    engine.discard(seed * 5);
                    oracle_engine.discard(seed * 5);
                    const auto rows = collected(*sim, engine, shots, false, c.n_clbits);
                    // The second call runs the base loop on the twin engine, which still reaches
                    // this backend's own sample through the virtual call.
                    ASSERT_EQ(rows, collected(*sim, oracle_engine, shots, true, c.n_clbits));
                    EXPECT_EQ(engine, oracle_engine);
                }
            }
        }
    }
}

TEST(stabilizer_simulation, sample_many_rows_are_consecutive_single_shots) {
    Circuit c(3);
    c.h(0);
    c.cx(0, 1);
    c.h(2);
    // Classical bit 0 holds the independent qubit 2, and bits 1 and 2 hold the entangled pair in
    // reverse order.
    c.measure(2, 0);
    c.measure(1, 1);
    c.measure(0, 2);
    const auto sim = simulate(c, Method::Stabilizer);
    Engine engine(11), oracle_engine(11);
    const auto rows = collected(*sim, engine, 300, false, 3);
    EXPECT_EQ(rows, concatenated_loop(*sim, oracle_engine, 300));
    EXPECT_EQ(engine, oracle_engine);
    // Indexed by the independent bit, then by the pair's shared bit. Each combination has
    // probability 1/4, so 300 shots leave practically no chance of missing one, and the fixed seed
    // makes the result repeatable.
    bool saw[2][2] = {};
    for (std::size_t i = 0; i < rows.size(); i += 3) {
        EXPECT_EQ(rows[i + 1], rows[i + 2]);
        saw[rows[i]][rows[i + 1]] = true;
    }
    EXPECT_TRUE(saw[0][0] && saw[0][1] && saw[1][0] && saw[1][1]);
}

TEST(stabilizer_simulation, blocks_nested_deeper_than_the_stack_are_walked) {
    // Each level is a one-qubit block holding the level below; the innermost flips the qubit.
    constexpr int kDepth = 200000;
    // A second owner for every level. Without it, destroying the outermost circuit would release
    // 200000 nested blocks recursively and could exhaust the call stack.
    std::vector<std::shared_ptr<const Circuit>> levels;
    Circuit inner(1);
    inner.x(0);
    Circuit outer = inner;
    for (int i = 0; i < kDepth; ++i) {
        Circuit next(1);
        next.append(outer, {0}, "level");
        // Taken before the move below, while next still holds the block.
        levels.push_back(next.nodes[0].gate.sub);
        outer = std::move(next);
    }
    outer.measure(0, 0);
    {
        const auto sim = make_stabilizer_simulation(outer);
        Engine engine(1);
        // The single X at the bottom must arrive through all the maps: the bit is 1 and ⟨Z⟩ is −1.
        EXPECT_EQ(sim->sample(engine), std::vector<std::int32_t>{1});
        EXPECT_EQ(sim->expval("Z"), -1.0);
    }
    // Freed from the outside in, so that releasing one level never releases the whole chain at once.
    outer = Circuit(1);
    while (!levels.empty()) levels.pop_back();
}

bool always_interrupt() { return true; }

TEST(stabilizer_simulation, long_work_stops_when_the_user_interrupts) {
    std::mt19937_64 rng(5);
    // Depth 0 keeps the circuit flat, and 2000 gates are far more than the 256 between two looks
    // at the poll.
    Circuit c = random_clifford(20, 2000, rng, 0);
    c.measure_all();
    // Built while no poll is set, so the two sampling cases have a finished simulation to
    // interrupt.
    const auto sim = make_stabilizer_simulation(c);
    auto interrupted = [](auto&& work) {
        // The poll is asked at most every few milliseconds per thread; let that interval pass first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        set_interrupt_poll(always_interrupt);
        bool thrown = false;
        try {
            work();
        } catch (const Interrupted&) {
            thrown = true;
        }
        // Reached after an Interrupted as well, so the poll does not stay set for the work that
        // follows.
        set_interrupt_poll(nullptr);
        return thrown;
    };
    Engine engine(1);
    EXPECT_TRUE(interrupted([&] { make_stabilizer_simulation(c); }));
    EXPECT_TRUE(interrupted([&] { sim->sample(engine); }));
    // The symbolic path has to notice the poll too; the sink ignores its rows because only the
    // exception matters.
    EXPECT_TRUE(interrupted([&] { sim->sample_many(engine, 10, [](const std::uint8_t*, std::uint64_t) {}); }));
}

}  // namespace
}  // namespace zel
