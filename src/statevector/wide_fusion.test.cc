#include "statevector/wide_fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <variant>

#include "statevector/executor.h"
#include "statevector/run.h"
#include "statevector/test_sizes.h"

namespace zel {
namespace {

std::vector<std::uint64_t> pick_qubits(std::uint64_t n, std::uint64_t count, std::mt19937& rng) {
    std::vector<std::uint64_t> pool(n);
    std::iota(pool.begin(), pool.end(), std::uint64_t{0});
    // Half of the picks stay near the lowest or a random few qubits, where groups form and the
    // vector kernels meet qubits 0 to 2.
    if (rng() % 2 && n > 5 && count <= 4) {
        const std::uint64_t start = rng() % 3 == 0 ? 0 : rng() % (n - 4);
        pool = {start, start + 1, start + 2, start + 3, start + 4};
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    pool.resize(count);
    return pool;
}

// Every unitary kind, probes, barriers, measurements and nested blocks.
void add_random_gates(Circuit& c, std::uint64_t count, std::mt19937& rng, int depth) {
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    for (std::uint64_t g = 0; g < count; ++g) {
        const std::uint32_t pick = rng() % 30;
        if (pick < 24 && gate_info(static_cast<GateKind>(pick)).n_qubits <= c.n_qubits) {
            Gate gate;
            gate.kind = static_cast<GateKind>(pick);
            gate.qubits = pick_qubits(c.n_qubits, gate_info(gate.kind).n_qubits, rng);
            for (std::uint32_t k = 0; k < gate_info(gate.kind).n_params; ++k) gate.params.push_back(angle(rng));
            c.add_gate(gate);
        } else if (pick == 24 && depth == 0 && rng() % 4 == 0) {
            c.probe("");
        } else if (pick == 25) {
            c.barrier("");
        } else if (pick == 26) {
            c.measure(rng() % c.n_qubits, 0);
        } else if (depth < 2 && c.n_qubits >= 2) {
            const std::uint64_t width = 1 + rng() % std::min<std::uint64_t>(c.n_qubits, 5);
            Circuit sub(width);
            add_random_gates(sub, 2 + rng() % 10, rng, depth + 1);
            c.append(sub, pick_qubits(c.n_qubits, width, rng), "block");
        }
    }
}

Circuit random_circuit(std::uint64_t n, std::uint64_t gates, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Circuit c(n);
    c.n_clbits = 1;
    for (std::uint64_t q = 0; q < n; ++q) c.h(q);  // spread the amplitude over every basis state
    add_random_gates(c, gates, rng, 0);
    return c;
}

template <class S>
bool same_bits(const S& a, const S& b) {
    return a.size() == b.size() &&
           std::memcmp(a.amplitudes.data(), b.amplitudes.data(), a.size() * sizeof(a.amplitudes[0])) == 0;
}

// max_i |a_i - b_i| over the norm of b.
template <class S>
double relative_error(const S& a, const State& b) {
    double worst = 0.0;
    double norm = 0.0;
    for (std::uint64_t i = 0; i < b.size(); ++i) {
        worst = std::max(worst, std::abs(std::complex<double>(a[i]) - b[i]));
        norm += std::norm(b[i]);
    }
    return worst / std::sqrt(norm);
}

struct ThreadsGuard {
    std::uint32_t saved = num_threads();
    ~ThreadsGuard() { set_num_threads(saved); }
};

// Wide fusion and single precision against the exact mode, final states and probes, and bit for bit
// the same for one, two and three threads.
TEST(fast_mode, agrees_with_exact_mode_and_ignores_the_thread_count) {
    ThreadsGuard guard;
    struct Case {
        std::uint64_t n;
        std::uint64_t gates;
    };
    const std::vector<Case> cases = {{10, 400}, {14, 300}, {17, 150}, {20, 80}, {22, 40}};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        if (!test_size_allowed(cases[k].n)) continue;
        const Circuit c = random_circuit(cases[k].n, cases[k].gates, static_cast<std::uint32_t>(k) + 11);
        SCOPED_TRACE("n = " + std::to_string(cases[k].n));
        set_num_threads(1);
        const ProbeRun exact = run_with_probes(c);
        const RunOptions wide{Fusion::wide, Precision::double_precision};
        const RunOptions single_wide{Fusion::wide, Precision::single_precision};
        const RunOptions single_exact{Fusion::exact, Precision::single_precision};
        const auto w1 = std::get<ProbeRun>(run_with_probes(c, wide));
        const auto s1 = std::get<SingleProbeRun>(run_with_probes(c, single_wide));
        const auto e1 = std::get<SingleProbeRun>(run_with_probes(c, single_exact));
        ASSERT_EQ(w1.probes.size(), exact.probes.size());
        ASSERT_EQ(s1.probes.size(), exact.probes.size());
        EXPECT_LE(relative_error(w1.final, exact.final), 1e-12);
        EXPECT_LE(relative_error(s1.final, exact.final), 1e-5);
        EXPECT_LE(relative_error(e1.final, exact.final), 1e-5);
        for (std::size_t p = 0; p < exact.probes.size(); ++p) {
            EXPECT_EQ(w1.probes[p].first, exact.probes[p].first);
            EXPECT_LE(relative_error(w1.probes[p].second, exact.probes[p].second), 1e-12);
            EXPECT_LE(relative_error(s1.probes[p].second, exact.probes[p].second), 1e-5);
        }
        for (std::uint32_t threads : {2u, 3u}) {
            set_num_threads(threads);
            const auto w = std::get<ProbeRun>(run_with_probes(c, wide));
            const auto s = std::get<SingleProbeRun>(run_with_probes(c, single_wide));
            EXPECT_TRUE(same_bits(w.final, w1.final)) << threads << " threads";
            EXPECT_TRUE(same_bits(s.final, s1.final)) << threads << " threads";
            for (std::size_t p = 0; p < exact.probes.size(); ++p) {
                EXPECT_TRUE(same_bits(w.probes[p].second, w1.probes[p].second));
                EXPECT_TRUE(same_bits(s.probes[p].second, s1.probes[p].second));
            }
        }
    }
}

// A multi-controlled X wider than the dense kernel, in a small state and in a blocked one, with a
// later gate on one of its qubits (which must not fuse with it).
TEST(fast_mode, applies_multi_controlled_x_wider_than_the_dense_kernel) {
    ThreadsGuard guard;
    for (const std::uint64_t n : {10u, 20u}) {
        for (const std::uint32_t threads : {1u, 2u}) {
            set_num_threads(threads);
            Circuit c(n);
            for (std::uint64_t q = 0; q < n; ++q) c.ry(q, 0.3 + 0.1 * static_cast<double>(q));
            std::vector<std::uint64_t> controls(n - 1);
            std::iota(controls.begin(), controls.end(), std::uint64_t{1});
            c.mcx(controls, 0);
            c.mcx({n - 1, 2, 5, 3, 1, 7, 4, 6}, n - 2);
            c.h(1);
            const State exact = run(c);
            const auto wide = std::get<State>(run(c, RunOptions{Fusion::wide, Precision::double_precision}));
            EXPECT_LE(relative_error(wide, exact), 1e-12) << n << " qubits, " << threads << " threads";
            for (const Fusion fusion : {Fusion::exact, Fusion::wide}) {
                const auto single = std::get<SingleState>(run(c, RunOptions{fusion, Precision::single_precision}));
                EXPECT_LE(relative_error(single, exact), 1e-5) << n << " qubits, " << threads << " threads";
            }
        }
    }
}

TEST(fast_mode, default_options_are_the_exact_mode) {
    const Circuit c = random_circuit(15, 200, 5);
    EXPECT_TRUE(same_bits(std::get<State>(run(c, RunOptions{})), run(c)));
}

struct Recorded {
    std::vector<std::uint64_t> qubits;
    std::vector<GateKind> kinds;
    bool operator==(const Recorded&) const = default;
};

class Recorder final : public FusionSink {
  public:
    std::vector<Recorded> groups;
    void group(FusionGroup& group) override {
        Recorded r{group.group_qubits, {}};
        for (const auto& [gate, qubits] : group.gates) r.kinds.push_back(gate->kind);
        groups.push_back(r);
    }
    void probe(const std::string&) override { groups.push_back({}); }
};

std::vector<Recorded> wide_groups(const Circuit& c, std::uint64_t max_qubits) {
    Recorder recorder;
    std::vector<std::uint64_t> identity(c.n_qubits);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    WideFusionOptions options;
    options.max_qubits = max_qubits;
    options.pass_cost = 100.0;  // always cheaper to fuse, up to max_qubits
    walk_wide_groups(c, identity, recorder, options);
    return recorder.groups;
}

void PrintTo(const Recorded& r, std::ostream* os) {
    *os << "{qubits";
    for (std::uint64_t q : r.qubits) *os << ' ' << q;
    *os << ", kinds";
    for (GateKind k : r.kinds) *os << ' ' << gate_info(k).name;
    *os << '}';
}

using K = GateKind;

// Which gates may move ahead of the gates they skip: disjoint ones, and gates that meet them only
// on qubits where both are diagonal (phases, controls). Probes are never crossed.
TEST(wide_fusion, moves_only_gates_that_commute_with_what_they_skip) {
    Circuit disjoint(2);
    disjoint.h(0);
    disjoint.x(1);
    disjoint.h(0);
    EXPECT_EQ(wide_groups(disjoint, 1), (std::vector<Recorded>{{{0}, {K::h, K::h}}, {{1}, {K::x}}}));

    Circuit blocked(2);
    blocked.h(0);
    blocked.cx(0, 1);
    blocked.h(0);  // not diagonal on the control: stays behind the cx, and joins its group
    EXPECT_EQ(wide_groups(blocked, 1), (std::vector<Recorded>{{{0}, {K::h}}, {{0, 1}, {K::cx, K::h}}}));

    Circuit through_control(2);
    through_control.h(0);
    through_control.cx(0, 1);
    through_control.rz(0, 0.3);  // diagonal, meets only the control
    through_control.t(1);        // meets the target: stays behind
    EXPECT_EQ(wide_groups(through_control, 1),
              (std::vector<Recorded>{{{0}, {K::h, K::rz}}, {{0, 1}, {K::cx, K::t}}}));

    Circuit controls(3);
    controls.cx(0, 1);
    controls.h(1);
    controls.cx(0, 2);  // shares only the control with the first cx
    EXPECT_EQ(wide_groups(controls, 2), (std::vector<Recorded>{{{0, 1}, {K::cx, K::h}}, {{0, 2}, {K::cx}}}));
    EXPECT_EQ(wide_groups(controls, 3), (std::vector<Recorded>{{{0, 1, 2}, {K::cx, K::h, K::cx}}}));

    Circuit probed(1);
    probed.h(0);
    probed.probe("p");
    probed.h(0);
    EXPECT_EQ(wide_groups(probed, 1), (std::vector<Recorded>{{{0}, {K::h}}, {}, {{0}, {K::h}}}));
}

TEST(wide_fusion, blocks_measurements_and_barriers_do_not_separate_groups) {
    Circuit sub(2);
    sub.h(0);
    sub.cx(0, 1);
    Circuit c(3);
    c.h(2);
    c.barrier("");
    c.append(sub, {2, 1}, "b");
    c.measure(1, 0);
    c.h(1);
    EXPECT_EQ(wide_groups(c, 2), (std::vector<Recorded>{{{1, 2}, {K::h, K::h, K::cx, K::h}}}));
}

// The cost model: a group widens only while the wider matrix is cheaper than one more pass.
TEST(wide_fusion, cost_model_bounds_the_width) {
    Circuit layer(8);
    for (std::uint64_t q = 0; q < 8; ++q) layer.h(q);
    Recorder recorder;
    std::vector<std::uint64_t> identity(8);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    WideFusionOptions options;
    options.max_qubits = 6;
    options.pass_cost = 4.0;  // 2^(m+1) <= 2^m + 2 + 4 stops at m = 2: groups of three qubits
    walk_wide_groups(layer, identity, recorder, options);
    ASSERT_EQ(recorder.groups.size(), 3u);
    EXPECT_EQ(recorder.groups[0].qubits, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(recorder.groups[2].qubits, (std::vector<std::uint64_t>{6, 7}));
}

}  // namespace
}  // namespace zel
