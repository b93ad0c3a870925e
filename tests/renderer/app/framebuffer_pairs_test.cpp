// A frame's framebuffer pairs and the projections inside them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/framebuffer_pair.h"

namespace {

using Plix::DrawCall;
using Plix::FixedRect;
using Plix::FramebufferOperation;
using Plix::FramebufferPair;
using Plix::FramebufferPairImages;
using Plix::Projection;

// Goes into the other-mode low word next to a blender mux in the blend-pattern cases. Together
// with the cycle type, its presence decides whether a framebuffer-reading mux fails the check.
constexpr std::uint32_t forceBlend = 0x4000;
// Cycle types in bits 20-21 of the other-mode high word.
constexpr std::uint32_t oneCycle = 0u << 20, twoCycle = 1u << 20, copyMode = 2u << 20, fillMode = 3u << 20;

// Only the other-mode words are set; every other field keeps its default, so the scissor is an
// empty FixedRect, which is the null scissor at the fourth draw call of the bookkeeping test.
DrawCall drawCallWith(std::uint32_t otherModeLow, std::uint32_t otherModeHigh) {
    DrawCall drawCall;
    drawCall.otherMode = {otherModeLow, otherModeHigh};
    return drawCall;
}

// A pair just reset or just added must match this. fillRectanglesOnly starts at 1 and is cleared
// by any draw that is not a fill rectangle, while every other counter, list and area starts empty.
// The images are not checked because addFramebufferPair sets them.
void expectResetPair(const FramebufferPair& pair) {
    EXPECT_EQ(0u, pair.projectionCount);
    EXPECT_EQ(0u, pair.drawCallCount);
    EXPECT_EQ(0u, pair.depthClear);
    EXPECT_EQ(0u, pair.depthRead);
    EXPECT_EQ(0u, pair.depthWrite);
    EXPECT_EQ(1u, pair.fillRectanglesOnly);
    EXPECT_EQ(0u, pair.flushReason);
    EXPECT_EQ((std::array<std::uint32_t, 4>{}), pair.ditherUsage);
    EXPECT_TRUE(pair.discardedFramebuffers.empty());
    EXPECT_TRUE(pair.operationsBefore.empty());
    EXPECT_TRUE(pair.operationsAfter.empty());
    EXPECT_EQ(FixedRect(), pair.scissorUnion);
    EXPECT_EQ(FixedRect(), pair.colorDrawArea);
    EXPECT_EQ(FixedRect(), pair.depthDrawArea);
}

// count is the number of pairs in use. currentFramebufferPairIndex gives 0 both for 0 and for 1
// (see the next test), so the index is usable before any pair is added.
TEST(framebuffer_pairs, reset_leaves_one_reset_pair_and_none_in_use) {
    std::vector<FramebufferPair> pairs;
    std::uint32_t count = 7;
    Plix::resetFramebufferPairs(pairs, count);
    ASSERT_EQ(1u, pairs.size());
    EXPECT_GE(pairs.capacity(), 2u);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, Plix::currentFramebufferPairIndex(count));
    expectResetPair(pairs[0]);

    // A list used by an earlier frame keeps its pairs' storage, and its first
    // pair is reset.
    pairs.resize(3);
    // Content of every kind the reset must clear: a projection, a draw call with depth bits, a
    // draw area and a framebuffer to discard.
    pairs[0].addProjection(0, Projection::Rectangle);
    pairs[0].addDrawCall(drawCallWith(0x30, 0));
    pairs[0].colorDrawArea = FixedRect(0, 0, 4, 4);
    pairs[0].discardedFramebuffers.push_back(0x100000);
    // All three slots count as used. After the reset the vector keeps size 3 but count drops to 0.
    count = 3;
    Plix::resetFramebufferPairs(pairs, count);
    EXPECT_EQ(3u, pairs.size());
    EXPECT_EQ(0u, count);
    expectResetPair(pairs[0]);
}

