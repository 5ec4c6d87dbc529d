#include "circuit/lowering.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using Kind = ProgramStep::Kind;

// A condition inside a block inside a condition, the inner block mapped to other qubits and bits: each
// branch skips to just past its own block, whose steps name the outer circuit's qubits and bits.
TEST(lowering, nested_branches_skip_their_own_blocks_with_resolved_operands) {
    Circuit leaf(1);
    leaf.x(0);
    Circuit middle(2);
    middle.measure(1, 0);
    middle.if_test({0}, 1, leaf, {1}, "");
    middle.h(0);
    Circuit wrapper(3);
    wrapper.append(middle, {2, 1}, {1}, "");
    Circuit outer(3, "", true);
    outer.measure(0, 0);
    outer.measure(0, 1);
    outer.if_test({0}, 1, wrapper, {0, 1, 2}, "");
    outer.barrier("");
    outer.reset(2);
    outer.depolarize1(0, 0.1);
    const Program p = lower(outer);
    ASSERT_EQ(p.steps.size(), 9u);
    const Kind want[] = {Kind::measure, Kind::measure, Kind::branch, Kind::measure, Kind::branch,
                         Kind::segment, Kind::segment, Kind::reset, Kind::channel};
    for (std::size_t i = 0; i < p.steps.size(); ++i) EXPECT_EQ(p.steps[i].kind, want[i]) << i;
    EXPECT_EQ(p.steps[2].clbits, std::vector<std::uint64_t>{0});
    EXPECT_EQ(p.steps[2].skip_to, 7u);
    EXPECT_EQ(p.steps[3].qubit, 1u);  // middle's qubit 1 is outer's 1, its bit 0 outer's 1
    EXPECT_EQ(p.steps[3].clbit, 1u);
    EXPECT_EQ(p.steps[4].clbits, std::vector<std::uint64_t>{1});
    EXPECT_EQ(p.steps[4].skip_to, 6u);
    EXPECT_EQ(p.steps[5].segment->nodes[0].gate.qubits, std::vector<std::uint64_t>{1});  // leaf's x
    EXPECT_EQ(p.steps[6].segment->nodes[0].gate.qubits, std::vector<std::uint64_t>{2});  // middle's h
    EXPECT_EQ(p.steps[7].qubit, 2u);
    EXPECT_EQ(p.steps[8].channel.qubits, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(p.collapse_measurements);
    EXPECT_FALSE(lower(Circuit(1)).collapse_measurements);
}

TEST(lowering, a_block_bit_beyond_the_register_is_refused) {
    Circuit inner(2);
    inner.measure(1, 1);
    Circuit c(3);
    c.append(inner, {2, 0}, "");
    EXPECT_THROW(lower(c), std::out_of_range);
}

}  // namespace
}  // namespace zel
