// Framebuffer RAM uploads and readback on lavapipe, with synchronization
// validation on: the bytes, the change counts, the storage entries and the
// RDRAM words they write, judged against the fixture's own bytes.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "app/ram_snapshot_buffer.h"
#include "framebuffer_gpu_fixture.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target_manager.h"
#include "vulkan_buffer.h"

namespace {

using framebuffer_gpu::rgba16Texel;
using Plix::Framebuffer;
using Plix::FramebufferOperation;

constexpr std::uint32_t kAddress = 0x10000;
constexpr std::uint32_t kOtherAddress = 0x60000;

class FramebufferRAMTest : public framebuffer_gpu::FramebufferGPUTest {
protected:
    void SetUp() override {
        FramebufferGPUTest::SetUp();
        if (HasFatalFailure()) return;
        manager = std::make_unique<Plix::FramebufferManager>();
        targets = std::make_unique<Plix::RenderTargetManager>();
        pool = std::make_unique<Plix::FramebufferStoragePool>();
    }

    void TearDown() override {
        pool.reset();
        loaders.clear();
        targets.reset();
        manager.reset();
        FramebufferGPUTest::TearDown();
    }

    // A framebuffer of the manager as a drawn pair leaves it: its rows drawn
    // into the colour target, dithered by no pattern.
    Framebuffer& drawnFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height) {
        Framebuffer& fb = manager->get(address, siz, width, height);
        fb.ramSize = fb.imageRowBytes(width) * height;
        fb.lastWriteKind = Plix::RenderTargetKey::kColor;
        fb.ditherCounts = {0, 0, 0, 1};
        return fb;
    }

    Plix::RenderTarget& colorTarget(const Framebuffer& fb) {
        Plix::RenderTarget* target =
            targets->get(Plix::RenderTargetKey(fb.address, fb.width, fb.siz, Plix::RenderTargetKey::kColor));
        return *target;
    }

    // The target of `fb`, sized to it and filled with the image in RDRAM at
    // `source`, as a WriteChanges of its first upload leaves it.
    Plix::RenderTarget& filledTarget(Framebuffer& fb, std::uint32_t source) {
        Plix::RenderTarget& target = colorTarget(fb);
        // Kept until the list has run: its RAM image feeds the conversion.
        loaders.emplace_back();
        Framebuffer& loader = loaders.back();
        loader.siz = fb.siz;
        loader.width = fb.width;
        Plix::RenderWorkerExecution execution(worker.get());
        target.resize(worker.get(), fb.width, fb.height);
        target.clearColorTarget(worker.get());
        const auto ram = memory.range(source, (fb.imageRowBytes(fb.width) * fb.height + 3) & ~3u);
        Plix::FramebufferStorage* storage =
            loader.copyRAMToStorage(worker.get(), *pool, 1, 0, *ram, 0, fb.height, *library);
        if (storage != nullptr) {
            target.copyFromChanges(worker.get(), storage->changesSource(), fb.width, fb.height, 0, *library);
        }
        return target;
    }

    std::vector<std::uint8_t> readSlot(const Plix::ChangeSlot& slot) {
        return readDeviceBuffer<std::uint8_t>(slot.buffer.get(), slot.capacity);
    }

    std::list<Framebuffer> loaders;
    std::unique_ptr<Plix::FramebufferManager> manager;
    std::unique_ptr<Plix::RenderTargetManager> targets;
    std::unique_ptr<Plix::FramebufferStoragePool> pool;
};