TEST(framebuffer_pairs, adding_reuses_an_empty_last_pair) {
    std::vector<FramebufferPair> pairs;
    std::uint32_t count = 0;
    Plix::resetFramebufferPairs(pairs, count);

    // The pair fields go in order: color address, a field these tests leave unexamined, color
    // pixel size, color width, depth address. The result is true here because count went from 0 to
    // 1, even though slot 0 was already there.
    EXPECT_TRUE(Plix::addFramebufferPair(pairs, count, {0x100000, 0, 2, 320, 0x200000}));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0u, Plix::currentFramebufferPairIndex(count));

    // Nothing drawn and no operations: the same pair takes the new images.
    // Framebuffers to discard do not count as content.
    pairs[0].discardedFramebuffers.push_back(0x300000);
    // false means no pair was added: count stays 1 and pair 0 takes the new images, with its
    // discarded list emptied.
    EXPECT_FALSE(Plix::addFramebufferPair(pairs, count, {0x140000, 0, 3, 640, 0x240000}));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0x140000u, pairs[0].colorAddress);
    EXPECT_EQ(3u, pairs[0].colorPixelSize);
    EXPECT_EQ(640u, pairs[0].colorWidth);
    EXPECT_EQ(0x240000u, pairs[0].depthAddress);
    EXPECT_TRUE(pairs[0].discardedFramebuffers.empty());

    // A pair that drew keeps its draw calls and the next one is added.
    pairs[0].addProjection(5, Projection::Perspective);
    pairs[0].addDrawCall(drawCallWith(0, 0));
    // Pair 0 now holds a draw call, so count grows to 2, the current index moves to 1, and slot 1
    // is fresh.
    EXPECT_TRUE(Plix::addFramebufferPair(pairs, count, {0x180000, 4, 1, 160, 0}));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1u, Plix::currentFramebufferPairIndex(count));
    EXPECT_EQ(0x180000u, pairs[1].colorAddress);
    expectResetPair(pairs[1]);

    // So does a pair that only carries framebuffer operations.
    pairs[1].operationsAfter.push_back(FramebufferOperation::makeCreateTileCopy(1, {}));
    // One operation after the pair is enough content to keep pair 1, so a third pair is added.
    EXPECT_TRUE(Plix::addFramebufferPair(pairs, count, {0x1C0000, 0, 2, 320, 0}));
    EXPECT_EQ(3u, count);
    ASSERT_GE(pairs.size(), 3u);

    // The pairs moved as the list grew, with their lists.
    EXPECT_EQ(0x140000u, pairs[0].colorAddress);
    // Adding the third pair may reallocate the vector. Pair 0's projection and draw call, and pair
    // 1's operation, must come along with their pairs.
    ASSERT_EQ(1u, pairs[0].projectionCount);
    EXPECT_EQ(1u, pairs[0].projections[0].drawCalls.size());
    EXPECT_EQ(1u, pairs[1].operationsAfter.size());
}

TEST(framebuffer_pairs, projections_are_found_by_the_last_one_only) {
    FramebufferPair pair;
    EXPECT_FALSE(pair.findLastProjection(0, 0));
    // addProjection returns the new projection's index, counting from 0.
    EXPECT_EQ(0u, pair.addProjection(3, Projection::Perspective));
    EXPECT_EQ(1u, pair.addProjection(4, Projection::Orthographic));
    EXPECT_EQ(std::optional<std::uint32_t>(1), pair.findLastProjection(4, Projection::Orthographic));
    // Both the index and the type must match. The earlier projection 3 is not found, because only
    // the last one is compared.
    EXPECT_FALSE(pair.findLastProjection(4, Projection::Perspective));
    EXPECT_FALSE(pair.findLastProjection(3, Projection::Perspective)); // not the last

    // A reset pair reuses its projection slots, each cleared when taken again.
    pair.projections[0].addDrawCall(drawCallWith(0, 0));
    pair.projections[0].scissorArea = FixedRect(0, 0, 8, 8);
    // reset sets the projection count back to 0 but keeps the slots. The old content stays until
    // addProjection takes slot 0 again and clears it, as the checks after it show.
    pair.reset();
    EXPECT_FALSE(pair.findLastProjection(4, Projection::Orthographic));
    EXPECT_EQ(0u, pair.addProjection(9, Projection::Triangle));
    EXPECT_EQ(std::optional<std::uint32_t>(0), pair.findLastProjection(9, Projection::Triangle));
    EXPECT_TRUE(pair.projections[0].drawCalls.empty());
    EXPECT_EQ(0u, pair.projections[0].drawCallCount);
    EXPECT_EQ(FixedRect(), pair.projections[0].scissorArea);
}

