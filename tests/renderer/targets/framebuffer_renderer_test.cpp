// The framebuffer renderer's frame on the recording device: texture slots
// and their descriptors (revisions, the replacement switch, growth and the
// cap of the bindless set), tile textures, the dummies' transitions, the
// vertex passes, and pairs that cannot be drawn as recorded.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer_renderer_fixture.h"
#include "interpret/draw_call_tile.h"
#include "targets/framebuffer_manager.h"
#include "targets/gpu_tile.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

namespace {

using namespace renderer_fixture;
using Plix::Projection;
using render_double::Barriers;
using render_double::CreateDescriptorSet;
using render_double::Dispatch;
using render_double::SetDescriptorTexture;

class FramebufferRendererTest : public FramebufferRendererFixture {
protected:
    // The cache takes both workers, so it is made in the body, once copyWorker has been
    // initialised.
    FramebufferRendererTest()
        : copyWorker(Plix::createRenderWorker(&device, "Copy", Tarvis::RenderCommandListType::COPY)) {
        cache = std::make_unique<Plix::TextureCache>(worker.get(), copyWorker.get(), &library);
    }

    // Queues `count` uploads of the same 64 bytes under hashes firstHash to firstHash + count − 1.
    // It then waits, so the next updateTextureCache sees all of them.
    void addTextures(std::uint64_t firstHash, std::uint32_t count) {
        std::vector<std::uint8_t> tmem(64, 0x11);
        for (std::uint32_t i = 0; i < count; i++) {
            cache->queueGPUUploadTMEM(firstHash + i, 1, tmem.data(), static_cast<std::int32_t>(tmem.size()), 4, 4, 0,
                                      Plix::TileDescriptor{}, false);
        }
        cache->waitForGPUUploads();
    }

    // Descriptors written into the bindless set by one uploadFrameData.
    // With `refresh`, the slots are copied from the cache first; without,
    // the frame goes on with the slots its tile copies took.
    std::vector<SetDescriptorTexture> frameTextureWrites(bool refresh = true) {
        if (refresh) renderer->updateTextureCache(*cache);
        // The log is cleared after the cache copy, so only the writes made by uploadFrameData are
        // counted, and only those into the bindless set.
        device.log().clear();
        renderer->uploadFrameData(worker.get(), workload.drawBuffers, workload.vertexOutputBuffers);
        renderer->waitForUploads();
        return device.log().all<SetDescriptorTexture>(renderer->textureSet->descriptorSet.get());
    }

    // `count` used tiles, each reading tile copy `firstId` + i, present in
    // the manager.
    void addTileCopies(std::uint64_t firstId, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i++) {
            // The tile's hash is set to the copy's id, which is also the key of
            // manager.tileCopies.
            Plix::TileCopy& copy = manager.tileCopies[firstId + i];
            copy.id = firstId + i;
            Plix::DrawCallTile tile;
            tile.valid = 1;
            tile.fromTileCopy = 1;
            tile.hash = firstId + i;
            tiles.push_back(tile);
        }
        // One GPU tile per tile; the new ones start default-constructed.
        gpuTiles.resize(tiles.size());
    }

    void resolve() {
        renderer->resolveTileTextures(tiles.data(), static_cast<std::uint32_t>(tiles.size()), gpuTiles.data(), manager,
                                      *cache, 2);
    }

    std::unique_ptr<Plix::RenderWorker> copyWorker;
    std::unique_ptr<Plix::TextureCache> cache;
    Plix::FramebufferManager manager;
    std::vector<Plix::DrawCallTile> tiles;
    std::vector<Plix::GPUTile> gpuTiles;
};

TEST_F(FramebufferRendererTest,
       framebuffer_renderer_rewrites_slots_whose_revision_changed_and_all_on_the_replacement_toggle) {
    addTextures(0x100, 3);
    // The three textures take slots 0 to 2, and a second frame with no change writes nothing.
    EXPECT_EQ(frameTextureWrites().size(), 3u);
    EXPECT_EQ(frameTextureWrites().size(), 0u) << "nothing changed";
    addTextures(0x200, 1);
    const auto added = frameTextureWrites();
    ASSERT_EQ(added.size(), 1u);
    // The new texture takes the next free slot, 3.
    EXPECT_EQ(added[0].descriptorIndex, 3u);
    // Switching the replacement map rewrites all four assigned slots once; the frame after it
    // writes none.
    cache->setReplacementMapEnabled(false);
    EXPECT_EQ(frameTextureWrites().size(), 4u) << "every assigned slot, though none changed";
    EXPECT_EQ(frameTextureWrites().size(), 0u);
}

