// Draw-call building: primitives sharing every attribute land in one draw
// call, a changed attribute closes it and is copied into the next, texture
// tiles follow the combiner and the RDP's tiles, and framebuffer pairs close
// once. The combine words come from tests/fixtures/combiner_analysis/gen.py,
// which packs them field by field from the command's field tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/emulator_configuration.h"
#include "app/workload.h"
#include "interpret/state.h"

namespace {

using Plix::CombineWords;
using Plix::DrawAttribute;
using Plix::DrawCall;
using Plix::DrawCallTile;
using Plix::DrawCallTileParams;
using Plix::FramebufferPairFlushReason;

namespace words {
#define CV_COMBINE_CONSTANT(name, word0, word1) constexpr CombineWords name{word0, word1};
#define CV_BLENDER_CONSTANT(name, low)
#include "combiner_analysis/words.inc"
CV_COMBINE_WORDS(CV_COMBINE_CONSTANT)
#undef CV_COMBINE_CONSTANT
#undef CV_BLENDER_CONSTANT
} // namespace words

// Other-mode high bits.
constexpr std::uint32_t oneCycle = 0u << 20;
constexpr std::uint32_t twoCycle = 1u << 20;
constexpr std::uint32_t textureLOD = 1u << 16;

constexpr std::uint32_t bit(DrawAttribute attribute) { return Plix::drawAttributeBit(attribute); }

std::uint64_t combineCommand(const CombineWords& words) { return (std::uint64_t(words.word0) << 32) | words.word1; }

// A fresh State recording into one framebuffer pair with one projection,
// and the steps a primitive handler takes before it adds a triangle.
class draw_call_build : public ::testing::Test {
protected:
    void SetUp() override {
        state->workload = workload.get();
        state->links.emulatorConfiguration = &emulator;
        workload->addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        pair().addProjection(0, Plix::Projection::Perspective);
    }

    Plix::FramebufferPair& pair() { return workload->framebufferPairs[0]; }
    const std::vector<DrawCall>& drawCalls() { return pair().projections[0].drawCalls; }

    // A triangle with the RSP's texture fields.
    void triangle(std::uint8_t textureTile = 0, std::uint8_t textureLevels = 1, std::uint8_t textureOn = 1) {
        if (state->flushIfAttributesChanged()) {
            state->drawCall.textureTile = textureTile;
            state->drawCall.textureLevels = textureLevels;
            state->drawCall.textureOn = textureOn;
            state->applyChangedAttributes();
        }
        state->drawCall.triangleCount++;
    }

    // Tile `index` with a 16-bit RGBA layout and a line of `line` words.
    void setTile(std::uint8_t index, std::uint16_t line, std::uint16_t tmem) {
        state->rdp.setTile(index, 0, 2, line, tmem, 0, 0, 0, 0, 0, 0, 0);
        state->rdp.setTileSize(index, 0, 0, 31 * 4, 31 * 4);
    }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x400000);
    std::unique_ptr<Plix::State> state =
        std::make_unique<Plix::State>(Plix::GuestMemoryView(memory.data(), memory.size()));
    std::unique_ptr<Plix::Workload> workload = std::make_unique<Plix::Workload>();
    Plix::EmulatorConfiguration emulator;
};

TEST_F(draw_call_build, a_flush_without_triangles_records_nothing) {
    EXPECT_TRUE(state->flushIfAttributesChanged()) << "a fresh state has every attribute changed";
    state->beginDrawCallGroup(this);
    state->flush();
    state->endDrawCallGroup();
    EXPECT_EQ(workload->drawCallCount, 0u);
    EXPECT_EQ(pair().drawCallCount, 0u);
    EXPECT_TRUE(drawCalls().empty());
    EXPECT_TRUE(workload->drawCallGroups.empty());
}

