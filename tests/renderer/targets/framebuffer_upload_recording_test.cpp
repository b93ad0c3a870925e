// The work a framebuffer RAM upload records, on the recording device: the
// bytes it copies and the groups it dispatches, the first time without and
// then with the comparison and its counter; and what the storage pool, the
// uploads and the readbacks do when the device refuses one of their objects.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "render_command_calls.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"

namespace {

// A refusal plan of the double: the creation of `operation` after `skip`
// more of its kind fails.
struct Refusal {
    const char* operation;
    std::uint32_t skip;
};

class FramebufferUploadRecording : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface.capabilities.shaderFormat = Tarvis::RenderShaderFormat::SPIRV;
        library.setupCommonShaders(renderInterface, device);
    }

    // One upload of a framebuffer's RAM, compared with the one before it
    // when there is one.
    void upload(Plix::FramebufferManager& manager, Plix::Framebuffer& fb, Plix::FramebufferStoragePool& pool) {
        worker->commandList->begin();
        manager.uploadRAM(worker.get(), {&fb}, pool, memory, false, operations, discards, library);
        worker->commandList->end();
    }

    render_double::RecordingRenderInterface renderInterface;
    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker =
        Plix::createRenderWorker(&device, "Uploads", Tarvis::RenderCommandListType::DIRECT);
    Plix::ShaderLibrary library{false, false};
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x40000, 0);
    const Plix::GuestMemoryView memory{rdram.data(), rdram.size()};
    std::vector<Plix::FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;
};

TEST_F(FramebufferUploadRecording, framebuffer_ram_upload_of_320_by_240_records_153600_bytes_in_40_by_30_groups) {
    Plix::FramebufferManager manager;
    Plix::FramebufferStoragePool pool;
    Plix::Framebuffer& fb = manager.get(0x1000, 2, 320, 240);
    fb.ramSize = 153600;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first upload" : "compared upload");
        device.log().clear();
        upload(manager, fb, pool);
        const auto copies = device.log().all<render_double::CopyBufferRegion>();
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(copies[0].size, 153600u);
        const auto dispatches = device.log().all<render_double::Dispatch>();
        // The comparison clears the counter in one group first.
        ASSERT_EQ(dispatches.size(), round == 0 ? 1u : 2u);
        const render_double::Dispatch& conversion = dispatches.back();
        EXPECT_EQ(conversion.threadGroupCountX, 40u);
        EXPECT_EQ(conversion.threadGroupCountY, 30u);
        EXPECT_EQ(conversion.threadGroupCountZ, 1u);
        if (round == 1) {
            EXPECT_EQ(dispatches[0].threadGroupCountX, 1u);
            ASSERT_EQ(copies.size(), 2u);
            EXPECT_EQ(copies[1].size, 4u); // the count, read back after a wait
        }
    }
}

// An upload that the device refuses an object for records nothing, files no
// WriteChanges and takes no slot; the next upload makes the object again
// and is compared with the image before the refused one. Each refusal hits
// the compared (second) upload; the counter's only after it was refused
// once already at the first upload, which needs no counter.
TEST_F(FramebufferUploadRecording, framebuffer_ram_refused_upload_records_nothing_and_is_tried_again) {
    using render_double::CreateBuffer;
    using render_double::CreateBufferFormattedView;
    using render_double::CreateDescriptorSet;
    struct Row {
        const char* name;
        std::optional<Refusal> beforeFirst;
        Refusal beforeSecond;
    };
    // Creations of the second upload in order: the storage entry's two
    // textures and two sets, the slot's buffer, upload buffer, set and view.
    const Row kRows[] = {
        {"slot buffer", std::nullopt, {CreateBuffer::operation, 0}},
        {"upload buffer", std::nullopt, {CreateBuffer::operation, 1}},
        {"slot set", std::nullopt, {CreateDescriptorSet::operation, 2}},
        {"buffer view", std::nullopt, {CreateBufferFormattedView::operation, 0}},
        {"counter", Refusal{CreateBuffer::operation, 0}, {CreateBuffer::operation, 0}},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Plix::FramebufferManager manager;
        Plix::FramebufferStoragePool pool;
        Plix::Framebuffer& framebuffer = manager.get(0x1000, 2, 320, 240);
        framebuffer.ramSize = 153600;
        const auto uploadOnce = [&] { upload(manager, framebuffer, pool); };
        if (row.beforeFirst) device.failCreation(row.beforeFirst->operation, row.beforeFirst->skip);
        uploadOnce();
        ASSERT_EQ(operations.size(), 1u);
        ASSERT_EQ(framebuffer.changePool.slotCount, 1u);

        device.failCreation(row.beforeSecond.operation, row.beforeSecond.skip);
        device.log().clear();
        uploadOnce();
        EXPECT_TRUE(operations.empty());
        EXPECT_EQ(framebuffer.changePool.slotCount, 1u);
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 0u);
        EXPECT_EQ(device.log().count(render_double::CopyBufferRegion::operation), 0u);

        device.log().clear();
        uploadOnce();
        EXPECT_EQ(operations.size(), 1u);
        EXPECT_EQ(framebuffer.changePool.slotCount, 2u);
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 2u); // counter clear, comparison
    }
}

