/*
 * Checks that chained exchanges keep the two maps consistent and that undoing them in reverse
 * order restores the identity.
 */
#include "statevector/qubit_layout.h"

#include <gtest/gtest.h>

namespace zel {

TEST(qubit_layout, exchanges_keep_both_maps_inverse) {
    QubitLayout layout(5);
    EXPECT_TRUE(layout.is_identity());
    layout.exchange(0, 4);
    // Position 4 holds qubit 0 by now, so qubit 0 moves on to position 2.
    layout.exchange(4, 2);
    EXPECT_EQ(layout.physical(0), 2u);
    EXPECT_EQ(layout.physical(4), 0u);
    EXPECT_EQ(layout.physical(2), 4u);
    for (std::uint64_t q = 0; q < 5; ++q) EXPECT_EQ(layout.logical(layout.physical(q)), q);
    layout.exchange(4, 2);
    layout.exchange(0, 4);
    EXPECT_TRUE(layout.is_identity());
}

}  // namespace zel
