/*
 * Builds circuits from nested labelled blocks and checks the OpenQASM text that to_qasm returns,
 * by substring search and by counting. The cases cover clashing labels, heavily shared blocks and
 * very deep nesting.
 */
#include "qasm/writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zel {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(writer, generated_names_take_the_first_free_suffix) {
    Circuit c(1);
    const char* labels[] = {"circ", "circ_3", "circ", "circ", "circ_3"};
    for (int i = 0; i < 5; ++i) {
        Circuit sub(1);
        // Block i holds i + 1 X gates, so no two bodies are equal and each needs its own
        // definition; the third circ becomes circ_4 because circ_3 is already taken.
        for (int k = 0; k <= i; ++k) sub.x(0);
        c.append(sub, {0}, labels[i]);
    }
    const std::string text = to_qasm(c);
    EXPECT_NE(text.find("\ncirc q[0];\ncirc_3 q[0];\ncirc_2 q[0];\ncirc_4 q[0];\ncirc_3_2 q[0];\n"), std::string::npos)
        << text;
}

TEST(writer, each_snapshot_is_written_once_however_often_it_is_shared) {
    // Expanded, 300 self-appends hold 2^300 gates; their text holds 300 definitions.
    Circuit c(1);
    c.h(0);
    for (int i = 0; i < 300; ++i) c.append(c, {0}, "sq");
    const std::string text = to_qasm(c);
    EXPECT_EQ(count(text, "\ngate "), 300u);
    // Each definition has one direct h; the top-level one reads q[0], so it is not counted.
    EXPECT_EQ(count(text, "h q0;"), 300u);
    EXPECT_NE(text.find("\ngate sq_300 q0 {\n  h q0;\n  sq q0;\n"), std::string::npos);
}

TEST(writer, blocks_nested_past_any_stack_depth_are_written) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process, so a stack overflow there fails this test without ending the whole
    // test program.
    EXPECT_EXIT(
        {
            auto d = std::make_unique<Circuit>(1);
            d->x(0);
            for (int i = 0; i < 300000; ++i) {
                auto e = std::make_unique<Circuit>(1);
                e->append(*d, {0}, "");
                d = std::move(e);
            }
            const std::string text = to_qasm(*d);
            std::exit(count(text, "\ngate ") == 300000 && text.find("circ_300000 q[0];\n") != std::string::npos ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zel