// A readback that the device refuses an object for records nothing, and
// reading its rows answers false; the next readback makes the object again.
TEST_F(FramebufferUploadRecording, framebuffer_ram_refused_readback_records_nothing_and_is_tried_again) {
    using render_double::CreateBuffer;
    using render_double::CreateBufferFormattedView;
    using render_double::CreateDescriptorSet;
    // Creations of a first readback in order: the target's read set, the
    // slot's buffer and view, the read-back buffer and its set.
    const Refusal kRows[] = {{CreateDescriptorSet::operation, 0},
                             {CreateBuffer::operation, 0},
                             {CreateBufferFormattedView::operation, 0},
                             {CreateBuffer::operation, 1},
                             {CreateDescriptorSet::operation, 1}};
    std::vector<std::uint8_t> rows(320 * 2 * 8);
    for (const Refusal& refusal : kRows) {
        SCOPED_TRACE(::testing::Message() << refusal.operation << ", skip " << refusal.skip);
        Plix::RenderTarget target(0x2000, 1, {}, false);
        target.resize(worker.get(), 320, 240);
        Plix::FramebufferChangePool changePool;
        const auto readBack = [&] {
            worker->commandList->begin();
            changePool.recordReadback(worker.get(), &target, 320, 0, 8, 2, 0, 0, 0, library);
            worker->commandList->end();
        };
        device.failCreation(refusal.operation, refusal.skip);
        device.log().clear();
        readBack();
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 0u);
        EXPECT_EQ(device.log().count(render_double::CopyBufferRegion::operation), 0u);
        EXPECT_FALSE(changePool.readRows(0, 8, 320, 2, rows.data()));

        changePool.reset();
        device.log().clear();
        readBack();
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 1u);
        EXPECT_TRUE(changePool.readRows(0, 8, 320, 2, rows.data()));
    }
}

// The pool hands out no entry without area, none whose extent rounds past
// 16384 (nor one that would wrap to 0 in 32 bits), and keeps none the
// device refused a texture or set for; the next get then makes a whole one.
TEST_F(FramebufferUploadRecording, framebuffer_ram_storage_pool_refuses_empty_sizes_and_refused_objects) {
    using render_double::CreateDescriptorSet;
    using render_double::CreateTexture;
    struct Row {
        const char* name;
        std::uint32_t width, height;
        std::optional<Refusal> refusal;
    };
    const Row kRows[] = {
        {"no width", 0, 240, std::nullopt},
        {"no height", 320, 0, std::nullopt},
        {"wider than 16384", 16385, 240, std::nullopt},
        {"a width that wraps 32 bits", 0xFFFFFFF0u, 240, std::nullopt},
        {"change texture refused", 320, 240, Refusal{CreateTexture::operation, 0}},
        {"changed-mark texture refused", 320, 240, Refusal{CreateTexture::operation, 1}},
        {"read set refused", 320, 240, Refusal{CreateDescriptorSet::operation, 0}},
        {"write set refused", 320, 240, Refusal{CreateDescriptorSet::operation, 1}},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Plix::FramebufferStoragePool pool;
        if (row.refusal) device.failCreation(row.refusal->operation, row.refusal->skip);
        device.log().clear();
        EXPECT_EQ(pool.get(worker.get(), false, row.width, row.height, false), nullptr);
        EXPECT_TRUE(pool.entries.empty());
        if (!row.refusal) {
            EXPECT_EQ(device.log().count(CreateTexture::operation), 0u);
            continue;
        }
        const Plix::FramebufferStorage* storage = pool.get(worker.get(), false, row.width, row.height, false);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->id, 1u);
        EXPECT_TRUE(storage->changeTexture->isValid());
        EXPECT_TRUE(storage->booleanTexture->isValid());
        EXPECT_TRUE(storage->readSet->descriptorSet->isValid());
        EXPECT_TRUE(storage->writeSet->descriptorSet->isValid());
    }
}

} // namespace
