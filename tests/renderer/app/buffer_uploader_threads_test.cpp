// The buffer uploader's thread against the submitting threads, on the
// recording device: many frames in a row, several uploaders at once, and an
// uploader destroyed with a submission still pending. Run under
// ThreadSanitizer by `make tsan`.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/render_worker.h"
#include "recording_render_device.h"

namespace {

using namespace render_double;
using Tarvis::RenderBufferFlags;

// Frames of an array that grows by a random number of elements each frame,
// uploaded as the workload uploads its draw data: the range added since the
// last frame. Most frames add a few elements, which submit copies itself;
// one in eight adds up to 80 KB, which goes to the thread. After each wait
// the upload buffer must hold the whole array.
void growArrayOverFrames(Plix::RenderWorker* worker, std::uint32_t seed, int frames) {
    Plix::BufferUploader uploader(worker->device);
    std::mt19937 random(seed);
    std::vector<std::uint32_t> array;
    Plix::UploadBufferPair pair, counts;
    std::uint64_t committed = 0;
    for (int frame = 0; frame < frames; frame++) {
        const std::size_t added = random() % 8 == 0 ? random() % 20000 : random() % 40;
        for (std::size_t i = 0; i < added; i++)
            array.push_back(static_cast<std::uint32_t>(random()));
        const std::vector<Plix::BufferUploadRequest> requests = {
            {array.data(), committed, array.size(), sizeof(std::uint32_t), RenderBufferFlags::STORAGE, {}, &pair},
            {nullptr, 0, 1, 4, RenderBufferFlags::NONE, {}, &counts},
        };
        uploader.submit(worker, requests);
        uploader.wait();
        worker->commandList->begin();
        uploader.commandListBeforeBarriers(worker);
        uploader.commandListCopyResources(worker);
        uploader.commandListAfterBarriers(worker);
        worker->commandList->end();
        if (!array.empty()) {
            ASSERT_TRUE(pair.hasBuffers());
            const auto* uploaded =
                reinterpret_cast<const std::uint32_t*>(static_cast<RecordingBuffer*>(pair.uploadBuffer.get())->bytes());
            ASSERT_EQ(std::vector<std::uint32_t>(uploaded, uploaded + array.size()), array) << "frame " << frame;
        }
        committed = array.size();
    }
}

TEST(buffer_uploader_threads, an_array_grown_over_many_frames_arrives_whole) {
    RecordingRenderDevice device;
    auto worker = Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    growArrayOverFrames(worker.get(), 1, 300);
}

TEST(buffer_uploader_threads, uploaders_on_several_threads_share_one_device) {
    RecordingRenderDevice device;
    // Queues are made by one thread at a time, as the contract asks.
    std::vector<std::unique_ptr<Plix::RenderWorker>> workers;
    for (int i = 0; i < 4; i++)
        workers.push_back(
            Plix::createRenderWorker(&device, "Uploader " + std::to_string(i), Tarvis::RenderCommandListType::DIRECT));
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < workers.size(); i++)
        threads.emplace_back([worker = workers[i].get(), i] { growArrayOverFrames(worker, 10 + i, 100); });
    for (std::thread& thread : threads)
        thread.join();
}

TEST(buffer_uploader_threads, an_uploader_destroyed_with_a_submission_pending_stops) {
    RecordingRenderDevice device;
    auto worker = Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    const std::vector<std::uint8_t> source(1000, 7);
    for (int round = 0; round < 50; round++) {
        Plix::UploadBufferPair pair;
        {
            Plix::BufferUploader uploader(&device);
            uploader.submit(worker.get(), {{source.data(), 0, source.size(), 1, RenderBufferFlags::NONE, {}, &pair}});
        }
        // Made by the submit; whether the copy ran before the stop is the
        // thread's race to win, but the pair is whole either way.
        EXPECT_TRUE(pair.hasBuffers());
    }
}

} // namespace
