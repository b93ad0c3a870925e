// The work a framebuffer RAM upload records, on the recording device: the
// bytes it copies and the groups it dispatches, the first time without and
// then with the comparison and its counter.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "render_command_calls.h"
#include "targets/framebuffer_manager.h"
#include "targets/shader_library.h"

namespace {

TEST(FramebufferUploadRecording, framebuffer_ram_upload_of_320_by_240_records_153600_bytes_in_40_by_30_groups) {
    render_double::RecordingRenderInterface renderInterface;
    renderInterface.capabilities.shaderFormat = Tarvis::RenderShaderFormat::SPIRV;
    render_double::RecordingRenderDevice device;
    auto worker = Plix::createRenderWorker(&device, "Uploads", Tarvis::RenderCommandListType::DIRECT);
    Plix::ShaderLibrary library(false, false);
    library.setupCommonShaders(renderInterface, device);
    Plix::FramebufferManager manager;
    Plix::FramebufferStoragePool pool;
    std::vector<std::uint8_t> rdram(0x40000, 0);
    const Plix::GuestMemoryView memory(rdram.data(), rdram.size());
    Plix::Framebuffer& fb = manager.get(0x1000, 2, 320, 240);
    fb.ramSize = 153600;
    std::vector<Plix::FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;

    for (int upload = 0; upload < 2; upload++) {
        SCOPED_TRACE(upload == 0 ? "first upload" : "compared upload");
        device.log().clear();
        worker->commandList->begin();
        manager.uploadRAM(worker.get(), {&fb}, pool, memory, false, operations, discards, library);
        worker->commandList->end();
        const auto copies = device.log().all<render_double::CopyBufferRegion>();
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(copies[0].size, 153600u);
        const auto dispatches = device.log().all<render_double::Dispatch>();
        // The comparison clears the counter in one group first.
        ASSERT_EQ(dispatches.size(), upload == 0 ? 1u : 2u);
        const render_double::Dispatch& conversion = dispatches.back();
        EXPECT_EQ(conversion.threadGroupCountX, 40u);
        EXPECT_EQ(conversion.threadGroupCountY, 30u);
        EXPECT_EQ(conversion.threadGroupCountZ, 1u);
        if (upload == 1) {
            EXPECT_EQ(dispatches[0].threadGroupCountX, 1u);
            ASSERT_EQ(copies.size(), 2u);
            EXPECT_EQ(copies[1].size, 4u); // the count, read back after a wait
        }
    }
}

} // namespace
