// The full sync on the recording device: the frame is closed, every draw call
// described and its shader requested, the tiles checked, and the workload
// published with its rate and ids before the next frame begins.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/render_worker.h"
#include "app/workload.h"
#include "frame_queues_double.h"
#include "interpret/interpreter.h"
#include "interpret/shader_flags.h"
#include "rdp_harness.h"
#include "recording_render_device.h"
#include "recording_texture_workers.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"

namespace {

using namespace Plix;
using rdp_harness::Harness;
using Upscale2D = UserConfiguration::Upscale2D;

// These are bits of the high word of the other-mode: the cycle type at bit 20 (1 for two-cycle, 3
// for fill), texture LOD at bit 16, and texture filter value 2 at bit 12.
constexpr std::uint32_t twoCycle = 1u << 20;
constexpr std::uint32_t fillCycle = 3u << 20;
constexpr std::uint32_t textureLOD = 1u << 16;
constexpr std::uint32_t bilinear = 2u << 12;

// A harness whose state keeps the recorded frame: each full sync swaps in the
// other workload, so the one just recorded is `recorded` afterwards.
struct SyncHarness : Harness {
    // The base harness supplies the first workload and this one the second, so each full sync has
    // a workload to swap in.
    SyncHarness() {
        state->nextWorkload = second.get();
        state->interpreter = &interpreter;
        interpreter.state = state.get();
    }
    // After a full sync the workload just recorded has been moved to nextWorkload.
    Workload& recorded() { return *state->nextWorkload; }

