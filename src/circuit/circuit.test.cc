/*
 * Checks circuits by building them call by call and reading back the node records, the predecessor
 * and successor lists, the wire of a qubit and the size of the classical register. A node's index
 * is its place in the order of building calls, so the expected id lists can be worked out by
 * counting calls. Rejected calls are checked twice over: for the exception, and for a circuit that
 * still looks as it did before. One randomised test drives circuits and a naive Model through the
 * same operations and compares them; others cover copies, snapshots, decomposition and extreme
 * sizes. Tests share no state, since each builds its own circuits.
 */
#include "circuit/circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>

namespace zel {
namespace {

using Ids = std::vector<std::uint64_t>;

// Predecessors are the last nodes on the operands' wires, taken once each. In the second circuit
// both wires of the later cx end in node 0, so its list is {0} and not {0, 0}, and node 0 likewise
// lists its successor once.
TEST(circuit, graph_relations_link_direct_dependencies_only) {
    Circuit c(2);
    c.h(0);
    c.h(1);
    c.cx(0, 1);
    EXPECT_EQ(c.nodes[2].preds, (Ids{0, 1}));
    EXPECT_EQ(c.succs(0), (Ids{2}));
    EXPECT_EQ(c.succs(1), (Ids{2}));
    EXPECT_EQ(c.wire(0), (Ids{0, 2}));
    EXPECT_EQ(c.wire(1), (Ids{1, 2}));

    Circuit d(2);
    d.cx(0, 1);
    d.cx(0, 1);
    EXPECT_EQ(d.nodes[1].preds, (Ids{0}));
    EXPECT_EQ(d.succs(0), (Ids{1}));
}

// Qubit 5 is both out of range and repeated in the first call, so the exception type shows which
// check ran first. The barrier's operands are all in range, which leaves the repeat of 2 as its
// only fault. Neither failed call may leave a node or a wire entry behind.
TEST(circuit, range_checks_come_before_duplicate_checks) {
    Circuit c(3);
    try {
        c.ccx(5, 5, 0);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "zel: qubit index 5 is out of range for a 3-qubit circuit");
    }
    try {
        c.barrier(Ids{2, 0, 2}, "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "zel: a gate cannot act on qubit 2 more than once");
    }
    EXPECT_TRUE(c.nodes.empty());
    for (std::uint64_t q = 0; q < 3; ++q) EXPECT_TRUE(c.wire(q).empty());
}

TEST(circuit, large_operand_lists_name_the_same_duplicate_as_the_pairwise_scan) {
    // Positions 5 and 30 hold 7; positions 2 and 40 hold 3. The pairwise order names 3 (position 2).
    Ids qubits(50);
    // The filler values 100 to 149 are distinct and below the 200 qubits declared, so the planted
    // repeats are the only possible fault. A single pass that remembers seen values would meet the
    // second 7 at position 30 before the second 3 at position 40, and so would name the wrong
    // qubit.
    std::iota(qubits.begin(), qubits.end(), std::uint64_t{100});
    qubits[5] = 7;
    qubits[30] = 7;
    qubits[2] = 3;
    qubits[40] = 3;
    Circuit c(200);
    try {
        c.barrier(qubits, "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "zel: a gate cannot act on qubit 3 more than once");
    }
}

TEST(circuit, classical_bit_maps_report_their_first_faulty_position_at_every_length) {
    // Bits 100, 101, ... with some positions changed: a repeat of an earlier bit or the one index out
    // of range. The first faulty position names the fault, in short lists and in long ones alike.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::string repeated = "zel: classical bit 107 is listed more than once";
    const std::string out_of_range =
        "zel: classical bit index 18446744073709551615 is out of range (the largest allowed is "
        "18446744073709551614)";
    struct Case {
        std::size_t length;
        // Unchanged, position p holds bit 100 + p. Writing 107 at position 9 therefore repeats
        // position 7, and 103 at position 10 repeats position 3. The fault is placed at the later
        // of the two equal entries, so 107 is reported although 103 has the earlier first
        // occurrence.
        std::vector<std::pair<std::size_t, std::uint64_t>> changes;  // position, bit
        // A reference to one of the two strings above, which must outlive the case table.
        const std::string& message;
    };
    const std::vector<Case> cases = {
        {12, {{9, 107}, {10, 103}}, repeated}, {12, {{9, kMax}, {10, 107}}, out_of_range},
        {12, {{9, 107}, {10, kMax}}, repeated}, {40, {{30, 107}, {35, 103}}, repeated},
        {40, {{30, kMax}, {31, 107}}, out_of_range}, {40, {{30, 107}, {31, kMax}}, repeated},
    };
    for (const Case& test : cases) {
        Ids bits(test.length);
        std::iota(bits.begin(), bits.end(), std::uint64_t{100});
        for (auto [at, bit] : test.changes) bits[at] = bit;
        Circuit sub(1);
        // Measuring into bit length - 1 gives the block exactly length classical bits. The map
        // then has the right length, and a complaint can only concern its entries.
        sub.measure(0, test.length - 1);
        Circuit c(1);
        try {
            c.append(sub, {0}, bits, "");
            // Unlike FAIL, this does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << test.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), test.message);
        }
    }
}

// Least CPU time of this thread over three calls: other load on the machine does not count.
template <class F>
double thread_cpu_seconds(const F& action) {
    // Larger than any real measurement, so the first run always replaces it.
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        action();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        // The nanosecond difference may be negative and is corrected by the seconds: from 1.9 s to
        // 2.1 s gives 1 - 0.8 = 0.2 s.
        best = std::min(best, double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec));
    }
    return best;
}

TEST(circuit, barrier_over_a_million_qubits_costs_linear_time) {
    // Every wire the second barrier touches ends in node 0, so n equal candidates must shrink to
    // one predecessor without a cost that grows faster than n.
    auto two_barriers = [](std::uint64_t n) {
        Circuit c(n);
        c.barrier("");
        c.barrier("");
        EXPECT_EQ(c.nodes[1].preds, (Ids{0}));
        EXPECT_EQ(c.succs(0), (Ids{1}));
    };
    const double small = thread_cpu_seconds([&] { two_barriers(100'000); });
    const double large = thread_cpu_seconds([&] { two_barriers(1'000'000); });
    // The floor of one microsecond keeps the limit above zero if the small run reads as no time at
    // all. The factor 40 leaves linear growth a fourfold margin for noise and still fails
    // quadratic growth.
    EXPECT_LT(large, 40 * std::max(small, 1e-6));  // linear is 10 times, quadratic 100
}

// The register size is the highest measured bit plus one. For the largest 64-bit index that sum
// would wrap to 0, so the index is refused, while the one below it gives a size that just fits.
TEST(circuit, largest_clbit_is_rejected_to_keep_the_register_covering_every_measure) {
    Circuit c(1);
    EXPECT_THROW(c.measure(0, std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
    EXPECT_EQ(c.n_clbits, 0u);
    EXPECT_TRUE(c.nodes.empty());
    c.measure(0, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(c.n_clbits, std::numeric_limits<std::uint64_t>::max());
}

// A block appended without a bit map does not widen a static host's register. Once decompose puts
// the measurement at the top level, bit 5 counts and the register becomes 5 + 1 = 6. The block's
// qubit 0 becomes qubit 1, the operand it was appended on.
TEST(circuit, decompose_raises_clbits_for_measurements_that_leave_a_block) {
    Circuit sub(1);
    sub.measure(0, 5);
    Circuit outer(2);
    outer.append(sub, {1}, "");
    EXPECT_EQ(outer.n_clbits, 0u);
    Circuit flat = outer.decompose();
    EXPECT_EQ(flat.n_clbits, 6u);
    EXPECT_EQ(flat.nodes[0].gate.qubits, (Ids{1}));
    EXPECT_EQ(flat.nodes[0].gate.clbit, 5u);
}

// The operand list {2, 0} sends the block's qubit 0 to 2 and its qubit 1 to 0. One call opens one
// level: cx(0, 1) becomes {2, 0}, while the inner block stays composite on qubit 0 until the
// second call.
TEST(circuit, decompose_maps_operands_and_shares_nested_snapshots) {
    Circuit inner(1, "inner");
    inner.x(0);
    Circuit sub(2);
    sub.cx(0, 1);
    sub.append(inner, {1}, "");
    Circuit outer(3);
    outer.append(sub, {2, 0}, "");
    Circuit once = outer.decompose();
    ASSERT_EQ(once.nodes.size(), 2u);
    EXPECT_EQ(once.nodes[0].gate.qubits, (Ids{2, 0}));
    EXPECT_EQ(once.nodes[1].gate.kind, GateKind::composite);
    EXPECT_EQ(once.nodes[1].gate.qubits, (Ids{0}));
    // Compares pointers: the nested block must be the same object, not an equal copy.
    EXPECT_EQ(once.nodes[1].gate.sub, outer.nodes[0].gate.sub->nodes[1].gate.sub);
    Circuit twice = once.decompose();
    EXPECT_EQ(twice.nodes[1].gate.kind, GateKind::x);
    EXPECT_EQ(twice.nodes[1].gate.qubits, (Ids{0}));
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(circuit, default_probe_labels_count_earlier_probes) {
    Circuit c(1);
    c.probe("");
    c.probe("");
    c.probe("a");
    c.probe("");
    EXPECT_EQ(c.nodes[0].gate.label, "\u03c80");
    EXPECT_EQ(c.nodes[1].gate.label, "\u03c81");
    EXPECT_EQ(c.nodes[2].gate.label, "a");
    EXPECT_EQ(c.nodes[3].gate.label, "\u03c83");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The plain model: every relation kept as an explicit list, a block holding a full copy of its
// sub-circuit. The circuit must produce the same records and relations however it stores them.
struct Model {
    std::uint64_t n = 0;
    std::vector<GateKind> kinds;
    std::vector<Ids> qubits;
    // Runs parallel to kinds, with null for a node that is not a block.
    std::vector<std::shared_ptr<const Model>> subs;
    std::vector<Ids> preds;
    std::vector<Ids> succs;
    std::vector<Ids> wires;

    explicit Model(std::uint64_t n_qubits = 0) : n(n_qubits), wires(n_qubits) {}

    // Appends node i and derives its relations from the current wire ends. Operands must be
    // distinct and below n, as nothing is checked here. Predecessors keep operand order with
    // repeats dropped: after two cx(0, 1) the second finds node 0 on both wires and records it
    // once.
    void add(GateKind kind, const Ids& operands, std::shared_ptr<const Model> sub = nullptr) {
        const std::uint64_t i = kinds.size();
        Ids p;
        for (std::uint64_t q : operands) {
            if (wires[q].empty()) continue;
            const std::uint64_t last = wires[q].back();
            if (std::find(p.begin(), p.end(), last) != p.end()) continue;
            p.push_back(last);
            succs[last].push_back(i);
        }
        // The new node joins the wires after its predecessors are collected, so each wire end read
        // above is an earlier node whose succs entry already exists.
        for (std::uint64_t q : operands) wires[q].push_back(i);
        kinds.push_back(kind);
        qubits.push_back(operands);
        subs.push_back(std::move(sub));
        preds.push_back(p);
        succs.emplace_back();
    }
};

// Blocks met again are compared once: snapshots of snapshots nest exponentially when expanded.
void expect_same(const Circuit& c, const Model& m, std::set<std::pair<const Circuit*, const Model*>>& done) {
    if (!done.insert({&c, &m}).second) return;
    // The two size checks must stop the comparison, because the loop below indexes the model's
    // lists by the circuit's node count.
    ASSERT_EQ(c.n_qubits, m.n);
    ASSERT_EQ(c.nodes.size(), m.kinds.size());
    std::uint64_t i = 0;
    for (const Node& node : c.nodes) {
        // Traces stack up through the recursion, so a failure inside nested blocks prints the path
        // of node indices leading to it.
        SCOPED_TRACE("node " + std::to_string(i));
        // Iteration, indexing and at() must reach the very same record, so addresses are compared
        // here and not contents.
        EXPECT_EQ(&node, &c.nodes[i]);
        EXPECT_EQ(&node, &*c.nodes.at(i));
        EXPECT_EQ(node.gate.kind, m.kinds[i]);
        EXPECT_EQ(node.gate.qubits, m.qubits[i]);
        EXPECT_EQ(node.preds, m.preds[i]);
        EXPECT_EQ(c.succs(i), m.succs[i]);
        ASSERT_EQ(node.gate.sub != nullptr, m.subs[i] != nullptr);
        if (node.gate.sub) expect_same(*node.gate.sub, *m.subs[i], done);
        ++i;
    }
    // After the loop i equals the node count, and at() with that index must give the end iterator.
    EXPECT_EQ(c.nodes.at(i), c.nodes.end());
    for (std::uint64_t q = 0; q < m.n; ++q) EXPECT_EQ(c.wire(q), m.wires[q]) << "qubit " << q;
}

// Starts each comparison with an empty set. Pairs are remembered by address, and circuits change
// or are destroyed between calls, so a set kept longer could skip a pair that was never compared
// in its present state.
void expect_same(const Circuit& c, const Model& m) {
    std::set<std::pair<const Circuit*, const Model*>> done;
    expect_same(c, m, done);
}

TEST(circuit, records_and_relations_match_the_plain_model_through_copies_and_snapshots) {
    // The fixed seed makes a failing sequence of operations repeat on the next run.
    std::mt19937_64 rng(11);
    const std::uint64_t n = 5;
    std::vector<std::pair<Circuit, Model>> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back(Circuit(n), Model(n));
    auto pick = [&](std::uint64_t count) { return static_cast<std::size_t>(rng() % count); };
    for (int step = 0; step < 600; ++step) {
        auto& [c, m] = pool[pick(pool.size())];
        // Out of ten values, six add a gate or barrier, two append a block, one copies the pair
        // into the pool and one decomposes. When the pool holds eight pairs, the copying value
        // decomposes as well.
        const std::uint64_t what = rng() % 10;
        if (what < 6) {
            Ids q(n);
            std::iota(q.begin(), q.end(), std::uint64_t{0});
            std::shuffle(q.begin(), q.end(), rng);
            // Values 0 to 4 give one to three operands. Value 5 gives one to n, and is the only
            // way to a barrier, which needs four or five here.
            q.resize(1 + pick(what < 5 ? 3 : n));
            if (q.size() == 1) c.h(q[0]);
            else if (q.size() == 2) c.cx(q[0], q[1]);
            else if (q.size() == 3) c.ccx(q[0], q[1], q[2]);
            else c.barrier(q, "");
            const GateKind kind = q.size() == 1 ? GateKind::h : q.size() == 2 ? GateKind::cx
                                  : q.size() == 3 ? GateKind::ccx : GateKind::barrier;
            m.add(kind, q);
        } else if (what < 8) {
            // A snapshot of any circuit of the pool, the circuit itself included.
            const auto& [sub, sub_model] = pool[pick(pool.size())];
            // Copied before the model grows, because sub_model may be m itself. Taken after the
            // add, the snapshot would contain its own block.
            auto snapshot = std::make_shared<const Model>(sub_model);
            Ids q(n);
            std::iota(q.begin(), q.end(), std::uint64_t{0});
            std::shuffle(q.begin(), q.end(), rng);
            c.append(sub, q, "");
            m.add(GateKind::composite, q, std::move(snapshot));
        } else if (what < 9 && pool.size() < 8) {
            // The arguments may be elements of the pool being extended. Growth can move the
            // elements, so c and m are not used again in this step.
            pool.emplace_back(c, m);
        } else {
            Circuit flat = c.decompose();
            Model flat_model(n);
            for (std::size_t i = 0; i < m.kinds.size(); ++i) {
                // Expands one level by hand. Plain nodes are copied as they are; a block gives way
                // to its nodes, with operands looked up in the block's own list. For a block on
                // {4, 2, 0, 1, 3}, an inner gate on {1, 3} lands on {2, 1}. Inner blocks stay
                // blocks.
                if (!m.subs[i]) {
                    flat_model.add(m.kinds[i], m.qubits[i], m.subs[i]);
                    continue;
                }
                const Model& sub = *m.subs[i];
                for (std::size_t j = 0; j < sub.kinds.size(); ++j) {
                    Ids mapped;
                    for (std::uint64_t q : sub.qubits[j]) mapped.push_back(m.qubits[i][q]);
                    flat_model.add(sub.kinds[j], mapped, sub.subs[j]);
                }
            }
            expect_same(flat, flat_model);
        }
    }
    for (const auto& [c, m] : pool) expect_same(c, m);
}

// The declared count is the largest 64-bit value, so storage per declared qubit is impossible.
// Gates on a few scattered qubits must still work, and an untouched wire reads as empty. A barrier
// or measurement over all qubits would need an operand for each, so both throw and the four nodes
// remain.
TEST(circuit, memory_follows_the_qubits_in_use_not_the_declared_count) {
    Circuit c(std::numeric_limits<std::uint64_t>::max());
    c.cx(std::numeric_limits<std::uint64_t>::max() - 1, 3);
    c.h(3);
    c.h(70000);
    c.cx(70000, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(c.nodes[1].preds, (Ids{0}));
    // Operand order, not index order: qubit 70000 was last used by node 2 and the highest qubit by
    // node 0.
    EXPECT_EQ(c.nodes[3].preds, (Ids{2, 0}));
    EXPECT_EQ(c.succs(0), (Ids{1, 3}));
    EXPECT_EQ(c.wire(std::numeric_limits<std::uint64_t>::max() - 1), (Ids{0, 3}));
    EXPECT_TRUE(c.wire(5).empty());
    EXPECT_THROW(c.barrier(""), std::length_error);
    EXPECT_THROW(c.measure_all(), std::length_error);
    EXPECT_EQ(c.nodes.size(), 4u);
}

TEST(circuit, labels_must_be_utf8) {
    Circuit c(1);
    // The byte 0xc3 opens a two-byte UTF-8 sequence, but the parenthesis after it is not a
    // continuation byte.
    const std::string bad = "a\xc3(";
    EXPECT_THROW(c.probe(bad), std::invalid_argument);
    EXPECT_THROW(c.barrier(bad), std::invalid_argument);
    EXPECT_THROW(c.append(Circuit(1), {0}, bad), std::invalid_argument);
    EXPECT_THROW(Circuit(1, bad), std::invalid_argument);
    EXPECT_TRUE(c.nodes.empty());
    c.probe("\u03c8\u2192");
    EXPECT_EQ(c.nodes[0].gate.label, "\u03c8\u2192");
}

TEST(circuit, snapshots_share_nodes_and_never_see_later_changes) {
    Circuit c(2);
    c.h(0);
    Circuit copy = c;
    // The circuit is both host and block. The snapshot must hold what existed before the call, the
    // single h, and not the composite node being added.
    c.append(c, {1, 0}, "");
    c.cx(0, 1);
    copy.x(1);
    const Circuit& snapshot = *c.nodes[1].gate.sub;
    EXPECT_EQ(&snapshot.nodes[0], &c.nodes[0]);  // shared, not copied
    EXPECT_EQ(snapshot.nodes.size(), 1u);
    ASSERT_EQ(copy.nodes.size(), 2u);
    EXPECT_EQ(copy.nodes[1].gate.kind, GateKind::x);
    EXPECT_EQ(c.nodes[2].gate.kind, GateKind::cx);
    // A copy of a snapshot can grow again, its DAG rebuilt from the shared records.
    Circuit regrown = snapshot;
    regrown.cx(1, 0);
    // Qubit 0 was last used by the shared h, and qubit 1 is untouched, so node 0 is the only
    // predecessor.
    EXPECT_EQ(regrown.nodes[1].preds, (Ids{0}));
    EXPECT_EQ(snapshot.nodes.size(), 1u);
}

TEST(circuit, deep_nests_and_long_snapshot_chains_are_copied_decomposed_and_freed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process each, so that a recursion overflowing the stack fails the test alone.
    EXPECT_EXIT(
        {
            auto d = std::make_unique<Circuit>(1);
            d->x(0);
            for (int i = 0; i < 300000; ++i) {
                // Each round wraps the previous circuit in a new one, giving 300000 levels.
                // Copying, decomposing or freeing with one stack frame per level would risk
                // running out of stack.
                auto e = std::make_unique<Circuit>(1);
                e->append(*d, {0}, "");
                d = std::move(e);
            }
            Circuit copy = *d;
            Circuit flat = d->decompose();
            d.reset();
            std::exit(copy.nodes.size() == 1 && flat.nodes[0].gate.sub ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Each round appends the circuit to itself, doubling the gates it would have if fully
    // expanded. The node list grows by just one per round, to 300001, so the work stays feasible
    // only while snapshots share their records.
    EXPECT_EXIT(
        {
            Circuit c(1);
            c.h(0);
            for (int i = 0; i < 300000; ++i) c.append(c, {0}, "");
            std::exit(c.nodes.size() == 300001 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A block that measures its qubit into its classical bit 0.
Circuit measuring_block() {
    Circuit block(1, "m");
    block.h(0);
    block.measure(0, 0);
    return block;
}

TEST(circuit, classical_operations_raise_the_register_and_make_the_circuit_dynamic) {
    Circuit c(3);
    c.append(measuring_block(), {0}, "plain");
    EXPECT_FALSE(c.is_dynamic());
    EXPECT_EQ(c.n_clbits, 0u);  // a static circuit keeps its block measurements out of the register
    EXPECT_EQ(c.clbit_cover(), 1u);
    // With an explicit map the block's bit 0 becomes host bit 4, and the register widens at once
    // to 5, even though the circuit is still static.
    c.append(measuring_block(), {1}, Ids{4}, "mapped");
    EXPECT_EQ(c.n_clbits, 5u);
    EXPECT_FALSE(c.is_dynamic());
    c.reset(2);
    EXPECT_TRUE(c.is_dynamic());
    Circuit x(1);
    x.x(0);
    // The condition reads bits 6 and 1, and the highest sets the register size: 6 + 1 = 7. The
    // empty label is replaced by a default.
    c.if_test({6, 1}, 2, x, {2}, "");
    EXPECT_EQ(c.n_clbits, 7u);
    EXPECT_EQ(c.nodes.back().gate.label, "if");
}

TEST(circuit, dynamic_blocks_make_the_host_dynamic_and_widen_its_register) {
    Circuit dynamic_block(1, "d", true);
    dynamic_block.measure(0, 2);
    Circuit host(2);
    host.append(measuring_block(), {1}, "");
    EXPECT_EQ(host.n_clbits, 0u);
    host.append(dynamic_block, {0}, "");
    EXPECT_TRUE(host.is_dynamic());
    // The field stays as the constructor set it, while is_dynamic() also takes account of the
    // blocks held.
    EXPECT_FALSE(host.dynamic);
    EXPECT_EQ(host.n_clbits, 3u);
    // Deep nesting stays O(1) per append, and the snapshot keeps what its circuit knew.
    Circuit outer(2);
    outer.append(host, {1, 0}, "");
    EXPECT_TRUE(outer.is_dynamic());
    EXPECT_EQ(outer.n_clbits, 3u);
    EXPECT_TRUE(outer.nodes[0].gate.sub->is_dynamic());
    // A circuit that turns dynamic later widens its register to the blocks it already holds.
    host = Circuit(2);
    host.append(measuring_block(), {1}, "");
    host.reset(0);
    EXPECT_EQ(host.n_clbits, 1u);

    // A circuit declared dynamic from the start widens its register on the append itself, with no
    // later operation needed.
    Circuit flagged(1, "", true);
    flagged.append(measuring_block(), {0}, "");
    EXPECT_EQ(flagged.n_clbits, 1u);
}

// Each case has one fault and runs on a fresh circuit holding one h, so any node, register bit or
// dynamic state left by the failed call shows up. In the width case two bits can hold 0 to 3, so 4
// does not fit.
TEST(circuit, failed_classical_builders_leave_the_circuit_unchanged) {
    Circuit x(1);
    x.x(0);
    const Circuit block = measuring_block();
    struct Case {
        const char* what;
        std::function<void(Circuit&)> call;
    };
    const std::vector<Case> cases = {
        {"no clbits", [&](Circuit& c) { c.if_test({}, 0, x, {0}, ""); }},
        {"repeated clbit", [&](Circuit& c) { c.if_test({1, 1}, 0, x, {0}, ""); }},
        {"value too wide", [&](Circuit& c) { c.if_test({0, 1}, 4, x, {0}, ""); }},
        {"largest clbit", [&](Circuit& c) { c.if_test({~std::uint64_t{0}}, 0, x, {0}, ""); }},
        {"too many clbits", [&](Circuit& c) {
             // One more than the 64 bits that the compared value can represent.
             Ids bits(65);
             std::iota(bits.begin(), bits.end(), std::uint64_t{0});
             c.if_test(bits, 0, x, {0}, "");
         }},
        {"if_test qubit count", [&](Circuit& c) { c.if_test({0}, 1, x, {0, 1}, ""); }},
        {"if_test qubit range", [&](Circuit& c) { c.if_test({0}, 1, x, {5}, ""); }},
        {"map length", [&](Circuit& c) { c.append(block, {0}, Ids{0, 1}, ""); }},
        {"missing map", [&](Circuit& c) { c.append(block, {0}, Ids{}, ""); }},
        {"reset range", [&](Circuit& c) { c.reset(2); }},
        {"label not UTF-8", [&](Circuit& c) { c.if_test({0}, 1, x, {0}, "\xc3"); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Circuit c(2);
        c.h(0);
        EXPECT_ANY_THROW(test.call(c));
        EXPECT_EQ(c.nodes.size(), 1u);
        EXPECT_EQ(c.n_clbits, 0u);
        EXPECT_FALSE(c.is_dynamic());
    }
    // All 64 bits may be read, with any value.
    Circuit c(1);
    Ids bits(64);
    std::iota(bits.begin(), bits.end(), std::uint64_t{0});
    // The limit itself must pass. A width check that shifts the 64-bit value by the number of bits
    // would be undefined here, since the shift equals the type's width.
    c.if_test(bits, ~std::uint64_t{0}, x, {0}, "");
    EXPECT_EQ(c.n_clbits, 64u);
}

TEST(circuit, decompose_carries_classical_bits_through_the_map) {
    Circuit x(1);
    x.x(0);
    Circuit inner(2, "inner");
    inner.measure(0, 0);
    inner.if_test({0}, 1, x, {1}, "fix");
    inner.append(measuring_block(), {1}, Ids{1}, "deeper");
    Circuit c(2);
    // Qubits map 0 to 1 and 1 to 0, classical bits 0 to 5 and 1 to 3. The measurement and the
    // condition on bit 0 both move to 5, so they still agree. The nested block's own map {1} is
    // passed through this one and becomes {3}.
    c.append(inner, {1, 0}, Ids{5, 3}, "");
    const Circuit flat = c.decompose();
    EXPECT_TRUE(flat.is_dynamic());
    ASSERT_EQ(flat.nodes.size(), 3u);
    EXPECT_EQ(flat.nodes[0].gate.clbit, 5u);
    EXPECT_EQ(flat.nodes[0].gate.qubits, Ids{1});
    EXPECT_EQ(flat.nodes[1].gate.clbits, Ids{5});
    EXPECT_TRUE(flat.nodes[1].gate.clbit_map.empty());  // the corrected block has no bits of its own
    EXPECT_EQ(flat.nodes[1].gate.qubits, Ids{0});
    EXPECT_EQ(flat.nodes[2].gate.clbit_map, Ids{3});
    EXPECT_EQ(flat.n_clbits, 6u);
}

}  // namespace
}  // namespace zel
