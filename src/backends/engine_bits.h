#pragma once

#include <cstdint>

#include "statevector/sampling.h"

namespace zel {

/// The lowest bits of the next `count` outputs of `engine`, packed 64 to a word (output i is bit i % 64 of
/// word i / 64; bits past `count` are 0). The engine ends exactly where `count` calls of engine() would
/// leave it. Long runs are generated in bulk from a copy of the engine's state, many outputs at a time.
void engine_low_bits(Engine& engine, std::uint64_t count, std::uint64_t* words);

/// The same outputs dealt to `shots` consecutive shots of `per_shot` outputs each, one bit per shot: bit
/// s % 64 of word s / 64 of slot j (the `stride` words at slots + j·stride) is the lowest bit of output
/// s·per_shot + j. Words past the last shot's are left alone.
void engine_slot_bits(Engine& engine, std::uint64_t shots, std::uint64_t per_shot, std::uint64_t* slots,
                      std::uint64_t stride);

}  // namespace zel
