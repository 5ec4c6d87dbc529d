#include "circuit/compare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "circuit/interrupt.h"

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

// x(0) wrapped in `depth` one-qubit blocks; `leaf` picks the bottom gate.
Circuit nest(int depth, GateKind leaf) {
    Circuit c(1, "leaf");
    if (leaf == GateKind::x) c.x(0);
    else c.z(0);
    for (int level = 0; level < depth; ++level) {
        Circuit outer(1);
        outer.append(c, {0}, "b");
        c = std::move(outer);
    }
    return c;
}

TEST(compare, deep_nests_compare_without_recursion) {
    // Far deeper than a recursive comparison survives on an 8 MiB stack.
    const int depth = 100'000;
    const Circuit a = nest(depth, GateKind::x);
    EXPECT_TRUE(same_structure(a, nest(depth, GateKind::x)));
    EXPECT_FALSE(same_structure(a, nest(depth, GateKind::z)));
    EXPECT_TRUE(same_record(a.nodes[0].gate, nest(depth, GateKind::x).nodes[0].gate));
    EXPECT_FALSE(same_record(a.nodes[0].gate, nest(depth, GateKind::z).nodes[0].gate));
}

// `gates` gates, then `appends` self-appends: 2^appends copies of the gates when expanded.
Circuit self_appended(int gates, int appends, double last_angle) {
    Circuit c(2, "self");
    for (int i = 0; i < gates; ++i) c.rz(i % 2, i);
    c.rz(1, last_angle);
    for (int i = 0; i < appends; ++i) c.append(c, {1, 0}, "");
    return c;
}

TEST(compare, equal_unshared_self_appends_cost_their_distinct_structure) {
    // Built twice, so no block is shared between the two; an exhaustive walk would take 2^200 steps.
    const Circuit a = self_appended(1000, 200, 0.5);
    EXPECT_TRUE(same_structure(a, self_appended(1000, 200, 0.5)));
    EXPECT_FALSE(same_structure(a, self_appended(1000, 200, -0.5)));  // differs in every block, deepest first
    EXPECT_FALSE(same_structure(a, self_appended(1000, 199, 0.5)));
    Circuit longer = a;
    longer.h(0);
    EXPECT_FALSE(same_structure(a, longer));
}

std::vector<std::chrono::steady_clock::time_point> polls;
bool record_poll() {
    polls.push_back(std::chrono::steady_clock::now());
    return false;
}
bool stop_poll() { return true; }

TEST(compare, long_comparisons_poll_for_interrupts_throughout) {
    Circuit a(4), b(4);
    for (int i = 0; i < 400'000; ++i) {
        a.cx(i % 4, (i + 1) % 4);
        b.cx(i % 4, (i + 1) % 4);
    }
    set_interrupt_poll(&record_poll);
    const auto start = std::chrono::steady_clock::now();
    const bool equal = same_structure(a, b);
    const auto end = std::chrono::steady_clock::now();
    set_interrupt_poll(&stop_poll);
    // The poll may have been asked just before: wait out its rationing interval.
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < wait_until) {
    }
    EXPECT_THROW(same_structure(a, b), Interrupted);
    set_interrupt_poll(nullptr);
    EXPECT_TRUE(equal);
    // A stop request waits at most the longest stretch without a poll, measured against the whole call.
    // Polls are rationed to one per few milliseconds, which is a sizeable part of a call this short.
    ASSERT_FALSE(polls.empty());
    auto longest = polls.front() - start;
    for (std::size_t i = 1; i < polls.size(); ++i) longest = std::max(longest, polls[i] - polls[i - 1]);
    longest = std::max(longest, end - polls.back());
    EXPECT_LT(std::chrono::duration<double>(longest) / std::chrono::duration<double>(end - start), 0.5)
        << polls.size() << " polls in " << std::chrono::duration<double>(end - start).count() << " s";
}

}  // namespace
}  // namespace zel
