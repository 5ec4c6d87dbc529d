/*
 * Folds each row of a shot source into a hash-map key, then sorts the distinct registers by their
 * text. The source is called once and the tally lives across its batches, so memory follows the
 * number of distinct registers.
 */
#include "backends/shot_tally.h"

#include <algorithm>
#include <unordered_map>

namespace zel {

std::vector<std::pair<std::string, std::uint64_t>> tally_shots(std::uint64_t width, const ShotSource& shots) {
    std::vector<std::pair<std::string, std::uint64_t>> sorted;
    if (width == 0) {
        // Batches of empty rows are counted, not walked.
        std::uint64_t total = 0;
        shots([&](const std::uint8_t*, std::uint64_t count) { total += count; });
        // Zero shots give an empty list, not an entry with count 0.
        if (total != 0) sorted.emplace_back("", total);
        return sorted;
    }
    // Registers of up to 64 bits are tallied as integers, which is several times faster than text.
    if (width <= 64) {
        std::unordered_map<std::uint64_t, std::uint64_t> tally;
        shots([&](const std::uint8_t* rows, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i, rows += width) {
                std::uint64_t bits = 0;
                // Widened before the shift, as c can reach 63. The row 1,1,0 becomes 3 and is
                // printed as "011".
                for (std::uint64_t c = 0; c < width; ++c) bits |= std::uint64_t{rows[c]} << c;
                ++tally[bits];
            }
        });
        for (const auto& [bits, n] : tally) {
            std::string key(width, '0');
            for (std::uint64_t c = 0; c < width; ++c) key[width - 1 - c] = static_cast<char>('0' + ((bits >> c) & 1));
            sorted.emplace_back(std::move(key), n);
        }
    } else {
        std::unordered_map<std::string, std::uint64_t> tally;
        // One buffer serves all rows: each row overwrites every character, and the map copies it
        // only for a new register.
        std::string key(width, '0');
        shots([&](const std::uint8_t* rows, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i, rows += width) {
                for (std::uint64_t c = 0; c < width; ++c) key[width - 1 - c] = static_cast<char>('0' + rows[c]);
                ++tally[key];
            }
        });
        sorted.assign(tally.begin(), tally.end());
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace zel
