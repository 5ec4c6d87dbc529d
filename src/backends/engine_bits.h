#pragma once

#include <array>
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

/// The outputs of `engine`, bit for bit, served from a copy of its state that is regenerated and tempered 624
/// words at a time, for the many short draws of noisy shots (each call of std::mt19937 pays a branch and a
/// tempering of its own). `finish` leaves the engine exactly where as many calls would; until then the
/// engine itself must not be used. A state that cannot be read is not copied: the engine is called.
class EngineStream {
  public:
    static constexpr std::uint32_t kWords = 624;

    explicit EngineStream(Engine& engine);
    EngineStream(const EngineStream&) = delete;
    EngineStream& operator=(const EngineStream&) = delete;

    std::uint32_t operator()() {
        if (direct_) return static_cast<std::uint32_t>(engine_());
        if (position_ == kWords) refill();
        return out_[position_++];
    }
    /// The same arithmetic as uniform01(Engine&).
    double uniform01() {
        const std::uint64_t x1 = (*this)();
        const std::uint64_t x2 = (*this)();
        const std::uint64_t k = (x2 << 21) | (x1 >> 11);
        return static_cast<double>(k) * 0x1.0p-53;
    }
    /// As engine_low_bits.
    void low_bits(std::uint64_t count, std::uint64_t* words);
    void finish();

  private:
    void refill();

    Engine& engine_;
    bool direct_ = false;
    std::uint32_t position_ = kWords;
    std::array<std::uint32_t, kWords> x_{};
    std::array<std::uint32_t, kWords> out_{};
};

}  // namespace zel
