// Tile copies and reinterpretations replayed by the framebuffer manager on
// lavapipe, with synchronization validation on: their sizes, and their
// pixels read back against the fixture image they were cut from.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ram_snapshot_buffer.h"
#include "framebuffer_gpu_fixture.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target_manager.h"
#include "textures/texture_cache.h"

namespace {

using framebuffer_gpu::rgba16Texel;
using Plix::FramebufferOperation;
using Plix::FramebufferTile;
using Plix::TileCopy;

constexpr std::uint32_t kAddress = 0x10000;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000;

FramebufferTile tileOf(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
    FramebufferTile tile;
    tile.address = kAddress;
    tile.siz = 2;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = right - left;
    tile.ditherMode = 3;
    return tile;
}

FramebufferOperation reinterpretOf(std::uint64_t source, std::uint64_t destination, std::uint8_t dstSiz,
                                   std::uint8_t dstFmt, std::uint64_t tlutHash = 0) {
    FramebufferOperation::ReinterpretTile reinterpret{};
    reinterpret.srcTileCopyId = source;
    reinterpret.srcSiz = 2;
    reinterpret.srcFmt = 0;
    reinterpret.dstTileCopyId = destination;
    reinterpret.dstSiz = dstSiz;
    reinterpret.dstFmt = dstFmt;
    reinterpret.ulScaleS = 1;
    reinterpret.ulScaleT = 1;
    reinterpret.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    reinterpret.tlutHash = tlutHash;
    reinterpret.tlutType = tlutHash != 0 ? 0x8000 : 0;
    return FramebufferOperation::makeReinterpretTile(reinterpret);
}

class TileCopyTest : public framebuffer_gpu::FramebufferGPUTest {
protected:
    void SetUp() override {
        FramebufferGPUTest::SetUp();
        if (HasFatalFailure()) return;
        manager = std::make_unique<Plix::FramebufferManager>();
        targets = std::make_unique<Plix::RenderTargetManager>();
        pool = std::make_unique<Plix::FramebufferStoragePool>();
        snapshots = std::make_unique<Plix::RAMSnapshotBuffer>();
        // The RAM the targets are refilled from when a setup re-creates them.
        ASSERT_TRUE(snapshots->append(0, kAddress, hostImage.data(), kImageBytes));
        Plix::Framebuffer& fb = manager->get(kAddress, 2, 320, 240);
        fb.fmt = 0;
        fb.ramSize = kImageBytes;
        fb.lastWriteKind = Plix::RenderTargetKey::kColor;
    }

    void TearDown() override {
        cache.reset();
        copyWorker.reset();
        snapshots.reset();
        pool.reset();
        manager.reset();
        targets.reset();
        FramebufferGPUTest::TearDown();
    }

    // Both passes over one list, in one submission.
    void replay(const std::vector<FramebufferOperation>& operations, Plix::ResolutionScale scale) {
        Plix::RenderWorkerExecution execution(worker.get());
        manager->setupAndRecordOperations(worker.get(), *pool, *snapshots, *library, cache.get(), operations, *targets,
                                          scale, 0, 1, resized);
    }

    const TileCopy& copy(std::uint64_t id) { return manager->tileCopies.at(id); }

    // The first `width` x `height` texels of a tile copy's texture.
    std::vector<std::uint32_t> texels(std::uint64_t id, std::uint32_t width, std::uint32_t height) {
        const TileCopy& tileCopy = copy(id);
        const std::vector<std::uint32_t> all = readTexels(tileCopy.texture.get());
        std::vector<std::uint32_t> part;
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++)
                part.push_back(all[y * tileCopy.textureWidth + x]);
        }
        return part;
    }

    // The fixture's pixels as a tile copy holds them: texel (x, y) is the
    // RGBA16 pixel at column left + x / sx and row top + y / sy.
    std::vector<std::uint32_t> expectedPixels(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                              std::uint32_t height, float sx = 1.0f, std::uint32_t sy = 1) {
        std::vector<std::uint32_t> pixels;
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const auto column = left + static_cast<std::uint32_t>(static_cast<float>(x) / sx);
                pixels.push_back(rgba16Texel(pixel16(0, (top + y / sy) * 320 + column)));
            }
        }
        return pixels;
    }

    std::unique_ptr<Plix::FramebufferManager> manager;
    std::unique_ptr<Plix::RenderTargetManager> targets;
    std::unique_ptr<Plix::FramebufferStoragePool> pool;
    std::unique_ptr<Plix::RAMSnapshotBuffer> snapshots;
    std::unique_ptr<Plix::RenderWorker> copyWorker;
    std::unique_ptr<Plix::TextureCache> cache;
    Plix::ResizedTargetSet resized;
};

// At scale 2 a 10 x 7 tile is a 20 x 14 copy in a 32 x 32 texture, cut from
// the target the setup re-created and refilled from the RAM snapshot; a later
// 40 x 14 copy re-creates the texture at 64 x 32.
TEST_F(TileCopyTest, tile_copy_scaled_tile_sizes_its_texture_and_holds_the_pixels) {
    replay({FramebufferOperation::makeCreateTileCopy(1, tileOf(30, 20, 40, 27))}, {2.0f, 2.0f});
    EXPECT_EQ(copy(1).width, 20u);
    EXPECT_EQ(copy(1).height, 14u);
    EXPECT_EQ(copy(1).textureWidth, 32u);
    EXPECT_EQ(copy(1).textureHeight, 32u);
    EXPECT_EQ(copy(1).sourceLeft, 60u);
    EXPECT_EQ(copy(1).sourceTop, 40u);
    Plix::RenderTarget* color = targets->get(Plix::RenderTargetKey(kAddress, 320, 2, Plix::RenderTargetKey::kColor));
    EXPECT_EQ(resized.count(color), 1u);
    EXPECT_EQ(color->width, 640u);
    EXPECT_EQ(texels(1, 20, 14), expectedPixels(30, 20, 20, 14, 2.0f, 2));

    resized.clear();
    replay({FramebufferOperation::makeCreateTileCopy(1, tileOf(100, 50, 120, 57))}, {2.0f, 2.0f});
    EXPECT_TRUE(resized.empty());
    EXPECT_EQ(copy(1).width, 40u);
    EXPECT_EQ(copy(1).height, 14u);
    EXPECT_EQ(copy(1).textureWidth, 64u);
    EXPECT_EQ(copy(1).textureHeight, 32u);
    EXPECT_EQ(texels(1, 40, 14), expectedPixels(100, 50, 40, 14, 2.0f, 2));
}

