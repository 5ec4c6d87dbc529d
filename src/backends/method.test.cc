#include "backends/method.h"

#include <gtest/gtest.h>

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
