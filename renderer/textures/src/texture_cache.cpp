/*
 * Keeps a TextureMap behind cacheLock and runs two kinds of background work around it. One upload
 * thread is fed through uploadQueue, uploadMutex and uploadCondition. A pool of StreamThread
 * objects is fed through streamQueue and streamMutex. The constructor creates the copy-queue
 * command list, fence, semaphore and upload pool before any thread starts. stopThreads drains the
 * stream threads before joining the upload thread, and the destructor releases queues and GPU
 * objects only after that. Lookups, eviction, snapshots and replacement queries each hold
 * cacheLock for one call, and incrementLock/decrementLock keep evicted textures alive while the
 * count is above zero.
 */
#include "textures/texture_cache.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/render_worker.h"
#include "rhi/render_interface.h"
#include "textures/tmem_hash.h"

namespace Plix {

// Uses one stream thread below five hardware threads and a quarter of them otherwise. For example,
// 0 (hardware_concurrency may report 0) or 4 gives 1, 5 gives 1, and 16 gives 4.
std::uint32_t streamThreadCount(std::uint32_t hardwareThreads) {
    return hardwareThreads < 5 ? 1 : hardwareThreads / 4;
}

// Delegates to the main constructor with the thread count derived from the machine.
TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, const ShaderLibrary* shaderLibrary)
    : TextureCache(directWorker, copyWorker, streamThreadCount(std::thread::hardware_concurrency()), shaderLibrary) {}

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t threadCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    loaderCommandList = copyWorker->commandQueue->createCommandList();
    loaderFence = copyWorker->device->createCommandFence();
    uploadSemaphore = directWorker->device->createCommandSemaphore();
    Tarvis::RenderPoolDescription poolDescription;
    poolDescription.heapType = Tarvis::RenderHeapType::UPLOAD;
    poolDescription.minBlockCount = 0;
    poolDescription.maxBlockCount = 0;
    poolDescription.useLinearAlgorithm = true;
    poolDescription.allowOnlyBuffers = true;
    uploadPool = directWorker->device->createPool(poolDescription);

    // Set before the thread is created, so the loop already sees it running; stopThreads lowers
    // it.
    uploadThreadRunning = true;
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);

    {
        std::lock_guard<std::mutex> lock(streamMutex);
        // Each thread counts as busy until it lowers the count itself, so waitForAllStreamThreads
        // cannot return before every started thread has gone idle.
        streamThreadsBusy = static_cast<std::int32_t>(threadCount);
    }
    // A thread that fails to start leaves the destructor unrun: stop what
    // was started before passing the error on.
    try {
        for (std::uint32_t i = 0; i < threadCount; i++)
            streamThreads.push_back(std::make_unique<StreamThread>(this));
    } catch (...) {
        {
            // Threads that never started never lower the busy count.
            std::lock_guard<std::mutex> lock(streamMutex);
            // For example, with threadCount 4 and the third construction throwing, two threads
            // exist and 2 is subtracted, leaving a busy count of 2 that the running threads lower.
            streamThreadsBusy -= static_cast<std::int32_t>(threadCount - streamThreads.size());
        }
        stopThreads();
        throw;
    }
}

TextureCache::~TextureCache() {
    // Threads stop first, so none touches the queues or GPU objects released below.
    stopThreads();
    streamResultQueue.clear();
    copyDescriptorSets.clear();
    tmemUploadBuffers.clear();
    uploadPool.reset();
    uploadSemaphore.reset();
    loaderFence.reset();
    loaderCommandList.reset();
}

void TextureCache::stopThreads() {
    // Pending requests are dropped and running ones finish before the StreamThread objects are
    // destroyed.
    waitForAllStreamThreads(true);
    streamThreads.clear();
    if (uploadThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(uploadMutex);
            // Lowered under uploadMutex so the upload thread cannot test the flag and start
            // waiting between this store and the notify, which would miss the wake-up.
            uploadThreadRunning.exchange(false);
        }
        uploadCondition.notify_all();
        uploadThread.join();
    }
}

