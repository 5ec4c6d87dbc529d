/*
 * Checks the address text for matches at the top and two blocks down, then runs the search on
 * heavily shared and on very deep nesting.
 */
#include "circuit/locate.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

bool is_measure(const Gate& g) { return g.kind == GateKind::measure; }

TEST(locate, names_the_first_match_in_program_order_with_its_blocks) {
    Circuit inner(1);
    inner.x(0);
    inner.measure(0, 3);
    Circuit middle(2);
    middle.h(1);
    middle.append(inner, {1}, "");  // unlabelled: drawn as "circ"
    Circuit top(3);
    top.measure(2, 0);
    top.append(middle, {0, 2}, "mid");
    top.t(1);
    EXPECT_EQ(locate_gate(top, is_measure), "measure at position 0");
    // The measure at position 0 of top is passed over. In mid the h is 0 and the unlabelled block
    // 1; inside that block the x is 0 and the measure 1.
    EXPECT_EQ(locate_gate(top, is_measure, true),
              "measure at position 1 of block 'circ' at position 1 of block 'mid' at position 1");
    EXPECT_EQ(locate_gate(top, [](const Gate& g) { return g.kind == GateKind::t; }), "t at position 2");
    EXPECT_EQ(locate_gate(top, [](const Gate& g) { return g.kind == GateKind::composite && g.label == "mid"; }),
              "block 'mid' at position 1");
    EXPECT_EQ(locate_gate(top, [](const Gate& g) { return g.kind == GateKind::swap; }), "");
    EXPECT_EQ(locate_gate(Circuit(2), is_measure), "");
}

TEST(locate, a_block_shared_many_times_is_searched_once_and_depth_costs_no_stack) {
    Circuit doubling(1);
    doubling.h(0);
    // Each pass appends a block holding the circuit as it stood, so the expanded size doubles
    // while the list grows by one node.
    for (int i = 0; i < 80; ++i) doubling.append(doubling, {0}, "d");
    EXPECT_EQ(locate_gate(doubling, is_measure), "");  // 2^80 records expanded, 81 distinct blocks

    Circuit deep(1);
    deep.measure(0, 0);
    for (int i = 0; i < 100000; ++i) {
        Circuit next(1);
        next.append(deep, {0}, "");
        deep = next;
    }
    // The whole text names 100000 blocks, so only its start is compared.
    EXPECT_EQ(locate_gate(deep, is_measure, true).substr(0, 46), "measure at position 0 of block 'circ' at posit");
}

}  // namespace
}  // namespace zel
