// What a recorded frame holds of the display-list side, beyond its layout
// (fixed at compile time next to each record).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "interpret/framebuffer_pair_flush_reason.h"
#include "interpret/transform_group.h"

namespace {

// The record that every transform-group stack starts from and that a reset
// frame holds first.
TEST(interpret_records, default_transform_group) {
    const Plix::TransformGroup group;
    EXPECT_EQ(0xFFFFFFFFu, group.id);
    const std::uint8_t bytes[] = {group.decompose,   group.position, group.rotation, group.scale, group.skew,
                                  group.perspective, group.vertex,   group.texcoord, group.tile,  group.lookAt,
                                  group.order,       group.aspect,   group.edit};
    const std::uint8_t expected[] = {1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    for (std::size_t i = 0; i < std::size(expected); i++)
        EXPECT_EQ(expected[i], bytes[i]) << "byte " << i;
}

TEST(interpret_records, flush_reason_texts) {
    const struct {
        std::uint32_t reason;
        const char* text;
    } cases[] = {
        {0, "No valid reason provided."},
        {1, "The next framebuffer pair samples from this color image."},
        {2, "The next framebuffer pair samples from this depth image."},
        {3, "The color image was changed."},
        {4, "The depth image was changed."},
        {5, "All display lists were processed."},
        {6, "No valid reason provided."},
        {0xFFFFFFFF, "No valid reason provided."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.text), Plix::framebufferPairFlushReasonText(c.reason)) << "reason " << c.reason;
}

} // namespace