    std::unique_ptr<Workload> second = std::make_unique<Workload>();
    Interpreter interpreter;
};

// This draws into a 320-wide 16-bit colour image at 0x100000 with the scissor over the whole
// 320x240 screen. The rectangle's pixel corners are shifted left by 2 into quarter pixels.
void fillRectangle(RDP& rdp, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.setScissor(0, 0, 0, 320 << 2, 240 << 2);
    rdp.setOtherMode(fillCycle, 0);
    rdp.setFillColor(0xF801F801);
    rdp.fillRect(left << 2, top << 2, right << 2, bottom << 2);
}

TEST(full_sync, shader_description_flags_follow_the_draw_call_and_the_settings) {
    struct Tile {
        std::int32_t fmt, cms, cmt;
        std::uint32_t nativeSampler;
        std::uint8_t rawSampling;
    };
    struct Row {
        const char* name;
        std::uint32_t projection;
        DrawCall drawCall;
        std::vector<Tile> tiles;
        ShaderFlagSettings settings;
        std::uint32_t approximation;
        std::uint32_t expected;
    };
    const auto call = [](auto edit) {
        DrawCall drawCall;
        edit(drawCall);
        return drawCall;
    };
    const ShaderFlagSettings standard;
    // From the row names, the fields are: three-point filtering, 2D upscale mode, LOD scaling,
    // high dynamic range and msaa index.
    const ShaderFlagSettings noThreePoint{false, Upscale2D::ScaledOnly, false, false, 0};
    const ShaderFlagSettings all2D{true, Upscale2D::All, false, false, 0};
    const ShaderFlagSettings scaleLOD{true, Upscale2D::ScaledOnly, true, false, 0};
    const ShaderFlagSettings hdrMsaa{true, Upscale2D::ScaledOnly, false, true, 3};
    // The expected words show this layout. Bit 2 is culling and bit 3 smooth shading. Bit 4 is set
    // with three-point off and with filter modes 2 and 1 under bilinear. Bits 5 and up hold the
    // blender approximation. Bit 7 marks LOD over tiles of different formats, bit 8 raw sampling,
    // bits 9 to 16 the clamp modes of two tiles, and bits 17 and 18 the two texels of a two-cycle
    // combiner. Bits 19 to 26 hold two native samplers, bit 27 upscaling and bit 28 LOD scaling.
    // Bit 29 is high dynamic range and bits 30 and 31 the msaa index.
    const Row rows[] = {
        {"perspective: no near clip, culling", Projection::Perspective,
         call([](DrawCall& d) { d.noN = 1, d.cullMask = 0x3000, d.geometryMode = 0x2000, d.smoothShadingMask = 0x200000; }),
         {}, standard, 0, (1u << 1) | (1u << 2) | (1u << 27)},
        {"orthographic: smooth shading", Projection::Orthographic,
         call([](DrawCall& d) { d.smoothShadingMask = 0x200000, d.geometryMode = 0x200000; }), {}, standard, 0,
         (1u << 3) | (1u << 27)},
        {"raw triangles are never culled", Projection::Triangle,
         call([](DrawCall& d) { d.cullMask = 0x3000, d.geometryMode = 0x3000; }), {}, standard, 0,
         (1u << 1) | (1u << 3) | (1u << 27)},
        {"rectangle with unit steps stays native", Projection::Rectangle,
         call([](DrawCall& d) { d.dsdx = 1024, d.dtdy = -1024; }), {}, standard, 0, 0xB},
        {"rectangle with scaled steps", Projection::Rectangle,
         call([](DrawCall& d) { d.dsdx = 2048, d.dtdy = 1024; }), {}, standard, 0, 0xB | (1u << 27)},
        {"rectangle under Upscale 2D All", Projection::Rectangle,
         call([](DrawCall& d) { d.dsdx = 1024, d.dtdy = 1024; }), {}, all2D, 0, 0xB | (1u << 27)},
        {"rectangle upscaled by the extended flag", Projection::Rectangle,
         call([](DrawCall& d) { d.dsdx = 1024, d.dtdy = 1024, d.extendedRDPFlags = 1; }), {}, standard, 0,
         0xB | (1u << 27)},
        {"three-point filtering off", Projection::Perspective, DrawCall{}, {}, noThreePoint, 0,
         (1u << 4) | (1u << 27)},
        {"filter mode 2", Projection::Perspective, call([](DrawCall& d) { d.extendedRDPFlags = 2u << 1; }), {},
         standard, 0, (1u << 4) | (1u << 27)},
        {"filter mode 1 with bilinear", Projection::Perspective,
         call([](DrawCall& d) { d.extendedRDPFlags = 1u << 1, d.otherMode.high = bilinear; }), {}, standard, 0,
         (1u << 4) | (1u << 27)},
        {"filter mode 1 with point sampling", Projection::Perspective,
         call([](DrawCall& d) { d.extendedRDPFlags = 1u << 1; }), {}, standard, 0, 1u << 27},
        {"blender approximation", Projection::Perspective, DrawCall{}, {}, standard, 2, (2u << 5) | (1u << 27)},
        {"two tiles", Projection::Perspective, call([](DrawCall& d) { d.tileCount = 2; }),
         {{0, 2, 1, 5, 0}, {0, 0, 3, 9, 0}}, standard, 0,
         (2u << 9) | (1u << 11) | (0u << 13) | (3u << 15) | (5u << 19) | (9u << 23) | (1u << 27)},
        {"one tile stands for the second", Projection::Perspective, call([](DrawCall& d) { d.tileCount = 1; }),
         {{0, 1, 2, 7, 0}}, standard, 0,
         (1u << 9) | (2u << 11) | (1u << 13) | (2u << 15) | (7u << 19) | (7u << 23) | (1u << 27)},
        {"LOD over equal tiles uses the first twice", Projection::Perspective,
         call([](DrawCall& d) { d.tileCount = 2, d.otherMode.high = textureLOD; }),
         {{0, 1, 1, 4, 0}, {0, 1, 1, 6, 0}}, standard, 0,
         (1u << 9) | (1u << 11) | (1u << 13) | (1u << 15) | (4u << 19) | (4u << 23) | (1u << 27)},
        {"LOD over tiles that differ", Projection::Perspective,
         call([](DrawCall& d) { d.tileCount = 2, d.otherMode.high = textureLOD; }),
         {{0, 1, 1, 4, 0}, {2, 1, 1, 6, 0}}, standard, 0, (1u << 7) | (1u << 27)},
        {"LOD scaled by the enhancement", Projection::Perspective,
         call([](DrawCall& d) { d.tileCount = 2, d.otherMode.high = textureLOD; }),
         {{0, 1, 1, 4, 0}, {2, 1, 1, 6, 0}}, scaleLOD, 0, (1u << 7) | (1u << 27) | (1u << 28)},
        {"LOD scaled by the extended flag", Projection::Perspective,
         call([](DrawCall& d) { d.tileCount = 2, d.otherMode.high = textureLOD, d.extendedRDPFlags = 8; }),
         {{0, 1, 1, 4, 0}, {2, 1, 1, 6, 0}}, standard, 0, (1u << 7) | (1u << 27) | (1u << 28)},
        {"scaling without LOD does nothing", Projection::Perspective, DrawCall{}, {}, scaleLOD, 0, 1u << 27},
        {"raw sampling", Projection::Perspective, call([](DrawCall& d) { d.tileCount = 1; }), {{0, 0, 0, 0, 1}},
         standard, 0, (1u << 8) | (1u << 27)},
        {"texels of a two-cycle combiner", Projection::Perspective,
         call([](DrawCall& d) {
             d.otherMode.high = twoCycle;
             // 0xFC fills the top byte, where the set-combine command sits in the word.
             d.combine.word0 = 0xFC000000u | (1u << 20) | (2u << 15); // a0 texel 0, c0 texel 1
         }),
         {}, standard, 0, (1u << 17) | (1u << 18) | (1u << 27)},
        {"high dynamic range and msaa index", Projection::Perspective, DrawCall{}, {}, hdrMsaa, 0,
         (1u << 27) | (1u << 29) | (3u << 30)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DrawData data;
        // tileParams and tiles grow in step, one entry each for every row tile, and every tile is
        // marked valid.
        for (const Tile& tile : row.tiles) {
            DrawCallTileParams params;
            params.fmt = tile.fmt;
            params.cms = tile.cms;
            params.cmt = tile.cmt;
            params.nativeSampler = tile.nativeSampler;
            data.tileParams.push_back(params);
            DrawCallTile drawCallTile;
            drawCallTile.valid = 1;
            drawCallTile.rawSampling = tile.rawSampling;
            data.tiles.push_back(drawCallTile);
        }
        EXPECT_EQ(shaderDescriptionFlags(row.drawCall, row.projection, data, row.settings, row.approximation),
                  row.expected);
    }
}

TEST(full_sync, a_last_draw_call_without_triangles_publishes_no_empty_draw_call) {
    SyncHarness h;
    fillRectangle(h.rdp(), 10, 10, 20, 20);
    // Only geometry opens a draw call, so this change leaves a trailing call with no triangles for
    // the flush and the full sync to drop.
    h.rdp().setFillColor(0x07C107C1); // opens nothing until geometry follows
    h.state->flushIfAttributesChanged();
    h.state->fullSync();
    const Workload& frame = h.recorded();
    ASSERT_EQ(frame.framebufferPairCount, 1u);
    EXPECT_EQ(frame.framebufferPairs[0].drawCallCount, 1u);
    EXPECT_EQ(frame.drawData.shaderDescriptions.size(), 1u);
    EXPECT_EQ(frame.drawData.drawCallColors.size(), 1u);
    EXPECT_EQ(frame.drawData.drawCallMaterials.size(), 1u);
}

TEST(full_sync, a_clamped_tile_with_inverted_coordinates_warns_once_in_developer_mode) {
    for (const bool developer : {true, false}) {
        SCOPED_TRACE(developer);
        SyncHarness h;
        h.user.developerMode = developer;
        DrawCallTile plain;
        plain.valid = 1;
        plain.tile.masks = plain.tile.maskt = 4;
        // In quarter texels the left edge is 2 and the right edge is 1, but wrapping mode 0 makes
        // the order harmless.
        plain.tile.uls = 8, plain.tile.lrs = 4; // wraps: nothing to say
        DrawCallTile inverted = plain;
        // Clamp mode 2 on the same coordinates is what draws the warning. It names index 1, the
        // second tile.
        inverted.tile.cms = 2;
        h.workload->drawData.tiles = {plain, inverted};
        h.state->fullSync();
        const std::vector<WorkloadWarning>& warnings = h.recorded().warnings;
        if (!developer) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].kind, WorkloadWarning::Kind::TextureTile);
        EXPECT_EQ(warnings[0].index, 1u);
        EXPECT_EQ(warnings[0].message, "Texture tile #1: The tile uses horizontal clamp, but the left coordinate is a "
                                       "higher value than the right coordinate. Only one column of pixels can be "
                                       "used.");
    }
}

