#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace zel {

/// The index whose bits at `positions` (ascending) are the low bits of value, other bits zero.
inline std::uint64_t deposit(std::uint64_t value, std::span<const std::uint64_t> positions) {
    std::uint64_t index = 0;
    for (std::size_t j = 0; j < positions.size() && (value >> j) != 0; ++j) index |= ((value >> j) & 1) << positions[j];
    return index;
}

/// Which bit positions of the state one run's blocks span, and where each lands inside a block.
struct BlockShape {
    std::vector<std::uint64_t> inside;     // ascending; bit j of a block index is state bit inside[j]
    std::vector<std::uint64_t> outside;    // ascending; the bits that number the blocks
    std::vector<std::uint64_t> run_start;  // per contiguous run of a block: its offset in the state
    std::uint64_t run_length = 0;          // amplitudes per contiguous run

    BlockShape(std::uint64_t n, std::uint64_t block_bits, std::uint64_t run_bits, std::span<const std::uint64_t> high) {
        std::vector<bool> in(n, false);
        for (std::uint64_t p = 0; p < run_bits; ++p) in[p] = true;
        for (std::uint64_t p : high) in[p] = true;
        // The lowest free positions fill the block up, which makes its contiguous runs longest.
        std::uint64_t count = run_bits + high.size();
        for (std::uint64_t p = run_bits; p < n && count < block_bits; ++p) {
            if (in[p]) continue;
            in[p] = true;
            ++count;
        }
        for (std::uint64_t p = 0; p < n; ++p) (in[p] ? inside : outside).push_back(p);
        std::uint64_t contiguous = 0;
        while (contiguous < inside.size() && inside[contiguous] == contiguous) ++contiguous;
        run_length = std::uint64_t{1} << contiguous;
        const std::span<const std::uint64_t> spread(inside.begin() + static_cast<std::ptrdiff_t>(contiguous), inside.end());
        run_start.resize(std::uint64_t{1} << spread.size());
        for (std::uint64_t j = 0; j < run_start.size(); ++j) run_start[j] = deposit(j, spread);
    }

    bool contiguous() const { return run_start.size() == 1; }
    std::uint64_t local(std::uint64_t position) const {
        return static_cast<std::uint64_t>(std::lower_bound(inside.begin(), inside.end(), position) - inside.begin());
    }
};

}  // namespace zel
