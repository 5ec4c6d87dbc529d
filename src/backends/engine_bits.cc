#include "backends/engine_bits.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace zel {
namespace {

constexpr std::uint32_t kStateWords = 624;
constexpr std::uint32_t kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908b0dfu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;
// Below this many outputs, reading the engine's state out and back costs more than calling it.
constexpr std::uint64_t kBulkThreshold = 4096;

std::uint32_t twisted(std::uint32_t current, std::uint32_t next, std::uint32_t far) {
    const std::uint32_t y = (current & kUpper) | (next & kLower);
    return far ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0u);
}

std::uint32_t tempered_low_bit(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y & 1;
}

// The standard regeneration of all 624 words. Each split keeps the reads that the sequential loop sees:
// word i+1 is still old when word i is made, and word i+397 is old below 227 and already new above, so
// every piece is a plain loop the compiler can vectorise.
void twist(std::array<std::uint32_t, kStateWords>& x) {
    constexpr std::uint32_t split = kStateWords - kShift;
    for (std::uint32_t i = 0; i < split; ++i) x[i] = twisted(x[i], x[i + 1], x[i + kShift]);
    for (std::uint32_t i = split; i < kStateWords - 1; ++i) x[i] = twisted(x[i], x[i + 1], x[i - split]);
    x[kStateWords - 1] = twisted(x[kStateWords - 1], x[0], x[kShift - 1]);
}

}  // namespace

void engine_low_bits(Engine& engine, std::uint64_t count, std::uint64_t* words) {
    std::fill_n(words, (count + 63) / 64, 0);
    if (count < kBulkThreshold) {
        for (std::uint64_t i = 0; i < count; ++i) words[i / 64] |= std::uint64_t{engine() & 1} << (i % 64);
        return;
    }
    // The engine's text form is its 624 state words and its position in them; reading it back after the
    // bulk run leaves the engine exactly where as many calls would.
    std::array<std::uint32_t, kStateWords> x;
    std::uint64_t position = 0;
    {
        std::stringstream text;
        text << engine;
        for (auto& word : x) text >> word;
        text >> position;
    }
    std::array<std::uint8_t, kStateWords> bits;
    std::uint64_t i = 0;
    while (i < count) {
        if (position >= kStateWords) {
            twist(x);
            position = 0;
        }
        const std::uint64_t take = std::min<std::uint64_t>(kStateWords - position, count - i);
        for (std::uint64_t k = 0; k < take; ++k) bits[k] = static_cast<std::uint8_t>(tempered_low_bit(x[position + k]));
        for (std::uint64_t k = 0; k < take; ++k, ++i) words[i / 64] |= std::uint64_t{bits[k]} << (i % 64);
        position += take;
    }
    std::stringstream text;
    for (auto word : x) text << word << ' ';
    text << position;
    text >> engine;
}

}  // namespace zel
