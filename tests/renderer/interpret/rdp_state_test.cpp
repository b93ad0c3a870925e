// The RDP's state: reset values, change marking, image addresses, the
// scissor adjustment, the extended command set's stacks and the opening of
// framebuffer pairs.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "rdp_harness.h"

namespace {

using Plix::DrawAttribute;
using Plix::FixedRect;
using Plix::Float4;
using Plix::FramebufferPairFlushReason;
using Plix::RDP;
using Plix::RectAdjustment;

TEST(rdp_state, reset_leaves_the_full_scissor_depth_one_stacks_and_zero_colours) {
    rdp_harness::Harness harness;
    RDP& rdp = harness.rdp();
    // Something on every stack first, so that the reset has work to do.
    rdp.setEnvColor(0x11223344);
    rdp.setPrimColor(0x80, 0x10, 0x55667788);
    rdp.setPrimDepth(0x1234, 0x5678);
    rdp.setBlendColor(0x99AABBCC);
    rdp.setFogColor(0xDDEEFF01);
    rdp.setFillColor(0xFFFEFFFE);
    rdp.setCombine(0xFC12345601234567ull);
    rdp.setOtherMode(0x00100000, 0x00504000);
    rdp.setScissor(2, 4, 8, 12, 16);
    // Every stack is pushed once, to depth 2. primDepth has no push here and is only checked for
    // depth 1.
    for (auto push : {&RDP::pushCombine, &RDP::pushEnvColor, &RDP::pushPrimColor, &RDP::pushBlendColor,
                      &RDP::pushFogColor, &RDP::pushFillColor, &RDP::pushScissor}) {
        (rdp.*push)();
    }
    rdp.reset();

    // 8192 is 2048 pixels in 10.2. An origin of 2048 is the value that applyOrigin leaves unmoved.
    EXPECT_EQ(rdp.scissorStack.top().rect, FixedRect(0, 0, 8192, 8192));
    EXPECT_EQ(rdp.scissorStack.top().mode, 0);
    EXPECT_EQ(rdp.scissorStack.top().leftOrigin, 2048);
    EXPECT_EQ(rdp.scissorStack.top().rightOrigin, 2048);
    const std::int32_t depths[] = {rdp.combineStack.depth,   rdp.envColorStack.depth,   rdp.primColorStack.depth,
                                   rdp.primDepthStack.depth, rdp.blendColorStack.depth, rdp.fogColorStack.depth,
                                   rdp.fillColorStack.depth, rdp.scissorStack.depth};
    for (std::int32_t depth : depths) {
        EXPECT_EQ(depth, 1);
    }
    // Every colour returns to zeroes, not only the level that was pushed.
    EXPECT_EQ(rdp.envColorStack.top(), Float4{});
    EXPECT_EQ(rdp.primColorStack.top().color, Float4{});
    EXPECT_EQ(rdp.primColorStack.top().lod, (std::array<float, 4>{}));
    EXPECT_EQ(rdp.primDepthStack.top(), (std::array<float, 4>{}));
    EXPECT_EQ(rdp.blendColorStack.top(), Float4{});
    EXPECT_EQ(rdp.fogColorStack.top(), Float4{});
    EXPECT_EQ(rdp.fillColorStack.top(), 0u);
    EXPECT_EQ(rdp.combineStack.top(), Plix::CombineWords{});
    EXPECT_EQ(rdp.otherMode, Plix::OtherModeWords{});
    EXPECT_EQ(rdp.scissorAdjustment, RectAdjustment{});
}

TEST(rdp_state, a_repeated_value_marks_nothing_but_a_colour_marks_every_time) {
    rdp_harness::Harness harness;
    RDP& rdp = harness.rdp();
    using rdp_harness::bit;
    // Other mode and combine mark only when the new value differs from the held one.
    rdp.setOtherMode(0x00100000, 0x00504000);
    EXPECT_EQ(harness.takeMarks(), bit(DrawAttribute::OtherMode));
    rdp.setOtherMode(0x00100000, 0x00504000);
    EXPECT_EQ(harness.takeMarks(), 0u);
    rdp.setCombine(0xFC12345601234567ull);
    EXPECT_EQ(harness.takeMarks(), bit(DrawAttribute::Combine));
    rdp.setCombine(0xFC12345601234567ull);
    EXPECT_EQ(harness.takeMarks(), 0u);
    // The environment colour marks on every set, even with the same value.
    rdp.setEnvColor(0x11223344);
    EXPECT_EQ(harness.takeMarks(), bit(DrawAttribute::EnvColor));
    rdp.setEnvColor(0x11223344);
    EXPECT_EQ(harness.takeMarks(), bit(DrawAttribute::EnvColor));

    rdp.setColorImage(0, 2, 320, 0x100000);
    // The flag is cleared by hand so the second, identical set can be seen to leave it false; the
    // depth image is checked the same way.
    rdp.colorImageChanged = false;
    rdp.setColorImage(0, 2, 320, 0x100000);
    EXPECT_FALSE(rdp.colorImageChanged);
    rdp.setDepthImage(0x200000);
    rdp.depthImageChanged = false;
    rdp.setDepthImage(0x200000);
    EXPECT_FALSE(rdp.depthImageChanged);
}

TEST(rdp_state, colours_are_bytes_over_255_and_prim_depth_drops_the_top_bit) {
    rdp_harness::Harness harness;
    RDP& rdp = harness.rdp();
    // Bytes r, g, b, a from high to low, each divided by 255: 0xFF -> 1.0, 0x80 -> 128/255, 0x40
    // -> 64/255, 0x00 -> 0.
    rdp.setEnvColor(0xFF804000);
    EXPECT_EQ(rdp.envColorStack.top(), (Float4{1.0f, 128 / 255.0f, 64 / 255.0f, 0.0f}));
    // Only the low byte, alpha, is set here.
    rdp.setPrimColor(0x80, 0x10, 0x000000FF);
    EXPECT_EQ(rdp.primColorStack.top().color, (Float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(rdp.primColorStack.top().lod, (std::array<float, 4>{0.5f, 0.5f, 0.0f, 0.0f}));

    // Bit 15 is dropped before dividing by 0x7FFF. 0xFFFF keeps 0x7FFF and gives 1.0; 0x8000 keeps
    // 0 and gives 0.0. Both arguments behave the same.
    rdp.setPrimDepth(0xFFFF, 0xFFFF);
    EXPECT_EQ(rdp.primDepthStack.top(), (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.0f}));
    rdp.setPrimDepth(0x8000, 0);
    EXPECT_EQ(rdp.primDepthStack.top()[0], 0.0f);

    // Each key value is divided by 255. Red has centre 255 -> 1.0 and scale 51 -> 0.2. setKeyGB
    // takes green centre, green scale, blue centre, blue scale, giving green 0 and 1.0 and blue
    // 0.2 and 0.
    rdp.setKeyR(255, 51);
    rdp.setKeyGB(0, 255, 51, 0);
    EXPECT_EQ(rdp.keyCenter.x, 1.0f);
    EXPECT_EQ(rdp.keyScale.x, 0.2f);
    EXPECT_EQ(rdp.keyCenter.y, 0.0f);
    EXPECT_EQ(rdp.keyScale.y, 1.0f);
    EXPECT_EQ(rdp.keyCenter.z, 0.2f);
    EXPECT_EQ(rdp.keyScale.z, 0.0f);
}

TEST(rdp_state, image_addresses_keep_24_bits_or_31_with_direct_addressing) {
    struct Row {
        const char* name;
        std::uint32_t address;
        bool direct;
        std::uint32_t kept;
    };
    // Without direct addressing only the low 24 bits survive: 0x81234560 -> 0x00234560. With it, a
    // set bit 31 keeps 31 bits (0x01234560), but a clear bit 31 still keeps 24. The flag alone
    // does not widen the mask.
    static constexpr Row rows[] = {
        {"bits 31 and 24 set", 0x81234560, false, 0x00234560},
        {"bits 31 and 24 set, direct", 0x81234560, true, 0x01234560},
        {"bit 24 without bit 31, direct", 0x01234560, true, 0x00234560},
        {"a plain offset", 0x00100000, false, 0x00100000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdp_harness::Harness harness;
        harness.state->setDirectAddressing(row.direct ? 1 : 0);
        RDP& rdp = harness.rdp();
        // Colour, depth and texture images are all masked the same way.
        rdp.setColorImage(0, 2, 320, row.address);
        rdp.setDepthImage(row.address);
        rdp.setTextureImage(0, 2, 32, row.address);
        EXPECT_EQ(rdp.colorImageAddress, row.kept);
        EXPECT_EQ(rdp.depthImageAddress, row.kept);
        EXPECT_EQ(rdp.textureImage.address, row.kept);
    }
}

TEST(rdp_state, the_scissor_adjustment_moves_by_origin_and_offset_then_clamps) {
    auto adjustment = [](std::uint16_t left, std::uint16_t right) {
        RectAdjustment a;
        a.leftOrigin = left;
        a.rightOrigin = right;
        return a;
    };
    RectAdjustment offsets = adjustment(2048, 2048);
    offsets.ulxOffset = -8;
    offsets.ulyOffset = 4;
    offsets.lrxOffset = 12;
    offsets.lryOffset = -16;
    RectAdjustment clamped = adjustment(2048, 2048);
    clamped.minX = 100;
    clamped.minY = 40;
    clamped.maxX = 1000;
    clamped.maxY = 900;
    RectAdjustment inverted = adjustment(2048, 2048);
    inverted.minX = 500;
    inverted.maxX = 400;
    inverted.minY = 50;
    inverted.maxY = 10;

    struct Row {
        const char* name;
        RectAdjustment adjustment;
        FixedRect scissor;
        FixedRect expected;
    };
    // The colour image is 320 pixels, which is 1280 in 10.2. Origin 1024 moves an edge by 1280 and
    // origin 512 by 640 (1280 -> 1920), while origin 0 leaves it. The offsets give 100 - 8 = 92,
    // 104, 212 and 184. The inverted row checks the maximum first: 450 and 60 exceed 400 and 10
    // and take them, while 300 and 5 are not above and rise to the minima 500 and 50.
    const Row rows[] = {
        {"the default leaves it", RectAdjustment{}, {0, 0, 1280, 960}, {0, 0, 1280, 960}},
        {"origins 1024 move both edges a full width", adjustment(1024, 1024), {0, 0, 1280, 960}, {1280, 0, 2560, 960}},
        {"origin 0 leaves an edge, 512 moves it half a width",
         adjustment(0, 512),
         {0, 0, 1280, 960},
         {0, 0, 1920, 960}},
        {"offsets add", offsets, {100, 100, 200, 200}, {92, 104, 212, 184}},
        {"below the minimum and above the maximum", clamped, {0, 0, 4000, 4000}, {100, 40, 1000, 900}},
        {"minimum above maximum: above the maximum gives it, the rest the minimum",
         inverted,
         {450, 60, 300, 5},
         {400, 10, 500, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdp_harness::Harness harness;
        RDP& rdp = harness.rdp();
        // Origin moves are fractions of this image's width.
        rdp.setColorImage(0, 2, 320, 0x100000);
        rdp.setScissorAdjustment(row.adjustment);
        rdp.setScissor(1, row.scissor.ulx, row.scissor.uly, row.scissor.lrx, row.scissor.lry);
        EXPECT_EQ(rdp.scissorStack.top().rect, row.expected);
        EXPECT_EQ(rdp.scissorStack.top().mode, 1);
        EXPECT_EQ(rdp.scissorStack.top().leftOrigin, row.adjustment.leftOrigin);
        EXPECT_EQ(rdp.scissorStack.top().rightOrigin, row.adjustment.rightOrigin);
        // One Scissor mark for the set.
        EXPECT_EQ(harness.takeMarks(), rdp_harness::bit(DrawAttribute::Scissor));

        // The same through a caller's adjustment, the stored one untouched.
        rdp.setScissorAdjustment(RectAdjustment{});
        // setScissorAdjusted uses the passed adjustment for this call only. The stored one, zeroed
        // just before, stays zero.
        rdp.setScissorAdjusted(1, row.scissor.ulx, row.scissor.uly, row.scissor.lrx, row.scissor.lry, row.adjustment);
        EXPECT_EQ(rdp.scissorStack.top().rect, row.expected);
        EXPECT_EQ(rdp.scissorAdjustment, RectAdjustment{});
    }
}

TEST(rdp_state, sixteen_pushes_and_pops_stop_at_the_stack_ends) {
    struct Row {
        const char* name;
        void (RDP::*push)();
        void (RDP::*pop)();
        DrawAttribute attribute;
        // std::function columns let one loop drive seven stacks whose top values have different
        // types.
        std::function<void(RDP&, std::uint32_t)> set;
        std::function<std::int32_t(const RDP&)> depth;
        std::function<bool(const RDP&, std::uint32_t)> holds;
    };
    // A small value lands in the alpha byte.
    const auto color = [](std::uint32_t value) { return Float4{0.0f, 0.0f, 0.0f, (value & 0xFF) / 255.0f}; };
    const Row rows[] = {
        {"combine", &RDP::pushCombine, &RDP::popCombine, DrawAttribute::Combine,
         [](RDP& rdp, std::uint32_t v) { rdp.setCombine(0xFC00000000000000ull | v); },
         [](const RDP& rdp) { return rdp.combineStack.depth; },
         [](const RDP& rdp, std::uint32_t v) { return rdp.combineStack.top().word1 == v; }},
        {"environment colour", &RDP::pushEnvColor, &RDP::popEnvColor, DrawAttribute::EnvColor,
         [](RDP& rdp, std::uint32_t v) { rdp.setEnvColor(v); }, [](const RDP& rdp) { return rdp.envColorStack.depth; },
         [color](const RDP& rdp, std::uint32_t v) { return rdp.envColorStack.top() == color(v); }},
        {"primitive colour", &RDP::pushPrimColor, &RDP::popPrimColor, DrawAttribute::PrimColor,
         [](RDP& rdp, std::uint32_t v) { rdp.setPrimColor(0, 0, v); },
         [](const RDP& rdp) { return rdp.primColorStack.depth; },
         [color](const RDP& rdp, std::uint32_t v) { return rdp.primColorStack.top().color == color(v); }},
        {"blend colour", &RDP::pushBlendColor, &RDP::popBlendColor, DrawAttribute::BlendColor,
         [](RDP& rdp, std::uint32_t v) { rdp.setBlendColor(v); },
         [](const RDP& rdp) { return rdp.blendColorStack.depth; },
         [color](const RDP& rdp, std::uint32_t v) { return rdp.blendColorStack.top() == color(v); }},
        {"fog colour", &RDP::pushFogColor, &RDP::popFogColor, DrawAttribute::FogColor,
         [](RDP& rdp, std::uint32_t v) { rdp.setFogColor(v); }, [](const RDP& rdp) { return rdp.fogColorStack.depth; },
         [color](const RDP& rdp, std::uint32_t v) { return rdp.fogColorStack.top() == color(v); }},
        {"fill colour", &RDP::pushFillColor, &RDP::popFillColor, DrawAttribute::FillColor,
         [](RDP& rdp, std::uint32_t v) { rdp.setFillColor(v); },
         [](const RDP& rdp) { return rdp.fillColorStack.depth; },
         [](const RDP& rdp, std::uint32_t v) { return rdp.fillColorStack.top() == v; }},
        {"scissor", &RDP::pushScissor, &RDP::popScissor, DrawAttribute::Scissor,
         [](RDP& rdp, std::uint32_t v) { rdp.setScissor(0, 0, 0, std::int32_t(v), 4); },
         [](const RDP& rdp) { return rdp.scissorStack.depth; },
         [](const RDP& rdp, std::uint32_t v) { return rdp.scissorStack.top().rect.lrx == std::int32_t(v); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdp_harness::Harness harness;
        RDP& rdp = harness.rdp();
        // Level k (from 1) holds the value k once set after its push.
        row.set(rdp, 1);
        // Depth counts the bottom level, so 15 pushes reach 16. The 16th push is refused, leaving
        // depth 16 with value 16, which was set after the 15th push.
        for (std::uint32_t push = 1; push <= 16; push++) {
            (rdp.*row.push)();
            const std::int32_t expectedDepth = push < 16 ? std::int32_t(push) + 1 : 16;
            EXPECT_EQ(row.depth(rdp), expectedDepth);
            // A push copies the top: the current value does not change.
            EXPECT_TRUE(row.holds(rdp, push < 16 ? push : 16));
            // There is no set after the last push, so holds(16) shows the refused push changed
            // nothing.
            if (push < 16) row.set(rdp, push + 1);
        }
        // This drops the marks from the sets and pushes, so the loop below sees pop marks only.
        harness.takeMarks();
        for (std::uint32_t pop = 1; pop <= 16; pop++) {
            (rdp.*row.pop)();
            // Pop 1 leaves depth 15 holding 15, and pop 15 leaves depth 1 holding 1. Pop 16 is
            // refused at depth 1 and marks nothing.
            const std::int32_t expectedDepth = pop < 16 ? 16 - std::int32_t(pop) : 1;
            EXPECT_EQ(row.depth(rdp), expectedDepth);
            EXPECT_TRUE(row.holds(rdp, std::uint32_t(expectedDepth)));
            EXPECT_EQ(harness.takeMarks(), pop < 16 ? rdp_harness::bit(row.attribute) : 0u)
                << "a mark for each pop that happened, pop " << pop;
        }
    }
}

TEST(rdp_state, the_frame_reset_keeps_the_stacks_and_restores_the_extended_values) {
    rdp_harness::Harness harness;
    RDP& rdp = harness.rdp();
    // Both stored adjustments get left origin 1024 and ulx offset 8. The scissor set below picks
    // up the 8 (ulx 0 -> 8).
    RectAdjustment moved;
    moved.leftOrigin = 1024;
    moved.ulxOffset = 8;
    rdp.setScissorAdjustment(moved);
    rdp.setRectAdjustment(moved);
    rdp.setScissor(0, 0, 0, 400, 400);
    rdp.setRectUpscaleMode(2);
    rdp.setExtendedFlag0(true);
    rdp.setExtendedFlags12(7);
    rdp.setExtendedFlag3(true);
    // Flag 0 is bit 0. flags12 puts the low two bits of its argument at bits 1 and 2, so 7 gives
    // 0x6. Flag 3 is bit 3, so 0x1 | 0x6 | 0x8 = 0xF. Setting flags12 to 1 replaces bits 1 and 2
    // with 0x2: 0x1 | 0x2 | 0x8 = 0xB.
    EXPECT_EQ(rdp.extendedRDPFlags, 0xFu);
    rdp.setExtendedFlags12(1);
    EXPECT_EQ(rdp.extendedRDPFlags, 0xBu);
    rdp.pushEnvColor();
    rdp.setEnvColor(0xFF000000);
    harness.takeMarks();

    // resetFrame zeroes the stored adjustments, the upscale mode and the flags, and sets the
    // bottom scissor level's left origin to 2048. Stack contents stay: the scissor top keeps ulx
    // 8, the environment colour stays at depth 2 with its value, and nothing is marked.
    rdp.resetFrame();
    EXPECT_EQ(rdp.scissorAdjustment, RectAdjustment{});
    EXPECT_EQ(rdp.rectAdjustment, RectAdjustment{});
    EXPECT_EQ(rdp.rectUpscaleMode, 0);
    EXPECT_EQ(rdp.extendedRDPFlags, 0u);
    EXPECT_EQ(rdp.scissorStack.entries[0].leftOrigin, 2048);
    EXPECT_EQ(rdp.scissorStack.top().rect, FixedRect(8, 0, 400, 400));
    EXPECT_EQ(rdp.envColorStack.depth, 2);
    EXPECT_EQ(rdp.envColorStack.top(), (Float4{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(harness.takeMarks(), 0u);
}

TEST(rdp_state, an_image_change_opens_one_pair_at_the_next_primitive) {
    rdp_harness::Harness harness;
    RDP& rdp = harness.rdp();
    Plix::Workload& workload = *harness.workload;

    // Two colour images are set before any primitive, and only the last, 0x180000, reaches the
    // pair. The second checkFramebufferPair opens nothing because the first cleared both change
    // flags.
    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.setDepthImage(0x200000);
    rdp.setColorImage(0, 2, 320, 0x180000);
    EXPECT_EQ(workload.framebufferPairCount, 0u) << "nothing before a primitive";
    rdp.checkFramebufferPair();
    rdp.checkFramebufferPair();

    EXPECT_EQ(workload.framebufferPairCount, 1u);
    const Plix::FramebufferPair& pair = workload.framebufferPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x180000u);
    EXPECT_EQ(pair.colorPixelSize, 2);
    EXPECT_EQ(pair.colorWidth, 320);
    EXPECT_EQ(pair.depthAddress, 0x200000u);
    EXPECT_EQ(harness.takeMarks(), rdp_harness::bit(DrawAttribute::FramebufferPair));
    EXPECT_FALSE(rdp.colorImageChanged);
    EXPECT_FALSE(rdp.depthImageChanged);

    // A depth image change alone closes with its own reason; the pair drew
    // something, so the next one is a new pair.
    workload.framebufferPairs[0].drawCallCount = 1;
    rdp.setDepthImage(0x280000);
    rdp.checkFramebufferPair();
    // The closed pair stays at index 0 with its reason. currentFramebufferPairIndex then points at
    // the new pair, which holds the new depth address.
    EXPECT_EQ(workload.closedPairCount, 1u);
    EXPECT_EQ(workload.framebufferPairs[0].flushReason, std::uint32_t(FramebufferPairFlushReason::DepthImageChanged));
    EXPECT_EQ(workload.framebufferPairCount, 2u);
    EXPECT_EQ(workload.framebufferPairs[workload.currentFramebufferPairIndex()].depthAddress, 0x280000u);
}

TEST(rdp_state, apply_origin_moves_by_a_fraction_of_the_colour_image_width) {
    rdp_harness::Harness harness;
    RDP& rdp = harness.rdp();
    rdp.setColorImage(0, 2, 320, 0x100000);
    // The origin is a fraction of the width in 10.2, in units of 1/1024. 320 pixels is 1280, so
    // 1024 adds 1280 and 256 adds 320. 2047 gives 1280 * 2047 / 1024 = 2558.75, cut to 2558. 2048
    // and anything above, up to 0xFFFF, add nothing, even to a negative x.
    EXPECT_EQ(rdp.applyOrigin(100, 1024), 100 + 1280);
    EXPECT_EQ(rdp.applyOrigin(100, 256), 100 + 320);
    EXPECT_EQ(rdp.applyOrigin(100, 2047), 100 + 2558);
    EXPECT_EQ(rdp.applyOrigin(100, 2048), 100);
    EXPECT_EQ(rdp.applyOrigin(-100, 0xFFFF), -100);
}

} // namespace