// A fill-cycle draw must still get a shader description whose omH equals its cycle word. Only the
// one-cycle row makes a shader.
TEST(full_sync, a_fill_draw_gets_a_description_but_no_shader_request) {
    render_double::RecordingRenderDevice device;
    ShaderLibrary library{false, false};
    library.linearSamplers.setupLinear(device);
    library.nearestSamplers.setupNearest(device);
    RasterShaderCache cache(1, 1);
    Tarvis::RenderMultisampling multisampling;
    multisampling.sampleCount = 1;
    cache.setup(device, Tarvis::RenderShaderFormat::SPIRV, library, multisampling);
    ASSERT_TRUE(cache.prepareSpirvUbershaders());
    cache.getUbershader()->waitForPipelineCreation();

    struct Row {
        const char* name;
        std::uint32_t cycle;
        std::uint32_t shaders;
    };
    for (const Row& row : {Row{"fill", fillCycle, 0}, Row{"one cycle", 0, 1}}) {
        SCOPED_TRACE(row.name);
        // The cache is cleared between rows so that shaderCount reflects a single frame.
        cache.reset();
        SyncHarness h;
        h.state->links.rasterShaderCache = &cache;
        h.rdp().setColorImage(0, 2, 320, 0x100000);
        h.rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
        h.rdp().setOtherMode(row.cycle, 0);
        h.rdp().fillRect(0, 0, 16, 16);
        h.state->fullSync();
        // The count is read only after the cache has finished the work it was asked to do.
        cache.waitUntilIdle();
        ASSERT_EQ(h.recorded().drawData.shaderDescriptions.size(), 1u);
        EXPECT_EQ(h.recorded().drawData.shaderDescriptions[0].omH, row.cycle);
        EXPECT_EQ(cache.shaderCount(), row.shaders);
    }
}

