// The velocities the matching writes reach the workload's GPU copies through
// the interpolation uploader, on lavapipe: read back after the copy.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/match_state.h"
#include "app/world_transform_matching.h"
#include "match_frames.h"
#include "vulkan_readback.h"

namespace {

using namespace match_frames;

class frame_matching_vulkan : public vulkan_test::ReadbackTest {
protected:
    void SetUp() override {
        ReadbackTest::SetUp();
        // A fatal failure in the device fixture leaves no usable device, so nothing else is
        // created.
        if (HasFatalFailure()) return;
        worker = Plix::createRenderWorker(device.get(), "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
        uploader = std::make_unique<Plix::BufferUploader>(device.get());
        ring = std::make_unique<Ring>();
    }

    void TearDown() override {
        // Released in reverse order of creation, all before the base fixture releases the device
        // they were made from.
        ring.reset();
        uploader.reset();
        worker.reset();
        ReadbackTest::TearDown();
    }

    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Plix::BufferUploader> uploader;
    std::unique_ptr<Ring> ring;
};

TEST_F(frame_matching_vulkan, moved_vertices_upload_their_position_and_texcoord_velocities) {
    // A world transform of id 7 (VERT 1, TC 1) in both frames; its second
    // vertex moved by (0, 0, 2) and its texture coordinates by (3, -1) and
    // (0, 0).
    TransformGroup group;
    group.id = 7;
    group.order = 0;
    group.vertex = 1;
    group.texcoord = 1;
    // Ring slots 0 and 1 serve as the previous and current frames.
    Workload& previous = (*ring)[0];
    Workload& current = (*ring)[1];
    addWorld(previous, Matrix::identity(), group);
    addVertices(previous, {0, 0, 0, 1, 1, 1}, {5, 5, 7, 7}, 0.0f);
    addWorld(current, Matrix::identity(), group);
    addVertices(current, {0, 0, 0, 1, 1, 3}, {8, 4, 7, 7}, 0.0f);

    Plix::MatchState before;
    Plix::MatchState now;
    before.buildProjectionGroups(*ring, {0});
    // matchFrame looks transform id 7 up in the previous workload's map, which only this call
    // builds.
    Plix::buildTransformIdMap(previous); // as its own matching did
    now.buildProjectionGroups(*ring, {1});
    const Plix::MatchResult result = now.matchFrame(worker.get(), *ring, before, *uploader);
    ASSERT_TRUE(result.uploadsMade);
    // The uploads must be finished before the copy commands that read them are recorded.
    uploader->wait();
    {
        // Before-barriers, copies and after-barriers are recorded in that order within one
        // execution.
        Plix::RenderWorkerExecution execution(worker.get());
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
    }
    ASSERT_TRUE(current.drawBuffers.positionVelocities.hasBuffers());
    ASSERT_TRUE(current.drawBuffers.texcoordVelocities.hasBuffers());
    // Position (1, 1, 1) becomes (1, 1, 3), a velocity of (0, 0, 2), and the unmoved first vertex
    // gives zeros. Texcoord (5, 5) becomes (8, 4), giving (3, -1), and (7, 7) stays put.
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 0, 2}),
              readDeviceBuffer<float>(current.drawBuffers.positionVelocities.gpuBuffer.get(), 6));
    EXPECT_EQ((std::vector<float>{3, -1, 0, 0}),
              readDeviceBuffer<float>(current.drawBuffers.texcoordVelocities.gpuBuffer.get(), 4));
    EXPECT_FALSE(previous.drawBuffers.positionVelocities.hasBuffers()) << "only the current frame is uploaded";
}

} // namespace
