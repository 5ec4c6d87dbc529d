#include "backends/engine_bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

TEST(engine_bits, low_bits_and_final_engine_equal_single_calls) {
    // Counts below and above the bulk threshold, from engines part-way through a block of 624 outputs,
    // so that runs start, cross and end at every kind of block boundary.
    for (std::uint64_t count : {0, 1, 63, 64, 65, 4095, 4096, 4097, 10000, 100003}) {
        for (std::uint64_t offset : {0, 1, 623, 624, 1000}) {
            SCOPED_TRACE("count=" + std::to_string(count) + " offset=" + std::to_string(offset));
            Engine engine(static_cast<std::uint32_t>(count + offset)), oracle(static_cast<std::uint32_t>(count + offset));
            engine.discard(offset);
            oracle.discard(offset);
            std::vector<std::uint64_t> words((count + 63) / 64 + 1, ~std::uint64_t{0});
            engine_low_bits(engine, count, words.data());
            for (std::uint64_t i = 0; i < count; ++i)
                ASSERT_EQ((words[i / 64] >> (i % 64)) & 1, oracle() & 1) << "output " << i;
            if (count % 64) {
                EXPECT_EQ(words[count / 64] >> (count % 64), 0u);  // no stray bits past the end
            }
            EXPECT_EQ(engine, oracle);
            EXPECT_EQ(engine(), oracle());
        }
    }
}

TEST(engine_bits, stream_serves_the_engine_outputs_and_leaves_it_where_calls_would) {
    // Whole outputs, uniform01 pairs and runs of low bits, mixed, from engines part-way through a block and
    // across several regenerations; then the engine goes on as the oracle does.
    for (std::uint64_t offset : {0, 1, 623, 624, 1000}) {
        SCOPED_TRACE("offset=" + std::to_string(offset));
        Engine engine(static_cast<std::uint32_t>(offset + 3)), oracle(static_cast<std::uint32_t>(offset + 3));
        engine.discard(offset);
        oracle.discard(offset);
        {
            EngineStream stream(engine);
            std::vector<std::uint64_t> words(40);
            for (int round = 0; round < 300; ++round) {
                ASSERT_EQ(stream(), oracle());
                ASSERT_EQ(stream.uniform01(), uniform01(oracle));
                const std::uint64_t count = static_cast<std::uint64_t>(round * 7 % 700);
                stream.low_bits(count, words.data());
                for (std::uint64_t i = 0; i < count; ++i)
                    ASSERT_EQ((words[i / 64] >> (i % 64)) & 1, oracle() & 1) << "round " << round << " bit " << i;
            }
            stream.finish();
        }
        EXPECT_EQ(engine, oracle);
        EXPECT_EQ(engine(), oracle());
    }
}

TEST(engine_bits, slot_bits_deal_consecutive_outputs_to_consecutive_shots) {
    for (std::uint64_t shots : {1, 64, 130}) {
        for (std::uint64_t per_shot : {1, 3, 64, 100}) {
            SCOPED_TRACE("shots=" + std::to_string(shots) + " per_shot=" + std::to_string(per_shot));
            const std::uint64_t stride = (shots + 63) / 64 + 1;  // one spare word per slot, left alone
            std::vector<std::uint64_t> slots(per_shot * stride, 0xabcdefu);
            Engine engine(5), oracle(5);
            engine_slot_bits(engine, shots, per_shot, slots.data(), stride);
            for (std::uint64_t s = 0; s < shots; ++s)
                for (std::uint64_t j = 0; j < per_shot; ++j)
                    ASSERT_EQ((slots[j * stride + s / 64] >> (s % 64)) & 1, oracle() & 1) << s << " " << j;
            for (std::uint64_t j = 0; j < per_shot; ++j) EXPECT_EQ(slots[j * stride + stride - 1], 0xabcdefu);
            EXPECT_EQ(engine, oracle);
        }
    }
}

}  // namespace
}  // namespace zel