// Once the program is closing, a full sync takes no new work: no shader is
// requested, nothing is published, and the frame is dropped for the next one.
TEST(full_sync, after_the_quit_the_frame_is_dropped_with_nothing_requested_or_published) {
    render_double::RecordingRenderDevice device;
    ShaderLibrary library{false, false};
    library.linearSamplers.setupLinear(device);
    library.nearestSamplers.setupNearest(device);
    RasterShaderCache cache(1, 1);
    Tarvis::RenderMultisampling multisampling;
    multisampling.sampleCount = 1;
    cache.setup(device, Tarvis::RenderShaderFormat::SPIRV, library, multisampling);
    ASSERT_TRUE(cache.prepareSpirvUbershaders());
    cache.getUbershader()->waitForPipelineCreation();

    Harness h;
    auto queues = std::make_unique<frame_queues_double::Queues>();
    h.state->links.frameQueues = queues.get();
    h.state->links.rasterShaderCache = &cache;
    // A quit is reported on every query, so the full sync sees it before publishing anything.
    h.state->links.quitRequested = [] { return true; };
    h.state->workload = &queues->slots[0];
    h.rdp().setColorImage(0, 2, 320, 0x100000);
    h.rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
    h.rdp().setOtherMode(0, 0); // one cycle: a shader would be requested
    h.rdp().fillRect(0, 0, 16, 16);
    ASSERT_EQ(h.state->workload->framebufferPairCount, 1u);
    h.state->fullSync();
    cache.waitUntilIdle();

    EXPECT_TRUE(queues->published.empty());
    EXPECT_EQ(cache.shaderCount(), 0u);
    // The frame stays in slot 0 to be recorded again; it is not handed to the queues.
    EXPECT_EQ(h.state->workload, &queues->slots[0]);
    EXPECT_EQ(h.state->workload->framebufferPairCount, 0u) << "the frame was not dropped";
    EXPECT_TRUE(h.state->workload->drawData.shaderDescriptions.empty());
}

