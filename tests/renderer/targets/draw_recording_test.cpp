// Draw-call recording on the recording device: how scissors and rectangles
// are placed on a scaled and wider target, which draws are compressed, what
// fills and test-Z groups become, and what a pair records with no draw call
// allowed. Expected rectangles are worked out by hand from the placement
// rules: anchor = origin / 1024 of the native width moved by the extended
// aspect (the centre without an origin), compression about the anchor, then
// the resolution scale.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "framebuffer_renderer_fixture.h"
#include "targets/raster_shader.h"

namespace {

using namespace renderer_fixture;
using Plix::FramebufferRenderer;
using Plix::Projection;
using Plix::RasterCommand;
using Plix::RasterCommandKind;
using render_double::ClearColor;
using render_double::ClearDepth;
using render_double::DrawInstanced;
using render_double::SetVertexBuffers;

TEST(DrawRecordingScissor, draw_recording_scale_scissor_anchors_each_side) {
    struct Row {
        const char* name;
        std::array<float, 4> scale;
        float horizontalScale;
        float extendedAspect;
        std::int32_t d;
        std::uint16_t leftOrigin, rightOrigin;
        Tarvis::RenderRect expected;
    };
    // The rectangle is pixels 10..100 by 10..50 of a 320-pixel-wide picture.
    const Row rows[] = {
        {"centred, uncompressed, scale 2", {2, 2, 1, 1}, 1.0f, 0.0f, 0, 2048, 2048, {20, 20, 200, 100}},
        // About the centre (160): 160 - 150 × 0.75 = 47.5, 160 - 60 × 0.75 = 115.
        {"centred, compressed", {1, 1, 1, 1}, 0.75f, 0.0f, 0, 2048, 2048, {47, 10, 115, 50}},
        // Anchored at the left side (0) and the right side (320) with the
        // extended aspect followed fully: 10 × 0.75 = 7.5 → 15 at scale 2,
        // snapped to 14 and moved by d; 320 - 220 × 0.75 = 155 → 310.
        {"side anchors, extended", {2, 2, 1, 1}, 0.75f, 1.0f, 3, 0, 1024, {11, 20, 307, 100}},
        // Anchors that do not follow the extended aspect stay at the centre.
        {"side anchors, not extended", {1, 1, 1, 1}, 0.75f, 0.0f, 0, 0, 1024, {47, 10, 115, 50}},
        // Below a vertical scale of 0.5 the snap is to single pixels.
        {"vertical scale 0.4", {0.4f, 0.4f, 1, 1}, 1.0f, 1.0f, 0, 0, 1024, {4, 4, 40, 20}},
    };
    for (const Row& row : rows) {
        const Tarvis::RenderRect rect =
            FramebufferRenderer::scaleScissor(pixels(10, 10, 100, 50), row.scale, kWidth, row.horizontalScale,
                                              row.extendedAspect, row.d, row.leftOrigin, row.rightOrigin);
        EXPECT_EQ(rect, row.expected) << row.name << ": " << rect.left << ", " << rect.top << ", " << rect.right << ", "
                                      << rect.bottom;
    }
    EXPECT_EQ(FramebufferRenderer::scaleScissor(Plix::FixedRect(), {1, 1, 1, 1}, kWidth, 1.0f, 0.0f, 0, 0, 0),
              Tarvis::RenderRect{});
}

class DrawRecordingTest : public FramebufferRendererFixture {
protected:
    // A widescreen output of a 4:3 picture: rectangles not meant to fill the
    // screen are compressed by 0.75.
    Plix::FramebufferPairParams wide(const Plix::RenderFramebufferEntry* pairEntry,
                                     std::array<float, 4> scale = {1.0f, 1.0f, 1.0f, 1.0f}) {
        Plix::FramebufferPairParams p = params(pairEntry, scale);
        p.consoleAspect = 4.0f / 3.0f;
        p.targetAspect = 16.0f / 9.0f;
        return p;
    }

