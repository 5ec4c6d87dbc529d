// Run under mpirun with 1, 2 and 4 ranks. Every rank also runs the single-process engine, which
// is the oracle: amplitudes, samples and expectation values must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "backends/simulation.h"
#include "distributed/distributed_expval.h"
#include "distributed/distributed_run.h"
#include "distributed/distributed_sampling.h"
#include "distributed/group_walk.h"
#include "statevector/expval.h"
#include "statevector/interrupt.h"
#include "statevector/run.h"
#include "statevector/sampling.h"

namespace zel {
namespace {

using Rng = std::mt19937_64;

// One draw in four is a multiple of pi/4 between 0 and 7 pi/4 (a second draw of 6 gives 3 pi/2),
// so angles where sines and cosines vanish or coincide turn up often. The rest are uniform in [-7,
// 7), past a full turn on both sides.
double angle(Rng& rng) {
    if (rng() % 4 == 0) return M_PI * static_cast<double>(rng() % 8) / 4.0;
    return std::uniform_real_distribution<double>(-7.0, 7.0)(rng);
}

// Draws qubits one at a time and throws duplicates away until k are found, so k must not exceed n
// or the loop would not end; the callers check this first. The result keeps the order of the
// draws, which makes the role of each operand (control or target) random too. With n = 10 and
// high_bias = 3, about half the draws fall on qubits 7 to 9; a high_bias of 0 makes all draws
// uniform.
std::vector<std::uint64_t> distinct(Rng& rng, std::uint64_t n, std::uint64_t k, std::uint64_t high_bias) {
    std::vector<std::uint64_t> picked;
    while (picked.size() < k) {
        // Half the operands come from the top qubits, which are the global ones on several ranks.
        std::uint64_t q = (high_bias && rng() % 2) ? n - 1 - rng() % std::min(n, high_bias) : rng() % n;
        if (std::find(picked.begin(), picked.end(), q) == picked.end()) picked.push_back(q);
    }
    return picked;
}

// The caller must have checked that the kind fits into the circuit, because distinct() cannot find
// more operands than there are qubits.
void add_random_gate(Circuit& c, Rng& rng, GateKind kind) {
    const std::uint64_t n = c.n_qubits;
    const std::uint32_t arity = gate_info(kind).n_qubits;
    const std::vector<std::uint64_t> q = distinct(rng, n, arity, 3);
    switch (kind) {
        case GateKind::h: c.h(q[0]); break;
        case GateKind::x: c.x(q[0]); break;
        case GateKind::y: c.y(q[0]); break;
        case GateKind::z: c.z(q[0]); break;
        case GateKind::s: c.s(q[0]); break;
        case GateKind::sdg: c.sdg(q[0]); break;
        case GateKind::t: c.t(q[0]); break;
        case GateKind::tdg: c.tdg(q[0]); break;
        case GateKind::rx: c.rx(q[0], angle(rng)); break;
        case GateKind::ry: c.ry(q[0], angle(rng)); break;
        case GateKind::rz: c.rz(q[0], angle(rng)); break;
        // The three angle calls are arguments of one call, so their order of evaluation is up to
        // the compiler. One binary still builds the same circuit on each rank, which the
        // comparisons between ranks rely on.
        case GateKind::u: c.u(q[0], angle(rng), angle(rng), angle(rng)); break;
        case GateKind::ch: c.ch(q[0], q[1]); break;
        case GateKind::cx: c.cx(q[0], q[1]); break;
        case GateKind::cy: c.cy(q[0], q[1]); break;
        case GateKind::cz: c.cz(q[0], q[1]); break;
        case GateKind::crx: c.crx(q[0], q[1], angle(rng)); break;
        case GateKind::cry: c.cry(q[0], q[1], angle(rng)); break;
        case GateKind::crz: c.crz(q[0], q[1], angle(rng)); break;
        case GateKind::cu: c.cu(q[0], q[1], angle(rng), angle(rng), angle(rng)); break;
        case GateKind::cp: c.cp(q[0], q[1], angle(rng)); break;
        case GateKind::swap: c.swap(q[0], q[1]); break;
        case GateKind::ccx: c.ccx(q[0], q[1], q[2]); break;
        case GateKind::cswap: c.cswap(q[0], q[1], q[2]); break;
        default: break;
    }
}

// Every unitary kind, runs on few qubits that fuse, barriers, probes, measures and nested blocks.
Circuit random_circuit(Rng& rng, std::uint64_t n, std::uint64_t gates, int depth) {
    Circuit c(n);
    for (std::uint64_t i = 0; i < gates; ++i) {
        // The first 24 gates go through the kind numbers 0 to 23 once and later ones are random,
        // so a long circuit tries each kind that fits its width. A nested block of 6 gates gets
        // only kinds 0 to 5.
        const auto kind = static_cast<GateKind>(i < 24 ? i : rng() % 24);
        if (gate_info(kind).n_qubits <= n) add_random_gate(c, rng, kind);
        // One draw decides on at most one extra per gate: values 0 to 4 add something and the
        // other 11 of 16 add nothing. It is drawn even when the gate above was too wide and left
        // out.
        const std::uint64_t extra = rng() % 16;
        // The classical bit may be n or n + 1, so classical indices beyond the number of qubits
        // occur as well.
        if (extra == 0) c.measure(rng() % n, rng() % (n + 2));
        if (extra == 1) c.barrier("");
        if (extra == 2) c.probe("");
        if (extra == 3 && depth > 0) {
            // A block spans at most 4 qubits and never more than the circuit has, which keeps the
            // distinct() call below finite. Passing depth - 1 ends the recursion: at depth 0 no
            // block is added.
            const std::uint64_t k = 1 + rng() % std::min<std::uint64_t>(n, 4);
            Circuit sub = random_circuit(rng, k, 6, depth - 1);
            c.append(sub, distinct(rng, n, k, 2), "blk");
        }
        if (extra == 4 && n >= 2) {  // a run that fuses into one matrix
            const std::vector<std::uint64_t> q = distinct(rng, n, 2, 2);
            c.h(q[0]);
            c.cx(q[0], q[1]);
            c.rz(q[1], angle(rng));
        }
    }
    return c;
}

// The tests share this one communicator, created on first use. Its count of sent bytes keeps
// growing from test to test, so tests read it before and after a run and compare the difference.
Communicator& world() {
    static Communicator comm;
    return comm;
}

// Bit for bit, except that two NaNs match whatever their sign bits: the single-qubit kernel adds
// its two products in the other order when the qubit is at position 0, and which NaN operand wins
// depends on that order, so a qubit moved to another position can flip a NaN's sign.
bool same_bits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

// Compares bits and not values, so 0.0 and -0.0 count as different although == calls them equal.
// The sizes are asserted first because the loop indexes both states. A failed ASSERT returns from
// this helper only; the calling test goes on.
void expect_same_bits(const State& expected, const State& actual, const std::string& context) {
    ASSERT_EQ(expected.size(), actual.size()) << context;
    for (std::uint64_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(same_bits(expected[i].real(), actual[i].real()) && same_bits(expected[i].imag(), actual[i].imag()))
            << context << " differs at " << i << ": " << expected[i] << " vs " << actual[i];
}

// The smallest circuit that leaves each rank one local qubit: g is the number of global qubits,
// the base-2 logarithm of the rank count rounded up. 1, 2 and 4 ranks give 1, 2 and 3.
std::uint64_t min_qubits() {
    const int ranks = world().size();
    std::uint64_t g = 0;
    while ((1 << g) < ranks) ++g;
    return g + 1;
}

// Compares the groups the real run loop reports to its observer with those of the stand-alone
// walk. Gates are matched by address, which works because both sides go over the same circuit
// object, so equal kinds at different places are not confused.
TEST(distributed, walk_forms_the_groups_of_the_run_loop) {
    Rng rng(11);
    for (int round = 0; round < 20; ++round) {
        const Circuit c = random_circuit(rng, 3 + rng() % 6, 40, 3);
        std::vector<std::pair<std::vector<const Gate*>, std::vector<std::uint64_t>>> expected, actual;
        // Makes a callback that appends to the given vector. It copies the gate pointers and
        // qubits out during the call and so keeps no reference to the group itself.
        auto record = [](auto& into) {
            return [&into](const FusionGroup& g) {
                std::vector<const Gate*> gates;
                for (const auto& entry : g.gates) gates.push_back(entry.first);
                into.emplace_back(gates, g.group_qubits);
            };
        };
        const FlushObserver observer = record(expected);
        // The run needs a state to work on, but its amplitudes are not looked at here; only the
        // groups matter.
        State scratch(c.n_qubits);
        std::vector<std::uint64_t> identity(c.n_qubits);
        for (std::uint64_t i = 0; i < c.n_qubits; ++i) identity[i] = i;
        run_gates(scratch, c, identity, nullptr, &observer);
        for_each_fused_group(c, record(actual));
        ASSERT_EQ(expected, actual) << "round " << round;
    }
}

// Wraps a single h in 20000 blocks, each swapping the two qubits. A walk that called itself once
// per level would need 20000 nested calls, so this checks that the depth costs no call stack.
TEST(distributed, walk_handles_deep_nesting_without_recursion) {
    Circuit c(2);
    c.h(0);
    for (int level = 0; level < 20000; ++level) {
        Circuit outer(2);
        outer.append(c, {1, 0}, "");
        c = outer;
    }
    std::uint64_t groups = 0;
    for_each_fused_group(c, [&](const FusionGroup& g) {
        ++groups;
        EXPECT_EQ(g.group_qubits, std::vector<std::uint64_t>{0});  // 20000 flips of (0, 1) map back to 0
    });
    // Without this count the test would also pass if the callback were never called, since the
    // other check is inside it.
    EXPECT_EQ(groups, 1u);
}

TEST(distributed, amplitudes_equal_the_single_process_run) {
    Rng rng(2024);
    // Starts at 10 qubits, or higher if the rank count needs more for a local qubit, and goes up
    // in steps of two. Circuits of 18 or more qubits get half the gates, to limit the run time.
    for (std::uint64_t n = std::max<std::uint64_t>(10, min_qubits()); n <= 20; n += 2) {
        for (int round = 0; round < 3; ++round) {
            const Circuit c = random_circuit(rng, n, n >= 18 ? 60 : 120, 2);
            DistributedState d = run_distributed(c, world());
            const std::string context = "n=" + std::to_string(n) + " round " + std::to_string(round);
            const State expected = run(c);
            // offset() is the index in the full state of this rank's first amplitude, so the
            // expected slice is one contiguous stretch of the single-process result.
            const auto first = expected.amplitudes.begin() + static_cast<std::ptrdiff_t>(d.offset());
            State mine;
            mine.amplitudes.assign(first, first + static_cast<std::ptrdiff_t>(d.slice().size()));
            // The slice is checked before gathering, so a difference shows on the rank that holds
            // it. If this check fails, the rank still reaches gather() below and does not leave
            // the other ranks waiting.
            expect_same_bits(mine, d.slice(), context + " (slice)");
            expect_same_bits(expected, d.gather(), context + " (gathered)");
        }
    }
}

// A random state of n qubits; with `zeros`, some parts, and some whole amplitudes, are zeros of either sign.
State random_state(Rng& rng, std::uint64_t n, bool zeros) {
    State state(n);
    std::uniform_real_distribution<double> part(-1, 1);
    for (Amplitude& a : state.amplitudes) {
        // Picks 0 to 3 plant zeros: 0 makes the real part 0.0, 1 makes it -0.0, 2 makes the
        // imaginary part -0.0, and 3 makes both -0.0. Higher picks leave both parts random, and so
        // does the fixed 7 when no zeros are wanted. The state is not normalized; both engines
        // start from the same values, so this does not affect the comparison.
        const std::uint64_t pick = zeros ? rng() % 8 : 7;
        a = {pick == 0 ? 0.0 : pick == 1 || pick == 3 ? -0.0 : part(rng), pick == 2 || pick == 3 ? -0.0 : part(rng)};
    }
    return state;
}

// Runs c from `start` on one process and distributed, expects the same bits, and returns the bytes
// this rank sent.
std::uint64_t compare_from(const State& start, const Circuit& c, const std::string& name) {
    std::vector<std::uint64_t> identity(c.n_qubits);
    for (std::uint64_t i = 0; i < c.n_qubits; ++i) identity[i] = i;
    State expected = start;
    run_gates(expected, c, identity, nullptr);
    DistributedState d(c.n_qubits, world());
    // Each rank fills its slice from the same full start state, so `start` must be identical on
    // all ranks; the fixed seeds of the callers see to that.
    std::copy_n(start.amplitudes.begin() + static_cast<std::ptrdiff_t>(d.offset()), d.slice().size(),
                d.slice().amplitudes.begin());
    // The counter is read right around the run and before gather(), so the traffic of gathering is
    // not part of the result.
    const std::uint64_t before = world().bytes_sent();
    run_gates(d, c);
    const std::uint64_t sent = world().bytes_sent() - before;
    expect_same_bits(expected, d.gather(), name);
    return sent;
}

TEST(distributed, gates_on_global_qubits_by_role_equal_the_single_process_run) {
    // Each lone gate with operands on the top qubits (global on several ranks), on a random state
    // with zeros of both signs among its amplitudes.
    const std::uint64_t n = min_qubits() + 3;
    // A seed shared by the ranks gives them the same start state.
    Rng rng(8);
    const State start = random_state(rng, n, true);
    // With 2 ranks only `top` is global, and `next` becomes global with 4, so the cases named
    // "both global" are fully so only from 4 ranks on. At least four qubits stay local, among them
    // `low` and `mid`.
    const std::uint64_t top = n - 1, next = n - 2, low = 0, mid = 1;
    using Build = void (*)(Circuit&, std::uint64_t, std::uint64_t, std::uint64_t);
    // The builders capture nothing and so convert to plain function pointers. They are called with
    // top, next and low in that order; the literal 1 in some of them is `mid`.
    const std::pair<const char*, Build> cases[] = {
        {"cx control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cx(a, l); }},
        {"cx target global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cx(l, a); }},
        {"cy control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cy(a, l); }},
        {"ch control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.ch(a, l); }},
        {"crx control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.crx(a, l, 0.3); }},
        {"cry control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cry(a, l, 1.3); }},
        {"crz control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.crz(a, l, -2.1); }},
        {"cu control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cu(a, l, 1, 2, 3); }},
        {"cz one global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cz(l, a); }},
        {"cz both global", [](Circuit& c, std::uint64_t a, std::uint64_t b, std::uint64_t) { c.cz(a, b); }},
        {"cp one global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cp(a, l, 0.7); }},
        {"cp both global", [](Circuit& c, std::uint64_t a, std::uint64_t b, std::uint64_t) { c.cp(b, a, -0.7); }},
        {"swap global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.swap(l, a); }},
        {"swap both global", [](Circuit& c, std::uint64_t a, std::uint64_t b, std::uint64_t) { c.swap(a, b); }},
        {"ccx one control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.ccx(l, a, 1); }},
        {"ccx both controls global",
         [](Circuit& c, std::uint64_t a, std::uint64_t b, std::uint64_t l) { c.ccx(a, b, l); }},
        {"ccx target global", [](Circuit& c, std::uint64_t a, std::uint64_t b, std::uint64_t l) { c.ccx(l, b, a); }},
        {"cswap control global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t l) { c.cswap(a, l, 1); }},
        {"cswap operand global",
         [](Circuit& c, std::uint64_t a, std::uint64_t b, std::uint64_t l) { c.cswap(l, a, b); }},
        {"z global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t) { c.z(a); }},
        {"rz global", [](Circuit& c, std::uint64_t a, std::uint64_t, std::uint64_t) { c.rz(a, 0.4); }},
    };
    for (const auto& [name, build] : cases) {
        Circuit c(n);
        build(c, top, next, low);
        c.h(mid);  // a later group, so the gate stays alone in its own
        compare_from(start, c, name);
    }
}

TEST(distributed, diagonal_gates_on_global_qubits_move_no_data_unless_a_zero_could_change_sign) {
    const std::uint64_t n = min_qubits() + 3;
    Rng rng(9);
    // Three start states for the same gates: one without zeros, one with a single infinity and one
    // with zeros of both signs. A full matrix product also adds terms with a zero factor. Those
    // terms turn -0.0 + 0.0 into 0.0 and infinity times zero into NaN, so leaving them out can
    // change bits.
    const State dense = random_state(rng, n, false);
    State poisoned = dense;
    // Only the last rank holds this value, yet the test expects each rank to send data. The choice
    // to exchange must therefore be agreed between the ranks, not made from the local slice alone.
    poisoned.amplitudes.back() = {std::numeric_limits<double>::infinity(), 0.0};  // on the last rank
    const State sparse = random_state(rng, n, true);
    using Diagonal = void (Circuit::*)(std::uint64_t);
    const std::pair<const char*, Diagonal> cases[] = {
        {"z", &Circuit::z}, {"s", &Circuit::s}, {"sdg", &Circuit::sdg}, {"t", &Circuit::t}, {"tdg", &Circuit::tdg},
    };
    // Moved out to the partner and back when the run ends: a whole slice.
    const std::uint64_t exchanged = world().size() > 1 ? (std::uint64_t{1} << n) / world().size() * 16 : 0;
    // Rounds 0 to 4 use the table; round 5 is rz, which takes an angle and so does not fit the
    // table's member pointer type.
    for (int k = 0; k <= 5; ++k) {
        Circuit c(n);
        if (k < 5)
            (c.*cases[k].second)(n - 1);
        else
            c.rz(n - 1, 2.5);
        const std::string name = k < 5 ? cases[k].first : "rz";
        // With 4 ranks n is 6, so `exchanged` is 64 / 4 * 16 = 256 bytes per rank. With one rank
        // it is 0, and all three start states expect no traffic.
        EXPECT_EQ(compare_from(dense, c, name + " dense"), 0u) << name;
        EXPECT_EQ(compare_from(sparse, c, name + " with zeros"), exchanged) << name;
        EXPECT_EQ(compare_from(poisoned, c, name + " with infinity"), exchanged) << name;
    }
}

TEST(distributed, tiny_states_and_special_values_stay_exact) {
    // Fewer local qubits than a fused group needs; zeros of both signs; NaN and infinite angles.
    Rng rng(5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The smallest n leaves a single local qubit per rank.
    for (std::uint64_t n = min_qubits(); n <= min_qubits() + 3; ++n) {
        for (int round = 0; round < 10; ++round) {
            Circuit c = random_circuit(rng, n, 40, 1);
            // The special gates come last, after the random ones, and only in rounds 7 to 9. cp
            // needs two different qubits, and on one rank n can be 1, where 0 and n - 1 coincide.
            if (round == 7) c.rz(n - 1, nan);
            if (round == 8) c.u(0, inf, 0.5, 1.0);
            if (round == 9 && n >= 2) c.cp(0, n - 1, nan);
            DistributedState d = run_distributed(c, world());
            expect_same_bits(run(c), d.gather(), "n=" + std::to_string(n) + " round " + std::to_string(round));
        }
    }
}

TEST(distributed, samples_equal_the_single_shot_loop) {
    Rng rng(77);
    for (std::uint64_t n : {min_qubits(), std::uint64_t{10}, std::uint64_t{14}}) {
        // The maximum keeps the fixed sizes 10 and 14 valid when there are so many ranks that the
        // state needs more qubits to be split.
        Circuit c = random_circuit(rng, std::max(n, min_qubits()), 80, 1);
        c.measure_all();
        c.measure(0, c.n_clbits + 1);  // a classical bit no measure writes stays 0
        const DistributedState d = run_distributed(c, world());
        const State full = run(c);
        const MeasurementList m = extract_measurements(c);
        for (std::uint32_t seed : {1u, 42u, 9999u}) {
            // Both engines start from the same seed. The oracle draws 300 shots one by one, while
            // the distributed side takes one single shot and then a batch of 299, so the batch has
            // to continue from an engine already in use.
            Engine oracle(seed), mine(seed);
            std::vector<std::uint8_t> expected, actual;
            for (int shot = 0; shot < 300; ++shot)
                for (std::int32_t bit : sample_register(full, m, oracle))
                    expected.push_back(static_cast<std::uint8_t>(bit));
            for (std::int32_t bit : sample(d, mine)) actual.push_back(static_cast<std::uint8_t>(bit));
            sample_many(d, mine, 299, [&](const std::uint8_t* rows, std::uint64_t count) {
                // The rows arrive in portions of `count` shots, one byte per classical bit, and
                // are appended in order. The comparison runs on each rank, so each one must
                // receive the complete rows.
                actual.insert(actual.end(), rows, rows + count * m.n_clbits);
            });
            EXPECT_EQ(expected, actual) << "n=" << n << " seed " << seed;
            // Equal samples alone would not show that one side used extra random numbers; the next
            // draw from both engines does.
            EXPECT_EQ(oracle(), mine()) << "the engines must end in the same place";
        }
    }
}

TEST(distributed, draws_beyond_the_norm_go_to_the_last_index) {
    Circuit c(min_qubits() + 1);
    c.ry(0, 2.0);  // a norm just short of 1 cannot be arranged by gates; use r close to 1 instead
    const DistributedState d = run_distributed(c, world());
    // The draws are neither sorted nor distinct, so the results must come back in the order of the
    // draws and repeat for repeated values.
    const std::vector<double> draws = {0.0, 0.9999999999999999, 0.5, 0.0};
    const State full = run(c);
    const std::vector<std::uint64_t> got = born_samples(d, draws);
    // The oracle is a plain running sum over the full state. A draw selects the first index whose
    // sum is strictly larger: ry(2.0) gives index 0 a probability of about 0.29 and index 1 about
    // 0.71, so 0.0 selects 0 and 0.5 selects 1. If no sum exceeds the draw, the last index
    // remains.
    for (std::size_t k = 0; k < draws.size(); ++k) {
        double cumulative = 0.0;
        std::uint64_t expected = full.size() - 1;
        for (std::uint64_t i = 0; i < full.size(); ++i) {
            cumulative += full[i].real() * full[i].real() + full[i].imag() * full[i].imag();
            if (cumulative > draws[k]) {
                expected = i;
                break;
            }
        }
        EXPECT_EQ(got[k], expected) << "draw " << draws[k];
    }
}

std::string random_pauli(Rng& rng, std::uint64_t n) {
    std::string p;
    // Lower-case letters are drawn as well, so both engines must accept them and agree on their
    // meaning.
    for (std::uint64_t i = 0; i < n; ++i) p += "IXYZixyz"[rng() % 8];
    return p;
}

TEST(distributed, expectation_values_equal_the_single_process_ones) {
    Rng rng(31);
    for (std::uint64_t n : {min_qubits(), std::uint64_t{11}, std::uint64_t{16}}) {
        const Circuit c = random_circuit(rng, std::max(n, min_qubits()), 80, 1);
        const DistributedState d = run_distributed(c, world());
        const State full = run(c);
        Hamiltonian h;
        for (int k = 0; k < 12; ++k) {
            std::string p = random_pauli(rng, c.n_qubits);
            if (k == 0) p[0] = 'X';  // X on the top (global) qubit
            // Y on each qubit pairs an amplitude with the one at the complementary index, which on
            // several ranks lies on another rank.
            if (k == 1) p = std::string(c.n_qubits, 'Y');
            const double expected = expval(full, p);
            const double actual = expval(d, p);
            EXPECT_EQ(0, std::memcmp(&expected, &actual, sizeof(double))) << p << ": " << expected << " vs " << actual;
            // The coefficients run from -1.0 to 1.75 in steps of 0.25, so negative ones and an
            // exact zero (k = 4) take part. Rounding depends on the order of addition, so the
            // total below matches bit for bit only if the terms are added up alike.
            h.emplace_back(0.25 * k - 1.0, p);
        }
        const double expected = expval(full, h);
        const double actual = expval(d, h);
        EXPECT_EQ(0, std::memcmp(&expected, &actual, sizeof(double)));
    }
}

TEST(distributed, bad_pauli_strings_fail_on_every_rank_alike) {
    const DistributedState d = run_distributed(Circuit(min_qubits() + 1), world());
    const std::string ok(d.n_qubits(), 'Z');
    // One letter too many, then a letter that is no Pauli operator. The last check then computes a
    // real value: the empty circuit leaves all qubits at zero, where a string of Z gives exactly
    // 1.
    EXPECT_THROW(expval(d, ok + "Z"), std::invalid_argument);
    EXPECT_THROW(expval(d, "Q" + ok.substr(1)), std::invalid_argument);
    EXPECT_EQ(expval(d, ok), 1.0);  // the ranks are still in step after the failures
}

TEST(distributed, rank_counts_that_cannot_split_the_state_are_refused) {
    struct Case {
        std::uint64_t n;
        int ranks;
        bool ok;
    };
    // The accepted cases have a power of two as rank count and, with more than one rank, at least
    // one local qubit: 3 qubits on 4 ranks leave one, 2 on 4 leave none. Only numbers are passed
    // in, so a million ranks can be tried without starting them.
    for (const Case& c : {Case{0, 1, true}, Case{1, 2, false}, Case{2, 2, true}, Case{3, 3, false}, Case{3, 4, true},
                          Case{2, 4, false}, Case{30, 6, false}, Case{40, 1 << 20, true}}) {
        if (c.ok)
            EXPECT_NO_THROW(local_qubit_count(c.n, c.ranks)) << c.n << " qubits on " << c.ranks;
        else
            EXPECT_THROW(local_qubit_count(c.n, c.ranks), std::invalid_argument) << c.n << " qubits on " << c.ranks;
    }
    // 2^64 amplitudes cannot be counted in 64 bits, which is reported with a different exception
    // type than a bad rank count.
    EXPECT_THROW(local_qubit_count(64, 1), std::length_error);
    if (world().size() > 1) {
        EXPECT_THROW(run_distributed(Circuit(1), world()), std::invalid_argument);
    }
}

TEST(distributed, a_global_gate_sends_half_a_slice_each_way) {
    const std::uint64_t n = min_qubits() + 8;
    Circuit local(n), control(n), global(n);
    local.h(0);
    control.cx(n - 1, 0);  // control on the top qubit: no exchange
    global.h(n - 1);       // exchanged in, then back when the run ends
    // An amplitude is two doubles, 16 bytes. With 2 ranks n is 10 and 9 qubits are local, so a
    // slice has 512 * 16 = 8192 bytes: 4096 sent for the gate and 4096 for the way back.
    const std::uint64_t slice_bytes = (std::uint64_t{1} << local_qubit_count(n, world().size())) * 16;
    const std::uint64_t expected_global = world().size() > 1 ? slice_bytes : 0;
    const std::pair<const Circuit*, std::uint64_t> cases[] = {{&local, 0}, {&control, 0}, {&global, expected_global}};
    for (const auto& [c, bytes] : cases) {
        const std::uint64_t before = world().bytes_sent();
        run_distributed(*c, world());
        EXPECT_EQ(world().bytes_sent() - before, bytes);
    }
}

}  // namespace
}  // namespace zel

namespace {

// With --interrupt-rank=K, rank K reports an interruption in the middle of a run while the others
// wait for it: the job must end with a message, not hang.
int run_interrupted_on(int rank) {
    zel::Communicator comm;
    // The poll is set on one rank only, so the others learn of the interruption from that rank
    // alone. If no rank has the given number, the run simply completes.
    if (comm.rank() == rank) zel::set_interrupt_poll([] { return true; });
    zel::Circuit c(16);
    // The gates cycle through all 16 qubits, so the global ones come up again and again and the
    // ranks keep depending on each other.
    for (int i = 0; i < 4000; ++i) c.h(static_cast<std::uint64_t>(i % 16));
    zel::run_distributed(c, comm);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // This mode is looked for before the test framework starts, and no tests run in it. 17 is the
    // length of the option's name with its equals sign, so the rank number begins right after it.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--interrupt-rank=", 17) == 0) return run_interrupted_on(std::atoi(argv[i] + 17));
    ::testing::InitGoogleTest(&argc, argv);
    zel::Communicator comm;
    // Only rank 0 keeps the default printer, otherwise each result would appear once per rank.
    // Release() hands ownership to the caller, hence the delete.
    if (comm.rank() != 0) {
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
    }
    std::uint64_t failed = RUN_ALL_TESTS() != 0;
    // Each rank must make this call. The maximum turns a 1 from one rank into a 1 on all, so they
    // exit with the same status even if only one saw a failure.
    comm.max_over_ranks(&failed, 1);
    if (failed && comm.rank() != 0) std::fprintf(stderr, "rank %d saw failures\n", comm.rank());
    return failed ? 1 : 0;
}
