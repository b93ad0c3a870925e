// The workload record: what reset, begin and a publication clear and what
// they keep from one use of a slot to the next, and its tile warnings.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/workload.h"
#include "recording_render_device.h"

namespace {

using Plix::FreeCamera;
using Plix::DebugViewOptions;
using Plix::DrawCall;
using Plix::FixedRect;
using Plix::Projection;
using Plix::Workload;

// A slot as a frame leaves it: pairs with draw calls, warnings, groups,
// lights, snapshots, matching tables, counters, draw data counted and
// committed, and the frame pipeline's fill counters advanced.
void recordFrame(Workload& workload, render_double::RecordingRenderDevice& device) {
    workload.frameIndex = 41;
    // The first pair gets a projection and a draw call, so the next addFramebufferPair opens a
    // second pair instead of reusing this one, and tests expect framebufferPairCount 2 afterwards.
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    workload.framebufferPairs[0].addProjection(1, Projection::Perspective);
    workload.framebufferPairs[0].addDrawCall(DrawCall{});
    workload.addFramebufferPair(0x300000, 0, 2, 320, 0x200000);
    // These counters are set by hand rather than through the pair calls; reset must zero them and
    // markPublished must leave them at 1.
    workload.closedPairCount = 1;
    workload.drawCallCount = 1;
    workload.warnings.push_back({Plix::WorkloadWarning::Kind::Blender, "blender", 0, 1, 0, 0});
    // The group holds a pointer back to this workload; reset empties drawCallGroups, so no group
    // from the old frame survives into the next use of the slot.
    workload.drawCallGroups.push_back({0, 0, 0, 1, &workload});
    workload.lights.push_back({});
    {
        // Entry 1 is marked in use by hand so reset can be seen releasing it: inUse goes back to
        // false while the entry stays in the pool.
        Plix::FramebufferStorage& entry = workload.storagePool.entries[1];
        entry.id = 1;
        entry.isDepth = false;
        entry.width = 32;
        entry.height = 32;
        entry.inUse = true;
    }
    const std::uint8_t ram[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes at 0x100000 give the snapshot one entry and a nonzero usedBytes, and reset
    // clears both.
    workload.ramSnapshot.append(0, 0x100000, ram, sizeof(ram));
    workload.transformsById.insert({5, 1});
    workload.transformsByAddress.insert({0x123400, 1});
    // Unlike the two tables above, ungroupedWorldTransforms survives reset.
    workload.ungroupedWorldTransforms.push_back(1);
    workload.frameRate = 30;
    workload.id = 9;
    workload.extendedIndexCount = 6;
    // 0.5 differs from the 1.0 that a new workload and begin give, so begin putting it back is
    // visible.
    workload.extendedFloat = 0.5f;
    // extendedScale is kept across reset, like viewSize.
    workload.extendedScale = {1.5f, 2.0f};
    workload.viewSize = {320, 240, 0, 0};
    workload.drawData.positions = {1.0f, 2.0f, 3.0f};
    workload.drawData.vertexWorldIndices = {0};
    // A new workload already holds one world transform, so this makes two.
    workload.drawData.worldTransforms.push_back(Plix::translationMatrix({1.0f, 2.0f, 3.0f}));
    // Counts are computed from drawData and then committed into bufferCounts. ensureBufferCapacity
    // then allocates the vertex output buffers through the recording device, and later tests read
    // their pointers to see that reset and markPublished keep the same allocations.
    workload.computeBufferCounts();
    workload.commitBufferCounts();
    workload.ensureBufferCapacity(&device);
    // 16 stands for a used fill level, so a counter that reset zeroes can be told from one it
    // keeps.
    for (Plix::VertexOutputBuffer* output :
         {&workload.vertexOutputBuffers.screenPositions, &workload.vertexOutputBuffers.texcoords,
          &workload.vertexOutputBuffers.colors, &workload.vertexOutputBuffers.worldPositions,
          &workload.vertexOutputBuffers.worldNormals, &workload.vertexOutputBuffers.worldVelocities,
          &workload.vertexOutputBuffers.extendedIndices})
        output->fillCounter = 16;
}

// Selections differ only in the last pair and the weight given, which lets tests check that
// markPublished stores the whole value.
DebugViewOptions selection(std::int32_t lastPair, float weight) { return {1, lastPair, 0x100000, 7, weight}; }

// The view moves by -5 on z so that a kept camera can be told from a default one by comparing
// matrices.
FreeCamera camera(std::uint8_t enabled, std::uint32_t viewGroup) {
    FreeCamera made;
    made.enabled = enabled;
    made.viewGroup = viewGroup;
    made.view = Plix::translationMatrix({0.0f, 0.0f, -5.0f});
    made.projection = Plix::Matrix::identity();
    return made;
}

// The state of a reset pair: no projections, draw calls or operations, fillRectanglesOnly set, and
// a default colour draw area.
void expectResetPair(const Plix::FramebufferPair& pair) {
    EXPECT_EQ(0u, pair.projectionCount);
    EXPECT_EQ(0u, pair.drawCallCount);
    EXPECT_EQ(1u, pair.fillRectanglesOnly);
    EXPECT_TRUE(pair.operationsBefore.empty());
    EXPECT_TRUE(pair.operationsAfter.empty());
    EXPECT_EQ(FixedRect(), pair.colorDrawArea);
}

// The pair vector starts with one pair while the count is 0, so the first addFramebufferPair has a
// slot to fill; no vertex buffer exists until ensureBufferCapacity.
TEST(workload_record, a_new_workload_is_ready_to_record) {
    const Workload workload;
    ASSERT_EQ(1u, workload.framebufferPairs.size());
    expectResetPair(workload.framebufferPairs[0]);
    EXPECT_EQ(0u, workload.framebufferPairCount);
    EXPECT_EQ(0u, workload.currentFramebufferPairIndex());
    EXPECT_EQ(1.0f, workload.extendedFloat);
    EXPECT_EQ(0u, workload.extendedIndexCount);
    EXPECT_EQ(DebugViewOptions{}, workload.debugViewOptions);
    EXPECT_EQ((std::array<std::uint32_t, 4>{}), workload.viewSize);
    EXPECT_EQ(1u, workload.drawData.worldTransforms.size());
    EXPECT_EQ(nullptr, workload.vertexOutputBuffers.screenPositions.buffer);
}

TEST(workload_record, reset_leaves_one_reset_pair_while_the_count_is_0) {
    render_double::RecordingRenderDevice device;
    Workload workload;
    recordFrame(workload, device);
    ASSERT_EQ(2u, workload.framebufferPairCount);
    ASSERT_EQ(1u, workload.framebufferPairs[0].drawCallCount);

    // reset leaves the first element of framebufferPairs in place, reset, rather than emptying the
    // vector.
    workload.reset();
    EXPECT_EQ(0u, workload.framebufferPairCount);
    EXPECT_EQ(0u, workload.currentFramebufferPairIndex());
    ASSERT_FALSE(workload.framebufferPairs.empty());
    expectResetPair(workload.framebufferPairs[0]);
    // Recording goes on from there: the first pair added is pair 0.
    EXPECT_TRUE(workload.addFramebufferPair(0x400000, 0, 3, 640, 0));
    EXPECT_EQ(1u, workload.framebufferPairCount);
    // Slot 0 takes the new arguments, not what the earlier frame left there.
    EXPECT_EQ(0x400000u, workload.framebufferPairs[0].colorAddress);
    EXPECT_EQ(640u, workload.framebufferPairs[0].colorWidth);
    EXPECT_EQ(0u, workload.framebufferPairs[0].projectionCount);
}

TEST(workload_record, reset_clears_the_frame_and_keeps_what_outlives_it) {
    render_double::RecordingRenderDevice device;
    Workload workload;
    recordFrame(workload, device);
    // Publishing with true sets presentId 4, the debug selection, the camera and repeated, and
    // reset leaves all of these in place.
    workload.markPublished(9, 4, selection(2, 0.25f), camera(1, 3), true);
    // Raw pointers are taken so that after reset the same allocations can be compared, showing
    // they were neither freed nor replaced.
    const Tarvis::RenderBuffer* screenPositions = workload.vertexOutputBuffers.screenPositions.buffer.get();
    const Tarvis::RenderBuffer* extendedIndices = workload.vertexOutputBuffers.extendedIndices.buffer.get();
    ASSERT_NE(nullptr, screenPositions);
    ASSERT_NE(nullptr, extendedIndices);

    workload.reset();
    // Cleared.
    EXPECT_EQ(0u, workload.frameIndex);
    EXPECT_EQ(0u, workload.closedPairCount);
    EXPECT_EQ(0u, workload.drawCallCount);
    EXPECT_EQ(0u, workload.frameRate);
    // id was set to 9 by markPublished and is cleared here, while presentId is kept.
    EXPECT_EQ(0u, workload.id);
    EXPECT_EQ(0u, workload.extendedIndexCount);
    EXPECT_TRUE(workload.warnings.empty());
    EXPECT_TRUE(workload.drawCallGroups.empty());
    EXPECT_TRUE(workload.lights.empty());
    EXPECT_FALSE(workload.storagePool.entries.at(1).inUse);
    EXPECT_TRUE(workload.ramSnapshot.entries().empty());
    EXPECT_EQ(0u, workload.ramSnapshot.usedBytes());
    EXPECT_TRUE(workload.transformsById.empty());
    EXPECT_TRUE(workload.transformsByAddress.empty());
    EXPECT_TRUE(workload.drawData.positions.empty());
    EXPECT_EQ(Plix::BufferCounts{}, workload.bufferCounts);
    EXPECT_EQ(0u, workload.vertexOutputBuffers.screenPositions.fillCounter);
    EXPECT_EQ(0u, workload.vertexOutputBuffers.texcoords.fillCounter);
    EXPECT_EQ(0u, workload.vertexOutputBuffers.colors.fillCounter);
    EXPECT_EQ(0u, workload.vertexOutputBuffers.worldPositions.fillCounter);
    EXPECT_EQ(0u, workload.vertexOutputBuffers.worldNormals.fillCounter);
    EXPECT_EQ(0u, workload.vertexOutputBuffers.worldVelocities.fillCounter);
    // Kept.
    EXPECT_EQ(16u, workload.vertexOutputBuffers.extendedIndices.fillCounter);
    EXPECT_EQ(screenPositions, workload.vertexOutputBuffers.screenPositions.buffer.get());
    EXPECT_EQ(extendedIndices, workload.vertexOutputBuffers.extendedIndices.buffer.get());
    EXPECT_EQ((std::array<std::uint32_t, 4>{320, 240, 0, 0}), workload.viewSize);
    EXPECT_EQ(selection(2, 0.25f), workload.debugViewOptions);
    EXPECT_EQ(1u, workload.debuggerCamera.enabled);
    EXPECT_EQ(3u, workload.debuggerCamera.viewGroup);
    EXPECT_EQ(4u, workload.presentId);
    EXPECT_EQ(1u, workload.repeated);
    EXPECT_EQ((std::array<float, 2>{1.5f, 2.0f}), workload.extendedScale);
    EXPECT_EQ(std::vector<std::uint32_t>{1}, workload.ungroupedWorldTransforms);
}

TEST(workload_record, extended_float_is_1_after_a_frame_that_set_another) {
    render_double::RecordingRenderDevice device;
    Workload workload;
    recordFrame(workload, device);
    ASSERT_EQ(0.5f, workload.extendedFloat);

    // begin sets frameIndex to its argument and returns extendedFloat to 1 and extendedIndexCount
    // to 0.
    workload.begin(42);
    EXPECT_EQ(1.0f, workload.extendedFloat);
    EXPECT_EQ(0u, workload.extendedIndexCount);
    EXPECT_EQ(42u, workload.frameIndex);
}

TEST(workload_record, a_replayed_slot_keeps_its_data) {
    render_double::RecordingRenderDevice device;
    Workload workload;
    recordFrame(workload, device);
    // false gives repeated 0, and the first argument becomes workload.id.
    workload.markPublished(9, 4, selection(-1, 1.0f), camera(0, 0), false);
    EXPECT_EQ(9u, workload.id);
    EXPECT_EQ(0u, workload.repeated);
    const Plix::BufferCounts counts = workload.bufferCounts;
    const Tarvis::RenderBuffer* screenPositions = workload.vertexOutputBuffers.screenPositions.buffer.get();

    // A second publication overwrites id, presentId, the selection, the camera and repeated, and
    // touches nothing that was recorded.
    workload.markPublished(10, 5, selection(0, 0.25f), camera(1, 2), true);
    EXPECT_EQ(10u, workload.id);
    EXPECT_EQ(5u, workload.presentId);
    EXPECT_EQ(selection(0, 0.25f), workload.debugViewOptions);
    EXPECT_EQ(1u, workload.debuggerCamera.enabled);
    EXPECT_EQ(2u, workload.debuggerCamera.viewGroup);
    EXPECT_EQ(Plix::translationMatrix({0.0f, 0.0f, -5.0f}), workload.debuggerCamera.view);
    EXPECT_EQ(1u, workload.repeated);

    // Everything recordFrame left is unchanged, down to the buffer counts, allocations, fill
    // counters and extended values.
    EXPECT_EQ(41u, workload.frameIndex);
    EXPECT_EQ(2u, workload.framebufferPairCount);
    EXPECT_EQ(1u, workload.closedPairCount);
    EXPECT_EQ(1u, workload.drawCallCount);
    EXPECT_EQ(1u, workload.framebufferPairs[0].drawCallCount);
    EXPECT_EQ(1u, workload.warnings.size());
    EXPECT_EQ(1u, workload.ramSnapshot.entries().size());
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}), workload.drawData.positions);
    EXPECT_EQ(2u, workload.drawData.worldTransforms.size());
    EXPECT_EQ(counts, workload.bufferCounts);
    EXPECT_EQ(screenPositions, workload.vertexOutputBuffers.screenPositions.buffer.get());
    EXPECT_EQ(16u, workload.vertexOutputBuffers.screenPositions.fillCounter);
    EXPECT_EQ(6u, workload.extendedIndexCount);
    EXPECT_EQ(0.5f, workload.extendedFloat);
}

