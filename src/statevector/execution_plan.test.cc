#include "statevector/execution_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

#include "statevector/executor.h"
#include "statevector/interrupt.h"
#include "statevector/run.h"
#include "statevector/test_sizes.h"

namespace zel {
namespace {

// Every number bit for bit, signed zeros included; a NaN matches any NaN. Which NaN payload
// survives a product or sum of two NaNs depends on the operand order the compiler picked for that
// code path, so payloads are not part of the contract.
bool same_bits(const State& a, const State& b) {
    if (a.size() != b.size()) return false;
    const double* x = reinterpret_cast<const double*>(a.amplitudes.data());
    const double* y = reinterpret_cast<const double*>(b.amplitudes.data());
    for (std::uint64_t i = 0; i < 2 * a.size(); ++i)
        if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(double)) != 0) return false;
    return true;
}

// Angles that stress the exactness: signed zeros, NaN with a payload, infinities, and angles whose
// sines and cosines round to exact zeros or ones.
double random_angle(std::mt19937& rng, bool special) {
    std::uniform_real_distribution<double> plain(-7.0, 7.0);
    if (!special || rng() % 4 != 0) return plain(rng);
    const double nan_with_payload = std::bit_cast<double>(std::uint64_t{0x7ff800000000beefULL});
    const double values[] = {0.0, -0.0, nan_with_payload, -std::numeric_limits<double>::infinity(), std::acos(-1.0),
                             -std::acos(-1.0), 2 * std::acos(-1.0), 1e-300};
    return values[rng() % std::size(values)];
}