TEST_F(draw_call_build, identical_attributes_share_a_draw_call_and_a_fog_change_starts_the_next) {
    state->rdp.setEnvColor(0x336699FF);
    triangle();
    triangle();
    state->rdp.setFogColor(0xFF000080);
    triangle();
    state->flush();

    ASSERT_EQ(drawCalls().size(), 2u);
    const DrawCall& first = drawCalls()[0];
    const DrawCall& second = drawCalls()[1];
    EXPECT_EQ(first.triangleCount, 2u);
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.changedAttributes, 0x0FFFFFFFu) << "the first draw call copies every attribute";
    EXPECT_EQ(first.rdpParams.fogColor, (Plix::Float4{}));
    EXPECT_EQ(second.triangleCount, 1u);
    EXPECT_EQ(second.index, 1u);
    EXPECT_EQ(second.changedAttributes, 1u << 14);
    EXPECT_EQ(second.rdpParams.fogColor, (Plix::Float4{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
    EXPECT_EQ(second.rdpParams.envColor, first.rdpParams.envColor) << "unchanged attributes carry over";
    EXPECT_EQ(second.rdpParams.envColor, (Plix::Float4{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f}));
    EXPECT_EQ(workload->drawCallCount, 2u);
    EXPECT_EQ(state->drawCall.triangleCount, 0u);
    EXPECT_EQ(state->drawCall.minTransformIndex, 0xFFFF);
}

TEST_F(draw_call_build, the_tile_count_follows_the_combiner_and_texture_lod) {
    struct Row {
        const char* name;
        CombineWords combine;
        std::uint32_t otherModeHigh;
        std::uint8_t textureLevels;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"one cycle, texel 0 only", words::texel1_in_colorA1, oneCycle, 1, 1},
        {"two cycles, texel 1 in the second cycle", words::texel0_in_colorA1, twoCycle, 1, 2},
        {"texture LOD takes the level count", words::nothing_textured, twoCycle | textureLOD, 5, 5},
        {"a combiner that samples nothing has no tiles", words::nothing_textured, oneCycle, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        workload->drawData.tiles.clear();
        workload->drawData.tileParams.clear();
        for (std::uint8_t tile = 0; tile < 8; tile++)
            setTile(tile, 8, tile * 0x40);
        state->rdp.setCombine(combineCommand(row.combine));
        state->rdp.setOtherMode(row.otherModeHigh, 0);
        triangle(0, row.textureLevels);
        EXPECT_EQ(state->drawCall.tileStart, 0u);
        EXPECT_EQ(state->drawCall.tileCount, row.expected);
        ASSERT_EQ(workload->drawData.tiles.size(), row.expected);
        EXPECT_EQ(workload->drawData.tileParams.size(), row.expected);
        for (std::uint32_t i = 0; i < row.expected; i++) {
            EXPECT_EQ(workload->drawData.tiles[i].tile, state->rdp.tiles[i]) << "tile " << i;
            EXPECT_EQ(workload->drawData.tiles[i].valid, 1);
        }
        state->flush();
    }
}

TEST_F(draw_call_build, tiles_wrap_from_tile_7_to_tile_0) {
    setTile(7, 8, 0x100);
    setTile(0, 4, 0x000);
    setTile(1, 2, 0x080);
    state->rdp.setCombine(combineCommand(words::nothing_textured));
    state->rdp.setOtherMode(twoCycle | textureLOD, 0);
    triangle(7, 2);
    ASSERT_EQ(state->drawCall.tileCount, 2u);
    const std::vector<DrawCallTile>& tiles = workload->drawData.tiles;
    EXPECT_EQ(tiles[0].tile, state->rdp.tiles[7]);
    EXPECT_EQ(tiles[1].tile, state->rdp.tiles[0]);
    EXPECT_EQ(workload->drawData.tileParams[0].address, 0x100 * 8);
    EXPECT_EQ(workload->drawData.tileParams[1].address, 0);
}

TEST_F(draw_call_build, a_tile_without_a_line_is_recorded_invalid) {
    state->rdp.setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    state->rdp.setCombine(combineCommand(words::texel1_in_colorA1));
    triangle();
    ASSERT_EQ(state->drawCall.tileCount, 1u);
    EXPECT_EQ(workload->drawData.tiles[0].valid, 0);
    EXPECT_EQ(workload->drawData.tiles[0].hash, 0u);
}

// Sample sizes along S of a tile whose address mode clamps (or that has no
// mask), wraps at its mask, or both.
TEST_F(draw_call_build, sample_widths_come_from_the_clamped_extent_and_the_mask) {
    struct Row {
        const char* name;
        std::uint16_t uls;
        std::uint16_t lrs;
        std::uint8_t cms;
        std::uint8_t masks;
        std::uint16_t expected;
    };
    constexpr std::uint8_t clamp = 2;
    const Row rows[] = {
        {"no extent", 0, 0, clamp, 0, 1},
        {"3 quarter texels", 4, 7, clamp, 0, 1},
        {"negative extent", 40, 8, clamp, 0, 1},
        {"4 quarter texels", 0, 4, clamp, 0, 2},
        {"7 quarter texels", 0, 7, 0, 0, 2}, // no mask clamps whatever the mode
        {"a wrapping mask alone", 0, 400, 0, 3, 8},
        {"the mask when smaller", 0, 400, clamp, 4, 16},
        {"the extent when smaller", 0, 20, clamp, 4, 6},
    };
    state->rdp.setCombine(combineCommand(words::texel1_in_colorA1));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state->rdp.setTile(0, 0, 2, 8, 0, 0, 0, row.cms, 0, row.masks, 0, 0);
        state->rdp.setTileSize(0, row.uls, 0, row.lrs, 0);
        triangle();
        EXPECT_EQ(workload->drawData.tiles.back().sampleWidth, row.expected);
        EXPECT_EQ(workload->drawData.tiles.back().sampleHeight, 1);
    }
}

TEST_F(draw_call_build, tile_parameters_are_what_the_shaders_sample_with) {
    // 32 x 16 texels of 16 bits; S mirrors with a 32-texel mask, T clamps
    // with a 16-texel mask over exactly one period.
    state->rdp.setTile(0, 0, 2, 8, 0x20, 3, 2, 1, 4, 5, 11, 2);
    state->rdp.setTileSize(0, 0, 0, 31 * 4, 15 * 4);
    state->rdp.setCombine(combineCommand(words::texel1_in_colorA1));
    state->rdp.setOtherMode(oneCycle, 0);
    triangle();
    const DrawCallTile& tile = workload->drawData.tiles[0];
    const DrawCallTileParams& params = workload->drawData.tileParams[0];
    EXPECT_EQ(tile.rowTexels, 32);
    EXPECT_EQ(tile.sampleWidth, 32);
    EXPECT_EQ(tile.sampleHeight, 16);
    EXPECT_EQ(tile.texcoordBounds, Plix::TexcoordBounds::empty());
    EXPECT_EQ(tile.rawSampling, 0);
    EXPECT_EQ(params.fmt, 0);
    EXPECT_EQ(params.siz, 2);
    EXPECT_EQ(params.stride, 64);
    EXPECT_EQ(params.address, 0x100);
    EXPECT_EQ(params.palette, 3);
    EXPECT_EQ(params.masks, 32);
    EXPECT_EQ(params.maskt, 16);
    EXPECT_EQ(params.shifts, 0.25f);
    EXPECT_EQ(params.shiftt, 32.0f);
    EXPECT_EQ(params.lrs, 124.0f);
    EXPECT_EQ(params.lrt, 60.0f);
    EXPECT_EQ(params.cms, 1);
    EXPECT_EQ(params.cmt, 2);
    EXPECT_EQ(params.nativeSampler, 3u * 1 + 2 + 1) << "mirror in S, clamp in T";

    // Texturing off: every sample on the first texel, both axes clamped.
    state->markAttributeChanged(DrawAttribute::Texture);
    triangle(0, 1, 0);
    const DrawCallTileParams& off = workload->drawData.tileParams[1];
    EXPECT_EQ(off.lrs, off.uls);
    EXPECT_EQ(off.lrt, off.ult);
    EXPECT_EQ(off.cms, 3);
    EXPECT_EQ(off.cmt, 2);

    // A clamp over more than one period leaves the fast path.
    state->rdp.setTileSize(0, 0, 0, 31 * 4, 16 * 4);
    triangle();
    EXPECT_EQ(workload->drawData.tileParams[2].nativeSampler, 0u);

    // 64 rows of 64 texels reach past the 4 KB of TMEM.
    state->rdp.setTile(0, 0, 2, 16, 0, 0, 2, 2, 0, 0, 0, 0);
    state->rdp.setTileSize(0, 0, 0, 63 * 4, 63 * 4);
    triangle();
    EXPECT_EQ(workload->drawData.tiles[3].rawSampling, 1);
}

// A background record sets its tile's size from a whole byte; only the two
// bits a tile has count. 0xFE is 16-bit: a line of 8 words holds 32 texels.
TEST_F(draw_call_build, a_size_byte_counts_with_its_two_bits) {
    state->rdp.setTile(0, 0, 0xFE, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    state->rdp.setTileSize(0, 0, 0, 31 * 4, 15 * 4);
    state->rdp.setCombine(combineCommand(words::texel1_in_colorA1));
    triangle();
    EXPECT_EQ(workload->drawData.tiles[0].rowTexels, 32);
}

// A TMEM region loaded from a framebuffer drawn this frame: with "Copy with
// GPU" the tile samples its tile copy, otherwise its own hash, and then the
// pair must wait for the pairs before it.
TEST_F(draw_call_build, a_tile_loaded_from_a_drawn_framebuffer_uses_its_tile_copy) {
    for (bool copyWithGPU : {true, false}) {
        SCOPED_TRACE(copyWithGPU ? "copy with GPU" : "copy from RAM");
        emulator.copyWithGPU = copyWithGPU;
        pair().needsEarlierPairs = 0;
        state->framebufferManager.regions.clear();
        std::vector<Plix::TMEMRegion*> inserted;
        state->framebufferManager.insertTMEMRegion(0x8000, 0, 128, 0x1FF, false, true, &inserted);
        ASSERT_EQ(inserted.size(), 1u);
        inserted[0]->tile = Plix::FramebufferTile{0x8000, 2, 0, 0, 0, 0, 32, 16, 32, 0};
        inserted[0]->tileCopyId = 7;

        state->rdp.setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        state->rdp.setTileSize(0, 0, 0, 31 * 4, 15 * 4);
        state->rdp.setTileHash(0, 0x1234);
        state->rdp.setCombine(combineCommand(words::texel1_in_colorA1));
        triangle();
        const DrawCallTile& tile = workload->drawData.tiles.back();
        EXPECT_EQ(tile.regionInUse, 1);
        EXPECT_EQ(tile.fromTileCopy, copyWithGPU ? 1 : 0);
        EXPECT_EQ(tile.hash, copyWithGPU ? 7u : 0x1234u);
        EXPECT_EQ(tile.tileCopyWidth, copyWithGPU ? 32 : 0);
        EXPECT_EQ(tile.tileCopyHeight, copyWithGPU ? 16 : 0);
        EXPECT_EQ(pair().needsEarlierPairs, copyWithGPU ? 0 : 1);
    }
}

TEST_F(draw_call_build, the_load_range_names_the_loads_since_the_last_draw_call) {
    const auto load = [&] {
        workload->drawData.loadOperations.emplace_back();
        state->markAttributeChanged(DrawAttribute::Texture);
    };
    load();
    load();
    triangle();
    load();
    triangle();
    state->rdp.setFogColor(0x01020304);
    triangle();
    state->flush();
    ASSERT_EQ(drawCalls().size(), 3u);
    EXPECT_EQ(drawCalls()[0].loadStart, 0u);
    EXPECT_EQ(drawCalls()[0].loadCount, 2u);
    EXPECT_EQ(drawCalls()[1].loadStart, 2u);
    EXPECT_EQ(drawCalls()[1].loadCount, 1u);
    EXPECT_EQ(drawCalls()[2].loadCount, 0u);
}

TEST_F(draw_call_build, a_group_records_where_its_first_draw_call_lies) {
    triangle();
    int key = 0;
    state->beginDrawCallGroup(&key);
    state->rdp.setFogColor(0x01020304);
    triangle();
    state->rdp.setFogColor(0x05060708);
    triangle();
    state->endDrawCallGroup();
    ASSERT_EQ(workload->drawCallGroups.size(), 1u);
    const Plix::DrawCallGroup& group = workload->drawCallGroups[0];
    EXPECT_EQ(group.framebufferPairIndex, 0u);
    EXPECT_EQ(group.projectionIndex, 0u);
    EXPECT_EQ(group.drawCallIndex, 1u);
    EXPECT_EQ(group.drawCallCount, 2u);
    EXPECT_EQ(group.key, &key);
}

// The draw calls between a span's opening and closing draws count three
// extended indices per triangle; the two one-vertex draws themselves do not.
TEST_F(draw_call_build, a_vertex_span_counts_the_triangles_inside_it) {
    const auto spanDraw = [&](std::uint8_t kind, std::uint32_t triangles) {
        state->rsp.vertexSpanKind = kind;
        state->markAttributeChanged(DrawAttribute::Extended);
        for (std::uint32_t i = 0; i < triangles; i++)
            triangle();
    };
    spanDraw(0, 1);
    spanDraw(1, 1);
    spanDraw(0, 2);
    spanDraw(0, 3);
    spanDraw(2, 1);
    spanDraw(0, 4);
    state->flush();
    EXPECT_EQ(workload->extendedIndexCount, 3u * (2 + 3));
    EXPECT_FALSE(state->vertexSpanOpen);
}

TEST_F(draw_call_build, closing_a_pair_twice_closes_it_once) {
    triangle();
    state->flush();
    state->pendingFramebufferOperations.push_back(Plix::FramebufferOperation::makeCreateTileCopy(3, {}));
    state->discardedFramebuffers.push_back(0x300000);
    state->currentDisplayListAddress = 0x1230;
    state->displayListCounter = 9;

    state->closeFramebufferPair(FramebufferPairFlushReason::ColorImageChanged);
    state->closeFramebufferPair(FramebufferPairFlushReason::AllDisplayListsProcessed);
    EXPECT_EQ(workload->closedPairCount, 1u);
    EXPECT_EQ(pair().flushReason, std::uint32_t(FramebufferPairFlushReason::ColorImageChanged));
    EXPECT_EQ(pair().operationsBefore.size(), 1u);
    EXPECT_EQ(pair().discardedFramebuffers, std::vector<std::uint32_t>{0x300000});
    EXPECT_TRUE(state->pendingFramebufferOperations.empty());
    EXPECT_TRUE(state->discardedFramebuffers.empty());
    EXPECT_EQ(pair().displayListAddress, 0x1230u);
    EXPECT_EQ(pair().displayListCounter, 9u);
    EXPECT_TRUE(state->rdp.colorImageChanged);
    EXPECT_TRUE(state->rdp.depthImageChanged);
}

// A pair closed before it drew anything is reused for the next images and
// must be closable again, or nothing it draws is ever tracked.
TEST_F(draw_call_build, a_pair_closed_empty_is_reopened_for_the_next_images) {
    Plix::RDP& rdp = state->rdp;
    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.checkFramebufferPair();
    rdp.setColorImage(0, 2, 320, 0x180000);
    rdp.checkFramebufferPair();
    ASSERT_EQ(workload->framebufferPairCount, 1u);
    EXPECT_EQ(pair().colorAddress, 0x180000u);
    pair().addProjection(0, Plix::Projection::Rectangle);
    pair().colorDrawArea = Plix::FixedRect(0, 0, 320 * 4, 8 * 4);
    triangle();
    state->flush();
    state->closeFramebufferPair(FramebufferPairFlushReason::AllDisplayListsProcessed);
    EXPECT_EQ(workload->closedPairCount, 1u);
    EXPECT_EQ(pair().flushReason, std::uint32_t(FramebufferPairFlushReason::AllDisplayListsProcessed));
    const Plix::Framebuffer* framebuffer = state->framebufferManager.find(0x180000);
    ASSERT_NE(framebuffer, nullptr) << "closing the pair tracks what it drew";
    EXPECT_EQ(framebuffer->ramSize, 320u * 2 * 8);
}

// A pair that only filled rectangles into a 16-bit image the next pair uses
// for depth cleared that depth buffer.
TEST_F(draw_call_build, a_fill_into_the_next_depth_image_is_a_depth_clear) {
    Plix::RDP& rdp = state->rdp;
    rdp.setColorImage(0, 2, 320, 0x200000);
    rdp.checkFramebufferPair();
    pair().addProjection(0, Plix::Projection::Rectangle);
    rdp.setOtherMode(3u << 20, 0); // fill
    triangle();
    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.setDepthImage(0x200000);
    rdp.checkFramebufferPair();
    ASSERT_EQ(workload->framebufferPairCount, 2u);
    workload->framebufferPairs[1].addProjection(0, Plix::Projection::Perspective);
    rdp.setOtherMode(0, 0x30); // compares and writes depth
    triangle();
    state->flush();
    state->closeFramebufferPair(FramebufferPairFlushReason::AllDisplayListsProcessed);
    EXPECT_EQ(workload->framebufferPairs[0].depthClear, 1);
    EXPECT_EQ(workload->framebufferPairs[1].depthClear, 0);
}

} // namespace