void TextureCache::queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                                      std::int32_t byteCount, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t tlut, const TileDescriptor& loadTile, bool decodeTMEM) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    // The upload thread stages each request in a buffer of TMEM's size.
    if (bytes != nullptr && byteCount > 0) {
        // Longer input is cut to kTmemSize bytes; null or non-positive input leaves bytes empty.
        upload.bytes.assign(bytes, bytes + std::min<std::int32_t>(byteCount, kTmemSize));
    }
    upload.decodeTMEM = decodeTMEM;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadCondition.notify_all();
}

void TextureCache::waitForGPUUploads() {
    std::unique_lock<std::mutex> lock(uploadMutex);
    // Returns at once if nothing is queued; otherwise it sleeps on uploadFinishedCondition until a
    // wake-up finds uploadQueue empty.
    uploadFinishedCondition.wait(lock, [this] { return uploadQueue.empty(); });
}

bool TextureCache::useTexture(std::uint64_t hash, std::uint64_t frame, TextureUse& use) {
    std::lock_guard<std::mutex> lock(cacheLock);
    return textureMap.useTexture(hash, frame, use);
}

bool TextureCache::useTextureIndex(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex) {
    TextureUse use;
    const bool found = useTexture(hash, frame, use);
    // On a miss TextureMap sets the index to 0, so callers must check the result.
    textureIndex = use.textureIndex;
    return found;
}

Texture* TextureCache::getTexture(std::uint32_t textureIndex) {
    std::lock_guard<std::mutex> lock(cacheLock);
    // An index past the end gives nullptr, as does a slot emptied by eviction, since its pointer
    // was moved out.
    return textureIndex < textureMap.textures.size() ? textureMap.textures[textureIndex].get() : nullptr;
}

bool TextureCache::copyTextureTMEM(std::uint32_t textureIndex, std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(cacheLock);
    if (textureIndex >= textureMap.textures.size() || textureMap.textures[textureIndex] == nullptr) return false;
    // Copied while holding cacheLock, so the caller's bytes do not depend on the texture surviving
    // later eviction.
    bytes = textureMap.textures[textureIndex]->bytesTMEM;
    return true;
}

bool TextureCache::evictTextures(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    std::lock_guard<std::mutex> lock(cacheLock);
    return textureMap.evict(frame, evictedHashes);
}

void TextureCache::copySlots(TextureSlotSnapshot& snapshot) {
    std::lock_guard<std::mutex> lock(cacheLock);
    textureMap.copySlots(snapshot);
}

void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(cacheLock);
    lockCounter++;
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(cacheLock);
    lockCounter--;
    // Textures evicted while any holder had the count raised are destroyed only here, when the
    // last holder leaves.
    if (lockCounter == 0) textureMap.evictedTextures.clear();
}

void TextureCache::setReplacementPoolLimit(std::uint64_t limitBytes) {
    std::lock_guard<std::mutex> lock(cacheLock);
    textureMap.replacementMap.limitBytes = limitBytes;
}

void TextureCache::getReplacementPoolStats(std::uint64_t& usedBytes, std::uint64_t& cachedBytes,
                                           std::uint64_t& limitBytes) {
    std::lock_guard<std::mutex> lock(cacheLock);
    const ReplacementMap& replacements = textureMap.replacementMap;
    usedBytes = replacements.usedBytes;
    cachedBytes = replacements.cachedBytes;
    limitBytes = replacements.limitBytes;
}

std::vector<NamedWidePath> TextureCache::loadedReplacementPacks() {
    std::lock_guard<std::mutex> lock(cacheLock);
    return textureMap.replacementMap.packPaths;
}

std::string TextureCache::lastPackOutcome() {
    std::lock_guard<std::mutex> lock(outcomeMutex);
    return packOutcome;
}

void TextureCache::notePackOutcome(std::string text) {
    std::lock_guard<std::mutex> lock(outcomeMutex);
    packOutcome = std::move(text);
}

