// The upload of a frame's draw data on lavapipe, under the validation layer
// with synchronization validation on: which elements each pass copies is
// judged by reading the GPU copy back.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/workload.h"
#include "vulkan_readback.h"

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderBufferAccess;
using Tarvis::RenderBufferBarrier;
using Tarvis::RenderBufferFlags;
using Tarvis::RenderHeapType;

class DrawDataOnLavapipe : public vulkan_test::ReadbackTest {
protected:
    void SetUp() override {
        ReadbackTest::SetUp();
        if (HasFatalFailure()) return;
        worker = Plix::createRenderWorker(device.get(), "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        uploader = std::make_unique<Plix::BufferUploader>(device.get());
        workload = std::make_unique<Plix::Workload>();
    }

    void TearDown() override {
        workload.reset();
        uploader.reset();
        worker.reset();
        ReadbackTest::TearDown();
    }

    // One upload pass of the full sync, run on the worker.
    void uploadPass() {
        workload->computeBufferCounts();
        workload->uploadDrawBuffers(worker.get(), uploader.get());
        uploader->wait();
        Plix::RenderWorkerExecution execution(worker.get());
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
    }

    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Plix::BufferUploader> uploader;
    std::unique_ptr<Plix::Workload> workload;
};

using draw_data_vulkan = DrawDataOnLavapipe;

TEST_F(draw_data_vulkan, a_commit_keeps_the_next_upload_from_copying_elements_again) {
    std::vector<float>& positions = workload->drawData.positions;
    positions = {0, 1, 2, 3, 4, 5};
    uploadPass();

    // Not committed: the second pass copies the first six floats again, with
    // the values they have now, and the three new ones.
    for (std::size_t i = 0; i < positions.size(); i++)
        positions[i] = 100.0f + i;
    positions.insert(positions.end(), {6, 7, 8});
    uploadPass();
    workload->commitBufferCounts();

    // Committed: the third pass copies only the floats added since.
    for (std::size_t i = 0; i < positions.size(); i++)
        positions[i] = 200.0f + i;
    positions.insert(positions.end(), {209, 210, 211});
    uploadPass();

    ASSERT_TRUE(workload->drawBuffers.positions.hasBuffers());
    EXPECT_EQ((std::vector<float>{100, 101, 102, 103, 104, 105, 6, 7, 8, 209, 210, 211}),
              readDeviceBuffer<float>(workload->drawBuffers.positions.gpuBuffer.get(), 12));
}

} // namespace
