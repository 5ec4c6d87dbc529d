/*
 * Pins down the text `to_qasm` produces and the way it refuses a circuit. The first tests build
 * circuits from nested blocks and search the output for exact names and counts of definitions,
 * including nests far too large to expand or to walk by recursion. The later ones expect
 * std::invalid_argument and read its message.
 */
#include "qasm/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>

namespace zel {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Restarts one character after each hit, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(writer, generated_names_take_the_first_free_suffix) {
    Circuit c(1);
    const char* labels[] = {"circ", "circ_3", "circ", "circ", "circ_3"};
    for (int i = 0; i < 5; ++i) {
        Circuit sub(1);
        // Bodies of one to five x gates are all distinct, so blocks sharing a label still need
        // separate definitions.
        for (int k = 0; k <= i; ++k) sub.x(0);
        c.append(sub, {0}, labels[i]);
    }
    const std::string text = to_qasm(c);
    // The third block finds `circ` taken and gets `circ_2`; the fourth skips `circ_3`, which a
    // label already claimed, and gets `circ_4`. A repeated `circ_3` is suffixed whole, giving
    // `circ_3_2`.
    EXPECT_NE(text.find("\ncirc q[0];\ncirc_3 q[0];\ncirc_2 q[0];\ncirc_4 q[0];\ncirc_3_2 q[0];\n"), std::string::npos)
        << text;
}

TEST(writer, each_snapshot_is_written_once_however_often_it_is_shared) {
    // Expanded, 300 self-appends hold 2^300 gates; their text holds 300 definitions.
    Circuit c(1);
    c.h(0);
    // Each pass appends the circuit as it stands, so snapshot i holds the h and i earlier blocks,
    // and the expanded gate count doubles.
    for (int i = 0; i < 300; ++i) c.append(c, {0}, "sq");
    const std::string text = to_qasm(c);
    EXPECT_EQ(count(text, "\ngate "), 300u);
    // Inside a definition the qubit is `q0`, while the top level writes `q[0]`, so the circuit's
    // own h is not counted.
    EXPECT_EQ(count(text, "h q0;"), 300u);
    EXPECT_NE(text.find("\ngate sq_300 q0 {\n  h q0;\n  sq q0;\n"), std::string::npos);
}

TEST(writer, blocks_nested_past_any_stack_depth_are_written) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process, so a stack overflow there fails this expectation instead of killing
    // the whole test binary.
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

// Callers tell the writer's refusals from other failures by this prefix, whichever rule refused.
TEST(writer, every_refusal_names_to_qasm) {
    const std::vector<std::pair<const char*, std::function<Circuit()>>> cases = {
        {"noise", [] { Circuit c(3); c.x_error(2, 0.1); return c; }},
        {"unbound parameter", [] { Circuit c(1); c.rx(0, AngleExpr::parameter("t")); return c; }},
        {"measure in a block", [] { Circuit s(1); s.measure(0, 0); Circuit c(1); c.append(s, {0}, "m"); return c; }},
        {"reset in a block", [] { Circuit s(1); s.reset(0); Circuit c(1); c.append(s, {0}, "r"); return c; }},
        {"condition in a block",
         [] {
             Circuit body(1);
             body.x(0);
             Circuit s(1);
             s.measure(0, 0);
             s.if_test({0}, 1, body, {0}, "f");
             Circuit c(1);
             c.append(s, {0}, {0}, "g");
             return c;
         }},
        {"condition on part of a register",
         [] {
             Circuit body(1);
             body.x(0);
             Circuit c(1);
             c.measure(0, 0);
             c.measure(0, 1);
             // An OpenQASM 2.0 `if` compares a whole register, so a condition on bit 0 of a
             // two-bit one has no direct form.
             c.cregs = {{"c", 2}};
             c.if_test({0}, 1, body, {0}, "f");
             return c;
         }},
        {"nested conditions",
         [] {
             Circuit inner(1);
             inner.x(0);
             Circuit outer(1);
             outer.if_test({0}, 1, inner, {0}, "in");
             Circuit c(1);
             c.measure(0, 0);
             c.if_test({0}, 1, outer, {0}, "out");
             return c;
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // Built outside the try, so an exception from construction cannot pass for a refusal by
        // the writer.
        const Circuit c = make();
        try {
            to_qasm(c);
            ADD_FAILURE() << "written";
        } catch (const std::invalid_argument& e) {
            // `rfind` from position 0 can match only at the start, making this a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("to_qasm: ", 0), 0u) << e.what();
        }
    }
    // Messages reach Python as C strings, so a NUL in a label must not end the message early.
    Circuit measuring(1);
    measuring.measure(0, 0);
    Circuit labelled(1);
    // The explicit length keeps the NUL and the b after it; a plain C string would end at "a".
    labelled.append(measuring, {0}, std::string("a\0b", 3));
    try {
        to_qasm(labelled);
        ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
        // The NUL must appear as a backslash and a zero, with the rest of the message still
        // readable after it.
        EXPECT_NE(std::string(e.what()).find("block 'a\\0b' at position 0); decompose()"), std::string::npos) << e.what();
    }
    Circuit nan(1);
    nan.rx(0, std::nan(""));
    try {
        to_qasm(nan, true);
        ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("to_qasm: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace zel
