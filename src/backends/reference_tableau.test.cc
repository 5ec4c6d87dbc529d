/*
 * Checks the byte-per-bit oracle on cases small enough to work out by hand: the starting rows, the
 * sign of one row product, and the shots of a Bell pair. The last case runs the whole path, from
 * circuit to tableau to register and expectation value.
 */
#include "backends/reference_tableau.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(reference_tableau, starts_in_the_all_zero_state) {
    ReferenceTableau t(3);
    EXPECT_EQ(t.x.size(), 3u * 7u);
    EXPECT_EQ(t.r.size(), 7u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.x[i * 3 + i], 1);
        EXPECT_EQ(t.z[(3 + i) * 3 + i], 1);
    }
    std::vector<std::uint64_t> support = {0, 2};
    EXPECT_EQ(t.z_product_expectation(support), 1.0);
    // With no qubits only the scratch row remains: 2·0 + 1 = 1 sign.
    ReferenceTableau empty(0);
    EXPECT_EQ(empty.r.size(), 1u);
}

TEST(reference_tableau, rowsum_tracks_the_sign_of_products) {
    // Y times -Y is -I: the sign comes only from the phase function.
    ReferenceTableau t(1);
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

TEST(reference_tableau, bell_pair_shots_are_equal_bits_from_one_engine_output) {
    Circuit c(2);
    c.h(0);
    c.cx(0, 1);
    c.measure_all();
    const ReferenceTableau t = reference_tableau(c);
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
        Engine engine(seed);
        // A second engine with the same seed predicts the shot. Qubit 0 takes one output and
        // leaves qubit 1 determined, so the engines must still be equal afterwards.
        Engine reference(seed);
        const auto shot = reference_sample(t, extract_measurements(c), engine);
        const std::int32_t bit = static_cast<std::int32_t>(reference() & 1);
        EXPECT_EQ(shot, (std::vector<std::int32_t>{bit, bit}));
        EXPECT_EQ(engine, reference);
    }
    // XX and ZZ are both +1 on this state and XX·ZZ = −YY, hence −1.
    EXPECT_EQ(reference_expval(t, "yy"), -1.0);
}

}  // namespace
}  // namespace zel
