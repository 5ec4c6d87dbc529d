#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backends/simulation.h"

namespace zel {

/// Something that hands its shots, rows of `width` classical bits, to a sink in batches.
using ShotSource = std::function<void(const ShotSink& sink)>;

/// How often each register occurs among the shots, as sorted (bits, count) pairs with classical bit
/// 0 rightmost. Holds one batch of rows at a time.
std::vector<std::pair<std::string, std::uint64_t>> tally_shots(std::uint64_t width, const ShotSource& shots);

}  // namespace zel
