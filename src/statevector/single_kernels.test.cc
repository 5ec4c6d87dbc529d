/*
 * Checks the single-precision dense kernel on random states and matrices, for groups of one to six
 * qubits in mixed order. A slow index-by-index product in double gives the expected amplitudes.
 * The first result, at 64 bits on one thread, is compared with that product within a tolerance,
 * and the other combinations of width and thread count must then repeat its bytes.
 */
#include "statevector/single_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "statevector/executor.h"

namespace zel {
namespace {

using Cf = std::complex<float>;

// The plain product, in double, that the kernel is checked against.
std::vector<std::complex<double>> reference(const std::vector<Cf>& state, const std::vector<std::uint64_t>& qubits,
                                            const std::vector<Cf>& m) {
    const std::uint64_t dim = std::uint64_t{1} << qubits.size();
    std::vector<std::complex<double>> out(state.size());
    for (std::uint64_t i = 0; i < state.size(); ++i) {
        std::uint64_t row = 0;
        // Collects the bits of i at the group's qubits into the matrix row, qubits[j] giving bit
        // j. With qubits {5, 0} and i = 32, only bit 5 is set, so row is 1.
        for (std::size_t j = 0; j < qubits.size(); ++j) row |= ((i >> qubits[j]) & 1) << j;
        for (std::uint64_t col = 0; col < dim; ++col) {
            // Replaces i's group bits by those of col and keeps the rest. In the same example col
            // = 2 has local bit 1 set, which is qubit 0, so source is 1.
            std::uint64_t source = i;
            for (std::size_t j = 0; j < qubits.size(); ++j)
                source = (source & ~(std::uint64_t{1} << qubits[j])) | (((col >> j) & 1) << qubits[j]);
            out[i] += std::complex<double>(m[row * dim + col]) * std::complex<double>(state[source]);
        }
    }
    return out;
}

// Every vector width, every thread count: the same bits, and the textbook product to float accuracy.
TEST(single_kernels, every_width_and_thread_count_gives_the_same_bits) {
    const std::uint32_t saved_threads = num_threads();
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    const std::vector<std::vector<std::uint64_t>> groups = {{0}, {1}, {2}, {3}, {5, 0}, {1, 2}, {4, 3},
                                                            {0, 6, 2}, {3, 7, 5, 4}, {2, 0, 9, 1, 5}, {8, 1, 6, 3, 4, 2}};
    for (const auto& qubits : groups) {
        const std::uint64_t n = 15;  // above the threading threshold
        std::vector<Cf> start(std::uint64_t{1} << n);
        for (Cf& a : start) a = {normal(rng), normal(rng)};
        std::vector<Cf> m(std::uint64_t{1} << (2 * qubits.size()));
        for (Cf& e : m) e = {normal(rng), normal(rng)};
        const auto expected = reference(start, qubits, m);
        std::vector<Cf> first;
        for (unsigned bits : {64u, 128u, 256u, 512u}) {
            // 2^15 does not divide by 3, so three threads cannot get equal ranges.
            for (std::uint32_t threads : {1u, 3u}) {
                set_single_vector_bits(bits);
                set_num_threads(threads);
                std::vector<Cf> state = start;
                apply_dense_single({state.data(), state.size(), true}, qubits, m);
                if (first.empty()) {
                    first = state;
                    for (std::uint64_t i = 0; i < state.size(); ++i)
                        ASSERT_LE(std::abs(std::complex<double>(state[i]) - expected[i]), 1e-4) << i;
                } else {
                    // Compares bytes, not values, so even a zero of the other sign fails.
                    EXPECT_EQ(std::memcmp(state.data(), first.data(), state.size() * sizeof(Cf)), 0)
                        << bits << " bits, " << threads << " threads, " << qubits.size() << " qubits";
                }
            }
        }
    }
    set_single_vector_bits(512);
    set_num_threads(saved_threads);
}

}  // namespace
}  // namespace zel
