// The console's packed pixel and depth words to and from floats, on the
// worked values of their definitions.

#include "targets/pixel_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using Plix::PixelColor;

TEST(pixel_conversions, unpack_rgba16) {
    struct Case {
        std::uint32_t value;
        PixelColor expected;
    };
    const Case cases[] = {
        {0xFFFF, {1, 1, 1, 1}},
        {0xFFFE, {1, 1, 1, 0}},
        {0x0001, {0, 0, 0, 1}},
        {0xF800, {1, 0, 0, 0}},
        // Only the low 16 bits count.
        {0xFFFF0000, {0, 0, 0, 0}},
        // 5-bit 1 in each channel widens to (1 << 3) | (1 >> 2) = 8; 16 to 128 | 4 = 132.
        {0x0843, {8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 1}},
        {0x8421, {132 / 255.0f, 132 / 255.0f, 132 / 255.0f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Plix::unpackRGBA16(c.value), c.expected);
    }
}

TEST(pixel_conversions, pack_rgba32_rounds_clamps_and_puts_red_on_top) {
    struct Case {
        const char* name;
        float channel;
        std::uint32_t byte;
    };
    const Case cases[] = {
        {"exactly half rounds down", 127.5f / 255.0f, 127},
        {"above 1", 1.5f, 255},
        {"below 0", -1.0f, 0},
        {"one", 1.0f, 255},
        {"zero", 0.0f, 0},
        // 127.6 has a fraction above one half: up.
        {"above half rounds up", 127.6f / 255.0f, 128},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Plix::packRGBA32(c.channel, 0, 0, 0), c.byte << 24);
        EXPECT_EQ(Plix::packRGBA32(0, 0, 0, c.channel), c.byte);
    }
    EXPECT_EQ(Plix::packRGBA32(1.0f, 0.0f, 128 / 255.0f, 16 / 255.0f), 0xFF008010u);
}

TEST(pixel_conversions, unpack_rgba32_and_back) {
    EXPECT_EQ(Plix::unpackRGBA32(0xFF008010u), (PixelColor{1.0f, 0.0f, 128 / 255.0f, 16 / 255.0f}));
    for (const std::uint32_t word : {0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x80FF017Fu}) {
        const PixelColor c = Plix::unpackRGBA32(word);
        EXPECT_EQ(Plix::packRGBA32(c[0], c[1], c[2], c[3]), word) << std::hex << word;
    }
}

TEST(pixel_conversions, unpack_depth16) {
    struct Case {
        std::uint16_t depth;
        float expected;
    };
    const Case cases[] = {
        {0x0000, 0.0f},
        {0x2000, 131072.0f / 262143.0f},
        {0xFFFC, 1.0f},
        {0xFFFF, 1.0f},
        // The delta bits are ignored.
        {0x0003, 0.0f},
        // e = 0, m = 1: 1 << 6 = 64, the first step.
        {0x0004, 64.0f / 262143.0f},
        // e = 0 ends at 0x7FF << 6 = 131008, about 0.49976.
        {0x1FFC, 131008.0f / 262143.0f},
        // e = 6, m = 0: 0 - 4096 + 262144.
        {0xC000, 258048.0f / 262143.0f},
        // e = 7, m = 0: 0 - 2048 + 262144.
        {0xE000, 260096.0f / 262143.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(Plix::unpackDepth16(c.depth), c.expected);
    }
}

} // namespace