TEST(full_sync, the_refresh_rate_override_replaces_the_vi_history_unless_it_is_ffff) {
    struct Row {
        std::uint16_t override;
        std::uint32_t expected;
    };
    for (const Row& row : {Row{0xFFFF, 30}, Row{50, 50}, Row{0, 0}, Row{0xFFFE, 0xFFFE}}) {
        SCOPED_TRACE(row.override);
        SyncHarness h;
        // Three VI counts of 2 give the 30 Hz that 0xFFFF falls back to. Any other value, 0 and
        // 0xFFFE included, is taken as is.
        h.state->viHistory.counts = {2, 2, 2}; // two VI updates a picture: 30 Hz
        h.state->setRefreshRate(row.override);
        h.state->fullSync();
        EXPECT_EQ(h.recorded().frameRate, row.expected);
    }
}

TEST(full_sync, after_the_full_sync_the_extended_command_set_is_off) {
    SyncHarness h;
    // The opcode is set before drawing so that the draw itself cannot be what clears it.
    h.state->setExtendedOpcode(0x64);
    fillRectangle(h.rdp(), 0, 0, 4, 4);
    h.state->fullSync();
    EXPECT_EQ(h.interpreter.extendedOpcode, 0);
}

TEST(full_sync, each_frame_is_published_with_fresh_ids_and_the_next_slot_is_recorded) {
    Harness h;
    auto queues = std::make_unique<frame_queues_double::Queues>();
    h.state->links.frameQueues = queues.get();
    // With real queues in place, the full sync publishes into the ring instead of swapping two
    // workloads, so nextWorkload stays null.
    h.state->workload = &queues->slots[0];
    h.state->presentCounter = 7;
    for (std::uint32_t frame = 0; frame < 4; frame++) {
        SCOPED_TRACE(frame);
        fillRectangle(h.rdp(), 0, 0, 4, 4);
        Workload* recording = h.state->workload;
        h.state->fullSync();
        ASSERT_EQ(queues->published.size(), frame + 1);
        EXPECT_EQ(queues->published.back(), recording);
        // Ids count up from 1 with each frame, while presentId keeps the counter value 7 that was
        // set beforehand.
        EXPECT_EQ(recording->id, frame + 1);
        EXPECT_EQ(recording->presentId, 7u);
        EXPECT_EQ(recording->drawData.shaderDescriptions.size(), 1u);
        // On frame 2 the full sync publishes slots[2], records cursor 2, and moves on to slots[0]
        // with frameIndex 2.
        EXPECT_EQ(h.state->lastWorkloadCursor, frame % 3);
        EXPECT_EQ(h.state->workload, &queues->slots[(frame + 1) % 3]);
        EXPECT_EQ(h.state->workload->frameIndex, frame);
        EXPECT_EQ(h.state->nextWorkload, nullptr);
    }
}

// Two frames through the full sync with a texture cache on the recording
// device: the first draws three texture rectangles under a combiner that
// samples texel 0, the second one rectangle under a combiner that samples
// nothing, or under the same one. The second frame's draw call names tiles
// of its own frame only: none, or the one it samples.
TEST(full_sync, frame_carry_over_the_next_frame_names_only_its_own_tiles) {
    // The combine modes G_CC_DECALRGBA and G_CC_SHADE of the console's SDK,
    // in both cycles.
    constexpr std::uint64_t decal = 0xFCFFFFFFFFFCF279ull, shade = 0xFCFFFFFFFFFE793Cull;
    RecordingTextureWorkers workers;
    TextureCache cache(workers.direct.get(), workers.copy.get(), &workers.shaders);

    struct Row {
        const char* name;
        std::uint64_t secondCombine;
        std::uint32_t tiles;
    };
    for (const Row& row : {Row{"a combiner that samples nothing", shade, 0}, Row{"the same combiner", decal, 1}}) {
        SCOPED_TRACE(row.name);
        SyncHarness h;
        h.state->links.textureCache = &cache;
        RDP& rdp = h.rdp();
        rdp.setColorImage(0, 2, 320, 0x100000);
        rdp.setScissor(0, 0, 0, 320 << 2, 240 << 2);
        rdp.setOtherMode(0, 0); // one cycle
        rdp.setCombine(decal);
        // Tile 0 uses 16-bit texels, a line of 8, and TMEM address 0. The size of 31 << 2 makes it
        // 32x32 texels in quarter units.
        rdp.setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.setTileSize(0, 0, 0, 31 << 2, 31 << 2);
        for (std::int32_t x : {0, 40, 80}) {
            // Three 32-pixel rectangles at x 0, 40 and 80 step 1 << 10, one texel per pixel. They
            // share one tile entry, as the check after the sync requires.
            rdp.texRect(x << 2, 0, (x + 32) << 2, 32 << 2, 0, 0, 0, 1 << 10, 1 << 10, false);
        }
        h.state->fullSync();
        ASSERT_EQ(h.recorded().drawData.tiles.size(), 1u);

        rdp.setCombine(row.secondCombine);
        rdp.texRect(0, 0, 32 << 2, 32 << 2, 0, 0, 0, 1 << 10, 1 << 10, false);
        const DrawCall& building = h.state->drawCall;
        ASSERT_EQ(building.tileCount, row.tiles);
        // The draw call being built must index into the new frame's tiles. An index left over from
        // the first frame could point past them.
        ASSERT_LE(building.tileStart + building.tileCount, h.state->workload->drawData.tiles.size());
        h.state->fullSync();

        const Workload& second = h.recorded();
        ASSERT_EQ(second.drawData.tiles.size(), row.tiles);
        ASSERT_EQ(second.framebufferPairCount, 1u);
        const DrawCall& drawn = second.framebufferPairs[0].projections[0].drawCalls[0];
        EXPECT_EQ(drawn.tileCount, row.tiles);
        if (row.tiles == 0) {
            // Bits 7 to 16 and 19 to 26 describe tiles.
            EXPECT_EQ(drawn.shader.flags & 0x07F9FF80u, 0u);
        } else {
            EXPECT_NE(second.drawData.tiles[0].hash, 0u) << "its texture was requested";
        }
    }
}

