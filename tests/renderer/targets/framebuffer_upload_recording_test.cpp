// The work a framebuffer RAM upload records, on the recording device: the
// bytes it copies and the groups it dispatches, the first time without and
// then with the comparison and its counter; what the storage pool, the
// uploads and the readbacks do when the device refuses one of their objects;
// the rows a refill from a RAM snapshot takes and where it draws them; and
// the byte order of an upload.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/ram_snapshot_buffer.h"
#include "app/render_worker.h"
#include "recording_render_device.h"
#include "render_command_calls.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target.h"
#include "targets/render_target_manager.h"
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

        // Rows of no width read nothing, into no destination at all.
        changePool.reset();
        worker->commandList->begin();
        changePool.recordReadback(worker.get(), &target, 0, 0, 8, 2, 0, 0, 0, library);
        worker->commandList->end();
        EXPECT_TRUE(changePool.readRows(0, 8, 0, 2, nullptr));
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

// The console's byte at address a lies at a xor 3 in RDRAM's host words.
std::vector<std::uint8_t> consoleBytes(const std::vector<std::uint8_t>& rdram, std::uint32_t start,
                                       std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint32_t i = 0; i < count; i++)
        bytes[i] = rdram[(start + i) ^ 3];
    return bytes;
}

// A refill asks for the rows a target lacks, from the first row it lacks.
// Both snapshot makers copy a whole framebuffer under its start address:
// the RAM check by storeRAM, the frame drawn back into RDRAM by an append
// of its own. The rows come from the newest copy at or before the step that
// holds them all, from their own offset in it, and are drawn at their row.
TEST_F(FramebufferUploadRecording, ram_rows_come_from_the_snapshot_that_holds_them) {
    constexpr std::uint32_t address = 0x1000;
    enum class Maker { StoreRAM, RenderToRAM };
    struct Case {
        const char* name;
        Maker maker;
        std::uint32_t width; // 16-bit pixels
        std::uint32_t snapshotRows;
        std::uint32_t snapshotStep, step;
        std::uint32_t firstRow, rows;
        bool held;
    };
    const Case cases[] = {
        {"check snapshot, first row 0", Maker::StoreRAM, 8, 6, 1, 1, 0, 6, true},
        {"check snapshot, rows below the loaded ones", Maker::StoreRAM, 8, 6, 1, 3, 2, 4, true},
        {"drawn-back snapshot, first row 0", Maker::RenderToRAM, 8, 6, 2, 2, 0, 6, true},
        {"drawn-back snapshot, rows below the loaded ones", Maker::RenderToRAM, 8, 6, 2, 2, 3, 3, true},
        // Rows of 6 bytes: the second row starts in the middle of a word.
        {"rows that start inside a word", Maker::StoreRAM, 3, 4, 0, 0, 1, 3, true},
        {"a snapshot too short for the rows", Maker::StoreRAM, 8, 4, 1, 1, 2, 4, false},
        {"a snapshot taken after the step", Maker::RenderToRAM, 8, 6, 2, 1, 2, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plix::FramebufferManager manager;
        Plix::FramebufferStoragePool pool;
        std::vector<std::uint8_t> ram(0x4000);
        for (std::size_t i = 0; i < ram.size(); i++)
            ram[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        const Plix::GuestMemoryView view(ram.data(), ram.size());

        Plix::Framebuffer& fb = manager.get(address, 2, c.width, c.snapshotRows);
        const std::uint32_t rowBytes = c.width * 2;
        fb.ramSize = rowBytes * c.snapshotRows;
        Plix::RAMSnapshotBuffer snapshots;
        if (c.maker == Maker::StoreRAM) {
            manager.storeRAM(snapshots, view, c.snapshotStep);
        } else {
            ASSERT_TRUE(
                snapshots.append(c.snapshotStep, fb.address, view.range(fb.address, fb.ramSize)->data(), fb.ramSize));
        }
        const std::vector<std::uint8_t> expected =
            consoleBytes(ram, address + c.firstRow * rowBytes, c.rows * rowBytes);
        // What RDRAM holds later must not matter.
        std::fill(ram.begin(), ram.end(), 0xEE);
        // The framebuffer has grown since the snapshot.
        fb.height = 6;

        Plix::RenderTarget target(address, Plix::RenderTargetKey::kColor, {}, false);
        target.resize(worker.get(), c.width, 6);
        device.log().clear();
        worker->commandList->begin();
        const bool drawn = fb.drawStoredRAM(worker.get(), snapshots, pool, &target, Plix::RenderTargetKey::kColor, 0,
                                            c.step, c.firstRow, c.rows, library);
        worker->commandList->end();
        ASSERT_EQ(drawn, c.held);
        if (!c.held) {
            EXPECT_TRUE(device.log().all<render_double::CopyBufferRegion>().empty());
            EXPECT_TRUE(device.log().all<render_double::Dispatch>().empty());
            EXPECT_TRUE(device.log().all<render_double::DrawInstanced>().empty());
            continue;
        }
        ASSERT_EQ(fb.changePool.slotCount, 1u);
        auto* upload = static_cast<render_double::RecordingBuffer*>(fb.changePool.slots[0].uploadBuffer.get());
        EXPECT_EQ(std::vector<std::uint8_t>(upload->bytes(), upload->bytes() + expected.size()), expected);
        const auto copies = device.log().all<render_double::CopyBufferRegion>();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].size, expected.size());
        const auto dispatches = device.log().all<render_double::Dispatch>();
        ASSERT_EQ(dispatches.size(), 1u);
        EXPECT_EQ(dispatches[0].threadGroupCountY, (c.rows + 7) / 8);
        // The storage holds the rows from its row 0; the draw puts them at
        // their own rows of the target.
        const auto viewports = device.log().all<render_double::SetViewports>();
        ASSERT_EQ(viewports.size(), 1u);
        ASSERT_EQ(viewports[0].viewports.size(), 1u);
        EXPECT_EQ(viewports[0].viewports[0].y, static_cast<float>(c.firstRow));
        EXPECT_EQ(viewports[0].viewports[0].height, static_cast<float>(c.rows));
        EXPECT_EQ(device.log().all<render_double::DrawInstanced>().size(), 1u);
    }
}