// The first upload of a 320 x 240 RGBA16 framebuffer counts every pixel; a
// second after k pixels changed in RDRAM counts exactly k, and its
// WriteChanges draws the new pixels into the target.
TEST_F(FramebufferRAMTest, framebuffer_ram_upload_counts_changed_pixels_and_draws_them) {
    placeImage(kAddress, 0, kImageBytes);
    Framebuffer& fb = drawnFramebuffer(kAddress, 2, 320, 240);
    Plix::RenderTarget& target = colorTarget(fb);
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;
    {
        Plix::RenderWorkerExecution execution(worker.get());
        target.resize(worker.get(), 320, 240);
        target.clearColorTarget(worker.get());
        manager->uploadRAM(worker.get(), {&fb}, *pool, memory, false, operations, discards, *library);
        manager->recordOperations(worker.get(), *pool, Plix::RAMSnapshotBuffer(), *library, nullptr, operations,
                                  *targets, 0, 0);
    }
    EXPECT_EQ(fb.changedBytes, 153600u); // 76800 pixels of 2 bytes
    ASSERT_EQ(fb.changePool.slotCount, 1u);
    EXPECT_EQ(fb.changePool.slots[0].capacity, 153600u);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
    // Every pixel of the 40 x 30 groups was converted and marked, nothing
    // past them in the 320 x 256 entry.
    const Plix::FramebufferStorage* storage = pool->find(operations[0].writeChanges.storageId);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->width, 320u);
    EXPECT_EQ(storage->height, 256u);
    const std::vector<std::uint8_t> marks = readImage(storage->booleanTexture.get(), 320, 256, 320 * 256);
    for (std::uint32_t row = 0; row < 256; row++) {
        for (std::uint32_t column = 0; column < 320; column++) {
            ASSERT_EQ(marks[row * 320 + column], row < 240 ? 1 : 0) << "pixel " << column << ", " << row;
        }
    }
    std::vector<std::uint32_t> expected(320 * 240);
    for (std::uint32_t i = 0; i < expected.size(); i++)
        expected[i] = rgba16Texel(pixel16(0, i));
    EXPECT_EQ(readTexels(target.texture.get()), expected);

    // Five pixels written by the CPU, through the console's halfword order.
    const std::array<std::uint32_t, 5> changed = {0, 1, 321, 40000, 76799};
    for (std::uint32_t index : changed) {
        const std::uint16_t value = static_cast<std::uint16_t>(pixel16(0, index) ^ 0x0843);
        ASSERT_TRUE(memory.writeHalfword(kAddress + index * 2, value));
        expected[index] = rgba16Texel(value);
    }
    fb.changedBytes = 0;
    pool->resetUsed();
    {
        Plix::RenderWorkerExecution execution(worker.get());
        manager->uploadRAM(worker.get(), {&fb}, *pool, memory, false, operations, discards, *library);
        manager->recordOperations(worker.get(), *pool, Plix::RAMSnapshotBuffer(), *library, nullptr, operations,
                                  *targets, 0, 0);
    }
    EXPECT_EQ(fb.changedBytes, changed.size() * 2);
    EXPECT_EQ(fb.changePool.slotCount, 2u);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(readTexels(target.texture.get()), expected);
    EXPECT_TRUE(discards.empty());
}

// With the check on, a framebuffer whose changed bytes reach a quarter of
// its RAM size is listed for discarding and gets no WriteChanges; one below
// it gets its operation.
TEST_F(FramebufferRAMTest, framebuffer_ram_mostly_redrawn_framebuffer_is_discarded) {
    placeImage(kAddress, 0, kImageBytes);
    placeImage(kOtherAddress, kImageBytes, kImageBytes);
    Framebuffer& redrawn = drawnFramebuffer(kAddress, 2, 320, 240);
    Framebuffer& touched = drawnFramebuffer(kOtherAddress, 2, 320, 240);
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> discards = {0x1234};
    {
        Plix::RenderWorkerExecution execution(worker.get());
        // The other framebuffer's first image, so its next upload compares.
        manager->uploadRAM(worker.get(), {&touched}, *pool, memory, false, operations, discards, *library);
    }
    touched.changedBytes = 0;
    // 19199 pixels are 38398 bytes, just below 153600 / 4.
    for (std::uint32_t i = 0; i < 19199; i++)
        ASSERT_TRUE(memory.writeHalfword(kOtherAddress + i * 2, static_cast<std::uint16_t>(~pixel16(1, i))));
    {
        Plix::RenderWorkerExecution execution(worker.get());
        manager->uploadRAM(worker.get(), {&redrawn, &touched}, *pool, memory, true, operations, discards, *library);
    }
    EXPECT_EQ(discards, (std::vector<std::uint32_t>{0x1234, kAddress}));
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].writeChanges.address, kOtherAddress);
    EXPECT_EQ(touched.changedBytes, 38398u);

    // One more pixel reaches the quarter.
    ASSERT_TRUE(memory.writeHalfword(kOtherAddress + 19199 * 2, static_cast<std::uint16_t>(~pixel16(1, 19199))));
    {
        Plix::RenderWorkerExecution execution(worker.get());
        manager->uploadRAM(worker.get(), {&touched}, *pool, memory, true, operations, discards, *library);
    }
    EXPECT_EQ(touched.changedBytes, 38400u);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(discards.back(), kOtherAddress);
}

