/*
 * Checks draw_circuit on a generated three-qubit circuit and on one-gate circuits built from the
 * gate table. The folded drawing is compared with the plain one by counting marks in the text, the
 * poll by counting its calls, and the boxes by searching for a label put together from the table
 * row.
 */
#include "draw/draw.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "circuit/ops/gate_row.h"

namespace zel {
namespace {

Circuit marked(int layers) {
    Circuit c(3);
    for (int i = 0; i < layers; ++i) {
        c.h(i % 3);
        if (i % 7 == 0) c.probe("p" + std::to_string(i));
        // The closing dot keeps labels apart: a search for b5. does not also hit b50. or b55.
        if (i % 5 == 0) c.barrier("b" + std::to_string(i) + ".");
        c.cx(i % 3, (i + 1) % 3);
    }
    c.measure(1, 0);
    return c;
}

// The search resumes one byte on. Inside a UTF-8 mark that is a continuation byte, which cannot
// start another match.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(draw, folded_sections_keep_every_mark_once_and_no_fold_is_the_plain_drawing) {
    const Circuit c = marked(60);
    const std::string plain = draw_circuit(c);
    EXPECT_EQ(draw_circuit(c, DrawOptions{0, {}}), plain);
    for (std::uint64_t fold : {1, 30, 77, 500}) {
        const std::string folded = draw_circuit(c, DrawOptions{fold, {}});
        EXPECT_EQ(count(folded, "↑"), count(plain, "↑")) << fold;
        for (int i = 0; i < 60; i += 5) EXPECT_EQ(count(folded, "b" + std::to_string(i) + "."), 1u) << fold << " " << i;
        // Both marks appear or neither does, which also covers a width at which nothing is folded.
        EXPECT_EQ(count(folded, "»") > 0, count(folded, "«") > 0);
    }
}

TEST(draw, a_poll_that_throws_stops_the_drawing_and_frees_it) {
    // 20000 layers make 40000 gates, 2858 probes, 4000 barriers and one measurement, enough
    // columns for a 90th poll to come.
    const Circuit c = marked(20000);
    for (int stop_at : {1, 30, 90}) {
        int calls = 0;
        const DrawOptions options{50, [&] {
                                      if (++calls == stop_at) throw std::runtime_error("stop");
                                  }};
        EXPECT_THROW(draw_circuit(c, options), std::runtime_error);
        EXPECT_EQ(calls, stop_at);
    }
    int calls = 0;
    draw_circuit(c, DrawOptions{0, [&] { ++calls; }});
    EXPECT_GT(calls, 100);  // about one poll per 1024 columns built or written
}

// Every kind the rows draw in a box shows its label, its angles after it; a controlled one draws its
// control dot on the first operand.
TEST(draw, every_boxed_row_shows_its_label_and_angles) {
    for (const GateRow& row : gate_rows()) {
        if (!row.has(kUnitary) || row.drawing == DrawStyle::own || row.n_qubits == 0) continue;
        Gate gate;
        gate.kind = row.kind;
        // Operands run downwards, 2, 1, 0 for three qubits, so on a multi-qubit gate the first
        // operand is the highest qubit.
        for (std::uint32_t q = 0; q < row.n_qubits; ++q) gate.qubits.push_back(row.n_qubits - 1 - q);
        gate.params.assign(row.n_params, 0.5);
        Circuit c(row.n_qubits);
        c.append_node(gate);
        const std::string text = draw_circuit(c);
        std::string label(row.label);
        // Two parameters build up "(0.5" and then "(0.5,0.5" before the bracket closes; a row
        // without parameters gets no brackets.
        for (std::uint32_t i = 0; i < row.n_params; ++i) label += i ? ",0.5" : "(0.5";
        if (row.n_params) label += ")";
        EXPECT_NE(text.find(label), std::string::npos) << row.name << "\n" << text;
        EXPECT_EQ(text.find("■") != std::string::npos, row.drawing == DrawStyle::controlled) << row.name;
    }
}

}  // namespace
}  // namespace zel
