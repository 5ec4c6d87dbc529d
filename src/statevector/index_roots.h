#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// Enumeration of the root indices of a gate: the indices whose bits at the gate's qubits are all
// zero, counted in order. Root r is r with a zero bit inserted at each of the (ascending) fixed
// positions. A chunk [begin, end) of the full index range owns roots [begin >> C, end >> C), so
// consecutive chunks own consecutive root ranges, and every thread gets an equal share of the work
// whichever qubits the gate acts on.
namespace zel {

template <std::size_t C>
struct RootMap {
    std::array<std::uint64_t, C> positions{};  // ascending

    explicit RootMap(std::array<std::uint64_t, C> qubits) : positions(qubits) {
        std::sort(positions.begin(), positions.end());
    }
    std::uint64_t expand(std::uint64_t r) const {
        for (std::uint64_t p : positions) r = ((r >> p) << (p + 1)) | (r & ((std::uint64_t{1} << p) - 1));
        return r;
    }

    // Walks roots first..stop-1. Below the lowest fixed bit the roots are consecutive indices, so
    // long runs are plain streaming loops. When runs are short, step from one root to the next
    // instead: setting the fixed bits makes the carry of +1 run through them, and clearing them
    // again gives the next index with zeros there.
    template <class F>
    void for_each_in(std::uint64_t first, std::uint64_t stop, const F& f) const {
        const std::uint64_t span = std::uint64_t{1} << positions[0];
        if (span >= 8) {
            for (std::uint64_t r = first; r < stop;) {
                const std::uint64_t length = std::min(span - (r & (span - 1)), stop - r);
                const std::uint64_t base = expand(r);
                for (std::uint64_t k = 0; k < length; ++k) f(base + k);
                r += length;
            }
            return;
        }
        if (first >= stop) return;
        std::uint64_t fixed = 0;
        for (std::uint64_t p : positions) fixed |= std::uint64_t{1} << p;
        std::uint64_t i = expand(first);
        for (std::uint64_t count = stop - first; count > 0; --count) {
            f(i);
            i = ((i | fixed) + 1) & ~fixed;
        }
    }
};

}  // namespace zel
