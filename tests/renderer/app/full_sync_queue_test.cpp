// The full sync publishes on the real workload queue (its thread not
// started): the filled slot becomes visible and the next one is recorded.

#include <gtest/gtest.h>

#include <memory>

#include "app/present_queue.h"
#include "app/workload_queue.h"
#include "app/queue_outlet.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace {

using namespace Plix;

TEST(full_sync, publishes_the_recorded_slot_on_the_workload_queue) {
    // Guest memory for the state to read through. The color image at 0x100000 lies inside these
    // 0x200000 bytes.
    std::vector<std::uint8_t> memory(0x200000);
    auto state = std::make_unique<State>(GuestMemoryView(memory.data(), memory.size()));
    auto workloads = std::make_unique<WorkloadQueue>();
    PresentQueue presents;
    QueueOutlet outlet(*workloads, presents);
    Interpreter interpreter;
    interpreter.state = state.get();
    state->interpreter = &interpreter;
    state->links.frameQueues = &outlet;
    // Recording goes into slot 0, the slot the workload queue's write cursor points at.
    state->workload = &workloads->writeWorkload();

    state->rdp.setColorImage(0, 2, 320, 0x100000);
    // Scissor coordinates are shifted left by 2, so 320 << 2 covers the 320-pixel width. Cycle
    // type 3 in bits 20-21 is fill mode, and one fill rectangle gives one pair and one shader
    // description.
    state->rdp.setScissor(0, 0, 0, 320 << 2, 240 << 2);
    state->rdp.setOtherMode(3u << 20, 0);
    state->rdp.fillRect(0, 0, 40, 40);
    state->fullSync();

    // fullSync published slot 0 with id 1, advanced the write cursor to 1 and moved the state to
    // slot 1 with frameIndex 0.
    EXPECT_EQ(workloads->writeCursor, 1u);
    EXPECT_EQ(workloads->lastWorkloadIndex(), 0u);
    EXPECT_EQ(state->lastWorkloadCursor, 0u);
    const Workload& published = workloads->workloads[0];
    EXPECT_EQ(published.id, 1u);
    EXPECT_EQ(published.framebufferPairCount, 1u);
    EXPECT_EQ(published.drawData.shaderDescriptions.size(), 1u);
    EXPECT_EQ(state->workload, &workloads->workloads[1]);
    EXPECT_EQ(state->workload->frameIndex, 0u);
}

} // namespace