TEST_F(FramebufferRendererTest, framebuffer_renderer_leaves_the_gpu_tile_of_a_missing_tile_copy_as_recorded) {
    addTileCopies(5, 1);
    Plix::TileCopy& copy = manager.tileCopies[5];
    copy.width = 64;
    copy.height = 16;
    copy.textureWidth = 64;
    copy.textureHeight = 32;
    copy.ulScaleT = false;
    tiles[0].sampleWidth = 32;
    tiles[0].sampleHeight = 16;
    // A second tile that matches it except for a hash with no tile copy in the manager.
    Plix::DrawCallTile missing = tiles[0];
    missing.hash = 99;
    tiles.push_back(missing);
    gpuTiles.assign(2, Plix::GPUTile{});
    gpuTiles[0].flags = 0xF00;
    gpuTiles[1].textureIndex = 1234;
    gpuTiles[1].flags = 0xABC;
    renderer->updateTextureCache(*cache);
    resolve();

    // The one resolved copy takes slot 0, and its scales follow from width 64 / 32 = 2 and height
    // 16 / 16 = 1.
    EXPECT_EQ(gpuTiles[0].textureIndex, 0u);
    EXPECT_EQ(gpuTiles[0].tcScale, (std::array<float, 2>{2.0f, 1.0f}));
    EXPECT_EQ(gpuTiles[0].ulScale, (std::array<float, 2>{2.0f, 1.0f}));
    EXPECT_EQ(gpuTiles[0].textureDimensions, (std::array<float, 3>{64.0f, 32.0f, 1.0f}));
    // The three low flag bits are set, and the 0xF00 already in the tile is kept.
    EXPECT_EQ(gpuTiles[0].flags, 0xF07u);
    // The tile with hash 99 keeps both the index and the flags it was given.
    EXPECT_EQ(gpuTiles[1].textureIndex, 1234u);
    EXPECT_EQ(gpuTiles[1].flags, 0xABCu);
    ASSERT_EQ(renderer->textureBarriers.size(), 1u);
}

TEST_F(FramebufferRendererTest, framebuffer_renderer_grows_the_bindless_set_and_caps_it_at_its_declared_count) {
    addTextures(0x100, 3); // slots 0 to 2, rewritten with every new set
    struct Row {
        std::uint32_t tileCopies;
        std::uint32_t capacity;
    };
    const Row rows[] = {
        {10, 21},     // 13 slots: (3 × 13 + 3) / 2
        {5459, 8192}, // 5462 slots: (3 × 5462 + 3) / 2 = 8194 is past the layout's 8192
    };
    for (const Row& row : rows) {
        tiles.clear();
        manager.tileCopies.clear();
        addTileCopies(1, row.tileCopies);
        renderer->updateTextureCache(*cache);
        resolve();
        // Without a refresh, the frame goes on with the slots that resolve() gave the tile copies.
        const auto writes = frameTextureWrites(false);
        EXPECT_EQ(renderer->textureSet->capacity, row.capacity);
        EXPECT_EQ(writes.size(), row.tileCopies + 3) << "every slot written into the new set";
        std::vector<std::uint32_t> bindless;
        // frameTextureWrites cleared the log before uploadFrameData, so only bindless sets created
        // during that call are collected; each row expects exactly one, of its capacity.
        for (const CreateDescriptorSet& call : device.log().all<CreateDescriptorSet>())
            if (call.layout.lastRangeBoundless) bindless.push_back(call.layout.boundlessCount);
        EXPECT_EQ(bindless, std::vector<std::uint32_t>{row.capacity});
    }
    // Slots past the cap are refused, with one line.
    tiles.clear();
    manager.tileCopies.clear();
    // 8200 + 3 = 8203 slots against the cap of 8192 leaves 11 tiles refused.
    addTileCopies(1, 8200);
    renderer->updateTextureCache(*cache);
    testing::internal::CaptureStderr();
    resolve();
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_NE(refused.find("11 tile(s)"), std::string::npos) << refused;
    // The capacity is already 8192 from the last row, and the 8189 writes equal the accepted tile
    // copies, 8200 − 11.
    EXPECT_EQ(frameTextureWrites(false).size(), 8189u);
    EXPECT_EQ(renderer->textureSet->capacity, 8192u);
}