// Rows read back from a target equal the RDRAM bytes they were drawn from,
// for 16- and 32-bit framebuffers.
TEST_F(FramebufferRAMTest, framebuffer_ram_readback_rows_equal_the_ram_they_came_from) {
    struct Case {
        const char* name;
        std::uint8_t siz;
        std::uint32_t width;
        std::uint32_t height;
    };
    constexpr Case cases[] = {{"16-bit", 2, 320, 240}, {"32-bit", 3, 160, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t bytes = ((c.width << c.siz) / 2) * c.height;
        placeImage(kOtherAddress, 0, bytes);
        Framebuffer& fb = drawnFramebuffer(kAddress, c.siz, c.width, c.height);
        Plix::RenderTarget& target = filledTarget(fb, kOtherAddress);
        {
            Plix::RenderWorkerExecution execution(worker.get());
            fb.recordTargetReadback(worker.get(), &target, c.width, 0, c.height, 0, 0, *library);
        }
        ASSERT_TRUE(fb.storeReadbackRows(memory, c.width, 0, c.height));
        EXPECT_TRUE(std::equal(hostImage.begin(), hostImage.begin() + bytes, rdram.begin() + kAddress));
        fb.changePool.reset();
        targets->destroyAll();
    }
}

// A readback of rows 100 to 120 converts and copies those 20 rows only: the
// slot keeps the earlier image in rows 0 to 99 and from row 120 on, and so
// does RDRAM.
TEST_F(FramebufferRAMTest, framebuffer_ram_readback_of_some_rows_leaves_the_others) {
    placeImage(kAddress, 0, kImageBytes);
    placeImage(kOtherAddress, kImageBytes, kImageBytes);
    Framebuffer& fb = drawnFramebuffer(kAddress, 2, 320, 240);
    Framebuffer& drawn = drawnFramebuffer(kOtherAddress, 2, 320, 240);
    Plix::RenderTarget& target = filledTarget(drawn, kOtherAddress);
    {
        Plix::RenderWorkerExecution execution(worker.get());
        Plix::FramebufferStorage* storage = pool->get(worker.get(), false, 320, 240, false);
        ASSERT_NE(storage, nullptr);
        fb.copyRAMChangesToStorage(worker.get(), *storage, *memory.range(kAddress, kImageBytes), 0, 240, 0, false,
                                   *library);
        fb.recordTargetReadback(worker.get(), &target, 320, 100, 120, 0, 0, *library);
    }
    ASSERT_TRUE(fb.storeReadbackRows(memory, 320, 100, 120));
    ASSERT_EQ(fb.changePool.slotCount, 1u);

    constexpr std::uint32_t rb = 640;
    std::vector<std::uint8_t> expectedSlot(consoleImage.begin(), consoleImage.begin() + kImageBytes);
    std::copy_n(consoleImage.begin() + kImageBytes + 100 * rb, 20 * rb, expectedSlot.begin() + 100 * rb);
    EXPECT_EQ(readSlot(fb.changePool.slots[0]), expectedSlot);

    std::vector<std::uint8_t> expectedRAM(hostImage.begin(), hostImage.begin() + kImageBytes);
    std::copy_n(hostImage.begin() + kImageBytes + 100 * rb, 20 * rb, expectedRAM.begin() + 100 * rb);
    EXPECT_TRUE(std::equal(expectedRAM.begin(), expectedRAM.end(), rdram.begin() + kAddress));
}

// A readback past the newest image's buffer moves on to a larger slot that
// starts as a copy of that image: rows outside the readback keep it.
TEST_F(FramebufferRAMTest, framebuffer_ram_readback_past_the_image_grows_into_a_new_slot) {
    placeImage(kAddress, 0, kImageBytes);
    placeImage(kOtherAddress, kImageBytes, kImageBytes);
    Framebuffer& fb = drawnFramebuffer(kAddress, 2, 320, 10);
    Framebuffer& drawn = drawnFramebuffer(kOtherAddress, 2, 320, 240);
    Plix::RenderTarget& target = filledTarget(drawn, kOtherAddress);
    {
        Plix::RenderWorkerExecution execution(worker.get());
        Plix::FramebufferStorage* storage = pool->get(worker.get(), false, 320, 10, false);
        ASSERT_NE(storage, nullptr);
        fb.copyRAMChangesToStorage(worker.get(), *storage, *memory.range(kAddress, 10 * 640), 0, 10, 0, false,
                                   *library);
        fb.recordTargetReadback(worker.get(), &target, 320, 5, 20, 0, 0, *library);
    }
    ASSERT_EQ(fb.changePool.slotCount, 2u);
    ASSERT_TRUE(fb.storeReadbackRows(memory, 320, 5, 20));
    constexpr std::uint32_t rb = 640;
    std::vector<std::uint8_t> expected(consoleImage.begin(), consoleImage.begin() + 5 * rb);
    expected.insert(expected.end(), consoleImage.begin() + kImageBytes + 5 * rb,
                    consoleImage.begin() + kImageBytes + 20 * rb);
    EXPECT_EQ(readSlot(fb.changePool.slots[1]), expected);
    EXPECT_TRUE(std::equal(hostImage.begin() + kImageBytes + 5 * rb, hostImage.begin() + kImageBytes + 20 * rb,
                           rdram.begin() + kAddress + 5 * rb));
}

// A one-pixel-wide 16-bit row is two bytes: they land as the word's first
// console halfword, and the second halfword keeps its bytes.
TEST_F(FramebufferRAMTest, framebuffer_ram_two_byte_row_writes_half_a_word) {
    placeImage(kOtherAddress, 0, 4);
    Framebuffer& drawn = drawnFramebuffer(kOtherAddress, 2, 1, 1);
    Plix::RenderTarget& target = filledTarget(drawn, kOtherAddress);
    Framebuffer& fb = drawnFramebuffer(kAddress, 2, 1, 1);
    ASSERT_TRUE(memory.writeWord(kAddress, 0xA1B2C3D4));
    {
        Plix::RenderWorkerExecution execution(worker.get());
        fb.recordTargetReadback(worker.get(), &target, 1, 0, 1, 0, 0, *library);
    }
    ASSERT_TRUE(fb.storeReadbackRows(memory, 1, 0, 1));
    EXPECT_EQ(memory.halfword(kAddress), pixel16(0, 0));
    EXPECT_EQ(memory.halfword(kAddress + 2), 0xC3D4u);
}

// An upload whose byte count is not a multiple of 4 keeps its last pixel,
// even after a larger upload left other bytes in the scratch buffer.
TEST_F(FramebufferRAMTest, framebuffer_ram_upload_keeps_the_pixels_of_a_partial_word) {
    placeImage(kAddress, 0, 8);
    Framebuffer& fb = drawnFramebuffer(kAddress, 2, 1, 3);
    fb.ramScratch.assign(64, 0x5A);
    Plix::FramebufferStorage* storage = nullptr;
    {
        Plix::RenderWorkerExecution execution(worker.get());
        storage = fb.copyRAMToStorage(worker.get(), *pool, 1, 0, *memory.range(kAddress, 8), 0, 3, *library);
    }
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(fb.changePool.slots[0].capacity, 8u); // six bytes, in whole words
    const std::vector<std::uint8_t> slot = readSlot(fb.changePool.slots[0]);
    EXPECT_TRUE(std::equal(consoleImage.begin(), consoleImage.begin() + 6, slot.begin()));
    const std::vector<std::uint32_t> texels = readTexels(storage->changeTexture.get());
    for (std::uint32_t row = 0; row < 3; row++)
        EXPECT_EQ(texels[row * storage->width], rgba16Texel(pixel16(0, row))) << "row " << row;
}

// After a frame that used fewer slots than the list holds, the next upload
// is still compared with the newest image: changes made since are counted
// exactly, not against an older frame's image.
TEST_F(FramebufferRAMTest, framebuffer_ram_reset_keeps_the_newest_image_as_the_base) {
    placeImage(kAddress, 0, kImageBytes);
    Framebuffer& fb = drawnFramebuffer(kAddress, 2, 320, 240);
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;
    // Writes `count` pixels from `first` with a value of `round`, then uploads.
    const auto changeAndUpload = [&](std::uint32_t first, std::uint32_t count, std::uint16_t round) {
        for (std::uint32_t i = first; i < first + count; i++)
            EXPECT_TRUE(memory.writeHalfword(kAddress + i * 2, static_cast<std::uint16_t>(pixel16(0, i) ^ round)));
        fb.changedBytes = 0;
        pool->resetUsed();
        Plix::RenderWorkerExecution execution(worker.get());
        manager->uploadRAM(worker.get(), {&fb}, *pool, memory, false, operations, discards, *library);
        return fb.changedBytes / 2;
    };
    // A frame of four uploads fills four slots.
    EXPECT_EQ(changeAndUpload(0, 0, 0), 76800u);
    EXPECT_EQ(changeAndUpload(0, 10, 0x1111), 10u);
    EXPECT_EQ(changeAndUpload(100, 20, 0x2222), 20u);
    EXPECT_EQ(changeAndUpload(200, 30, 0x3333), 30u);
    fb.changePool.reset();
    // A frame of one more uses the kept slot and one other.
    EXPECT_EQ(changeAndUpload(1000, 40, 0x4444), 40u);
    EXPECT_EQ(fb.changePool.slotCount, 2u);
    EXPECT_EQ(fb.changePool.slots.size(), 4u);
    fb.changePool.reset();
    EXPECT_EQ(changeAndUpload(3000, 50, 0x5555), 50u);
}

// Entries are shared by size rounded up to 32, one per use in a frame.
TEST_F(FramebufferRAMTest, framebuffer_ram_storage_pool_gives_one_entry_per_use) {
    const Plix::FramebufferStorage* first = pool->get(worker.get(), false, 320, 239, false);
    const Plix::FramebufferStorage* second = pool->get(worker.get(), false, 310, 240, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->width, 320u);
    EXPECT_EQ(first->height, 256u);
    EXPECT_EQ(second->width, 320u);
    EXPECT_EQ(second->height, 256u);
    EXPECT_NE(first->changeTexture, nullptr);
    EXPECT_NE(first->booleanTexture, nullptr);
    EXPECT_NE(pool->get(worker.get(), true, 320, 240, false), first);
    pool->resetUsed();
    EXPECT_EQ(pool->get(worker.get(), false, 300, 250, false), first);
    EXPECT_EQ(pool->entries.size(), 3u);
}

// A framebuffer whose rows leave the guest window uploads nothing and reads
// nothing back into RAM; the bytes past the window stay. The refused readback
// is passed over in order, so the next one, which fits, writes its own rows,
// and the refused rows are copied nowhere (the scratch holds only the rows
// that fit).
TEST_F(FramebufferRAMTest, framebuffer_ram_rows_outside_guest_memory_touch_nothing) {
    constexpr std::uint32_t kWindow = 0x20000;
    const Plix::GuestMemoryView window(rdram.data(), kWindow);
    constexpr std::uint32_t kNearEnd = kWindow - 640 * 10;
    placeImage(kOtherAddress, 0, kImageBytes);
    std::fill(rdram.begin() + kNearEnd, rdram.begin() + kWindow + 0x1000, 0xC3);
    Framebuffer& fb = drawnFramebuffer(kNearEnd, 2, 320, 240);
    std::vector<FramebufferOperation> operations(1);
    std::vector<std::uint32_t> discards;
    {
        Plix::RenderWorkerExecution execution(worker.get());
        manager->uploadRAM(worker.get(), {&fb}, *pool, window, true, operations, discards, *library);
    }
    EXPECT_TRUE(operations.empty());
    EXPECT_TRUE(discards.empty());
    EXPECT_TRUE(pool->entries.empty());
    EXPECT_EQ(fb.changedBytes, 0u);

    Framebuffer& drawn = drawnFramebuffer(kOtherAddress, 2, 320, 240);
    Plix::RenderTarget& target = filledTarget(drawn, kOtherAddress);
    {
        Plix::RenderWorkerExecution execution(worker.get());
        fb.recordTargetReadback(worker.get(), &target, 320, 0, 240, 0, 0, *library);
        fb.recordTargetReadback(worker.get(), &target, 320, 0, 5, 0, 0, *library);
    }
    EXPECT_FALSE(fb.storeReadbackRows(window, 320, 0, 240));
    EXPECT_TRUE(std::all_of(rdram.begin() + kNearEnd, rdram.begin() + kWindow + 0x1000,
                            [](std::uint8_t b) { return b == 0xC3; }));

    constexpr std::uint32_t fitting = 5 * 640;
    ASSERT_TRUE(fb.storeReadbackRows(window, 320, 0, 5));
    EXPECT_TRUE(std::equal(hostImage.begin(), hostImage.begin() + fitting, rdram.begin() + kNearEnd));
    EXPECT_TRUE(std::all_of(rdram.begin() + kNearEnd + fitting, rdram.begin() + kWindow + 0x1000,
                            [](std::uint8_t b) { return b == 0xC3; }));
    EXPECT_LE(fb.ramScratch.size(), fitting);
}

} // namespace