    const RasterCommand& only() {
        EXPECT_EQ(renderer->commands.size(), 1u);
        return renderer->commands.at(0);
    }
};

TEST_F(DrawRecordingTest, draw_recording_stretch_modes_choose_the_horizontal_scale) {
    struct Row {
        std::uint8_t mode;
        Plix::FixedRect rect;
        float screenScaleX; // of a 320-pixel viewport
        Tarvis::RenderRect scissor;
    };
    const Plix::FixedRect full = pixels(0, 0, 320, 240);
    const Plix::FixedRect part = pixels(40, 0, 120, 240);
    const Row rows[] = {
        {0, full, 1.0f, {0, 0, 320, 240}},          // automatic: spans the pair, not compressed
        {0, part, 60.0f / 320, {40, 0, 280, 240}},  // automatic: 160 - 120 × 0.75 = 70 .. 130
        {1, part, 80.0f / 320, {0, 0, 320, 240}},   // never compressed
        {2, full, 240.0f / 320, {40, 0, 280, 240}}, // always compressed
    };
    for (const Row& row : rows) {
        restart();
        Plix::DrawCall d = drawCall(row.rect, full);
        d.rectUpscaleMode = row.mode;
        addProjection(Projection::Rectangle, {d});
        renderer->addFramebufferPair(wide(entry()));
        const RasterCommand& c = only();
        EXPECT_EQ(c.kind, RasterCommandKind::Rectangle);
        EXPECT_FLOAT_EQ(c.screenScale[0], row.screenScaleX) << "mode " << int(row.mode);
        EXPECT_EQ(c.scissor, row.scissor) << "mode " << int(row.mode);
    }
}

TEST_F(DrawRecordingTest, draw_recording_full_width_viewport_is_not_compressed) {
    // A viewport over the whole 320 × 240 picture: scale (160, 120), centre
    // (160, 120), clip factors ±1. The target is twice as wide as tall in
    // scale, so an uncompressed projection keeps screenScale.x 1 while any
    // other gets (1 × 320) / 640.
    Plix::DrawData& data = workload.drawData;
    data.rspViewports[0] = {{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}};
    data.clipRatios[0] = {-1, -1, 1, 1};
    struct Row {
        std::int16_t origin;
        Plix::FixedRect scissor; // of the projection
        float screenScaleX;
        Tarvis::RenderRect drawScissor;
    };
    const Row rows[] = {
        {2048, pixels(0, 0, 320, 240), 1.0f, {0, 0, 640, 240}},
        {1024, pixels(0, 0, 320, 240), 0.5f, {80, 0, 560, 240}}, // anchored: compressed
        {2047, pixels(0, 0, 320, 240), 0.5f, {80, 0, 560, 240}}, // an origin just below 2048 counts
        {2048, pixels(0, 0, 320, 400), 0.5f, {80, 0, 560, 240}}, // clip taller than wide after the scissor
    };
    for (const Row& row : rows) {
        restart();
        data.viewportOrigins[0] = row.origin;
        if (row.scissor.lry > 240 * 4)
            data.rspViewports[0].scale.y = 300.0f; // clip reaches past the pair
        else
            data.rspViewports[0].scale.y = 120.0f;
        Plix::DrawCall d = drawCall(Plix::FixedRect(), pixels(0, 0, 320, 240));
        addProjection(Projection::Perspective, {d});
        pair().projections[0].scissorArea = row.scissor;
        renderer->addFramebufferPair(wide(entry(), {2.0f, 1.0f, 1.0f, 1.0f}));
        const RasterCommand& c = only();
        EXPECT_EQ(c.kind, RasterCommandKind::RSPTriangles);
        EXPECT_FLOAT_EQ(c.screenScale[0], row.screenScaleX) << "origin " << row.origin;
        EXPECT_FLOAT_EQ(c.screenOffset[0], 1.0f / 640) << "origin " << row.origin;
        EXPECT_EQ(c.scissor, row.drawScissor) << "origin " << row.origin;
    }
}

TEST_F(DrawRecordingTest, draw_recording_pipeline_is_the_specialized_shader_else_an_ubershader_variant) {
    const auto described = [](std::uint32_t omL, std::uint32_t omH) {
        Plix::ShaderDescription shader;
        shader.omL = omL;
        shader.omH = omH;
        return shader;
    };
    struct Row {
        const char* name;
        Plix::ShaderDescription shader;
        std::uint32_t a, b, c; // the variant: depth test, depth write, alpha accumulate
    };
    const Row rows[] = {
        {"depth test and write", described(0x30, 0), 1, 1, 0},
        {"decal depth is not tested", described(0xC30, 0), 0, 1, 0},
        {"copy mode neither tests nor writes", described(0x130, 2u << 20), 0, 0, 1},
        {"alpha accumulates", described(0x100, 0), 0, 0, 1},
    };
    const Plix::RasterUbershader& ubershader = *shaderCache.getUbershader();
    for (const Row& row : rows) {
        restart();
        Plix::DrawCall d = drawCall(pixels(0, 0, 10, 10), pixels(0, 0, 320, 240));
        d.shader = row.shader;
        addProjection(Projection::Triangle, {d});
        renderer->addFramebufferPair(params(entry()));
        EXPECT_EQ(only().pipeline, ubershader.getPipeline(row.a, row.b, row.c)) << row.name;
    }

    // Once the cache has compiled the description, its draws take the
    // specialized pipeline, unless every draw is to take the ubershader.
    const Plix::ShaderDescription shader = described(0x30, 0);
    shaderCache.submit(shader);
    shaderCache.waitUntilIdle();
    const Plix::RasterShader* specialized = shaderCache.getShader(shader);
    ASSERT_NE(specialized, nullptr);
    for (const bool ubershadersOnly : {false, true}) {
        restart();
        Plix::DrawCall d = drawCall(pixels(0, 0, 10, 10), pixels(0, 0, 320, 240));
        d.shader = shader;
        addProjection(Projection::Triangle, {d});
        Plix::FramebufferPairParams p = params(entry());
        p.ubershadersOnly = ubershadersOnly;
        renderer->addFramebufferPair(p);
        EXPECT_EQ(only().pipeline, ubershadersOnly ? ubershader.getPipeline(1, 1, 0) : specialized->pipeline.get());
    }
}

// A fill becomes a clear of the part of its rectangle the scissor lets
// through, the scissor placed as the rectangle is; with no colour image it
// clears depth. A clear of the whole target names no rectangle.
TEST_F(DrawRecordingTest, draw_recording_fill_scissor_cuts_the_clears_fills_become) {
    struct Row {
        const char* name;
        Plix::FixedRect rect;
        Plix::FixedRect scissor;
        bool withColor;
        // A widescreen output at scale 2.
        bool wide;
        // The rectangles of each clear recorded.
        std::vector<std::vector<Tarvis::RenderRect>> clears;
    };
    const Plix::FixedRect whole = pixels(0, 0, 320, 240);
    const Row rows[] = {
        {"covering the target", whole, whole, true, false, {{}}},
        {"part of it", pixels(10, 10, 100, 50), whole, true, false, {{{10, 10, 100, 50}}}},
        {"cut by the scissor", pixels(10, 10, 100, 50), pixels(40, 0, 320, 30), true, false, {{{40, 10, 100, 30}}}},
        {"outside the scissor", pixels(10, 10, 100, 50), pixels(200, 100, 320, 240), true, false, {}},
        {"depth, cut by the scissor", whole, pixels(0, 0, 160, 120), false, false, {{{0, 0, 160, 120}}}},
        {"depth, outside the scissor", pixels(0, 0, 100, 100), pixels(100, 0, 320, 240), false, false, {}},
        // Compressed by 0.75 about the centre (160), then doubled: the
        // rectangle 10..100 by 10..50 is 95..230 by 20..100, the scissor
        // 40..320 by 0..30 is 140..560 by 0..60.
        {"compressed, scale 2", pixels(10, 10, 100, 50), pixels(40, 0, 320, 30), true, true, {{{140, 20, 230, 60}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device.log().clear();
        restart();
        Plix::DrawCall d = drawCall(row.rect, row.scissor);
        d.otherMode.high = 0x300000; // fill cycle
        d.fillColor = 0xF801F801;    // RGBA5551 red, alpha set
        addProjection(Projection::Rectangle, {d});
        const Plix::RenderFramebufferEntry* pairEntry = entry(row.withColor);
        renderer->addFramebufferPair(row.wide ? wide(pairEntry, {2.0f, 2.0f, 1.0f, 1.0f}) : params(pairEntry));
        renderer->recordFramebufferPair(worker.get(), 0);
        std::vector<std::vector<Tarvis::RenderRect>> clears;
        for (const ClearColor& clear : device.log().all<ClearColor>()) {
            clears.push_back(clear.clearRects);
            EXPECT_EQ(clear.colorValue, (Tarvis::RenderColor{1.0f, 0.0f, 0.0f, 1.0f}));
        }
        for (const ClearDepth& clear : device.log().all<ClearDepth>())
            clears.push_back(clear.clearRects);
        EXPECT_EQ(clears, row.clears);
        EXPECT_EQ(device.log().count(row.withColor ? ClearDepth::operation : ClearColor::operation), 0u);
        EXPECT_EQ(device.log().count(DrawInstanced::operation), 0u);
    }
}

TEST_F(DrawRecordingTest, draw_recording_empty_scaled_scissor_records_no_draw) {
    Plix::DrawCall d = drawCall(pixels(0, 0, 10, 10), pixels(20, 20, 20, 40)); // no width
    workload.drawData.rawPositions.assign(24, 0.0f);
    workload.drawData.rawTexcoords.assign(12, 0.0f);
    workload.drawData.rawColors.assign(24, 0.0f);
    workload.computeBufferCounts();
    Plix::BufferUploader uploader(&device);
    workload.uploadDrawBuffers(worker.get(), &uploader);
    uploader.wait();
    addProjection(Projection::Rectangle, {d});
    renderer->addFramebufferPair(params(entry()));
    renderer->uploadFrameData(worker.get(), workload.drawBuffers, workload.vertexOutputBuffers);
    device.log().clear();
    renderer->recordFramebufferPair(worker.get(), 0);
    EXPECT_EQ(device.log().count(SetVertexBuffers::operation), 1u);
    EXPECT_EQ(device.log().count(DrawInstanced::operation), 0u);
    renderer->waitForUploads();
}

TEST_F(DrawRecordingTest, draw_recording_test_z_groups_index_from_the_running_offset) {
    const auto marked = [](std::uint8_t kind, std::uint32_t faceStart, std::uint32_t triangles) {
        Plix::DrawCall d = drawCall(Plix::FixedRect(), pixels(0, 0, 320, 240));
        d.vertexSpanKind = kind;
        d.vertexSpanVertex = 7;
        d.faceIndexStart = faceStart;
        d.triangleCount = triangles;
        return d;
    };
    addProjection(Projection::Perspective, {marked(1, 30, 0), marked(0, 33, 2), marked(0, 39, 1), marked(2, 0, 0),
                                            marked(0, 50, 1), marked(1, 60, 0), marked(0, 63, 4)});
    renderer->addFramebufferPair(params(entry()));
    const std::vector<RasterCommand>& c = renderer->commands;
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].kind, RasterCommandKind::TestZ);
    EXPECT_EQ(c[0].testZ.vertexIndex, 7u);
    EXPECT_EQ(c[0].testZ.srcIndexStart, 33u);
    EXPECT_EQ(c[0].testZ.dstIndexStart, 0u);
    EXPECT_EQ(c[0].testZ.indexCount, 9u);
    EXPECT_EQ(c[1].first, 0u);
    EXPECT_EQ(c[2].first, 6u);
    EXPECT_EQ(c[1].flags & Plix::kRasterInTestZGroup, Plix::kRasterInTestZGroup);
    EXPECT_EQ(c[3].kind, RasterCommandKind::None);
    EXPECT_EQ(c[4].first, 50u); // after the group: its own face indices
    EXPECT_EQ(c[4].flags & Plix::kRasterInTestZGroup, 0);
    EXPECT_EQ(c[5].testZ.dstIndexStart, 9u);
    EXPECT_EQ(c[5].testZ.indexCount, 12u);
    EXPECT_EQ(c[6].first, 9u);
}

TEST_F(DrawRecordingTest, draw_recording_max_draw_calls_0_records_nothing_but_refreshes_the_pair) {
    addProjection(Projection::Rectangle, {drawCall(pixels(0, 0, 10, 10), pixels(0, 0, 320, 240))});
    device.log().clear();
    Plix::FramebufferPairParams p = params(entry());
    p.maxDrawCalls = 0;
    renderer->addFramebufferPair(p);
    EXPECT_TRUE(renderer->commands.empty());
    EXPECT_TRUE(renderer->renderIndices.empty());
    ASSERT_EQ(renderer->pairStates.size(), 1u);
    const Plix::PairRenderState& state = *renderer->pairStates[0];
    EXPECT_TRUE(state.listOrder.empty());
    EXPECT_EQ(device.log().count(render_double::MapBuffer::operation), 1u);
    const auto textures = device.log().all<render_double::SetDescriptorTexture>(state.depthReadSet.descriptorSet.get());
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[1].texture, depthTarget.texture.get());
    EXPECT_FLOAT_EQ(state.viewport.width, 320.0f);
}

} // namespace
