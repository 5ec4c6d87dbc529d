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
        for (std::size_t j = 0; j < qubits.size(); ++j) row |= ((i >> qubits[j]) & 1) << j;
        for (std::uint64_t col = 0; col < dim; ++col) {
            std::uint64_t source = i;
            for (std::size_t j = 0; j < qubits.size(); ++j)
                source = (source & ~(std::uint64_t{1} << qubits[j])) | (((col >> j) & 1) << qubits[j]);
            out[i] += std::complex<double>(m[row * dim + col]) * std::complex<double>(state[source]);
        }
    }
    return out;
}

void apply(std::vector<std::complex<float>>& state, const std::vector<std::uint64_t>& qubits,
           const std::vector<std::complex<float>>& m) {
    apply_dense_single({state.data(), state.size(), true}, qubits, m);
}
void apply(std::vector<Amplitude>& state, const std::vector<std::uint64_t>& qubits, const std::vector<Amplitude>& m) {
    apply_dense({state.data(), state.size(), true}, qubits, m);
}

// Every vector width, every thread count: the same bits, and the textbook product to the type's accuracy.
template <class T>
void check_widths_and_threads(double tolerance) {
    using C = std::complex<T>;
    const std::uint32_t saved_threads = num_threads();
    std::mt19937 rng(3);
    std::normal_distribution<T> normal;
    const std::vector<std::vector<std::uint64_t>> groups = {{0}, {1}, {2}, {3}, {5, 0}, {1, 2}, {4, 3},
                                                            {0, 6, 2}, {3, 7, 5, 4}, {2, 0, 9, 1, 5}, {8, 1, 6, 3, 4, 2}};
    for (const auto& qubits : groups) {
        const std::uint64_t n = 15;  // above the threading threshold
        std::vector<C> start(std::uint64_t{1} << n);
        for (C& a : start) a = {normal(rng), normal(rng)};
        std::vector<C> m(std::uint64_t{1} << (2 * qubits.size()));
        for (C& e : m) e = {normal(rng), normal(rng)};
        const auto expected = reference(start, qubits, m);
        std::vector<C> first;
        for (unsigned bits : {64u, 128u, 256u, 512u}) {
            for (std::uint32_t threads : {1u, 3u}) {
                set_dense_vector_bits(bits);
                set_num_threads(threads);
                std::vector<C> state = start;
                apply(state, qubits, m);
                if (first.empty()) {
                    first = state;
                    for (std::uint64_t i = 0; i < state.size(); ++i)
                        ASSERT_LE(std::abs(std::complex<double>(state[i]) - expected[i]), tolerance) << i;
                } else {
                    EXPECT_EQ(std::memcmp(state.data(), first.data(), state.size() * sizeof(C)), 0)
                        << bits << " bits, " << threads << " threads, " << qubits.size() << " qubits";
                }
            }
        }
    }
    set_dense_vector_bits(512);
    set_num_threads(saved_threads);
}

TEST(dense_kernels, single_precision_is_the_same_for_every_width_and_thread_count) {
    check_widths_and_threads<float>(1e-4);
}

TEST(dense_kernels, double_precision_is_the_same_for_every_width_and_thread_count) {
    check_widths_and_threads<double>(1e-12);
}

}  // namespace
}  // namespace zel
