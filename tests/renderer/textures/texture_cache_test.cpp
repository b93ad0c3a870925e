// The texture cache on the recording render device: batching and the wait
// for uploads (a batch is held at its fence wait), deferred freeing under the
// lock counter, shutdown with work queued, and what one batch records. Run
// under ThreadSanitizer by `make tsan`.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording_render_device.h"
#include "recording_texture_workers.h"
#include "textures/texture_cache.h"

namespace {

using namespace render_double;

// Holds the upload thread at the fence wait of each batch until released,
// and notes for each batch whether a waiter had already returned.
class BatchGate {
public:
    // Replaces the recording queue's fence-wait hook, so every batch the upload thread submits on
    // that queue stops in enter(). The tests attach before makeCache so that the first batch is
    // caught.
    void attach(Tarvis::RenderCommandQueue* queue) {
        static_cast<RecordingCommandQueue*>(queue)->onFenceWait = [this] { enter(); };
    }
    void waitForBatches(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return batches_ >= count; });
    }
    // One-shot: released_ is never reset, so once released every later batch passes its fence wait
    // without stopping.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    int batches() {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    // One entry per batch: the value of waiterReturned when that batch reached its fence wait.
    std::vector<bool> waiterReturnedAtBatch() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiterReturnedAtBatch_;
    }
    // Written by the test's waiter thread and read by the upload thread in enter(), hence atomic.
    std::atomic<bool> waiterReturned = false;

private:
    // Counts and records under the mutex and notifies before waiting, so waitForBatches sees the
    // count while this batch is still held.
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        batches_++;
        waiterReturnedAtBatch_.push_back(waiterReturned);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int batches_ = 0;
    bool released_ = false;
    std::vector<bool> waiterReturnedAtBatch_;
};

class TextureCacheTest : protected RecordingTextureWorkers, public ::testing::Test {
protected:
    void makeCache() { cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), &shaders); }

    // Hands over the whole tmem buffer with its size; `decode` goes through as the last argument.
    void queue(std::uint64_t hash, std::uint64_t frame, bool decode = false, std::uint32_t width = 4,
               std::uint32_t height = 4) {
        cache->queueGPUUploadTMEM(hash, frame, tmem.data(), static_cast<std::int32_t>(tmem.size()), width, height, 0,
                                  Plix::TileDescriptor{}, decode);
    }

    std::size_t destroyedTextures() { return device.log().count("~RenderTexture"); }

    // 4096 bytes of 0x5A; one test changes a byte so a copy can be told from stale data.
    std::vector<std::uint8_t> tmem = std::vector<std::uint8_t>(4096, 0x5A);
    BatchGate gate;
    std::unique_ptr<Plix::TextureCache> cache;
};

// Batch 1 (0xA) is held at its fence while 0xB and 0xC are queued and the waiter starts, so both
// must land in a second batch.
TEST_F(TextureCacheTest, texture_cache_requests_during_a_batch_land_in_the_next_and_the_wait_covers_it) {
    gate.attach(direct->commandQueue.get());
    makeCache();
    queue(0xA, 1);
    gate.waitForBatches(1);
    queue(0xB, 1);
    queue(0xC, 1);
    std::thread waiter([&] {
        cache->waitForGPUUploads();
        gate.waiterReturned = true;
    });
    gate.release();
    waiter.join();

    EXPECT_EQ(gate.batches(), 2);
    // Both entries are false: the waiter had not returned even when batch 2 reached its fence, so
    // the wait covered the later batch.
    EXPECT_EQ(gate.waiterReturnedAtBatch(), (std::vector<bool>{false, false}));
    std::uint32_t index = 0;
    for (std::uint64_t hash : {0xA, 0xB, 0xC})
        EXPECT_TRUE(cache->useTextureIndex(hash, 2, index)) << hash;
    // The second batch copied both of its requests.
    const auto copyBarriers = device.log().all<Barriers>(copy->commandList.get());
    // One copy barrier list per batch: one texture in batch 1, two in batch 2.
    ASSERT_EQ(copyBarriers.size(), 2u);
    EXPECT_EQ(copyBarriers[0].textureBarriers.size(), 1u);
    EXPECT_EQ(copyBarriers[1].textureBarriers.size(), 2u);
}

TEST_F(TextureCacheTest, texture_cache_wait_returns_at_once_with_nothing_queued) {
    makeCache();
    cache->waitForGPUUploads();
    // With nothing queued, no command lists are submitted at all.
    EXPECT_EQ(device.log().count(ExecuteCommandLists::operation), 0u);
}

