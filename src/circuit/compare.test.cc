#include "circuit/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zel {
namespace {

TEST(compare, structure_is_compared_exactly) {
    auto bell = [](double angle, const std::string& name) {
        Circuit sub(2, "bell");
        sub.h(0);
        sub.cx(0, 1);
        sub.rz(1, angle);
        Circuit c(3, name);
        c.append(sub, {2, 0}, "");
        c.measure(0, 1);
        return c;
    };
    const Circuit base = bell(std::nan(""), "c");
    EXPECT_TRUE(same_structure(base, bell(std::nan(""), "c")));  // NaN angles match by their bits
    EXPECT_FALSE(same_structure(bell(0.0, "c"), bell(-0.0, "c")));
    EXPECT_FALSE(same_structure(base, bell(std::nan(""), "d")));

    const std::vector<std::function<void(Circuit&)>> changes = {
        [](Circuit& c) { c.h(0); },
        [](Circuit& c) { c.n_clbits = 5; },
        [](Circuit& c) { c.barrier(""); },
    };
    for (const auto& change : changes) {
        Circuit other = base;
        change(other);
        EXPECT_FALSE(same_structure(base, other));
    }
    Circuit relabelled(3, "c");
    Circuit sub(2, "bell");
    sub.h(0);
    sub.cx(0, 1);
    sub.rz(1, std::nan(""));
    relabelled.append(sub, {2, 0}, "other");
    relabelled.measure(0, 1);
    EXPECT_FALSE(same_structure(base, relabelled));
}

}  // namespace
}  // namespace zel
