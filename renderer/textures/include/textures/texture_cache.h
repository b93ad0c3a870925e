#pragma once
// The texture cache owns every game texture on the GPU. The frame state
// queues the TMEM contents of each new texture hash; the upload thread ("Plix
// Texture") turns each batch of requests into GPU textures, decodes them to
// RGBA32 with a compute pass, and publishes them in the texture map under
// cacheLock once the GPU has finished. Frames read textures by hash, evict
// the ones gone unused, and bracket their use of texture pointers with
// incrementLock/decrementLock, so evicted textures are freed only when no
// frame can still hold them.
//
// Locks: cacheLock guards the texture map (with its replacement map) and the
// lock counter; uploadMutex the upload queue; uploadPoolMutex buffer creation
// from the upload pool. Where cacheLock and uploadMutex are nested, cacheLock
// comes first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "interpret/tile_descriptor.h"
#include "targets/texture_descriptor_sets.h"
#include "textures/texture.h"
#include "textures/texture_map.h"

namespace Tarvis {
class RenderBuffer;
class RenderCommandFence;
class RenderCommandList;
class RenderCommandSemaphore;
class RenderPool;
} // namespace Tarvis

namespace Plix {

class RenderWorker;
class ShaderLibrary;

class TextureCache {
public:
    // `directWorker` and `copyWorker` (direct and copy queues) and the shader
    // library are borrowed and outlive the cache. Starts the upload thread;
    // throws std::system_error when the system refuses it.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, const ShaderLibrary* shaderLibrary);
    // Stops the upload thread after the batch it is working on; requests
    // still queued are dropped.
    ~TextureCache();

    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Queues one upload. The bytes are copied when `bytes` is given and
    // `byteCount` is not 0 (at most TMEM's 4096 bytes of them); otherwise
    // the texture gets a one-texel TMEM texture and no bytes.
    void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                            std::int32_t byteCount, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                            const TileDescriptor& loadTile, bool decodeTMEM);
    // Returns once every request queued before the call is in the texture map.
    void waitForGPUUploads();

    bool useTexture(std::uint64_t hash, std::uint64_t frame, TextureUse& use);
    bool useTextureIndex(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex);
    // The slot's texture, null for a free slot or an index past the slots.
    // Valid only while the caller holds incrementLock: eviction may free it
    // after that.
    Texture* getTexture(std::uint32_t textureIndex);
    // A copy of the slot's TMEM bytes taken under the lock, for callers that
    // keep them across waits of their own; false for a free slot.
    bool copyTextureTMEM(std::uint32_t textureIndex, std::vector<std::uint8_t>& bytes);
    // True when a texture was evicted; `evictedHashes` lists them.
    bool evictTextures(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    // The texture map's slots, copied under cacheLock.
    void copySlots(TextureSlotSnapshot& snapshot);
    void incrementLock();
    // The call that brings the counter back to 0 frees every texture evicted
    // meanwhile.
    void decrementLock();
    // Enforced by the upload thread at the end of its next batch.
    void setReplacementPoolLimit(std::uint64_t limitBytes);
    void getReplacementPoolStats(std::uint64_t& usedBytes, std::uint64_t& cachedBytes, std::uint64_t& limitBytes);
    // Whether a loaded pack, searched from the last loaded, resolves `hash`.
    bool hasReplacement(std::uint64_t hash);

    // Flipped by the developer key without the lock.
    // A switch read once per frame, as the other shared switches are:
    // relaxed, since nothing else is published with it.
    void setReplacementMapEnabled(bool enabled) {
        textureMap.replacementMapEnabled.store(enabled, std::memory_order_relaxed);
    }
    // Flips the switch (the developer key F4); the new value.
    bool toggleReplacementMap() {
        bool enabled = textureMap.replacementMapEnabled.load(std::memory_order_relaxed);
        while (!textureMap.replacementMapEnabled.compare_exchange_weak(enabled, !enabled, std::memory_order_relaxed)) {
        }
        return !enabled;
    }
    bool replacementMapEnabled() const { return textureMap.replacementMapEnabled.load(std::memory_order_relaxed); }

private:
    void uploadThreadLoop();

    const ShaderLibrary* shaderLibrary;
    std::vector<TextureUpload> uploadQueue;
    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<TextureCopyDescriptorSet>> copyDescriptorSets;
    std::mutex uploadMutex;
    std::condition_variable uploadCondition;
    std::condition_variable uploadFinishedCondition;
    std::thread uploadThread;
    // Set before the thread starts, so a destructor that comes first is not
    // undone; cleared by the destructor under uploadMutex, so the thread
    // cannot miss it between its check and its wait.
    std::atomic<bool> uploadThreadRunning = false;
    TextureMap textureMap;
    std::mutex cacheLock;
    RenderWorker* directWorker;
    RenderWorker* copyWorker;
    std::unique_ptr<Tarvis::RenderCommandList> loaderCommandList;
    std::unique_ptr<Tarvis::RenderCommandFence> loaderFence;
    std::unique_ptr<Tarvis::RenderCommandSemaphore> uploadSemaphore;
    std::unique_ptr<Tarvis::RenderPool> uploadPool;
    std::mutex uploadPoolMutex;
    std::int32_t lockCounter = 0;
};

} // namespace Plix