TEST_F(TextureCacheTest, texture_cache_frees_evicted_textures_when_the_lock_counter_returns_to_0) {
    makeCache();
    queue(1, 10);
    queue(2, 15);
    cache->waitForGPUUploads();
    const std::size_t before = destroyedTextures();

    // The counter goes to 2, so one decrement still leaves it locked.
    cache->incrementLock();
    cache->incrementLock();
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache->evictTextures(18, evicted));
    EXPECT_EQ(evicted, std::vector<std::uint64_t>{1});
    cache->decrementLock();
    // Counter at 1: the texture evicted at frame 18 is kept.
    EXPECT_EQ(destroyedTextures(), before);
    ASSERT_TRUE(cache->evictTextures(23, evicted));
    EXPECT_EQ(evicted, std::vector<std::uint64_t>{2});
    cache->decrementLock();
    // Evicted hashes 1 and 2 are freed together only when the counter reaches 0.
    EXPECT_EQ(destroyedTextures(), before + 2); // the TMEM texture of each
}

TEST_F(TextureCacheTest, texture_cache_copy_of_tmem_bytes_outlives_eviction) {
    makeCache();
    tmem[7] = 0x99;
    queue(5, 1);
    cache->waitForGPUUploads();
    std::uint32_t index = 0;
    ASSERT_TRUE(cache->useTextureIndex(5, 1, index));
    std::vector<std::uint8_t> bytes;
    // The bytes are copied out before eviction; the later comparison checks that this copy is
    // intact.
    ASSERT_TRUE(cache->copyTextureTMEM(index, bytes));
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache->evictTextures(9, evicted));
    // An increment/decrement pair brings the counter back to 0, which frees the evicted texture.
    cache->incrementLock();
    cache->decrementLock();
    EXPECT_EQ(bytes, tmem);
    EXPECT_FALSE(cache->copyTextureTMEM(index, bytes));
    EXPECT_EQ(cache->getTexture(index), nullptr);
    // Index 1000 was never handed out and also gives null.
    EXPECT_EQ(cache->getTexture(1000), nullptr);
}

TEST_F(TextureCacheTest, texture_cache_shuts_down_cleanly_with_work_queued) {
    gate.attach(direct->commandQueue.get());
    makeCache();
    queue(1, 1);
    // Batch 1 is held at its fence, so the eight decode requests are still queued when destruction
    // starts.
    gate.waitForBatches(1);
    for (std::uint64_t hash = 2; hash < 10; hash++)
        queue(hash, 1, true);
    // Destruction runs on its own thread because it may block on the held batch until release().
    std::thread destroyer([&] { cache.reset(); });
    gate.release();
    destroyer.join();
    // Every texture and upload buffer created was destroyed, including those of requests never
    // run.
    EXPECT_EQ(device.log().count(CreateTexture::operation), destroyedTextures());
    EXPECT_EQ(device.log().count("RenderPool::createBuffer"), device.log().count("~RenderBuffer"));
}

TEST_F(TextureCacheTest, texture_cache_destroyed_before_its_thread_runs_does_not_wait_for_it) {
    // Fifty rounds let destruction land at different points of the upload thread's start. The test
    // passes by returning without hanging.
    for (int round = 0; round < 50; round++) {
        makeCache();
        queue(1, 1);
        cache.reset();
    }
    SUCCEED();
}

TEST_F(TextureCacheTest, texture_cache_has_no_replacement_without_packs) {
    makeCache();
    EXPECT_FALSE(cache->hasReplacement(0));
    EXPECT_FALSE(cache->hasReplacement(0x0123456789ABCDEF));
    // Seeded with 1 so the test shows each output was written: nothing is used or cached, and the
    // limit echoes the value set.
    std::uint64_t used = 1, cached = 1, limit = 1;
    cache->setReplacementPoolLimit(4096);
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(limit, 4096u);
}

