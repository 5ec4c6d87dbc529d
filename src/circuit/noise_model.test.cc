#include "circuit/noise_model.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <stdexcept>

#include "circuit/channel.h"

namespace zel {
namespace {

std::vector<GateKind> kinds(const Circuit& c) {
    std::vector<GateKind> result;
    for (const Node& node : c.nodes) result.push_back(node.gate.kind);
    return result;
}

TEST(noise_model, a_symmetric_composition_keeps_the_bits_of_the_flip_formula) {
    // Seeded shots of models with before_measure depend on these bits: p (1 - q) + q (1 - p).
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 1000; ++trial) {
        const double p = u(rng), q = u(rng);
        const auto [a, b] = compose_readout({p, p}, {q, q});
        const double legacy = p * (1 - q) + q * (1 - p);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(legacy));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(b), std::bit_cast<std::uint64_t>(legacy));
    }
    // Asymmetric: a 0 reads 1 through the first error and stays, or stays and then turns.
    const auto [a, b] = compose_readout({0.1, 0.3}, {0.2, 0.05});
    EXPECT_DOUBLE_EQ(a, 0.1 * 0.95 + 0.2 * 0.9);
    EXPECT_DOUBLE_EQ(b, 0.3 * 0.8 + 0.05 * 0.7);
}

TEST(noise_model, the_most_specific_level_of_rules_applies_alone) {
    Circuit x(1), z(1), y(1);
    x.x_error(0, 0.1);
    z.z_error(0, 0.1);
    y.y_error(0, 0.1);
    NoiseModel model;
    model.after_1q = 0.01;
    model.add_gate_error(x, {}, std::nullopt);                                     // every 1-qubit gate
    model.add_gate_error(z, {GateKind::h}, std::nullopt);                          // h anywhere
    model.add_gate_error(y, {}, std::vector<std::uint64_t>{1});                    // any gate on qubit 1
    model.add_gate_error(x, {GateKind::h}, std::vector<std::uint64_t>{1});         // h on qubit 1
    model.add_gate_error(z, {GateKind::h}, std::vector<std::uint64_t>{1});         // composes with it
    Circuit c(3);
    c.s(0);
    c.h(0);
    c.s(1);
    c.h(1);
    c.ccz(0, 1, 2);  // no rule of width 3, and the uniform rates have none
    EXPECT_EQ(kinds(model.apply(c)),
              (std::vector<GateKind>{GateKind::s, GateKind::x_error, GateKind::h, GateKind::z_error, GateKind::s,
                                     GateKind::y_error, GateKind::h, GateKind::x_error, GateKind::z_error,
                                     GateKind::ccz}));
    Circuit measuring(1);
    measuring.measure(0, 0);
    EXPECT_THROW(model.add_gate_error(measuring, {}, std::nullopt), std::invalid_argument);
    EXPECT_EQ(model.gate_errors.size(), 5u);
}

}  // namespace
}  // namespace zel
