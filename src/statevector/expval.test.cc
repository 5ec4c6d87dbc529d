/*
 * Checks which error expval reports first, and its values on states small enough to work out by
 * hand.
 */
#include "statevector/expval.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel {
namespace {

// Returns the message rather than the exception type, since all three errors share
// std::invalid_argument.
std::string failure(const State& state, const std::string& pauli) {
    try {
        expval(state, pauli);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(expval, size_is_checked_before_length_and_characters) {
    State three;
    three.amplitudes.assign(3, {0.5, 0.0});
    EXPECT_EQ(failure(three, "QQ"), "expval: state size is not a power of two");
    EXPECT_EQ(failure(State(), ""), "expval: state size is not a power of two");
    EXPECT_EQ(failure(State(2), "ZZZ"), "expval: Pauli string length must equal the number of qubits");
    // The string is read from the right, so '1' is reported although 'q' is invalid too.
    EXPECT_EQ(failure(State(2), "q1"), "expval: invalid Pauli character '1'");
}

TEST(expval, scalar_state_gives_its_squared_magnitude) {
    State scalar(0);
    scalar[0] = {0.6, 0.8};
    EXPECT_EQ(expval(scalar, ""), 0.6 * 0.6 + 0.8 * 0.8);
}

TEST(expval, hamiltonian_sums_in_order_and_the_first_bad_term_aborts) {
    const State zero(2);
    // On |00> ZZ gives 1, while XI pairs index 0 with the empty index 2 and gives 0.
    EXPECT_EQ(expval(zero, Hamiltonian{{0.5, "ZZ"}, {0.3, "XI"}}), 0.5);
    EXPECT_EQ(expval(zero, Hamiltonian{}), 0.0);
    EXPECT_THROW(expval(zero, Hamiltonian{{1.0, "ZZ"}, {1.0, "ZA"}, {1.0, "Z"}}), std::invalid_argument);
}

}  // namespace
}  // namespace zel