TEST_F(TextureCacheTest, texture_cache_batch_records_copies_then_decodes_in_groups_of_8) {
    RecordingRenderInterface renderInterface;
    shaders.setupCommonShaders(renderInterface, device);
    makeCache();
    Plix::TileDescriptor tile;
    tile.fmt = 0;
    tile.siz = 2;
    tile.line = 3;
    tile.tmem = 16;
    // One request per batch: the upload thread may wake between two queued
    // requests, so what one batch holds is up to it.
    cache->queueGPUUploadTMEM(2, 1, nullptr, 0, 4, 4, 0, tile, false);
    cache->waitForGPUUploads();
    ASSERT_EQ(device.log().all<CreateTexture>().size(), 1u);
    EXPECT_EQ(device.log().all<CreateTexture>()[0].description.width, 1u); // no bytes: one texel
    // Executions so far are skipped so that only the second batch is checked.
    const std::size_t earlierExecutions = device.log().all<ExecuteCommandLists>().size();

    // Nine texels by one with decode set: this makes a 1D texture 4096 wide for the TMEM bytes and
    // a 9-wide RGBA8 target.
    cache->queueGPUUploadTMEM(1, 1, tmem.data(), 4096, 9, 1, 0x8000, tile, true);
    cache->waitForGPUUploads();

    const auto textures = device.log().all<CreateTexture>();
    ASSERT_EQ(textures.size(), 3u);
    EXPECT_EQ(textures[1].description.dimension, Tarvis::RenderTextureDimension::TEXTURE_1D);
    EXPECT_EQ(textures[1].description.width, 4096u);
    EXPECT_EQ(textures[2].description.format, Tarvis::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(textures[2].description.width, 9u);
    // Only one region copy is logged; the byteless first request recorded none.
    EXPECT_EQ(device.log().all<CopyTextureRegion>().size(), 1u);

    const auto dispatches = device.log().all<Dispatch>(direct->commandList.get());
    ASSERT_EQ(dispatches.size(), 1u);
    // Nine texels in groups of 8 need ceil(9/8) = 2 groups.
    EXPECT_EQ(dispatches[0].threadGroupCountX, 2u);
    EXPECT_EQ(dispatches[0].threadGroupCountY, 1u);
    EXPECT_EQ(dispatches[0].threadGroupCountZ, 1u);
    const auto constants = device.log().all<SetComputePushConstants>(direct->commandList.get());
    ASSERT_EQ(constants.size(), 1u);
    // Resolution, fmt, siz, TMEM byte address, bytes per row, TLUT type, palette.
    const std::uint32_t expected[8] = {9, 1, 0, 2, 16 * 8, 3 * 8, 0x8000, 0};
    ASSERT_EQ(constants[0].data.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(constants[0].data.data(), expected, sizeof(expected)), 0);

    // The direct queue waits on the semaphore the copy queue signals.
    const auto allExecutions = device.log().all<ExecuteCommandLists>();
    // The second batch made two submissions: the copy list first, then the direct list.
    ASSERT_EQ(allExecutions.size(), earlierExecutions + 2);
    const auto* executions = allExecutions.data() + earlierExecutions;
    ASSERT_EQ(executions[0].signalSemaphores.size(), 1u);
    EXPECT_EQ(executions[1].waitSemaphores, executions[0].signalSemaphores);

    std::uint32_t index = 0;
    ASSERT_TRUE(cache->useTextureIndex(2, 1, index));
    Plix::Texture* bare = cache->getTexture(index);
    ASSERT_NE(bare, nullptr);
    // The byteless request has a TMEM texture but no decoded texture and no byte copy.
    EXPECT_EQ(bare->texture, nullptr);
    EXPECT_NE(bare->tmem, nullptr);
    EXPECT_TRUE(bare->bytesTMEM.empty());
}

TEST(texture_cache_rgba32, rows_are_placed_256_bytes_apart_in_the_upload_buffer) {
    RecordingRenderDevice device;
    // A standalone copy worker, so no cache or upload thread is involved.
    auto worker = Plix::createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
    // 3 x 2 texels, rows of 12 bytes: each row lands at a multiple of 256.
    std::vector<std::uint8_t> pixels(24);
    for (std::size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<std::uint8_t>(i + 1);
    Plix::Texture texture;
    std::unique_ptr<Tarvis::RenderBuffer> upload;
    // The staging buffer comes back through `upload`, so the caller holds it while the copy is
    // recorded.
    texture.setRGBA32(&device, worker->commandList.get(), pixels.data(), 3, 2, 12, upload);

    EXPECT_EQ(texture.format, Tarvis::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture.mipmaps, 1u);
    // Two rows at a 256-byte pitch: 2 × 256 = 512 bytes, although the texels need only 24.
    EXPECT_EQ(texture.memorySize, 512u);
    auto* buffer = static_cast<RecordingBuffer*>(upload.get());
    ASSERT_EQ(buffer->description.size, 512u);
    EXPECT_EQ(std::memcmp(buffer->bytes(), pixels.data(), 12), 0);
    EXPECT_EQ(std::memcmp(buffer->bytes() + 256, pixels.data() + 12, 12), 0);
    // Byte 12 comes right after the first 12-byte row, so it is zero padding before offset 256.
    EXPECT_EQ(buffer->bytes()[12], 0);

    const auto copies = device.log().all<CopyTextureRegion>();
    ASSERT_EQ(copies.size(), 1u);
    // A 256-byte pitch holds 256 / 4 = 64 texels.
    EXPECT_EQ(copies[0].srcLocation.placedFootprint.rowWidth, 64u); // 256 bytes of 4-byte texels
    EXPECT_EQ(copies[0].srcLocation.placedFootprint.width, 3u);
    EXPECT_EQ(copies[0].srcLocation.placedFootprint.height, 2u);
    EXPECT_EQ(copies[0].dstLocation.texture, texture.texture.get());
    const auto barriers = device.log().all<Barriers>();
    ASSERT_EQ(barriers.size(), 1u);
    // The single barrier puts the texture in COPY_DEST layout for the copy.
    EXPECT_EQ(barriers[0].textureBarriers[0].layout, Tarvis::RenderTextureLayout::COPY_DEST);
}

} // namespace
