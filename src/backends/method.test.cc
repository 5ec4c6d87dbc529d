#include "backends/method.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace zel {
namespace {

TEST(method, names_and_backend_choice) {
    EXPECT_EQ(method_name(Method::StateVector), "statevector");
    EXPECT_EQ(method_name(Method::Stabilizer), "stabilizer");
    EXPECT_EQ(method_name(Method::Auto), "auto");
    EXPECT_EQ(method_name(static_cast<Method>(9)), "auto");
    Circuit bell(2);
    bell.h(0);
    bell.cx(0, 1);
    EXPECT_EQ(simulate(bell, Method::Auto)->name(), "stabilizer");
    EXPECT_EQ(simulate(bell, Method::StateVector)->name(), "state vector");
    bell.t(1);
    EXPECT_EQ(simulate(bell, Method::Auto)->name(), "state vector");
    EXPECT_THROW(simulate(bell, static_cast<Method>(9)), std::logic_error);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(method, blocks_nested_past_any_stack_depth_are_tested_and_simulated) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that a recursion overflowing the stack fails this test alone.
    EXPECT_EXIT(
        {
            auto d = std::make_unique<Circuit>(2);
            d->x(0);
            d->cx(0, 1);
            for (int i = 0; i < 300000; ++i) {
                auto e = std::make_unique<Circuit>(2);
                e->append(*d, {1, 0}, "");
                d = std::move(e);
            }
            Circuit top(2);
            top.append(*d, {0, 1}, "");
            top.measure(0, 0);
            top.measure(1, 1);
            bool ok = is_clifford(top);
            for (Method method : {Method::StateVector, Method::Stabilizer}) {
                Engine engine(5);
                const auto bits = simulate(top, method)->sample(engine);
                ok = ok && bits == std::vector<std::int32_t>(2, 1);
                ok = ok && simulate(top, method)->expval("ZZ") == 1.0;
            }
            d->t(0);
            ok = ok && !is_clifford(*d);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(method, clifford_test_looks_at_each_shared_snapshot_once) {
    // 200 self-appends expand to 2^200 gates; the test must not walk that expansion.
    Circuit c(1);
    c.h(0);
    for (int i = 0; i < 200; ++i) c.append(c, {0}, "");
    EXPECT_TRUE(is_clifford(c));
    Circuit tail(1);
    tail.append(c, {0}, "");
    tail.append(c, {0}, "");
    Circuit odd(1);
    odd.t(0);
    tail.append(odd, {0}, "");
    EXPECT_FALSE(is_clifford(tail));
}

}  // namespace
}  // namespace zel