TEST_F(FramebufferRendererTest, framebuffer_renderer_transitions_the_dummies_once_per_creation) {
    const auto dummyBarriers = [&] {
        std::uint32_t count = 0;
        for (const Barriers& call : device.log().all<Barriers>())
            for (const Tarvis::RenderTextureBarrier& barrier : call.textureBarriers)
                count += barrier.texture == renderer->colorDummy.get() || barrier.texture == renderer->depthDummy.get();
        return count;
    };
    for (int frame = 0; frame < 2; frame++) {
        renderer->resetFramebuffers(worker.get(), false, 1.0f, Tarvis::RenderMultisampling{});
        renderer->recordSetup(worker.get(), {}, nullptr, nullptr, workload.vertexOutputBuffers);
    }
    // Over both frames there is one barrier for the colour dummy and one for the depth dummy.
    EXPECT_EQ(dummyBarriers(), 2u);
    renderer->destroyDummyTargets();
    device.log().clear();
    // Reset after the dummies are destroyed makes them again, and of the two setups that follow,
    // only one transitions them.
    renderer->resetFramebuffers(worker.get(), false, 1.0f, Tarvis::RenderMultisampling{});
    renderer->recordSetup(worker.get(), {}, nullptr, nullptr, workload.vertexOutputBuffers);
    renderer->recordSetup(worker.get(), {}, nullptr, nullptr, workload.vertexOutputBuffers);
    EXPECT_EQ(dummyBarriers(), 2u);
}

TEST_F(FramebufferRendererTest, framebuffer_renderer_vertex_passes_cover_new_vertices_only) {
    workload.drawData.vertexWorldIndices.assign(65, 0);
    // Two entries per edit.
    workload.drawData.screenModifications.assign(6, 0); // three edits
    workload.ensureBufferCapacity(&device);
    Plix::DrawBufferDescriptorHolder holder(&device);
    Plix::VertexPassParams passParams{
        worker.get(), &workload.drawData, &workload.drawBuffers, &workload.vertexOutputBuffers, 0.25f, 0.75f};
    Plix::setupDrawBuffers(holder, passParams);
    device.log().clear();
    holder.dispatch(worker.get(), library, workload.vertexOutputBuffers);
    const auto dispatches = device.log().all<Dispatch>();
    ASSERT_EQ(dispatches.size(), 2u);
    EXPECT_EQ(dispatches[0].threadGroupCountX, 2u); // 65 vertices
    EXPECT_EQ(dispatches[1].threadGroupCountX, 1u); // 3 edits
    // 16 bytes of screen position and 8 of texture coordinates for each of the 65 vertices.
    EXPECT_EQ(workload.vertexOutputBuffers.screenPositions.fillCounter, 65u * 16);
    EXPECT_EQ(workload.vertexOutputBuffers.texcoords.fillCounter, 65u * 8);

    // A second setup with no new vertices starts at 65 with a count of 0 and leaves the fill
    // counters where they were.
    Plix::setupDrawBuffers(holder, passParams);
    EXPECT_EQ(holder.processCB.vertexStart, 65u);
    EXPECT_EQ(holder.processCB.vertexCount, 0u);
    EXPECT_EQ(workload.vertexOutputBuffers.screenPositions.fillCounter, 65u * 16);
    // With no edits left, no group is dispatched at all.
    workload.drawData.screenModifications.clear();
    Plix::setupDrawBuffers(holder, passParams);
    device.log().clear();
    holder.dispatch(worker.get(), library, workload.vertexOutputBuffers);
    EXPECT_EQ(device.log().count(Dispatch::operation), 0u);

    Plix::ComputeBufferDescriptorHolder world(&device);
    Plix::setupComputeBuffers(world, passParams);
    // The world pass counts all 65 vertices, and its current-frame weight is the last value in
    // passParams.
    EXPECT_EQ(world.worldCB.vertexCount, 65u);
    EXPECT_EQ(world.worldCB.curFrameWeight, 0.75f);
}

