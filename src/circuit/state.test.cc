/*
 * Pins the printed text of states and amplitudes character by character, and the exception types
 * for states that are too large.
 */
#include "circuit/state.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel {
namespace {

TEST(state, text_forms) {
    State one(1);
    EXPECT_EQ(one.print(), "|0\u27e9: 1\n|1\u27e9: 0\n");

    State two(2);
    two[0] = {0.0, 0.0};
    // Index 1 sets qubit 0, the rightmost digit, so the line for 01 shows the 1.
    two[1] = {1.0, 0.0};
    EXPECT_EQ(two.print(), "|00\u27e9: 0\n|01\u27e9: 1\n|10\u27e9: 0\n|11\u27e9: 0\n");

    State empty;
    EXPECT_EQ(empty.print(), "");
    State scalar(0);
    EXPECT_EQ(scalar.print(), "|\u27e9: 1\n");
}

TEST(state, amplitude_formatting) {
    struct Case {
        std::complex<double> value;
        const char* text;
    };
    const Case cases[] = {
        {{0.7071067811865476, 0.0}, "0.707107"},
        {{6.123233995736766e-17, 0.0}, "6.12323e-17"},
        {{0.0, -0.5}, "-0.5i"},
        {{-0.0, 0.0}, "-0"},
        {{0.5, -0.5}, "0.5 - 0.5i"},
        {{0.5, 0.5}, "0.5 + 0.5i"},
        {{0.0, -0.7071067811865476}, "-0.707107i"},
        {{1e6, 0.0}, "1e+06"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_amplitude(c.value), c.text);
}

TEST(state, sixty_four_qubits_are_rejected_before_any_allocation) {
    EXPECT_THROW(State(64), std::length_error);
    // 63 qubits pass the index limit, but 2^63 amplitudes of 16 bytes exceed what a vector can
    // hold.
    EXPECT_THROW(State(63), std::bad_alloc);
}

}  // namespace
}  // namespace zel
