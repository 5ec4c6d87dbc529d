/*
 * Checks the dense kernels against a plain double-precision product, for many qubit groups, vector
 * widths and thread counts. Each group gets a random state and matrix, which go once through
 * reference and then through the kernel at each width and thread count. The first run at a width
 * must be close to the reference, while later comparisons are byte for byte against earlier kernel
 * output. Width and thread count are settings outside the test's own data, so they are set before
 * each run and set again at the end.
 */
#include "statevector/dense_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "statevector/executor.h"

namespace zel {
namespace {

using Cf = std::complex<float>;

// The plain product, in double, that the kernel is checked against.
template <class C>
std::vector<std::complex<double>> reference(const std::vector<C>& state, const std::vector<std::uint64_t>& qubits,
                                            const std::vector<C>& m) {
    const std::uint64_t dim = std::uint64_t{1} << qubits.size();
    std::vector<std::complex<double>> out(state.size());
    for (std::uint64_t i = 0; i < state.size(); ++i) {
        std::uint64_t row = 0;
        // Bit j of the row is the value of qubits[j] in i, so the operand order matters: with
        // qubits {5, 0}, i = 32 gives row 1 and i = 1 gives row 2.
        for (std::size_t j = 0; j < qubits.size(); ++j) row |= ((i >> qubits[j]) & 1) << j;
        for (std::uint64_t col = 0; col < dim; ++col) {
            // Column col reads the amplitude whose index is i with the group's qubits overwritten
            // by the bits of col. With qubits {5, 0}, i = 33 and col = 1, source becomes 32.
            std::uint64_t source = i;
            for (std::size_t j = 0; j < qubits.size(); ++j)
                source = (source & ~(std::uint64_t{1} << qubits[j])) | (((col >> j) & 1) << qubits[j]);
            out[i] += std::complex<double>(m[row * dim + col]) * std::complex<double>(state[source]);
        }
    }
    return out;
}

// Overloading on the amplitude type lets the template below reach either precision's kernel
// through the same call.
void apply(std::vector<std::complex<float>>& state, const std::vector<std::uint64_t>& qubits,
           const std::vector<std::complex<float>>& m, bool diagonal) {
    apply_dense_single({state.data(), state.size(), true}, qubits, m, diagonal);
}
void apply(std::vector<Amplitude>& state, const std::vector<std::uint64_t>& qubits, const std::vector<Amplitude>& m,
           bool diagonal) {
    apply_dense({state.data(), state.size(), true}, qubits, m, diagonal);
}

// Every vector width and thread count: the textbook product to the type's accuracy, and the same
// bits for every thread count. Across widths the bits are the same too, except where single
// precision runs on 512-bit vectors with FMA (one rounding per multiply-add instead of two).
template <class T>
void check_widths_and_threads(double tolerance, bool fma_at_512) {
    using C = std::complex<T>;
    const std::uint32_t saved_threads = num_threads();
    std::mt19937 rng(3);
    std::normal_distribution<T> normal;
    // Low qubits (0-2) alone, mixed with high ones, in any operand order, and groups above them.
    const std::vector<std::vector<std::uint64_t>> groups = {
        {0},       {1},          {2},          {3},         {5, 0},          {1, 2},          {4, 3},
        {2, 0, 1}, {0, 6, 2},    {1, 0, 2, 3}, {9, 2, 4, 0}, {3, 7, 5, 4},   {2, 0, 9, 1, 5}, {8, 1, 6, 3, 4, 2},
        {13, 14}};
    for (const bool diagonal : {false, true}) {
        for (const auto& qubits : groups) {
            SCOPED_TRACE(::testing::Message() << qubits.size() << " qubits from " << qubits[0]
                                              << (diagonal ? ", diagonal" : ""));
            // It also has to exceed the highest qubit in the groups, 14.
            const std::uint64_t n = 15;  // above the threading threshold
            const std::uint64_t dim = std::uint64_t{1} << qubits.size();
            std::vector<C> start(std::uint64_t{1} << n);
            for (C& a : start) a = {normal(rng), normal(rng)};
            std::vector<C> m(dim * dim);
            // In a row-major matrix the diagonal sits at multiples of dim + 1, for example 0, 5,
            // 10 and 15 when dim is 4. The other entries keep the zeros from the vector's
            // construction.
            for (std::uint64_t i = 0; i < m.size(); ++i)
                if (!diagonal || i % (dim + 1) == 0) m[i] = {normal(rng), normal(rng)};
            const auto expected = reference(start, qubits, m);
            std::vector<C> narrow_bits;
            for (unsigned bits : {64u, 128u, 256u, 512u}) {
                std::vector<C> one_thread;
                for (std::uint32_t threads : {1u, 3u}) {
                    // The FMA exemption below goes by the value returned here, not by the width
                    // requested.
                    const unsigned used = set_dense_vector_bits(bits);
                    set_num_threads(threads);
                    std::vector<C> state = start;
                    apply(state, qubits, m, diagonal);
                    // Empty only on the first pass, with one thread, whose result becomes the
                    // baseline for this width.
                    if (one_thread.empty()) {
                        one_thread = state;
                        for (std::uint64_t i = 0; i < state.size(); ++i)
                            ASSERT_LE(std::abs(std::complex<double>(state[i]) - expected[i]), tolerance) << i;
                        if (narrow_bits.empty()) {
                            narrow_bits = state;
                        } else if (!(fma_at_512 && used == 512)) {
                            // Comparing bytes also tells 0.0 from -0.0, which == would treat as
                            // equal.
                            EXPECT_EQ(std::memcmp(state.data(), narrow_bits.data(), state.size() * sizeof(C)), 0)
                                << bits << " bits";
                        }
                    } else {
                        EXPECT_EQ(std::memcmp(state.data(), one_thread.data(), state.size() * sizeof(C)), 0)
                            << bits << " bits, " << threads << " threads";
                    }
                }
            }
        }
    }
    set_dense_vector_bits(512);
    set_num_threads(saved_threads);
}

TEST(dense_kernels, single_precision_matches_the_product_for_every_width_and_thread_count) {
    check_widths_and_threads<float>(1e-4, true);
}

// Passing false drops the exemption, so 512 bits must match the narrowest run too.
TEST(dense_kernels, double_precision_is_the_same_for_every_width_and_thread_count) {
    check_widths_and_threads<double>(1e-12, false);
}

}  // namespace
}  // namespace zel
