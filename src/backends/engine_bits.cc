#include "backends/engine_bits.h"

#include "backends/bit_transpose.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include <immintrin.h>

namespace zel {
namespace {

constexpr std::uint32_t kStateWords = 624;
constexpr std::uint32_t kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908b0dfu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;
// Below this many outputs, reading the engine's state out and back costs more than calling it.
constexpr std::uint64_t kBulkThreshold = 4096;
constexpr std::uint64_t kBlockBitWords = (kStateWords + 63) / 64;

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

// Bit k of bits[k / 64] is the tempered low bit of word k, for all 624 words. AVX2 takes eight words at a time
// and gathers their low bits with one mask move; both paths give the same bits.
void low_bits_narrow(const std::array<std::uint32_t, kStateWords>& x, std::uint64_t* bits) {
    std::fill_n(bits, kBlockBitWords, 0);
    for (std::uint32_t k = 0; k < kStateWords; ++k) bits[k / 64] |= std::uint64_t{tempered_low_bit(x[k])} << (k % 64);
}

__attribute__((target("avx2"))) void low_bits_wide(const std::array<std::uint32_t, kStateWords>& x,
                                                   std::uint64_t* bits) {
    std::fill_n(bits, kBlockBitWords, 0);
    const __m256i b = _mm256_set1_epi32(static_cast<int>(0x9d2c5680u));
    const __m256i c = _mm256_set1_epi32(static_cast<int>(0xefc60000u));
    for (std::uint32_t k = 0; k < kStateWords; k += 8) {
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.data() + k));
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), b));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), c));
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
        const auto lanes = static_cast<std::uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(y, 31))));
        bits[k / 64] |= lanes << (k % 64);
    }
}

const bool wide = __builtin_cpu_supports("avx2");

// ORs `count` bits (at most 64, the low ones of v) into the stream at bit `at`; the stream is long enough.
void put_bits(std::uint64_t* stream, std::uint64_t at, std::uint64_t v, std::uint64_t count) {
    if (count < 64) v &= (std::uint64_t{1} << count) - 1;
    const std::uint64_t w = at / 64, o = at % 64;
    stream[w] |= v << o;
    if (o && o + count > 64) stream[w + 1] |= v >> (64 - o);
}

std::uint64_t get_bits(const std::uint64_t* stream, std::uint64_t at) {
    const std::uint64_t w = at / 64, o = at % 64;
    return o ? (stream[w] >> o) | (stream[w + 1] << (64 - o)) : stream[w];
}

}  // namespace

void engine_low_bits(Engine& engine, std::uint64_t count, std::uint64_t* words) {
    std::fill_n(words, (count + 63) / 64, 0);
    auto one_by_one = [&] {
        for (std::uint64_t i = 0; i < count; ++i) words[i / 64] |= std::uint64_t{engine() & 1} << (i % 64);
    };
    if (count < kBulkThreshold) return one_by_one();
    // The engine's text form in libstdc++ is its 624 state words and its position in them; reading it back
    // after the bulk run leaves the engine exactly where as many calls would. Any other form is left alone.
    std::array<std::uint32_t, kStateWords> x;
    std::uint64_t position = 0;
    {
        std::stringstream text;
        text << engine;
        for (auto& word : x) text >> word;
        text >> position;
        std::string rest;
        if (!text || position > kStateWords || (text >> rest)) return one_by_one();
    }
    std::uint64_t block[kBlockBitWords + 1] = {};
    bool fresh = false;
    std::uint64_t i = 0;
    while (i < count) {
        if (position >= kStateWords) {
            twist(x);
            position = 0;
            fresh = false;
        }
        if (!fresh) {
            if (wide)
                low_bits_wide(x, block);
            else
                low_bits_narrow(x, block);
            fresh = true;
        }
        const std::uint64_t take = std::min<std::uint64_t>(kStateWords - position, count - i);
        for (std::uint64_t k = 0; k < take; k += 64) {
            const std::uint64_t n = std::min<std::uint64_t>(64, take - k);
            put_bits(words, i + k, get_bits(block, position + k), n);
        }
        i += take;
        position += take;
    }
    std::stringstream text;
    for (auto word : x) text << word << ' ';
    text << position;
    text >> engine;
}

// Shot-major bits, 64 shots by 64 slots at a time, turned into slot-major words by a bit transpose.
void engine_slot_bits(Engine& engine, std::uint64_t shots, std::uint64_t per_shot, std::uint64_t* slots,
                      std::uint64_t stride) {
    if (shots == 0 || per_shot == 0) return;
    std::vector<std::uint64_t> stream((shots * per_shot + 63) / 64 + 2, 0);
    engine_low_bits(engine, shots * per_shot, stream.data());
    std::uint64_t block[64];
    for (std::uint64_t g = 0; g * 64 < shots; ++g) {
        const std::uint64_t in_group = std::min<std::uint64_t>(64, shots - g * 64);
        for (std::uint64_t first = 0; first < per_shot; first += 64) {
            for (std::uint64_t s = 0; s < 64; ++s)
                block[s] = s < in_group ? get_bits(stream.data(), (g * 64 + s) * per_shot + first) : 0;
            transpose64(block);
            const std::uint64_t count = std::min<std::uint64_t>(64, per_shot - first);
            for (std::uint64_t j = 0; j < count; ++j) slots[(first + j) * stride + g] = block[j];
        }
    }
}

namespace {

std::uint32_t tempered(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace

EngineStream::EngineStream(Engine& engine) : engine_(engine) {
    std::stringstream text;
    text << engine;
    std::uint64_t position = 0;
    for (auto& word : x_) text >> word;
    text >> position;
    std::string rest;
    if (!text || position > kWords || (text >> rest)) {
        direct_ = true;
        return;
    }
    position_ = static_cast<std::uint32_t>(position);
    for (std::uint32_t k = 0; k < kWords; ++k) out_[k] = tempered(x_[k]);
}

void EngineStream::refill() {
    twist(x_);
    for (std::uint32_t k = 0; k < kWords; ++k) out_[k] = tempered(x_[k]);
    position_ = 0;
}

void EngineStream::low_bits(std::uint64_t count, std::uint64_t* words) {
    std::fill_n(words, (count + 63) / 64, 0);
    for (std::uint64_t i = 0; i < count; ++i) words[i / 64] |= std::uint64_t{(*this)() & 1u} << (i % 64);
}

void EngineStream::finish() {
    if (direct_) return;
    std::stringstream text;
    for (auto word : x_) text << word << ' ';
    text << position_;
    text >> engine_;
}

}  // namespace zel
