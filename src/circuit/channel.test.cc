/*
 * Tests the channels against arithmetic written out here, so a mistake in the library's formulas
 * isn't repeated in the expected values. Records are made through the circuit builders, which also
 * exercises their refusals, and are then expanded to Kraus operators, encoded and decoded, or
 * stripped of noise. gram checks that a set of operators preserves the trace, and apply_to evolves
 * a density matrix to compare populations and coherences with the exponential laws.
 */
#include "circuit/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "circuit/compare.h"
#include "circuit/serialize.h"

namespace zel {
namespace {

using Complex = std::complex<double>;

// Σ K†K, row-major.
KrausMatrix gram(const std::vector<KrausMatrix>& ops, std::size_t d) {
    // The result is the identity exactly when the operators preserve the trace, which is what the
    // tests compare it with.
    KrausMatrix sum(d * d, Complex{0.0, 0.0});
    for (const KrausMatrix& k : ops)
        for (std::size_t r = 0; r < d; ++r)
            for (std::size_t c = 0; c < d; ++c)
                for (std::size_t i = 0; i < d; ++i) sum[r * d + c] += std::conj(k[i * d + r]) * k[i * d + c];
    return sum;
}

// The order is part of the fixture: the round-trip test reads the two measurements as nodes 10 and
// 11. thermal_relaxation has tests of its own below.
Circuit every_channel() {
    Circuit c(3);
    c.x_error(0, 0.1);
    c.y_error(1, 0.2);
    c.z_error(2, 0.3);
    c.pauli_channel_1(0, 0.1, 0.2, 0.3);
    std::vector<double> p15(15);
    // Fifteen different values, so a swapped pair of outcomes changes the record. They sum to
    // 0.004 * 120 = 0.48, which leaves 0.52 for the identity.
    for (int k = 0; k < 15; ++k) p15[k] = 0.004 * (k + 1);
    c.pauli_channel_2(2, 0, p15);
    c.depolarize1(1, 0.75);
    c.depolarize2(0, 1, 0.5);
    c.amplitude_damp(2, 0.4);
    c.phase_damp(0, 0.6);
    const double h = std::sqrt(0.5);
    c.kraus({1}, {{Complex{h, 0}, {0, 0}, {0, 0}, Complex{h, 0}}, {{0, 0}, Complex{0, h}, Complex{0, h}, {0, 0}}});
    c.measure(1, 4, 0.25);
    c.measure(0, 0);
    return c;
}

TEST(channel, every_channel_has_trace_preserving_kraus_operators_and_pauli_channels_sum_to_one) {
    for (const Node& node : every_channel().nodes) {
        const Gate& g = node.gate;
        if (!is_channel(g.kind)) continue;
        const std::size_t d = std::size_t{1} << g.qubits.size();
        // The tolerance below is far tighter than the 1e-10 that check_channel accepts, so an
        // error the builder lets pass would still fail here.
        const KrausMatrix sum = gram(kraus_operators(g), d);
        for (std::size_t r = 0; r < d; ++r)
            for (std::size_t c = 0; c < d; ++c)
                EXPECT_NEAR(std::abs(sum[r * d + c] - Complex{r == c ? 1.0 : 0.0, 0.0}), 0.0, 1e-14)
                    << gate_info(g.kind).name;
        if (!is_pauli_channel(g.kind)) continue;
        const std::vector<double> p = pauli_probabilities(g);
        double total = 0.0;
        for (double v : p) total += v;
        EXPECT_NEAR(total, 1.0, 1e-15) << gate_info(g.kind).name;
    }
}

TEST(channel, pauli_probabilities_follow_the_documented_order) {
    Circuit c(2);
    std::vector<double> p15(15, 0.0);
    p15[3] = 0.5;  // XI: X on the first qubit, entry 4·1 + 0
    c.pauli_channel_2(0, 1, p15);
    c.depolarize1(0, 0.3);
    const auto two = pauli_probabilities(c.nodes[0].gate);
    // Exact comparison works because 0.5 and 1 - 0.5 have no rounding; 0.3 / 3 does, hence the
    // looser check on the one-qubit case.
    EXPECT_EQ(two[4], 0.5);
    EXPECT_EQ(two[0], 0.5);
    const auto one = pauli_probabilities(c.nodes[1].gate);
    EXPECT_DOUBLE_EQ(one[1], 0.1);
    EXPECT_DOUBLE_EQ(one[3], 0.1);
}

TEST(channel, records_round_trip_through_bytes_and_flip_is_compared) {
    const Circuit c = every_channel();
    const Circuit back = decode_circuit(encode_circuit(c));
    EXPECT_TRUE(same_structure(c, back));
    // Checked directly as well, so the test doesn't rest on same_structure alone to notice a lost
    // flip.
    EXPECT_EQ(back.nodes[10].gate.flip, 0.25);
    EXPECT_FALSE(back.nodes[11].gate.flip.has_value());
    // A circuit without noise keeps the bytes it always had: no flag in any kind word.
    Circuit plain(1);
    plain.measure(0, 0);
    Circuit flipped(1);
    // An explicit flip of 0.0 differs from no flip: it takes extra bytes and makes the structures
    // unequal.
    flipped.measure(0, 0, 0.0);
    EXPECT_GT(encode_circuit(flipped).size(), encode_circuit(plain).size());
    EXPECT_FALSE(same_structure(plain, flipped));
}

TEST(channel, decoding_checks_channels_as_the_builders_do) {
    Circuit c(1);
    c.x_error(0, 0.5);
    std::string bytes = encode_circuit(c);
    // Find the probability's bytes and make it 2.0.
    const double half = 0.5, bad = 2.0;
    // Looks for the raw 8 bytes of 0.5 and overwrites them in place. The length stays the same, so
    // decoding has to fail on the value and not on a damaged layout.
    const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&half), 8));
    ASSERT_NE(at, std::string::npos);
    std::memcpy(bytes.data() + at, &bad, 8);
    EXPECT_THROW(decode_circuit(bytes), std::invalid_argument);
}