TEST(workload_record, a_framebuffer_pair_that_drew_nothing_is_reused) {
    Workload workload;
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    // The pair just added drew nothing, so this call returns false and overwrites it in place: the
    // count stays 1 and its fields become the new ones.
    EXPECT_FALSE(workload.addFramebufferPair(0x300000, 0, 3, 640, 0x400000));
    EXPECT_EQ(1u, workload.framebufferPairCount);
    EXPECT_EQ(0u, workload.currentFramebufferPairIndex());
    const Plix::FramebufferPair& pair = workload.framebufferPairs[0];
    EXPECT_EQ(0x300000u, pair.colorAddress);
    EXPECT_EQ(3u, pair.colorPixelSize);
    EXPECT_EQ(640u, pair.colorWidth);
    EXPECT_EQ(0x400000u, pair.depthAddress);

    // Once the pair holds a projection and a draw call, addFramebufferPair returns true and opens
    // pair 1, which becomes current.
    workload.framebufferPairs[0].addProjection(0, Projection::Rectangle);
    workload.framebufferPairs[0].addDrawCall(DrawCall{});
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(2u, workload.framebufferPairCount);
    EXPECT_EQ(1u, workload.currentFramebufferPairIndex());
}

TEST(workload_record, a_tile_warning_is_appended_with_its_tile_index) {
    Workload workload;
    workload.warnings.push_back({Plix::WorkloadWarning::Kind::Blender, "blender", 0, 1, 2, 3});
    // addWarning appends a TextureTile warning whose index is the tile number, here 7, with pair,
    // projection and draw call indices of 0 on this fresh workload.
    workload.addWarning("Texture tile #7: wide", 7);
    ASSERT_EQ(2u, workload.warnings.size());
    const Plix::WorkloadWarning& warning = workload.warnings[1];
    EXPECT_EQ(Plix::WorkloadWarning::Kind::TextureTile, warning.kind);
    EXPECT_EQ("Texture tile #7: wide", warning.message);
    EXPECT_EQ(7u, warning.index);
    EXPECT_EQ(0u, warning.framebufferPairIndex);
    EXPECT_EQ(0u, warning.projectionIndex);
    EXPECT_EQ(0u, warning.drawCallIndex);
    // The earlier warning is left as it was.
    EXPECT_EQ("blender", workload.warnings[0].message);
}

} // namespace
