/*
 * Tests structural_fingerprint from two sides: circuits built separately but alike must hash
 * alike, and each listed variation must hash differently. Small builders make fresh circuits on
 * every call, so agreement cannot come from shared block pointers. A second test uses very deep
 * and self-appended circuits to show that the cost follows the distinct structure and not the
 * expanded size.
 */
#include "circuit/fingerprint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zel {
namespace {

// Built afresh on every call, so equal circuits share no block.
Circuit layered(double angle, const std::string& label = "b") {
    // The angle sits two blocks down, so a change to it reaches the outer hash only through the
    // hashes of both snapshots.
    Circuit inner(2);
    inner.h(0);
    inner.crz(0, 1, angle);
    Circuit block(3);
    block.append(inner, {2, 1}, "inner");
    block.measure(1, 4);
    Circuit c(4, "name");
    c.x(3);
    c.append(block, {0, 1, 3}, label);
    c.measure(2, 0);
    return c;
}

// A conditional block, whose body is hashed like a block's.
Circuit conditioned(std::uint64_t value, double angle) {
    Circuit body(1);
    body.rx(0, angle);
    Circuit c(2);
    c.measure(0, 0);
    c.if_test({0}, value, body, {1}, "if");
    return c;
}

// Sends the sub-circuit's bits 0 and 1 to the outer bits listed, so {1, 0} swaps the two results
// while the gates stay the same.
Circuit mapped(std::vector<std::uint64_t> clbit_map) {
    Circuit sub(2);
    sub.measure(0, 0);
    sub.measure(1, 1);
    Circuit c(2);
    c.append(sub, {0, 1}, std::move(clbit_map), "m");
    return c;
}

TEST(fingerprint, equal_structures_agree_and_every_field_counts) {
    const std::uint64_t base = structural_fingerprint(layered(0.25));
    EXPECT_EQ(structural_fingerprint(layered(0.25)), base);
    Circuit renamed = layered(0.25);
    renamed.name = "other";
    EXPECT_EQ(structural_fingerprint(renamed), base);  // a name is not structure
    EXPECT_EQ(structural_fingerprint(layered(std::nan(""))), structural_fingerprint(layered(std::nan(""))));

    // Every variant must differ from all the hashes collected here, not just from the base. The
    // 0.0 circuit is included so that the -0.0 variant has its counterpart to differ from.
    std::vector<std::uint64_t> seen{base, structural_fingerprint(layered(0.0))};
    const std::vector<std::pair<std::string, Circuit>> variants = {
        {"angle deep in a block", layered(0.5)},
        {"signed zero", layered(-0.0)},
        {"block label", layered(0.25, "c")},
        {"one more gate", [] { Circuit c = layered(0.25); c.h(0); return c; }()},
        {"clbit", [] { Circuit c = layered(0.25); c.measure(2, 1); return c; }()},
        {"operand order", [] { Circuit c(2); c.cx(0, 1); return c; }()},
        {"kind", [] { Circuit c(2); c.cz(0, 1); return c; }()},
        {"barrier label", [] { Circuit c(2); c.barrier("x"); return c; }()},
        {"width", [] { Circuit c(5); return c; }()},
        {"dynamic=", [] { Circuit c(4, "", true); return c; }()},
        {"readout flip", [] { Circuit c = layered(0.25); c.measure(2, 1, 0.125); return c; }()},
        {"parameter", [] { Circuit c(2); c.rx(0, AngleExpr::parameter("t")); return c; }()},
        {"parameter name", [] { Circuit c(2); c.rx(0, AngleExpr::parameter("u")); return c; }()},
        {"unitary matrix", [] { Circuit c(2); c.unitary({0, 1, 1, 0}, {0}); return c; }()},
        {"unitary phase", [] { Circuit c(2); c.unitary({0, 1, -1, 0}, {0}); return c; }()},
        {"condition value", [] { return conditioned(1, 0.5); }()},
        {"condition body", [] { return conditioned(0, 0.75); }()},
        {"clbit map", [] { return mapped({1, 0}); }()},
    };
    // Counterparts for the later variants: the condition and clbit map cases differ from the first
    // two in one field, and the width and dynamic= cases differ from the plain Circuit(4) in one
    // field.
    seen.push_back(structural_fingerprint(conditioned(0, 0.5)));
    seen.push_back(structural_fingerprint(mapped({0, 1})));
    seen.push_back(structural_fingerprint(Circuit(4)));
    for (const auto& [what, circuit] : variants) {
        const std::uint64_t value = structural_fingerprint(circuit);
        for (std::uint64_t other : seen) EXPECT_NE(value, other) << what;
        // Added after its own check, so later variants are compared with it too; this is what
        // tells parameter "t" from parameter "u".
        seen.push_back(value);
    }
    // Same kind and same set of qubits with control and target exchanged, so only a hash that
    // depends on operand order separates them.
    Circuit reversed(2);
    reversed.cx(1, 0);
    Circuit forward(2);
    forward.cx(0, 1);
    EXPECT_NE(structural_fingerprint(reversed), structural_fingerprint(forward));
}

TEST(fingerprint, deep_and_self_appended_circuits_cost_their_distinct_structure) {
    Circuit deep(1);
    deep.h(0);
    // Each round wraps the previous circuit in one more block, which gives 200000 levels of a
    // single record each.
    for (int i = 0; i < 200000; ++i) {
        Circuit next(1);
        next.append(deep, {0}, "");
        deep = next;
    }
    EXPECT_NE(structural_fingerprint(deep), 0u);  // no recursion on the depth

    // 60 self-appends hold 2^60 gates when expanded; each shared block is hashed once.
    Circuit doubling(2);
    doubling.cx(0, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) doubling.append(doubling, {1, 0}, "d");
    const std::uint64_t value = structural_fingerprint(doubling);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Built again from nothing, so the equal hash has to come from the contents and not from
    // snapshots shared with the first circuit.
    Circuit rebuilt(2);
    rebuilt.cx(0, 1);
    for (int i = 0; i < 60; ++i) rebuilt.append(rebuilt, {1, 0}, "d");
    EXPECT_EQ(structural_fingerprint(rebuilt), value);
}

}  // namespace
}  // namespace zel
