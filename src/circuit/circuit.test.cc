#include "circuit/circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace zel {
namespace {

using Ids = std::vector<std::uint64_t>;

TEST(circuit, graph_relations_link_direct_dependencies_only) {
    Circuit c(2);
    c.h(0);
    c.h(1);
    c.cx(0, 1);
    EXPECT_EQ(c.nodes[2].preds, (Ids{0, 1}));
    EXPECT_EQ(c.nodes[0].succs, (Ids{2}));
    EXPECT_EQ(c.nodes[1].succs, (Ids{2}));
    EXPECT_EQ(c.wires, (std::vector<Ids>{{0, 2}, {1, 2}}));

    Circuit d(2);
    d.cx(0, 1);
    d.cx(0, 1);
    EXPECT_EQ(d.nodes[1].preds, (Ids{0}));
    EXPECT_EQ(d.nodes[0].succs, (Ids{1}));
}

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
    EXPECT_EQ(c.wires, (std::vector<Ids>(3)));
}

TEST(circuit, large_operand_lists_name_the_same_duplicate_as_the_pairwise_scan) {
    // Positions 5 and 30 hold 7; positions 2 and 40 hold 3. The pairwise order names 3 (position 2).
    Ids qubits(50);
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

// Least CPU time of this thread over three calls: other load on the machine does not count.
template <class F>
double thread_cpu_seconds(const F& action) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        action();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        best = std::min(best, double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec));
    }
    return best;
}

TEST(circuit, barrier_over_a_million_qubits_costs_linear_time) {
    auto two_barriers = [](std::uint64_t n) {
        Circuit c(n);
        c.barrier("");
        c.barrier("");
        EXPECT_EQ(c.nodes[1].preds, (Ids{0}));
        EXPECT_EQ(c.nodes[0].succs, (Ids{1}));
    };
    const double small = thread_cpu_seconds([&] { two_barriers(100'000); });
    const double large = thread_cpu_seconds([&] { two_barriers(1'000'000); });
    EXPECT_LT(large, 40 * std::max(small, 1e-6));  // linear is 10 times, quadratic 100
}

TEST(circuit, largest_clbit_is_rejected_to_keep_the_register_covering_every_measure) {
    Circuit c(1);
    EXPECT_THROW(c.measure(0, std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
    EXPECT_EQ(c.n_clbits, 0u);
    EXPECT_TRUE(c.nodes.empty());
    c.measure(0, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(c.n_clbits, std::numeric_limits<std::uint64_t>::max());
}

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
