#include "backends/tableau.h"

#include <gtest/gtest.h>

#include "backends/method.h"

namespace zel {
namespace {

TEST(tableau, starts_in_the_all_zero_state) {
    Tableau t(3);
    EXPECT_EQ(t.x.size(), 3u * 7u);
    EXPECT_EQ(t.r.size(), 7u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.x[i * 3 + i], 1);
        EXPECT_EQ(t.z[(3 + i) * 3 + i], 1);
    }
    std::vector<std::uint64_t> support = {0, 2};
    EXPECT_EQ(t.z_product_expectation(support), 1.0);
    Tableau empty(0);
    EXPECT_EQ(empty.r.size(), 1u);
}

TEST(tableau, rowsum_tracks_the_sign_of_products) {
    // Y times -Y is -I: the sign comes only from the phase function.
    Tableau t(1);
    t.x[0] = 1;
    t.z[0] = 1;  // row 0: Y
    t.x[1] = 1;
    t.z[1] = 1;  // row 1: Y
    t.r[1] = 1;  // row 1: -Y
    t.rowsum(0, 1);
    EXPECT_EQ(t.x[0], 0);
    EXPECT_EQ(t.z[0], 0);
    EXPECT_EQ(t.r[0], 1);  // Y · (-Y) = -I
}

TEST(tableau, random_outcomes_take_one_engine_output_and_determined_ones_none) {
    Tableau t(2);
    t.h(0);
    t.cx(0, 1);
    Engine engine(3);
    Engine reference(3);
    const int first = t.measure(0, engine);
    EXPECT_EQ(first, static_cast<int>(reference() & 1));
    EXPECT_EQ(t.measure(1, engine), first);
    EXPECT_EQ(engine(), reference());  // the second measurement drew nothing
}

TEST(tableau, pauli_expectations_of_a_bell_pair) {
    Circuit c(2);
    c.h(0);
    c.cx(0, 1);
    const auto sim = make_stabilizer_simulation(c);
    EXPECT_EQ(sim->expval("ZZ"), 1.0);
    EXPECT_EQ(sim->expval("XX"), 1.0);
    EXPECT_EQ(sim->expval("YY"), -1.0);
    EXPECT_EQ(sim->expval("ZI"), 0.0);
    EXPECT_EQ(sim->expval("xi"), 0.0);
    EXPECT_EQ(sim->name(), "stabilizer");
}

TEST(tableau, non_clifford_gates_are_refused_by_the_guard) {
    Circuit c(1);
    c.t(0);
    try {
        make_stabilizer_simulation(c);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "stabilizer backend: non-Clifford gate encountered");
    }
}

}  // namespace
}  // namespace zel