TEST(channel, without_noise_strips_blocks_and_first_noise_names_the_record) {
    // Noise sits at two depths: a channel inside the block and a flip on the outer measurement.
    // The block comes first, so its channel is the one reported.
    Circuit inner(1);
    inner.h(0);
    inner.amplitude_damp(0, 0.1);
    Circuit c(2);
    c.h(1);
    c.append(inner, {1}, "b");
    c.measure(0, 0, 0.1);
    EXPECT_TRUE(is_noisy(c));
    // Qubit 0 is the block's own numbering, although the block was appended on qubit 1 of the
    // outer circuit.
    EXPECT_EQ(first_noise(c), "amplitude_damp on qubit 0");
    const Circuit ideal = without_noise(c);
    EXPECT_FALSE(is_noisy(ideal));
    // The block and the measurement stay as records; only the inner channel goes, which leaves the
    // block with its single h.
    ASSERT_EQ(ideal.nodes.size(), 3u);
    EXPECT_EQ(ideal.nodes[1].gate.sub->nodes.size(), 1u);
    EXPECT_EQ(ideal.n_clbits, 1u);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// ρ ← Σ K ρ K† for one qubit, row-major.
KrausMatrix apply_to(const std::vector<KrausMatrix>& ops, const KrausMatrix& rho) {
    // Entry (r, c) sums K[r][i] ρ[i][j] conj(K[c][j]) over i and j for each operator, so no
    // intermediate product is needed.
    KrausMatrix out(4, Complex{0.0, 0.0});
    for (const KrausMatrix& k : ops)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j) out[r * 2 + c] += k[r * 2 + i] * rho[i * 2 + j] * std::conj(k[c * 2 + j]);
    return out;
}