// An upload writes the console's bytes of its rows; whatever the RAM copy
// does not hold is 0, never a byte an earlier, longer upload left behind.
TEST_F(FramebufferUploadRecording, upload_byte_swap_fills_what_the_source_lacks_with_zero) {
    struct Case {
        const char* name;
        std::uint32_t sourceBytes;
        std::uint64_t sourceAddress, start;
        std::size_t bytes;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"whole words", 8, 0, 0, 8, {3, 2, 1, 0, 7, 6, 5, 4}},
        {"a partial last word", 8, 0, 0, 6, {3, 2, 1, 0, 7, 6}},
        {"a source of one word", 4, 0, 0, 12, {3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a source that ends inside a word", 6, 0, 0, 8, {3, 2, 1, 0, 0, 0, 5, 4}},
        {"rows from inside a longer copy", 16, 0x1000, 0x1008, 8, {11, 10, 9, 8, 15, 14, 13, 12}},
        {"rows that start inside a word", 16, 0x1000, 0x1006, 6, {5, 4, 11, 10, 9, 8}},
        {"rows that run past the copy", 8, 0x1000, 0x1004, 8, {7, 6, 5, 4, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> source(c.sourceBytes);
        for (std::uint32_t i = 0; i < c.sourceBytes; i++)
            source[i] = static_cast<std::uint8_t>(i);
        // What a longer upload before left in the scratch.
        std::vector<std::uint8_t> scratch(32, 0x5A);
        Plix::swapRAMToConsoleOrder(source, c.sourceAddress, c.start, c.bytes, scratch);
        EXPECT_EQ(std::vector<std::uint8_t>(scratch.begin(), scratch.begin() + c.bytes), c.expected);
    }
}

} // namespace
