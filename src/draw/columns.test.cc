/*
 * Pins the text of the column builders by comparing whole columns, or chosen rows, with literal
 * glyphs. Rows run from top to bottom, so index 2q+1 of an expected column is the wire of qubit q.
 * The last tests cover the text helpers and the angle labels.
 */
#include "draw/columns.h"

#include <gtest/gtest.h>

#include <cmath>

#include "draw/format.h"

namespace zel {
namespace {

// Appends whole strings because a box glyph takes several bytes in UTF-8, more than one char can
// hold.
std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(columns, letter_and_label_boxes) {
    EXPECT_EQ(letter_box_column(2, 0, 'H'), (Column{"┌───┐", "┤ H ├", "└───┘", "─────", "     "}));
    EXPECT_EQ(label_box_column(2, 0, "H"), letter_box_column(2, 0, 'H'));
    const Column sdg = label_box_column(1, 0, "S†");
    EXPECT_EQ(sdg, (Column{"┌────┐", "┤ S† ├", "└────┘"}));
}

TEST(columns, controlled_boxes_put_the_connector_on_the_control_side) {
    // The label takes 7 cells and the box adds 4, so each row is 11 cells wide with its centre at
    // cell 5.
    const Column down = controlled_box_column(2, 0, 1, "Rx(π/2)");
    EXPECT_EQ(down[1], repeat("─", 5) + "■" + repeat("─", 5));
    EXPECT_EQ(down[2], "┌" + repeat("─", 4) + "┴" + repeat("─", 4) + "┐");
    EXPECT_EQ(down[4], "└" + repeat("─", 9) + "┘");
    const Column up = controlled_box_column(3, 2, 0, "H");
    EXPECT_EQ(up, (Column{"┌───┐", "┤ H ├", "└─┬─┘", "──┼──", "  │  ", "──■──", "     "}));
    const Column even = controlled_box_column(1, 0, 0, "P(π)");  // L = 8: the centre is one cell right
    EXPECT_EQ(even[1], "┤ P(π) ├");
    EXPECT_EQ(make_row(8, "■", "─"), repeat("─", 4) + "■" + repeat("─", 3));
}

TEST(columns, two_and_three_qubit_glyphs) {
    EXPECT_EQ(cx_column(2, 1, 0), (Column{"┌───┐", "┤ X ├", "└─┬─┘", "──■──", "     "}));
    EXPECT_EQ(cx_column(3, 0, 2), (Column{"     ", "──■──", "  │  ", "──┼──", "┌─┴─┐", "┤ X ├", "└───┘"}));
    EXPECT_EQ(cz_column(3, 2, 0), cz_column(3, 0, 2));
    EXPECT_EQ(cz_column(3, 2, 0), (Column{"     ", "──■──", "  │  ", "──┼──", "  │  ", "──■──", "     "}));
    EXPECT_EQ(swap_column(2, 1, 0), (Column{"     ", "──╳──", "  │  ", "──╳──", "     "}));
    EXPECT_EQ(ccx_column(3, 0, 2, 1), (Column{"     ", "──■──", "┌─┴─┐", "┤ X ├", "└─┬─┘", "──■──", "     "}));
    EXPECT_EQ(ccx_column(3, 1, 2, 0), (Column{"┌───┐", "┤ X ├", "└─┬─┘", "──■──", "  │  ", "──■──", "     "}));
    EXPECT_EQ(cswap_column(3, 1, 0, 2), (Column{"     ", "──╳──", "  │  ", "──■──", "  │  ", "──╳──", "     "}));
}

TEST(columns, measurement_reaches_the_classical_wire) {
    EXPECT_EQ(measure_column(2, 0, 3), (Column{"┌───┐", "┤ M ├", "└─╥─┘", "──╫──", "  ║  ", "══╩══", "  3  "}));
    EXPECT_EQ(measure_column(2, 1, 0), (Column{"     ", "─────", "┌───┐", "┤ M ├", "└─╥─┘", "══╩══", "  0  "}));
    // Row 2n+2 = 4 holds the clbit index. Two digits in 5 cells leave one blank before and two
    // after; a longer index is cut to its first 5 digits.
    EXPECT_EQ(measure_column(1, 0, 12)[4], " 12  ");
    EXPECT_EQ(measure_column(1, 0, 123456)[4], "12345");
}

TEST(columns, barriers_shade_the_span_of_their_operands) {
    EXPECT_EQ(barrier_column(3, {0, 1, 2}), (Column(7, "░")));
    // Qubit 1 is no operand, so its wire at row 3 stays unshaded, while the spacers around it
    // belong to qubits 0 and 2.
    EXPECT_EQ(barrier_column(3, {0, 2}), (Column{"░", "░", "░", "─", "░", "░", "░"}));
    EXPECT_EQ(barrier_column(3, {1}), (Column{" ", "─", "░", "░", "░", "─", " "}));
}

TEST(columns, blocks_show_operand_positions_and_the_label) {
    // The digits are positions in the operand list, not qubit numbers: qubit 2 comes first, so 0
    // stands on row 5 and 1 on row 1.
    EXPECT_EQ(block_column(3, {2, 0}, "ab", 4),
              (Column{"┌────┐", "┤1   ├", "│    │", "┤  ab├", "│    │", "┤0   ├", "└────┘"}));
    EXPECT_EQ(block_column(2, {1}, "g", 3), (Column{"     ", "─────", "┌───┐", "┤0 g├", "└───┘"}));
    // Labels beyond ASCII are laid out in cells, so the box stays square.
    const Column greek = block_column(1, {0}, "αβγ", 5);
    EXPECT_EQ(greek[1], "┤0 αβγ├");
    EXPECT_EQ(display_width(greek[1]), display_width(greek[0]));
}

TEST(columns, probes_and_wires) {
    EXPECT_EQ(probe_column(2), (Column{" ", "─", " ", "─", " "}));
    EXPECT_EQ(wire_column(1), (Column{"     ", "─────", "     "}));
}

TEST(columns, text_helpers) {
    // Five glyphs of three bytes each make 15 bytes but 5 cells.
    EXPECT_EQ(display_width("┌─┴─┐"), 5u);
    EXPECT_EQ(display_width("ψ12"), 3u);
    EXPECT_EQ(split_code_points("aψ↑"), (std::vector<std::string>{"a", "ψ", "↑"}));
    // With the flag false the connector is passed but not drawn.
    EXPECT_EQ(border_row(5, "┌", "┐", "┴", false), "┌───┐");
}

TEST(columns, drawing_angles) {
    const double pi = std::acos(-1.0);
    struct Case {
        double value;
        const char* text;
    };
    // π/12 is written as a fraction, but π/13 falls back to six digits. 1e-13 and negative zero
    // both print as 0, while 1e-7 does not.
    const Case cases[] = {{pi, "π"},          {pi / 2, "π/2"},   {-pi / 4, "-π/4"}, {3 * pi / 4, "3π/4"},
                          {2 * pi, "2π"},     {pi / 12, "π/12"}, {pi / 13, "0.241661"}, {0.5, "0.5"},
                          {1, "1"},           {1e-7, "1e-07"},   {1e-13, "0"},      {-0.0, "0"}};
    for (const Case& c : cases) EXPECT_EQ(format_drawing_angle(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace zel