// With a dump folder chosen in the inspector, the full sync writes the files
// of each texture it meets there, once: its TMEM, its tile, and the RDRAM
// bytes of the load that filled it with their record.
TEST(full_sync, a_texture_met_while_dumping_is_written_once) {
    RecordingTextureWorkers workers;
    TextureCache cache(workers.direct.get(), workers.copy.get(), &workers.shaders);
    // The folder is emptied first so that only files written by this run are counted.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "full_sync_texture_dump";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    SyncHarness h;
    h.state->links.textureCache = &cache;
    h.state->textureDumpFolder = folder;
    RDP& rdp = h.rdp();
    // Both frames load the same 32x32 texture from 0x180000, so the second frame must find it
    // already written.
    for (int frame = 0; frame < 2; frame++) {
        rdp.setColorImage(0, 2, 320, 0x100000);
        rdp.setScissor(0, 0, 0, 320 << 2, 240 << 2);
        rdp.setOtherMode(0, 0);
        rdp.setCombine(0xFCFFFFFFFFFCF279ull); // G_CC_DECALRGBA
        rdp.setTextureImage(0, 2, 32, 0x180000);
        rdp.setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadTile(7, 0, 0, 31 << 2, 31 << 2);
        rdp.setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.setTileSize(0, 0, 0, 31 << 2, 31 << 2);
        rdp.texRect(0, 0, 32 << 2, 32 << 2, 0, 0, 0, 1 << 10, 1 << 10, false);
        h.state->fullSync();
    }

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u) << "one texture's files, written once";
    const std::string base = names[0].substr(0, names[0].find('.'));
    EXPECT_EQ(names, (std::vector<std::string>{base + ".v5.rice.json", base + ".v5.rice.rdram", base + ".v5.tile.json",
                                               base + ".v5.tmem"}));
    EXPECT_EQ(std::filesystem::file_size(folder / (base + ".v5.tmem")), 4096u);
    // The RDRAM file holds exactly the loaded bytes: 32 * 32 texels of 2 bytes, which is 2048.
    EXPECT_EQ(std::filesystem::file_size(folder / (base + ".v5.rice.rdram")), 32u * 32u * 2u);
    std::filesystem::remove_all(folder);
}

} // namespace

