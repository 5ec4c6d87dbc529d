/*
 * Checks exchange_bits against a plain index map that swaps one pair of bits at a time. Each case
 * fills a state with random amplitudes, permutes a fresh copy for several thread counts with
 * threading on and off, and looks up every original amplitude at its mapped index.
 */
#include "statevector/bit_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "statevector/executor.h"

namespace zel {
namespace {

// The index with the bits of every pair exchanged, one bit at a time.
std::uint64_t exchanged(std::uint64_t i, const std::vector<BitPair>& pairs) {
    std::uint64_t out = i;
    for (const BitPair& p : pairs) {
        // Both bits are read from i, not out, and the pairs are disjoint, so their order does not
        // matter. With pair {0, 5}, index 1 becomes 32.
        const std::uint64_t a = (i >> p.a) & 1, b = (i >> p.b) & 1;
        out &= ~((std::uint64_t{1} << p.a) | (std::uint64_t{1} << p.b));
        out |= (a << p.b) | (b << p.a);
    }
    return out;
}

TEST(bit_exchange, moves_every_amplitude_to_the_exchanged_index) {
    struct Case {
        std::uint64_t n;
        std::vector<BitPair> pairs;
    };
    // Covers reversed and unsorted pairs, a pair of equal positions that must change nothing, and
    // nine pairs, one more than a single pass takes.
    const std::vector<Case> cases = {
        {6, {{0, 5}}},
        {6, {{5, 0}, {1, 4}}},
        {8, {{3, 3}}},
        {12, {{2, 9}, {3, 10}, {0, 11}}},
        {15, {{7, 14}, {6, 13}, {5, 12}, {4, 11}}},
        {18, {{0, 9}, {1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 14}, {6, 15}, {7, 16}, {8, 17}}},  // two passes
        {16, {{12, 1}, {13, 15}}},
    };
    std::mt19937 rng(11);
    std::normal_distribution<double> normal;
    for (const Case& test : cases) {
        std::vector<Amplitude> start(std::uint64_t{1} << test.n);
        for (auto& a : start) a = {normal(rng), normal(rng)};
        for (std::uint32_t threads : {1u, 2u, 3u}) {
            set_num_threads(threads);
            for (bool threaded : {true, false}) {
                std::vector<Amplitude> amplitudes = start;
                exchange_bits({amplitudes.data(), amplitudes.size(), threaded}, test.pairs);
                // One flag gathers the result, so a broken case reports once instead of once per
                // amplitude.
                bool same = true;
                for (std::uint64_t i = 0; i < start.size(); ++i)
                    same = same && std::memcmp(&amplitudes[exchanged(i, test.pairs)], &start[i], 16) == 0;
                EXPECT_TRUE(same) << "n " << test.n << " first pair " << test.pairs[0].a << "," << test.pairs[0].b
                                  << " threads " << threads;
            }
        }
    }
    set_num_threads(1);
}

}  // namespace
}  // namespace zel