std::vector<std::uint64_t> distinct_qubits(std::uint64_t n, std::uint64_t count, std::mt19937& rng) {
    // Half of the picks stay near one qubit so that runs of gates fuse into groups.
    std::vector<std::uint64_t> pool(n);
    std::iota(pool.begin(), pool.end(), std::uint64_t{0});
    if (rng() % 2 && n > 4 && count <= 4) {
        const std::uint64_t start = rng() % (n - 3);
        pool = {start, start + 1, start + 2, start + 3};
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    pool.resize(count);
    return pool;
}

void add_random_gates(Circuit& c, std::uint64_t count, std::mt19937& rng, bool special, int depth) {
    for (std::uint64_t g = 0; g < count; ++g) {
        const std::uint32_t pick = rng() % 30;
        if (pick < 24 && gate_info(static_cast<GateKind>(pick)).n_qubits <= c.n_qubits) {
            Gate gate;
            gate.kind = static_cast<GateKind>(pick);
            gate.qubits = distinct_qubits(c.n_qubits, gate_info(gate.kind).n_qubits, rng);
            for (std::uint32_t k = 0; k < gate_info(gate.kind).n_params; ++k)
                gate.params.push_back(random_angle(rng, special));
            c.add_gate(gate);
        } else if (pick == 24) {
            c.probe("");
        } else if (pick == 25) {
            c.barrier("");
        } else if (pick == 26) {
            c.measure(rng() % c.n_qubits, 0);
        } else if (depth < 3 && c.n_qubits >= 2) {
            const std::uint64_t width = 1 + rng() % std::min<std::uint64_t>(c.n_qubits, 5);
            Circuit sub(width);
            add_random_gates(sub, 2 + rng() % 8, rng, special, depth + 1);
            c.append(sub, distinct_qubits(c.n_qubits, width, rng), "block");
        }
    }
}

// A start state with exact zeros of both signs among random amplitudes.
State random_state(std::uint64_t n, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    State state(n);
    for (auto& a : state.amplitudes) {
        const std::uint32_t kind = rng() % 8;
        a = {kind == 0 ? 0.0 : kind == 1 ? -0.0 : normal(rng), kind == 2 ? -0.0 : normal(rng)};
    }
    return state;
}

struct Case {
    std::uint64_t n;
    std::uint64_t gates;
    bool special;
    BlockingOptions options;
};

// The engine against the group-at-a-time run that it replaces: same final state and same probe
// captures, bit for bit, for every thread count.
TEST(execution_plan, matches_group_at_a_time_bit_for_bit) {
    const std::vector<Case> cases = {
        {10, 300, false, {4, 1, 4096}},   {10, 300, true, {4, 0, 4096}},  {12, 300, false, {5, 2, 7}},
        {13, 200, true, {6, 3, 4096}},    {14, 250, false, {7, 4, 33}},   {16, 200, true, {8, 4, 4096}},
        {17, 150, false, {16, 8, 4096}},  {19, 120, false, {9, 6, 50}},   {20, 80, true, {14, 11, 4096}},
        {22, 50, false, {16, 8, 4096}},   {11, 200, false, {20, 8, 4096}}, {15, 200, true, {10, 0, 4096}},
    };
    std::mt19937 rng(20261215);
    for (const Case& test : cases) {
        Circuit circuit(test.n);
        add_random_gates(circuit, test.gates, rng, test.special, 0);
        const State start = random_state(test.n, rng);
        if (!test_size_allowed(test.n)) continue;  // after the draws, so the other cases stay the same
        std::vector<std::uint64_t> identity(test.n);
        std::iota(identity.begin(), identity.end(), std::uint64_t{0});
        set_num_threads(1);
        State expected = start;
        ProbeCaptures expected_probes;
        run_gates(expected, circuit, identity, &expected_probes);
        for (std::uint32_t threads : {1u, 2u, 3u}) {
            set_num_threads(threads);
            State state = start;
            ProbeCaptures probes;
            run_blocked(state, circuit, &probes, test.options);
            SCOPED_TRACE(testing::Message() << "n " << test.n << " block bits " << test.options.block_bits
                                            << " threads " << threads);
            EXPECT_TRUE(same_bits(state, expected));
            ASSERT_EQ(probes.size(), expected_probes.size());
            for (std::size_t k = 0; k < probes.size(); ++k) {
                EXPECT_EQ(probes[k].first, expected_probes[k].first);
                EXPECT_TRUE(same_bits(probes[k].second, expected_probes[k].second)) << "probe " << k;
            }
        }
    }
    set_num_threads(1);
}

// States of one to a few default blocks are cut into smaller blocks when there are threads to share
// them, so that a run of gates meets one barrier. Gates on the top qubits gather every block, and a
// gate on every qubit is wider than any block and goes over the whole state between two runs.
TEST(execution_plan, small_states_shared_between_threads_match_group_at_a_time_bit_for_bit) {
    std::mt19937 rng(20270104);
    for (const std::uint64_t n : {15u, 16u, 18u}) {
        Circuit circuit(n);
        add_random_gates(circuit, 120, rng, true, 0);
        circuit.cx(n - 1, n - 2);
        std::vector<std::uint64_t> controls(n - 1);
        std::iota(controls.begin(), controls.end(), std::uint64_t{0});
        circuit.mcx(controls, n - 1);
        add_random_gates(circuit, 60, rng, false, 0);
        const State start = random_state(n, rng);
        std::vector<std::uint64_t> identity(n);
        std::iota(identity.begin(), identity.end(), std::uint64_t{0});
        set_num_threads(1);
        State expected = start;
        run_gates(expected, circuit, identity, nullptr);
        for (const std::uint32_t threads : {2u, 4u, 15u}) {
            set_num_threads(threads);
            SCOPED_TRACE(testing::Message() << "n " << n << " threads " << threads << " block bits "
                                            << shared_block_bits(n, BlockingOptions{}.block_bits));
            State state = start;
            run_blocked(state, circuit, nullptr);
            EXPECT_TRUE(same_bits(state, expected));
        }
    }
    set_num_threads(1);
}

TEST(execution_plan, layers_on_every_qubit_gather_blocks_from_scattered_runs) {
    // Every layer touches every qubit, so most blocks are gathered from runs spread over the state.
    Circuit c(12);
    for (int layer = 0; layer < 4; ++layer) {
        for (std::uint64_t q = 0; q < 12; ++q) c.ry(q, 0.1 * (q + 1) + layer);
        for (std::uint64_t q = 0; q + 1 < 12; q += 2) c.cx(q, (q + 5) % 12);
    }
    std::mt19937 rng(3);
    const State start = random_state(12, rng);
    std::vector<std::uint64_t> identity(12);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    State expected = start;
    run_gates(expected, c, identity, nullptr);
    State state = start;
    run_blocked(state, c, nullptr, {4, 1, 4096});
    EXPECT_TRUE(same_bits(state, expected));
}

TEST(execution_plan, deep_nesting_of_blocks_needs_no_recursion) {
    Circuit inner(1);
    inner.x(0);
    for (int level = 0; level < 100000; ++level) {
        Circuit outer(1);
        outer.append(inner, {0}, "level");
        inner = std::move(outer);
    }
    Circuit c(2);
    c.append(inner, {1}, "deep");
    State state(2);
    run_blocked(state, c, nullptr);
    EXPECT_EQ(state[2], Amplitude(1.0, 0.0));
}

bool always_interrupt() { return true; }

TEST(execution_plan, an_interrupt_stops_the_run_and_leaves_the_pool_usable) {
    Circuit c(16);
    for (int layer = 0; layer < 50; ++layer)
        for (std::uint64_t q = 0; q < 16; ++q) c.h(q);
    set_num_threads(2);
    set_interrupt_poll(&always_interrupt);
    State state(16);
    EXPECT_THROW(run_blocked(state, c, nullptr, {8, 4, 4096}), Interrupted);
    set_interrupt_poll(nullptr);
    Circuit bell(16);
    bell.h(0);
    bell.cx(0, 15);
    const State after = run(bell);
    EXPECT_EQ(after[0], after[(1 << 15) | 1]);
    set_num_threads(1);
}

}  // namespace
}  // namespace zel
