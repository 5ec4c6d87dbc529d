#pragma once

#include <cstdint>

#include "statevector/sampling.h"

namespace zel {

/// The lowest bits of the next `count` outputs of `engine`, packed 64 to a word (output i is bit i % 64 of
/// word i / 64; bits past `count` are 0). The engine ends exactly where `count` calls of engine() would
/// leave it. Long runs are generated in bulk from a copy of the engine's state, many outputs at a time.
void engine_low_bits(Engine& engine, std::uint64_t count, std::uint64_t* words);

}  // namespace zel