bool TextureCache::replacementsLoadedAsSingleDirectory() {
    std::lock_guard<std::mutex> lock(cacheLock);
    return textureMap.replacementMap.singleDirectory;
}

std::uint32_t TextureCache::replacementHashVersion() {
    std::lock_guard<std::mutex> lock(cacheLock);
    return textureMap.replacementMap.database.configuration.hashVersion;
}

std::optional<ReplacementTexture> TextureCache::replacementEntry(std::uint64_t hash) {
    std::lock_guard<std::mutex> lock(cacheLock);
    const ReplacementDatabase& database = textureMap.replacementMap.database;
    const auto found = database.textureIndex.find(hash);
    // An index entry pointing past the texture list is treated as absent; a found entry is
    // returned as a copy.
    if (found == database.textureIndex.end() || found->second >= database.textures.size()) return std::nullopt;
    return database.textures[found->second];
}

bool TextureCache::hasReplacement(std::uint64_t hash) {
    std::lock_guard<std::mutex> lock(cacheLock);
    // An unload forgets the packs' maps, so no pack means no answer.
    const auto& maps = textureMap.replacementMap.resolvedPathMaps;
    // Searches the packs' maps from last to first; a hash in any of them counts.
    for (auto map = maps.rbegin(); map != maps.rend(); ++map) {
        if (map->count(hash) > 0) return true;
    }
    return false;
}

void TextureCache::queueStreamRequest(StreamRequest request) {
    // A request without a file system is resolved against the pack at packIndex, and it records
    // the generation current at queue time.
    if (request.fileSystem == nullptr) {
        std::lock_guard<std::mutex> lock(cacheLock);
        request.fileSystem = textureMap.replacementMap.fileSystem(request.packIndex);
        request.generation = textureMap.replacementMap.generation;
    }
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamQueue.push_back(std::move(request));
    }
    streamCondition.notify_all();
}

void TextureCache::waitForAllStreamThreads(bool clear) {
    if (clear) {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamQueue.clear();
    }
    // Requests still queued count as work in progress while a thread is
    // there to take them.
    std::unique_lock<std::mutex> lock(streamMutex);
    streamIdleCondition.wait(lock, [this] {
        // With no threads left, queued requests can never be taken, so only the busy count is
        // waited on.
        return streamThreadsBusy <= 0 && (streamQueue.empty() || streamThreads.empty());
    });
}

std::size_t TextureCache::streamRequestsQueued() {
    std::lock_guard<std::mutex> lock(streamMutex);
    return streamQueue.size();
}

std::uint64_t TextureCache::averageStreamLoadTime() {
    std::lock_guard<std::mutex> lock(statsMutex);
    // Integer mean in microseconds, for example 3000 over 4 loads gives 750; a zero total gives 0
    // without dividing.
    return streamLoadTimeTotal == 0 ? 0 : streamLoadTimeTotal / streamLoadCount;
}

void TextureCache::getStreamLoadStatistics(std::uint64_t& totalMicroseconds, std::uint64_t& loadCount) {
    std::lock_guard<std::mutex> lock(statsMutex);
    totalMicroseconds = streamLoadTimeTotal;
    loadCount = streamLoadCount;
}

void TextureCache::setReplacementFileSystems(std::vector<std::unique_ptr<FileSystem>> fileSystems) {
    std::lock_guard<std::mutex> loadLock(packLoadMutex);
    dropReplacements();
    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    for (std::unique_ptr<FileSystem>& fileSystem : fileSystems)
        replacements.fileSystems.push_back(std::move(fileSystem));
    // Each per-pack list is sized to the number of file systems, so pack index i addresses the
    // same pack in all of them.
    replacements.resolvedPathMaps.resize(replacements.fileSystems.size());
    replacements.packHashVersions.resize(replacements.fileSystems.size(), 0);
    replacements.requestedPaths.resize(replacements.fileSystems.size());
    replacements.waitingReplacements.resize(replacements.fileSystems.size());
    // A new generation lets requests and results tied to the previous pack set be told apart.
    replacements.generation++;
}

} // namespace Plix
