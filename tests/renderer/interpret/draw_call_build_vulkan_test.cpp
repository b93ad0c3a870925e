// The check for CPU writes into tracked framebuffers before a display list,
// on lavapipe: what changed is uploaded on the state's framebuffer worker and
// travels with the next framebuffer pair that closes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/render_worker.h"
#include "app/workload.h"
#include "interpret/state.h"
#include "targets/shader_library.h"
#include "vulkan_device_fixture.h"

namespace {

using Plix::FramebufferPairFlushReason;

constexpr std::uint32_t redrawnAddress = 0x10000; // most of it written by the CPU
constexpr std::uint32_t touchedAddress = 0x20000; // one pixel written
constexpr std::uint32_t width = 64;
constexpr std::uint32_t rows = 8;

class draw_call_build_vulkan : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        library = std::make_unique<Plix::ShaderLibrary>(false, false);
        library->setupCommonShaders(*renderInterface, *device);
        library->setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling());
        worker = Plix::createRenderWorker(device.get(), "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        state = std::make_unique<Plix::State>(Plix::GuestMemoryView(memory.data(), memory.size()));
        state->workload = workload.get();
        Plix::StateSetup links;
        links.device = device.get();
        links.framebufferWorker = worker.get();
        links.shaderLibrary = library.get();
        state->setup(links);
    }

    void TearDown() override {
        state.reset();
        workload.reset();
        worker.reset();
        library.reset();
        DeviceTest::TearDown();
    }

    // A pair that drew the first rows of a 16-bit framebuffer, closed.
    void drawPair(std::uint32_t address) {
        workload->addFramebufferPair(address, 0, 2, width, 0);
        Plix::FramebufferPair& pair = workload->framebufferPairs[workload->currentFramebufferPairIndex()];
        pair.drawCallCount = 1;
        pair.colorDrawArea = Plix::FixedRect(0, 0, width * 4, rows * 4);
        state->closeFramebufferPair(FramebufferPairFlushReason::ColorImageChanged);
    }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x100000);
    std::unique_ptr<Plix::Workload> workload = std::make_unique<Plix::Workload>();
    std::unique_ptr<Plix::ShaderLibrary> library;
    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Plix::State> state;
};

TEST_F(draw_call_build_vulkan, a_cpu_write_into_a_tracked_framebuffer_is_uploaded_before_the_next_list) {
    drawPair(redrawnAddress);
    drawPair(touchedAddress);
    Plix::Framebuffer* touched = state->framebufferManager.find(touchedAddress);
    ASSERT_NE(touched, nullptr);
    ASSERT_EQ(touched->ramSize, width * 2 * rows);
    // The touched framebuffer's RAM went to the GPU before, as a frame drawn
    // back into RDRAM leaves it, so its next upload is compared with that.
    {
        std::vector<Plix::FramebufferOperation> operations;
        std::vector<std::uint32_t> discards;
        Plix::RenderWorkerExecution execution(worker.get());
        state->framebufferManager.uploadRAM(worker.get(), {touched}, workload->storagePool, state->memory, false,
                                            operations, discards, *library);
    }
    touched->changedBytes = 0;
    // The end of the frame: the drawn framebuffers' RAM as the GPU left it.
    state->framebufferManager.updateRAMHashes(state->memory);
    state->resetAfterFullSync();

    // Untouched RAM uploads nothing, and the check runs once.
    state->checkFramebufferRAMPending = true;
    state->checkFramebufferRAM();
    EXPECT_FALSE(state->checkFramebufferRAMPending);
    EXPECT_TRUE(state->pendingFramebufferOperations.empty());
    EXPECT_TRUE(state->discardedFramebuffers.empty());
    EXPECT_NE(workload->ramSnapshot.findEntry(0, redrawnAddress, width * 2 * rows), nullptr);
    EXPECT_NE(workload->ramSnapshot.findEntry(0, touchedAddress, width * 2 * rows), nullptr);

    std::fill_n(memory.begin() + redrawnAddress, width * 2 * rows, 0xA5);
    memory[touchedAddress + 2 * width + 6] ^= 0xFF;
    state->checkFramebufferRAM();
    EXPECT_TRUE(state->pendingFramebufferOperations.empty()) << "only once after a full sync";

    state->checkFramebufferRAMPending = true;
    state->checkFramebufferRAM();
    ASSERT_EQ(state->pendingFramebufferOperations.size(), 1u);
    const Plix::FramebufferOperation& operation = state->pendingFramebufferOperations[0];
    EXPECT_EQ(operation.type, Plix::FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(operation.writeChanges.address, touchedAddress);
    EXPECT_EQ(state->discardedFramebuffers, std::vector<std::uint32_t>{redrawnAddress});
    EXPECT_EQ(state->framebufferManager.find(redrawnAddress), nullptr) << "a mostly redrawn framebuffer is dropped";
    ASSERT_NE(state->framebufferManager.find(touchedAddress), nullptr);

    // Both go with the next pair that closes.
    drawPair(0x40000);
    const Plix::FramebufferPair& pair = workload->framebufferPairs[0];
    ASSERT_EQ(pair.operationsBefore.size(), 1u);
    EXPECT_EQ(pair.operationsBefore[0].writeChanges.address, touchedAddress);
    EXPECT_EQ(pair.discardedFramebuffers, std::vector<std::uint32_t>{redrawnAddress});
    EXPECT_TRUE(state->pendingFramebufferOperations.empty());
}

} // namespace
