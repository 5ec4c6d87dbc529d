/*
 * Pins down how gates are grouped before they are applied and what a run returns. The grouping
 * tests watch run_gates through a flush observer and compare the sequence of groups with a
 * written-out list. The others go through run and run_with_probes and compare amplitudes exactly,
 * without a tolerance.
 */
#include "statevector/run.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// What is recorded of one group: its gate count and its qubits in the group's own order, which the
// comparison also checks.
struct Flush {
    std::size_t gates;
    std::vector<std::uint64_t> qubits;
    bool operator==(const Flush&) const = default;
};

std::vector<Flush> flushes(const Circuit& circuit) {
    std::vector<Flush> seen;
    // The sizes and qubits are copied out at once, because the group is emptied right after the
    // observer returns.
    FlushObserver observer = [&](const FusionGroup& g) { seen.push_back({g.gates.size(), g.group_qubits}); };
    State state(circuit.n_qubits);
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) identity[i] = i;
    run_gates(state, circuit, identity, nullptr, &observer);
    return seen;
}

TEST(run, gates_within_the_first_gates_qubits_fuse) {
    Circuit c(3);
    c.cx(0, 1);
    c.h(0);
    c.h(1);
    c.cx(1, 0);
    c.ccx(0, 1, 2);  // qubit 2 is outside (0, 1): closes the group
    c.cx(2, 0);      // inside (0, 1, 2): joins
    c.h(1);
    EXPECT_EQ(flushes(c), (std::vector<Flush>{{4, {0, 1}}, {3, {0, 1, 2}}}));
}

TEST(run, a_gate_on_a_new_qubit_starts_the_next_group) {
    Circuit c(2);
    c.h(0);
    // Qubit 1 is outside the first group, so h(0) is flushed alone; x(1) then fits within (0, 1)
    // and joins the cx.
    c.cx(0, 1);
    c.x(1);
    EXPECT_EQ(flushes(c), (std::vector<Flush>{{1, {0}}, {2, {0, 1}}}));
}

TEST(run, non_unitary_records_close_the_group) {
    Circuit sub(1);
    sub.h(0);
    sub.h(0);
    Circuit c(2);
    c.h(0);
    c.barrier("");
    c.h(0);
    c.measure(0, 0);
    c.h(0);
    c.probe("");
    c.h(0);
    c.append(sub, {1}, "");
    c.h(0);
    // The barrier, the measurement, the probe and the block each cut off the h(0) before them,
    // giving four single flushes. The block's two gates fuse on qubit 1, and the last h(0) stands
    // alone.
    EXPECT_EQ(flushes(c), (std::vector<Flush>{{1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {2, {1}}, {1, {0}}}));
}

TEST(run, fused_hadamards_give_the_pinned_value) {
    Circuit c(1);
    c.h(0);
    c.h(0);
    State s = run(c);
    // Not 1.0: the rounded square root of one half, squared and doubled, falls just short, and
    // that rounding is part of the expected result.
    EXPECT_EQ(s[0], Amplitude(0.9999999999999998, 0.0));
}

TEST(run, probes_inside_blocks_are_captured_each_time_the_block_runs) {
    Circuit sub(1);
    sub.x(0);
    sub.probe("inner");
    Circuit c(2);
    c.append(sub, {1}, "");
    c.append(sub, {0}, "");
    ProbeRun result = run_with_probes(c);
    ASSERT_EQ(result.probes.size(), 2u);
    EXPECT_EQ(result.probes[0].first, "inner");
    // The first block flips qubit 1, giving index 2; the second also flips qubit 0, giving index
    // 3.
    EXPECT_EQ(result.probes[0].second[2], Amplitude(1.0, 0.0));
    EXPECT_EQ(result.probes[1].second[3], Amplitude(1.0, 0.0));
    EXPECT_EQ(result.final.amplitudes, result.probes[1].second.amplitudes);
}

}  // namespace
}  // namespace zel