// A 16-bit tile copy read as 8-bit colour-indexed texels by a rectangle that
// steps two texels a pixel from texel 1: the copy is reinterpreted once for
// both tiles that read it so, sampling every second texel from texel 1 with
// the upper-left correction off; a tile starting between texels reads every
// texel with the correction on, through a reinterpretation of its own.
TEST(full_sync, a_tile_copy_read_as_other_pixels_is_reinterpreted_once_per_kind) {
    for (const bool fixULS : {true, false}) {
        SCOPED_TRACE(fixULS);
        Harness h;
        // The reinterpretation fix only changes ulScaleS for the tiles that start on a texel.
        h.enhancement.framebufferReinterpretationFix = fixULS;
        Workload& workload = *h.workload;
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
        FramebufferPair& pair = workload.framebufferPairs[0];
        pair.addProjection(0, Projection::Rectangle);
        DrawCall drawCall;
        drawCall.tileStart = 0;
        drawCall.tileCount = 3;
        // In the 5.10 step, 2 << 10 means two texels per pixel.
        drawCall.dsdx = 2 << 10;
        pair.projections[0].drawCalls = {drawCall};
        pair.projections[0].drawCallCount = 1;

        DrawCallTile stepped;
        stepped.valid = 1;
        stepped.fromTileCopy = 1;
        stepped.hash = 77; // the copy's id
        stepped.reinterpret = 1;
        stepped.sourcePixelSize = 2;
        stepped.sourceFormat = 0;
        stepped.tile.siz = 1;
        stepped.tile.fmt = 2;
        // uls 4 is texel 1 in quarter units; the copy sets 6, which is texel 1.5, between texels.
        stepped.tile.uls = 4;
        stepped.tlutMode = 0x8000;
        stepped.tileCopyWidth = 64;
        stepped.tileCopyHeight = 32;
        DrawCallTile between = stepped;
        between.tile.uls = 6;
        // The two stepped tiles share one reinterpretation and the tile between texels needs its
        // own, so two operations are expected.
        workload.drawData.tiles = {stepped, stepped, between};

        std::uint32_t loadCursor = 0, tileCursor = 0;
        // Both cursors start at 0, and the tile cursor must end past all three tiles of the draw
        // call.
        h.state->requestTileTextures(0, loadCursor, tileCursor);

        ASSERT_EQ(pair.operationsBefore.size(), 2u);
        for (const FramebufferOperation& operation : pair.operationsBefore) {
            ASSERT_EQ(operation.type, FramebufferOperation::Type::ReinterpretTile);
            const auto& op = operation.reinterpretTile;
            EXPECT_EQ(op.srcTileCopyId, 77u);
            EXPECT_EQ(op.srcSiz, 2);
            EXPECT_EQ(op.srcFmt, 0);
            EXPECT_EQ(op.dstSiz, 1);
            EXPECT_EQ(op.dstFmt, 2);
            EXPECT_EQ(op.tlutType, 0x8000u);
            EXPECT_EQ(op.ulScaleT, 1);
            EXPECT_NE(op.dstTileCopyId, 77u);
        }
        const auto& first = pair.operationsBefore[0].reinterpretTile;
        // Stepped tiles get a shift of 1 on S with bit 0 masked off, while T is left untouched.
        // The tile between texels gets neither.
        EXPECT_EQ(first.texelShift, (std::array<std::uint32_t, 2>{1, 0}));
        EXPECT_EQ(first.texelMask, (std::array<std::uint32_t, 2>{0xFFFFFFFEu, 0xFFFFFFFFu}));
        EXPECT_EQ(first.ulScaleS, fixULS ? 0 : 1);
        const auto& second = pair.operationsBefore[1].reinterpretTile;
        EXPECT_EQ(second.texelShift, (std::array<std::uint32_t, 2>{0, 0}));
        EXPECT_EQ(second.texelMask, (std::array<std::uint32_t, 2>{0xFFFFFFFFu, 0xFFFFFFFFu}));
        EXPECT_EQ(second.ulScaleS, 1);
        EXPECT_NE(first.dstTileCopyId, second.dstTileCopyId);

        const std::vector<DrawCallTile>& tiles = workload.drawData.tiles;
        // Each tile's hash is rewritten to the id of the copy made for its kind, so the draw reads
        // the reinterpreted copy.
        EXPECT_EQ(tiles[0].hash, first.dstTileCopyId);
        EXPECT_EQ(tiles[1].hash, first.dstTileCopyId);
        EXPECT_EQ(tiles[2].hash, second.dstTileCopyId);
        EXPECT_EQ(tileCursor, 3u);
    }
}