// One draw call into a fresh pair whose only projection has the given type.
TEST(framebuffer_pairs, a_draw_call_records_depth_fill_and_dither_use) {
    // Going by these rows: low bit 0x10 sets depthRead and 0x20 sets depthWrite. High bits 6-7 (0,
    // 0x40, 0x80, 0xC0) pick the ditherUsage entry 0-3. fillRectanglesOnly stays 1 only for a
    // rectangle projection in fill mode. In the last row, 0xFFFFFF3F clears just bits 6-7, so the
    // entry is 0. Bits 20-21 read as fill mode, but the perspective projection still clears
    // fillRectanglesOnly.
    const struct {
        const char* name;
        std::uint32_t projectionType, otherModeLow, otherModeHigh;
        std::uint8_t depthRead, depthWrite, fillRectanglesOnly;
        int ditherMode;
    } cases[] = {
        {"fill rectangle", Projection::Rectangle, 0, fillMode, 0, 0, 1, 0},
        {"depth compare", Projection::Rectangle, 0x10, fillMode, 1, 0, 1, 0},
        {"depth update", Projection::Perspective, 0x20, oneCycle, 0, 1, 0, 0},
        {"both, other bits set", Projection::Perspective, ~0u, oneCycle, 1, 1, 0, 0},
        {"textured rectangle", Projection::Rectangle, 0, oneCycle, 0, 0, 0, 0},
        {"copy rectangle", Projection::Rectangle, 0, copyMode, 0, 0, 0, 0},
        {"fill-mode raw triangle", Projection::Triangle, 0, fillMode, 0, 0, 0, 0},
        {"Bayer dither", Projection::Perspective, 0, twoCycle | 0x40, 0, 0, 0, 1},
        {"noise dither", Projection::Perspective, 0, twoCycle | 0x80, 0, 0, 0, 2},
        {"no dither", Projection::Rectangle, 0, fillMode | 0xC0, 0, 0, 1, 3},
        {"dither bits only", Projection::Perspective, 0, 0xFFFFFF3F, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferPair pair;
        pair.addProjection(0, c.projectionType);
        // true means the fresh pair's single projection took the draw call.
        ASSERT_TRUE(pair.addDrawCall(drawCallWith(c.otherModeLow, c.otherModeHigh)));
        EXPECT_EQ(c.depthRead, pair.depthRead);
        EXPECT_EQ(c.depthWrite, pair.depthWrite);
        EXPECT_EQ(c.fillRectanglesOnly, pair.fillRectanglesOnly);
        // Exactly one draw, so the expected array has a single 1, at the row's dither entry.
        std::array<std::uint32_t, 4> dither{};
        dither[c.ditherMode] = 1;
        EXPECT_EQ(dither, pair.ditherUsage);
        EXPECT_EQ(1u, pair.drawCallCount);
        EXPECT_EQ(1u, pair.projections[0].drawCallCount);
    }
}

TEST(framebuffer_pairs, draw_call_bookkeeping_accumulates) {
    FramebufferPair pair;
    // With no projection there is nowhere to put the call: it returns false and no counter moves.
    EXPECT_FALSE(pair.addDrawCall(drawCallWith(0x30, 0))); // no projection to take it
    EXPECT_EQ(0u, pair.drawCallCount);
    EXPECT_EQ(0u, pair.depthRead);

    pair.addProjection(0, Projection::Rectangle);
    // Reads depth and uses fill mode with dither bits 0xC0, so it counts in ditherUsage entry 3.
    DrawCall clear = drawCallWith(0x10, fillMode | 0xC0);
    clear.scissor = FixedRect(0, 0, 1280, 960);
    pair.addDrawCall(clear);
    pair.addProjection(1, Projection::Perspective);
    // Writes depth in one-cycle mode with no dither bits, so it counts in entry 0. The next two
    // draws also count in entry 0, giving {3, 0, 0, 1}.
    DrawCall scene = drawCallWith(0x20, oneCycle);
    scene.scissor = FixedRect(40, 40, 80, 80);
    pair.addDrawCall(scene);
    pair.addDrawCall(drawCallWith(0, oneCycle)); // a null scissor adds no area
    // Back to fill rectangles: the pair no longer fills only.
    pair.addProjection(2, Projection::Rectangle);
    pair.addDrawCall(drawCallWith(0, fillMode));

    EXPECT_EQ(1u, pair.depthRead);
    EXPECT_EQ(1u, pair.depthWrite);
    EXPECT_EQ(0u, pair.fillRectanglesOnly);
    EXPECT_EQ(4u, pair.drawCallCount);
    EXPECT_EQ((std::array<std::uint32_t, 4>{3, 0, 0, 1}), pair.ditherUsage);
    // A projection's scissor area is the union of its draw calls' scissors. Projection 1 united
    // one rectangle with an empty one, and projection 2 had none.
    EXPECT_EQ(FixedRect(0, 0, 1280, 960), pair.projections[0].scissorArea);
    EXPECT_EQ(2u, pair.projections[1].drawCallCount);
    EXPECT_EQ(FixedRect(40, 40, 80, 80), pair.projections[1].scissorArea);
    EXPECT_EQ(FixedRect(), pair.projections[2].scissorArea);
}

// The blender mux sits in bits 16-31 of the other-mode low word: 0xC840000
// under 0xCCC0000 is the first cycle's framebuffer-reading pattern, 0x3210000
// under 0x3330000 the second cycle's.
TEST(framebuffer_pairs, blend_patterns) {
    // The blender mux is compared under the mask. 0xC840000 | 0x3000000 still matches, because
    // 0x3000000 & 0xCCC0000 is 0. 0xC440000 does not match. In these rows the check fails only for
    // a single draw call into a rectangle projection in one- or two-cycle mode whose mux matches a
    // pattern the row's cycle setting and forceBlend still reach.
    const struct {
        const char* name;
        std::uint32_t projectionType, otherModeLow, otherModeHigh;
        int drawCalls;
        bool passes;
    } cases[] = {
        {"empty pair", Projection::Rectangle, 0, 0, 0, true},
        {"first-cycle pattern, force blend", Projection::Rectangle, 0xC840000 | forceBlend, oneCycle, 1, false},
        {"first-cycle pattern without force blend: no cycle left", Projection::Rectangle, 0xC840000, oneCycle, 1, true},
        {"a second draw call", Projection::Rectangle, 0xC840000 | forceBlend, oneCycle, 2, true},
        {"bits outside the mask do not matter", Projection::Rectangle, 0xC840000 | 0x3000000 | forceBlend | 0x38,
         oneCycle, 1, false},
        {"another first-cycle mux", Projection::Rectangle, 0xC440000 | forceBlend, oneCycle, 1, true},
        {"not a rectangle", Projection::Perspective, 0xC840000 | forceBlend, oneCycle, 1, true},
        {"copy mode blends nothing", Projection::Rectangle, 0xC840000 | forceBlend, copyMode, 1, true},
        {"fill mode blends nothing", Projection::Rectangle, 0xC840000 | forceBlend, fillMode, 1, true},
        {"second-cycle pattern, two cycles", Projection::Rectangle, 0x3210000 | forceBlend, twoCycle, 1, false},
        {"second-cycle pattern, one cycle left", Projection::Rectangle, 0x3210000, twoCycle, 1, true},
        {"first-cycle pattern, one of two cycles left", Projection::Rectangle, 0xC840000, twoCycle, 1, false},
        {"second-cycle pattern in one-cycle mode", Projection::Rectangle, 0x3210000 | forceBlend, oneCycle, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferPair pair;
        // The empty-pair row adds neither a projection nor a draw call, and it passes.
        if (c.drawCalls > 0) {
            pair.addProjection(0, c.projectionType);
            for (int i = 0; i < c.drawCalls; i++)
                pair.addDrawCall(drawCallWith(c.otherModeLow, c.otherModeHigh));
        }
        EXPECT_EQ(c.passes, pair.checkBlendPatterns());
    }

    // The draw call may sit behind projections that drew nothing.
    FramebufferPair pair;
    // Projection 0 stays empty and projection 1 holds the one blending draw call. The check still
    // fails, so it looks past a projection that drew nothing.
    pair.addProjection(0, Projection::Perspective);
    pair.addProjection(1, Projection::Rectangle);
    pair.addDrawCall(drawCallWith(0xC840000 | forceBlend, oneCycle));
    EXPECT_FALSE(pair.checkBlendPatterns());
}

} // namespace
