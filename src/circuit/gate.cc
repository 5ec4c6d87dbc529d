/*
 * Checks stored kind numbers against the known range and translates a block's classical bit to the
 * enclosing circuit's.
 */
#include "circuit/gate.h"

#include <stdexcept>
#include <string>

namespace zel {

bool is_known_kind(std::uint32_t value) { return value < kKindEnd; }

std::uint64_t map_clbit(const std::vector<std::uint64_t>& clbit_map, std::uint64_t bit) {
    if (clbit_map.empty()) return bit;
    // With the map {4, 2}, bit 1 gives 2 and bit 2 throws.
    if (bit >= clbit_map.size())
        throw std::out_of_range("zel: a block writes or reads classical bit " + std::to_string(bit) +
                                " but its classical-bit map has " + std::to_string(clbit_map.size()) + " entries");
    return clbit_map[bit];
}

}  // namespace zel