TEST(channel, thermal_relaxation_decays_populations_with_t1_and_coherences_with_t2) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double t1, t2, time, excited;
    };
    // T2 below, at and above T1 (up to its bound 2 T1), a hot bath, no time, and no relaxation at all.
    const Case cases[] = {{50, 20, 7, 0},   {50, 50, 7, 0},  {50, 80, 7, 0},   {50, 100, 7, 0},  {50, 100, 300, 0},
                          {30, 45, 12, 0.3}, {30, 10, 12, 1}, {30, 45, 0, 0.2}, {inf, inf, 5, 0}, {inf, 40, 5, 0.5}};
    // A state with every entry non-zero: populations 0.3 / 0.7, a complex coherence.
    const KrausMatrix rho = {Complex{0.3, 0}, Complex{0.2, -0.35}, Complex{0.2, 0.35}, Complex{0.7, 0}};
    for (const Case& k : cases) {
        Circuit c(1);
        c.thermal_relaxation(0, k.t1, k.t2, k.time, k.excited);
        const std::vector<KrausMatrix> ops = kraus_operators(c.nodes[0].gate);
        const KrausMatrix sum = gram(ops, 2);
        for (int e = 0; e < 4; ++e)
            EXPECT_LT(std::abs(sum[e] - Complex{e == 0 || e == 3 ? 1.0 : 0.0, 0.0}), 1e-12) << k.t1 << " " << k.t2;
        // The expected values come straight from the decay laws, without the operators. For t1
        // infinite, t2 = 40 and time = 5, e1 is 1 and the populations stay, while the coherence
        // shrinks by exp(-0.125).
        const double e1 = std::exp(-k.time / k.t1), e2 = std::exp(-k.time / k.t2);
        const KrausMatrix out = apply_to(ops, rho);
        // 0.7 is the starting excited population in rho. At time 0 e1 is 1 and it stays 0.7; after
        // a long time it tends to k.excited.
        const double excited = k.excited * (1 - e1) + e1 * 0.7;
        EXPECT_NEAR(out[3].real(), excited, 1e-12) << k.t1 << " " << k.t2 << " " << k.time;
        EXPECT_NEAR(out[0].real(), 1 - excited, 1e-12);
        // Both off-diagonal entries are compared, because a coherence with an imaginary part would
        // reveal a swapped or conjugated result.
        EXPECT_LT(std::abs(out[1] - e2 * rho[1]), 1e-12) << k.t1 << " " << k.t2 << " " << k.time;
        EXPECT_LT(std::abs(out[2] - e2 * rho[2]), 1e-12);
    }
}

TEST(channel, thermal_relaxation_refuses_times_no_physical_qubit_has) {
    const double nan = std::nan("");
    struct Case {
        double t1, t2, time, excited;
        const char* what;
    };
    // The expected text shows which check fired, and so pins their order. With t1 = 0 and t2 = 10
    // the 2 t1 bound is broken too, yet t1 must be reported; a NaN t2 has to fail the positive
    // test before the bound is reached.
    const Case cases[] = {{0, 10, 1, 0, "t1 must be positive"},       {-5, 1, 1, 0, "t1 must be positive"},
                          {nan, 1, 1, 0, "t1 must be positive"},     {10, 0, 1, 0, "t2 must be positive"},
                          {10, 20.000001, 1, 0, "at most 2 t1"},      {10, nan, 1, 0, "t2 must be positive"},
                          {10, 5, -1, 0, "time must be finite"},      {10, 5, nan, 0, "time must be finite"},
                          {10, 5, std::numeric_limits<double>::infinity(), 0, "time must be finite"},
                          {10, 5, 1, 1.5, "excited_population must be a probability"},
                          {10, 5, 1, nan, "excited_population must be a probability"}};
    for (const Case& k : cases) {
        Circuit c(1);
        try {
            c.thermal_relaxation(0, k.t1, k.t2, k.time, k.excited);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << k.what;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(k.what), std::string::npos) << e.what();
        }
        // A refused record must not be left behind: the builder has to check before it appends.
        EXPECT_EQ(c.nodes.size(), 0u);
    }
}

}  // namespace
}  // namespace zel