// A pair drawn into a depth image alone binds the raster state with the
// colour dummy, and its test-Z pass takes the depth target's sample count.
TEST_F(FramebufferRendererTest, framebuffer_renderer_draws_a_depth_only_pair_with_the_raster_state_bound) {
    workload.drawData.vertexWorldIndices.assign(3, 0);
    workload.drawData.faceIndices.assign(3, 0);
    workload.extendedIndexCount = 3;
    workload.computeBufferCounts();
    Plix::BufferUploader uploader(&device);
    workload.uploadDrawBuffers(worker.get(), &uploader);
    uploader.wait();
    workload.ensureBufferCapacity(&device);
    // Two draws: one with vertexSpanKind 1 and one with a single triangle. Between them they
    // record exactly one indexed draw.
    Plix::DrawCall open = drawCall(Plix::FixedRect(), pixels(0, 0, kWidth, kHeight));
    open.vertexSpanKind = 1;
    Plix::DrawCall triangle = drawCall(Plix::FixedRect(), pixels(0, 0, kWidth, kHeight));
    triangle.triangleCount = 1;
    addProjection(Projection::Perspective, {open, triangle});
    // With no colour target, the framebuffer entry is depth-only.
    renderer->addFramebufferPair(params(entry(false)));
    const Plix::PairRenderState& state = *renderer->pairStates[0];
    const auto sampled = device.log().all<SetDescriptorTexture>(state.depthReadSet.descriptorSet.get());
    // The depth read set samples two textures, and the first is the colour dummy that stands in
    // for the missing colour target.
    ASSERT_EQ(sampled.size(), 2u);
    EXPECT_EQ(sampled[0].texture, renderer->colorDummy.get());
    renderer->uploadFrameData(worker.get(), workload.drawBuffers, workload.vertexOutputBuffers);
    device.log().clear();
    renderer->recordFramebufferPair(worker.get(), 0);
    renderer->waitForUploads();

    EXPECT_GE(device.log().count(render_double::SetGraphicsPipelineLayout::operation), 1u);
    const auto colorWrites = device.log().all<Barriers>();
    ASSERT_FALSE(colorWrites.empty());
    // The first barrier call moves only the depth target, because there is no colour image to
    // transition.
    EXPECT_EQ(colorWrites[0].textureBarriers.size(), 1u) << "the depth target alone";
    const auto pipelines = device.log().all<render_double::SetPipeline>();
    ASSERT_FALSE(pipelines.empty());
    // The first pipeline bound is the first test-Z vertex entry.
    EXPECT_EQ(pipelines[0].pipeline, library.vertexTestZEntries[0].pipeline.get());
    EXPECT_EQ(device.log().count(render_double::DrawIndexedInstanced::operation), 1u);
    EXPECT_EQ(device.log().count(Dispatch::operation), 1u);
}

TEST_F(FramebufferRendererTest, framebuffer_renderer_skips_a_pair_without_framebuffer_and_draws_without_buffers) {
    addProjection(Projection::Rectangle, {drawCall(pixels(0, 0, 10, 10), pixels(0, 0, kWidth, kHeight))});
    testing::internal::CaptureStderr();
    // Without a framebuffer entry the pair is reported on stderr, and no commands are added for
    // it.
    renderer->addFramebufferPair(params(nullptr));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Framebuffer pair 0 skipped"), std::string::npos);
    EXPECT_TRUE(renderer->commands.empty());
    device.log().clear();
    renderer->recordFramebufferPair(worker.get(), 0);
    // Recording the skipped pair still records nothing on the device.
    EXPECT_EQ(device.log().size(), 0u);

    // The same draw in a pair that has its framebuffer, but the workload's
    // RDP vertex buffers were never made.
    renderer->addFramebufferPair(params(entry()));
    renderer->uploadFrameData(worker.get(), workload.drawBuffers, workload.vertexOutputBuffers);
    device.log().clear();
    testing::internal::CaptureStderr();
    renderer->recordFramebufferPair(worker.get(), 1);
    const std::string skipped = testing::internal::GetCapturedStderr();
    // The one rectangle draw is reported as skipped, and no instanced draw is recorded.
    EXPECT_NE(skipped.find("Draws skipped: 1 draw(s)"), std::string::npos) << skipped;
    EXPECT_EQ(device.log().count(render_double::DrawInstanced::operation), 0u);
    renderer->waitForUploads();
}

} // namespace
