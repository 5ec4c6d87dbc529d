#include "backends/mps_simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "backends/method.h"
#include "mps/mps_run.h"
#include "mps/mps_sampling.h"
#include "mps/random_circuit.test.h"
#include "statevector/executor.h"
#include "statevector/expval.h"
#include "statevector/pauli_sum.h"
#include "statevector/run.h"

namespace zel {
namespace {


using mps_test::random_circuit;

// 10^5 shots of four qubits spread over a twelve-qubit state are within total variation 0.01 of the
// exact marginal.
TEST(mps_simulation, counts_match_the_exact_distribution) {
    Circuit c = random_circuit(12, 200, 8);
    const State exact = run(c);
    c.n_clbits = 4;
    const std::vector<std::uint64_t> measured = {1, 5, 9, 10};
    for (std::uint64_t k = 0; k < measured.size(); ++k) c.measure(measured[k], k);
    const std::vector<double> marginal = marginal_probabilities(exact, measured);
    const std::uint64_t shots = 100000;
    double distance = 0.0;
    std::vector<double> seen(marginal.size(), 0.0);
    for (const auto& [bits, count] : counts(c, shots, 11, Method::MPS))
        seen[std::stoull(bits, nullptr, 2)] = static_cast<double>(count) / static_cast<double>(shots);
    for (std::uint64_t i = 0; i < marginal.size(); ++i) distance += 0.5 * std::abs(seen[i] - marginal[i]);
    EXPECT_LT(distance, 0.01);
}

// The circuit-level calls read the register through the measurements, like the state vector.
TEST(mps_simulation, circuit_shots_follow_the_measurements) {
    Circuit c(40);
    c.n_clbits = 3;
    c.x(39);
    c.h(20);
    c.cx(20, 0);
    c.measure(39, 0);
    c.measure(0, 2);
    c.measure(20, 1);
    const auto tally = counts(c, 2000, 3, Method::MPS);
    ASSERT_EQ(tally.size(), 2u);
    EXPECT_EQ(tally[0].first, "001");
    EXPECT_EQ(tally[1].first, "111");
    EXPECT_EQ(tally[0].second + tally[1].second, 2000u);
    EXPECT_EQ(sample(c, 9, Method::MPS), sample(c, 9, Method::MPS));
    EXPECT_NEAR(expval(c, "Z" + std::string(18, 'I') + "Z" + std::string(19, 'I') + "Z", Method::MPS), -1.0, 1e-12);
    const Hamiltonian terms = {{0.5, "Z39 Z20 Z0"}, {2.0, "X" + std::string(39, 'I')}, {-1.0, "Z39"}};
    EXPECT_NEAR(expval(c, terms, Method::MPS), 0.5, 1e-12);
    EXPECT_NEAR(expval(c, PauliSum::from_terms(terms), Method::MPS), 0.5, 1e-12);
}

// Measurements collapse where they stand, resets return qubits to 0 and conditions read the bits: the
// shots of a dynamic circuit are those of the state vector's trajectories, within sampling noise, and a
// correction fed forward always lands.
TEST(mps_simulation, dynamic_circuits_run_as_trajectories) {
    Circuit c(6);
    c.n_clbits = 5;
    c.h(0);
    c.ry(1, 1.1);
    c.cx(1, 5);
    c.measure(0, 0);
    Circuit flip(1);
    flip.x(0);
    c.if_test({0}, 1, flip, {4}, "");  // qubit 4 copies the outcome of qubit 0
    c.measure(4, 1);
    c.measure(5, 2);
    c.ry(5, 0.7);  // a qubit used after its measurement
    c.reset(1);
    c.cx(5, 1);
    c.measure(1, 3);
    c.measure(5, 4);
    ASSERT_TRUE(c.is_dynamic());
    const std::uint64_t shots = 20000;
    const auto mps = counts(c, shots, 5, Method::MPS);
    const auto reference = counts(c, shots, 6, Method::StateVector);
    std::map<std::string, double> difference;
    for (const auto& [bits, count] : mps) {
        difference[bits] += static_cast<double>(count) / shots;
        EXPECT_EQ(bits[4 - 0], bits[4 - 1]) << bits;  // the fed-forward copy
        EXPECT_EQ(bits[4 - 3], bits[4 - 4]) << bits;  // reset, then a copy of qubit 5
    }
    for (const auto& [bits, count] : reference) difference[bits] -= static_cast<double>(count) / shots;
    double distance = 0.0;
    for (const auto& [bits, d] : difference) distance += 0.5 * std::abs(d);
    EXPECT_LT(distance, 0.03);
    EXPECT_EQ(sample(c, 3, Method::MPS), sample(c, 3, Method::MPS));
    EXPECT_THROW(expval(c, "ZZZZZZ", Method::MPS), std::invalid_argument);
}

TEST(mps_simulation, refuses_what_it_does_not_run) {
    Circuit dynamic(2, "", true);
    dynamic.h(0);
    EXPECT_THROW(run_mps(dynamic), std::invalid_argument);
    Circuit noisy(2);
    noisy.depolarize1(1, 0.1);
    noisy.measure(0, 0);
    EXPECT_THROW(check_method(noisy, Method::MPS), std::invalid_argument);
    // Readout errors act on the record only, so they are taken.
    Circuit readout(2);
    readout.measure(0, 0, 0.1, std::nullopt);
    readout.measure(1, 1, std::nullopt, std::pair{0.1, 0.2});
    EXPECT_NO_THROW(check_method(readout, Method::MPS));
    Circuit plain(2);
    RunOptions options;
    options.max_bond_dimension = 4;
    EXPECT_THROW(simulate(plain, Method::StateVector, options), std::invalid_argument);
}

}  // namespace
}  // namespace zel
