#pragma once
// One of the texture cache's stream threads ("Plix Stream", below normal
// priority): it takes the newest StreamRequest of the cache's streamQueue,
// reads the file from its pack, decodes and uploads it on a copy worker of
// its own ("Plix Stream Worker"), waits for the upload, and hands the
// finished texture to the upload thread as a StreamResult. Requests that
// yield no texture (missing, unreadable, too large or undecodable files, a
// failed allocation) are dropped; the file is said, with why, once per load
// (pack_refusals.h).

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Tarvis {
class RenderBuffer;
} // namespace Tarvis

namespace Plix {

class RenderWorker;
class TextureCache;
struct StreamRequest;

class StreamThread {
public:
    // Creates the worker on the device of the cache's direct worker and
    // starts the thread; throws std::system_error when the system refuses it.
    explicit StreamThread(TextureCache* textureCache);
    // Stops the thread after the load it is working on, joins it, then
    // releases the upload buffer and the worker.
    ~StreamThread();

    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;

private:
    void threadLoop();
    void load(const StreamRequest& request, std::vector<std::uint8_t>& bytes);

    std::unique_ptr<RenderWorker> worker;
    TextureCache* textureCache;
    std::thread thread;
    // Cleared under the cache's streamMutex, so a thread between its check
    // and its wait cannot miss the wake-up.
    std::atomic<bool> running = false;
    // The upload buffer of the most recent load, kept until the next one.
    std::unique_ptr<Tarvis::RenderBuffer> uploadBuffer;
};

} // namespace Plix
