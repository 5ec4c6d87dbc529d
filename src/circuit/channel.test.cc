/*
 * Exercises the channel arithmetic, the byte encoding and the removal of noise on small circuits.
 * One fixture holds a record from each channel builder plus a flipped and a plain measurement, and
 * two tests run over it, one of them reading records by position.
 */
#include "circuit/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "circuit/compare.h"
#include "circuit/serialize.h"

namespace zel {
namespace {

using Complex = std::complex<double>;

// Σ K†K, row-major.
KrausMatrix gram(const std::vector<KrausMatrix>& ops, std::size_t d) {
    // Adds up the products without going through check_channel, so the caller compares the
    // operators with the identity independently.
    KrausMatrix sum(d * d, Complex{0.0, 0.0});
    for (const KrausMatrix& k : ops)
        for (std::size_t r = 0; r < d; ++r)
            for (std::size_t c = 0; c < d; ++c)
                for (std::size_t i = 0; i < d; ++i) sum[r * d + c] += std::conj(k[i * d + r]) * k[i * d + c];
    return sum;
}

Circuit every_channel() {
    Circuit c(3);
    c.x_error(0, 0.1);
    c.y_error(1, 0.2);
    c.z_error(2, 0.3);
    c.pauli_channel_1(0, 0.1, 0.2, 0.3);
    std::vector<double> p15(15);
    // The sum is 0.004 * (1 + ... + 15) = 0.48, below 1, and the values all differ, so entries
    // swapped by the encoding would show.
    for (int k = 0; k < 15; ++k) p15[k] = 0.004 * (k + 1);
    c.pauli_channel_2(2, 0, p15);
    c.depolarize1(1, 0.75);
    c.depolarize2(0, 1, 0.5);
    c.amplitude_damp(2, 0.4);
    c.phase_damp(0, 0.6);
    const double h = std::sqrt(0.5);
    c.kraus({1}, {{Complex{h, 0}, {0, 0}, {0, 0}, Complex{h, 0}}, {{0, 0}, Complex{0, h}, Complex{0, h}, {0, 0}}});
    // The two measurements are records 10 and 11, and the round-trip test uses those indices, so a
    // record inserted earlier shifts them.
    c.measure(1, 4, 0.25);
    c.measure(0, 0);
    return c;
}

TEST(channel, every_channel_has_trace_preserving_kraus_operators_and_pauli_channels_sum_to_one) {
    // Binding the loop to a member of the temporary circuit keeps the whole circuit alive until
    // the loop ends.
    for (const Node& node : every_channel().nodes) {
        const Gate& g = node.gate;
        if (!is_channel(g.kind)) continue;
        const std::size_t d = std::size_t{1} << g.qubits.size();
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
    // Exact comparison works because 0.5 and 1 - 0.5 are representable; 0.3 / 3 below is rounded.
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
    EXPECT_EQ(back.nodes[10].gate.flip, 0.25);
    EXPECT_FALSE(back.nodes[11].gate.flip.has_value());
    // A circuit without noise keeps the bytes it always had: no flag in any kind word.
    Circuit plain(1);
    plain.measure(0, 0);
    Circuit flipped(1);
    // A flip of 0.0 is still present, so it takes space in the encoding and makes the structures
    // differ.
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
    const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&half), 8));
    // Stops the test before memcpy would write at an offset of npos.
    ASSERT_NE(at, std::string::npos);
    std::memcpy(bytes.data() + at, &bad, 8);
    EXPECT_THROW(decode_circuit(bytes), std::invalid_argument);
}

TEST(channel, without_noise_strips_blocks_and_first_noise_names_the_record) {
    Circuit inner(1);
    inner.h(0);
    inner.amplitude_damp(0, 0.1);
    Circuit c(2);
    c.h(1);
    c.append(inner, {1}, "b");
    c.measure(0, 0, 0.1);
    EXPECT_TRUE(is_noisy(c));
    // The block comes before the flipped measurement, and the message gives the block's own qubit
    // 0 although it sits on outer qubit 1.
    EXPECT_EQ(first_noise(c), "amplitude_damp on qubit 0");
    const Circuit ideal = without_noise(c);
    EXPECT_FALSE(is_noisy(ideal));
    // The h, the block and the measurement remain, the last without its flip.
    ASSERT_EQ(ideal.nodes.size(), 3u);
    EXPECT_EQ(ideal.nodes[1].gate.sub->nodes.size(), 1u);
    EXPECT_EQ(ideal.n_clbits, 1u);
}

}  // namespace
}  // namespace zel
