/*
 * A worker thread that takes stream requests from the texture cache's shared queue, reads each
 * file through the request's own file system, and builds the texture on a copy-queue render worker
 * of its own. Once the GPU copy has finished, the texture is pushed onto streamResultQueue under
 * uploadMutex and waiters are woken; failed reads or decodes go to packRefusals tagged with the
 * request's generation and pack index. streamMutex guards the queue, the busy count and the
 * running flag.
 */
#include "textures/stream_thread.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "app/render_worker.h"
#include "app/thread_util.h"
#include "app/timestamp.h"
#include "rhi/render_interface.h"
#include "textures/replacement_loading.h"
#include "textures/texture_cache.h"

namespace Plix {
namespace {

// Below normal: streaming must not take time from the game's threads.
constexpr std::uint32_t kStreamThreadPriority = 2;

} // namespace

StreamThread::StreamThread(TextureCache* textureCache) : textureCache(textureCache) {
    // Set before the thread starts, so its loop does not end at once.
    running.exchange(true);
    worker = createRenderWorker(textureCache->directWorker->device, "Plix Stream Worker",
                                Tarvis::RenderCommandListType::COPY);
    thread = std::thread(&StreamThread::threadLoop, this);
}

StreamThread::~StreamThread() {
    {
        std::lock_guard<std::mutex> lock(textureCache->streamMutex);
        // Changed under streamMutex so a thread between testing the wait predicate and sleeping
        // cannot miss the wake-up.
        running.exchange(false);
    }
    textureCache->streamCondition.notify_all();
    // Joined before uploadBuffer and worker are reset, since the loop uses both.
    thread.join();
    uploadBuffer.reset();
    worker.reset();
}

void StreamThread::threadLoop() {
    setCurrentThreadName("Plix Stream");
    setCurrentThreadPriority(kStreamThreadPriority);

    std::vector<std::uint8_t> bytes;
    while (running) {
        StreamRequest request;
        {
            std::unique_lock<std::mutex> lock(textureCache->streamMutex);
            // Lowered before each wait and raised after it, so streamThreadsBusy drops while this
            // thread sleeps; streamIdleCondition wakes anyone waiting on that count.
            textureCache->streamThreadsBusy--;
            textureCache->streamIdleCondition.notify_all();
            textureCache->streamCondition.wait(lock, [this] { return !running || !textureCache->streamQueue.empty(); });
            textureCache->streamThreadsBusy++;
            if (!textureCache->streamQueue.empty()) {
                // The back is taken, so the request queued last is served first.
                request = std::move(textureCache->streamQueue.back());
                textureCache->streamQueue.pop_back();
            }
        }
        // An empty path means the wait ended with nothing queued, which happens on shutdown; the
        // loop then checks running again.
        if (request.path.empty()) continue;
        try {
            load(request, bytes);
        } catch (const std::bad_alloc&) {
            // Outside input asked for more than the host could give: the
            // request is dropped like any other that yields no texture.
            bytes = {};
        }
    }
}

void StreamThread::load(const StreamRequest& request, std::vector<std::uint8_t>& bytes) {
    // The request holds its pack's file system, which an unload meanwhile
    // does not close; the map's own list is never read here.
    const std::int64_t start = currentTimestamp();
    // Only the file read is timed into the stats, not the decode or upload.
    std::string refusal;
    const bool read =
        request.fileSystem != nullptr && readReplacementFile(*request.fileSystem, request.path, bytes, refusal);
    {
        std::lock_guard<std::mutex> lock(textureCache->statsMutex);
        textureCache->streamLoadTimeTotal +=
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsedMicroseconds(start)));
        textureCache->streamLoadCount++;
    }
    if (!read) {
        // A request without a file system is dropped without a refusal report.
        if (request.fileSystem != nullptr)
            textureCache->packRefusals.report(request.generation, request.packIndex, request.path, refusal);
        return;
    }

    Tarvis::RenderCommandList* commandList = worker->commandList.get();
    commandList->begin();
    std::unique_ptr<Texture> texture = loadTextureFromBytes(worker->device, commandList, bytes, uploadBuffer, refusal);
    commandList->end();
    if (texture == nullptr) {
        textureCache->packRefusals.report(request.generation, request.packIndex, request.path, refusal);
        return;
    }
    // Waiting for the copy to finish before the texture is handed on and before uploadBuffer is
    // used by the next load.
    worker->execute();
    worker->wait();
    {
        std::lock_guard<std::mutex> lock(textureCache->uploadMutex);
        textureCache->streamResultQueue.push_back(
            StreamResult{std::move(texture), request.packIndex, request.path, request.preload, request.generation});
    }
    textureCache->uploadCondition.notify_all();
}

} // namespace Plix