// A tile of no width still copies one column.
TEST_F(TileCopyTest, tile_copy_zero_width_tile_gives_one_pixel) {
    replay({FramebufferOperation::makeCreateTileCopy(1, tileOf(5, 3, 5, 9))}, {1.0f, 1.0f});
    EXPECT_EQ(copy(1).width, 1u);
    EXPECT_EQ(copy(1).height, 6u);
    EXPECT_EQ(copy(1).textureWidth, 32u);
    EXPECT_EQ(texels(1, 1, 6), expectedPixels(5, 3, 1, 6));
}

// A 16-bit copy of width 100 read as 8-bit pixels is 200 wide and samples
// every source texel twice; read as 32-bit pixels it is 50 wide and samples
// every other one. The reinterpretation is listed before the copy it reads.
TEST_F(TileCopyTest, tile_copy_reinterpretation_rescales_width) {
    replay({reinterpretOf(1, 2, 1, 4), reinterpretOf(1, 3, 3, 0),
            FramebufferOperation::makeCreateTileCopy(1, tileOf(0, 10, 100, 14))},
           {1.0f, 1.0f});
    EXPECT_EQ(copy(1).width, 100u);
    EXPECT_EQ(copy(2).width, 200u);
    EXPECT_EQ(copy(2).height, 4u);
    EXPECT_FLOAT_EQ(copy(2).sampleScale, 0.5f);
    EXPECT_EQ(copy(3).width, 50u);
    EXPECT_FLOAT_EQ(copy(3).sampleScale, 2.0f);
    EXPECT_EQ(copy(2).textureWidth, 224u);
    EXPECT_EQ(manager->reinterpretCount, 2u);
    EXPECT_EQ(texels(1, 100, 4), expectedPixels(0, 10, 100, 4));
    EXPECT_EQ(texels(2, 200, 4), expectedPixels(0, 10, 200, 4, 2.0f));
    EXPECT_EQ(texels(3, 50, 4), expectedPixels(0, 10, 50, 4, 0.5f));
}

// A palette the texture cache does not hold: the pass binds the dummy
// palette and reads none, so the copy comes through as it is rather than
// through an unwritten palette binding.
TEST_F(TileCopyTest, tile_copy_missing_palette_reads_no_palette) {
    copyWorker = Plix::createRenderWorker(device.get(), "Copy", Tarvis::RenderCommandListType::COPY);
    cache = std::make_unique<Plix::TextureCache>(worker.get(), copyWorker.get(), library.get());
    replay({FramebufferOperation::makeCreateTileCopy(1, tileOf(16, 0, 32, 4)),
            reinterpretOf(1, 2, 1, 2, 0x0123456789ABCDEF)},
           {1.0f, 1.0f});
    ASSERT_NE(manager->dummyTLUT, nullptr);
    EXPECT_EQ(copy(2).width, 32u);
    EXPECT_EQ(texels(2, 32, 4), expectedPixels(16, 0, 32, 4, 2.0f));
}

// A framebuffer last drawn as depth: its depth target goes into the colour
// target over the dirty rectangle before the copy, and the last write is
// forgotten. Depth 1.0 is the console depth word 0xFFFC.
TEST_F(TileCopyTest, tile_copy_of_depth_framebuffer_copies_depth_into_colour_first) {
    Plix::Framebuffer& fb = *manager->find(kAddress);
    fb.lastWriteKind = Plix::RenderTargetKey::kDepth;
    fb.dirtyRect = Plix::FixedRect(8 * 4 + 1, 4 * 4 + 2, 23 * 4 + 3, 11 * 4 + 1); // pixels 8..24, 4..12
    snapshots->reset();
    Plix::RenderTarget* depth = targets->get(Plix::RenderTargetKey(kAddress, 320, 2, Plix::RenderTargetKey::kDepth));
    {
        Plix::RenderWorkerExecution execution(worker.get());
        depth->resize(worker.get(), 320, 240);
        depth->clearDepthTarget(worker.get());
    }
    replay({FramebufferOperation::makeCreateTileCopy(1, tileOf(0, 0, 32, 16))}, {1.0f, 1.0f});
    EXPECT_EQ(fb.lastWriteKind, 0u);
    EXPECT_TRUE(fb.dirtyRect.isEmpty());
    std::vector<std::uint32_t> expected;
    for (std::uint32_t y = 0; y < 16; y++) {
        for (std::uint32_t x = 0; x < 32; x++) {
            const bool dirty = x >= 8 && x < 24 && y >= 4 && y < 12;
            expected.push_back(dirty ? rgba16Texel(0xFFFC) : kOpaqueBlack);
        }
    }
    EXPECT_EQ(texels(1, 32, 16), expected);
}

} // namespace
