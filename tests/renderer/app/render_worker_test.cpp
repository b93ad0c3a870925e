// Render workers on the recording device: what a worker makes, submits,
// waits for and destroys, and the order a scoped execution keeps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"

namespace {

using namespace render_double;
using Tarvis::RenderCommandListType;

// The recording device logs every call with the object it was made on, so this test checks both
// what the worker created and the order in which it is torn down.
TEST(render_worker, makes_submits_waits_and_destroys_its_own_queue_list_and_fence) {
    RecordingRenderDevice device;
    auto worker = Plix::createRenderWorker(&device, "Texture Copy", RenderCommandListType::COPY);
    EXPECT_EQ(worker->device, &device);
    EXPECT_EQ(worker->name, "Texture Copy");
    // Cast to the base type so the address matches the one the log records for calls made on the
    // device.
    const void* deviceObject = static_cast<Tarvis::RenderDevice*>(&device);
    const void* queue = worker->commandQueue.get();
    const void* list = worker->commandList.get();
    const void* fence = worker->commandFence.get();

    // Exactly one queue is created, of the type asked for, and the list made from it carries that
    // same type.
    const std::vector<CreateCommandQueue> queues = device.log().all<CreateCommandQueue>();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].type, RenderCommandListType::COPY);
    EXPECT_EQ(static_cast<RecordingCommandList*>(worker->commandList.get())->type, RenderCommandListType::COPY);

    // One execute, one wait, then destroying the worker: these give the last five logged calls.
    worker->execute();
    worker->wait();
    worker.reset();

    // Creation runs queue, list, fence; destruction runs the other way, fence, list, queue, so the
    // list and fence go before the queue they came from.
    const std::vector<RecordedCall> calls = device.log().calls();
    const std::vector<std::pair<std::string, const void*>> expected = {
        {"RenderDevice::createCommandQueue", deviceObject},
        {"RenderCommandQueue::createCommandList", queue},
        {"RenderDevice::createCommandFence", deviceObject},
        {"RenderCommandQueue::executeCommandLists", queue},
        {"RenderCommandQueue::waitForCommandFence", queue},
        {"~RenderCommandFence", fence},
        {"~RenderCommandList", list},
        {"~RenderCommandQueue", queue},
    };
    // The size is asserted first so that indexing expected[i] below stays in range.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(calls[i].operation, expected[i].first) << "call " << i;
        EXPECT_EQ(calls[i].object, expected[i].second) << "call " << i;
    }

    // The list alone, no semaphores, the worker's fence; the wait on that fence.
    const ExecuteCommandLists& submission = *calls[3].as<ExecuteCommandLists>();
    EXPECT_EQ(submission.commandLists,
              std::vector<const Tarvis::RenderCommandList*>{static_cast<const Tarvis::RenderCommandList*>(list)});
    EXPECT_TRUE(submission.waitSemaphores.empty());
    EXPECT_TRUE(submission.signalSemaphores.empty());
    EXPECT_EQ(submission.signalFence, fence);
    EXPECT_EQ(calls[4].as<WaitForCommandFence>()->fence, fence);
}

TEST(render_worker, an_execution_scope_begins_then_ends_submits_and_waits) {
    RecordingRenderDevice device;
    auto worker = Plix::createRenderWorker(&device, "Present Graphics", RenderCommandListType::DIRECT);
    // Clearing the log drops the creation calls, leaving only what the execution scope does.
    device.log().clear();
    {
        // Constructing the scope begins the command list at once, before anything is recorded into
        // it.
        Plix::RenderWorkerExecution execution(worker.get());
        EXPECT_EQ(device.log().operations(), std::vector<std::string>{"RenderCommandList::begin"});
        worker->commandList->dispatch(1, 1, 1);
    }
    // Leaving the scope ends the list, submits it and waits on the fence, in that order, so the
    // scope closes only after the wait.
    const std::vector<std::string> expected = {
        "RenderCommandList::begin",
        "RenderCommandList::dispatch",
        "RenderCommandList::end",
        "RenderCommandQueue::executeCommandLists",
        "RenderCommandQueue::waitForCommandFence",
    };
    EXPECT_EQ(device.log().operations(), expected);
}

} // namespace
