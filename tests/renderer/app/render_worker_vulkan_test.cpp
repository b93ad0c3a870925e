// Render workers and the buffer uploader on lavapipe, under the validation
// layer with synchronization validation on: what they copy is judged by
// reading the buffers back.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/render_worker.h"
#include "vulkan_readback.h"

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderBufferAccess;
using Tarvis::RenderBufferBarrier;
using Tarvis::RenderBufferFlags;
using Tarvis::RenderHeapType;

// One fixture serves both suites; each test makes the worker it needs, and the uploader and pair
// stay empty where a test does not use them.
class WorkersOnLavapipe : public vulkan_test::ReadbackTest {
protected:
    // The pair, uploader and worker are released here, in that order, before the readback
    // fixture's own teardown runs.
    void TearDown() override {
        pair = {};
        uploader.reset();
        worker.reset();
        ReadbackTest::TearDown();
    }

    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Plix::BufferUploader> uploader;
    Plix::UploadBufferPair pair;
};

using buffer_uploader_vulkan = WorkersOnLavapipe;
using render_worker_vulkan = WorkersOnLavapipe;

TEST_F(buffer_uploader_vulkan, copies_the_submitted_range_into_the_gpu_buffer) {
    worker = Plix::createRenderWorker(device.get(), "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
    uploader = std::make_unique<Plix::BufferUploader>(device.get());
    std::vector<std::uint32_t> source(64);
    std::iota(source.begin(), source.end(), 0x10000u);
    // One frame hands the uploader the source words from begin up to end (end exclusive), waits on
    // the uploader, then records its barriers and copies into the worker's list inside an
    // execution scope.
    auto frame = [&](std::uint64_t begin, std::uint64_t end) {
        uploader->submit(worker.get(), {{source.data(),
                                         begin,
                                         end,
                                         sizeof(std::uint32_t),
                                         RenderBufferFlags::FORMATTED,
                                         {Tarvis::RenderFormat::R32_UINT},
                                         &pair}});
        uploader->wait();
        // The scope's destructor at the end of the lambda ends, submits and waits, so each frame's
        // copy is finished before the next frame or the readback.
        Plix::RenderWorkerExecution execution(worker.get());
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
    };
    // The first frame copies all 64 words, 0x10000 through 0x1003F.
    frame(0, 64);

    // The second frame changes words 16 to 39 and, outside its range, word
    // 50, which must keep the first frame's value.
    std::vector<std::uint32_t> expected = source;
    for (std::uint32_t i = 16; i < 40; i++)
        expected[i] = source[i] = 0xA0000000u + i;
    // Word 50 lies outside [16, 40), so the GPU buffer must still hold 0x10032 from the first
    // frame, not 0xDEADBEEF.
    source[50] = 0xDEADBEEFu;
    frame(16, 40);

    ASSERT_TRUE(pair.hasBuffers());
    EXPECT_EQ(readDeviceBuffer<std::uint32_t>(pair.gpuBuffer.get(), 64), expected);
}

TEST_F(render_worker_vulkan, an_execution_scope_runs_on_a_copy_worker) {
    worker = Plix::createRenderWorker(device.get(), "Texture Copy", Tarvis::RenderCommandListType::COPY);
    ASSERT_TRUE(worker->commandQueue->isValid());
    ASSERT_TRUE(worker->commandList->isValid());
    ASSERT_TRUE(worker->commandFence->isValid());
    std::vector<std::uint32_t> words(64);
    std::iota(words.begin(), words.end(), 0xC0DE0000u);
    const std::uint64_t bytes = words.size() * sizeof(std::uint32_t);
    Tarvis::RenderBuffer* source = upload(words.data(), bytes);
    auto readback =
        device->createBuffer(vulkan_test::bufferOf(bytes, RenderHeapType::READBACK, RenderBufferFlags::NONE));
    {
        Plix::RenderWorkerExecution execution(worker.get());
        // The write barrier before the copy and the read barrier after it order the copy against
        // the other accesses to the readback buffer.
        const RenderBufferBarrier toCopy(readback.get(), RenderBufferAccess::WRITE);
        worker->commandList->barriers(RenderBarrierStages::COPY, &toCopy, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(readback.get(), source, bytes);
        const RenderBufferBarrier toRead(readback.get(), RenderBufferAccess::READ);
        worker->commandList->barriers(RenderBarrierStages::COPY, &toRead, 1, nullptr, 0);
    }
    // This read happens after the scope closed, and so after its wait on the fence.
    EXPECT_EQ(readBuffer<std::uint32_t>(readback.get(), words.size()), words);
}

} // namespace
