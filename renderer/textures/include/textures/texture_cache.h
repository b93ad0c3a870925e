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
// Stream threads (stream_thread.h) load replacement files in the background,
// the newest request first, and hand the textures to the upload thread.
// Texture packs (folders or ".qvz" archives) are loaded and unloaded whole;
// every load and unload moves the replacement map's generation on, and
// records, stream requests and results of an older one are dropped where
// they land, so no work for gone packs reaches the texture map.
//
// Locks: packLoadMutex keeps pack loads and unloads one at a time, and is
// taken before every other; cacheLock guards the texture map (with its
// replacement map) and the lock counter; uploadMutex the upload queue, the
// replacement records and the stream results;
// streamMutex the stream requests and the busy count; statsMutex the stream
// statistics; uploadPoolMutex buffer creation from the upload pool. Where
// cacheLock is nested with uploadMutex or streamMutex, cacheLock comes first.
// The refusal lines (pack_refusals.h) and the outcome have locks of their
// own, taken last.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interpret/tile_descriptor.h"
#include "targets/texture_descriptor_sets.h"
#include "textures/pack_refusals.h"
#include "textures/replacement_map.h"
#include "textures/stream_thread.h"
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

class FileSystem;
class RenderWorker;
class ShaderLibrary;

// The stream threads for a machine of `hardwareThreads` (0 when the host
// cannot tell, which counts as 1): 1 below 5, else a quarter of them.
std::uint32_t streamThreadCount(std::uint32_t hardwareThreads);

class TextureCache {
public:
    // `directWorker` and `copyWorker` (direct and copy queues) and the shader
    // library are borrowed and outlive the cache. Starts the upload thread
    // and `threadCount` stream threads, each with a copy worker on the
    // direct worker's device; throws std::system_error when the system
    // refuses a thread.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t threadCount,
                 const ShaderLibrary* shaderLibrary);
    // With the stream threads this machine's hardware threads call for.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, const ShaderLibrary* shaderLibrary);
    // Drops the queued stream requests and waits for the loads in progress,
    // stops the stream threads, then the upload thread after the batch it is
    // working on; upload requests still queued are dropped, and stream
    // results not yet recorded are destroyed.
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
    // Whether a loaded pack resolves `hash` as it is (no other hash version
    // is computed); false while no pack is loaded.
    bool hasReplacement(std::uint64_t hash);

    // Unloads every pack, then loads `packs` in order (a folder, or a ".qvz"
    // zip archive); of two packs that replace a hash, the later wins. The
    // packs are read and their entries resolved without cacheLock, which is
    // held only while the result is published, so frames go on meanwhile.
    // Queues the Preload files, waits until the stream threads have read
    // them, and re-checks every texture of the map. False, with a message and
    // nothing loaded, when a path cannot be opened; a pack whose database or
    // low-mip cache does not read only lacks those. Every refused file is
    // said once per load, naming the pack, the file and why; the load's
    // outcome (the packs and their replacements, or what failed) is kept for
    // lastPackOutcome.
    bool loadReplacementDirectories(const std::vector<NamedWidePath>& packs);
    bool loadReplacementDirectory(const NamedWidePath& pack);
    // The loaded packs in load order, and whether they were loaded as one
    // folder (the only case in which the editing below is allowed).
    std::vector<NamedWidePath> loadedReplacementPacks();
    bool replacementsLoadedAsSingleDirectory();
    // The loaded database's hash version, and its entry for `hash` (none
    // when it has no entry for it).
    std::uint32_t replacementHashVersion();
    std::optional<ReplacementTexture> replacementEntry(std::uint64_t hash);
    // Unloads every pack: the slots lose their replacements, the loaded and
    // low-mip textures are freed once no frame holds them, and work queued
    // for the old packs is dropped.
    void clearReplacements();
    // Looks every texture of the map up in the packs again and queues what
    // is found for the upload thread; with a filter hash, only the textures
    // whose hash for a pack's version equals it.
    void refreshReplacements(bool dropPending, std::uint64_t filterHash);

    // Editing the pack while exactly one folder is loaded; refused (false, or
    // nothing done) otherwise. Each change shows at once; none reaches the
    // folder before saveReplacementDatabase.
    //
    // Makes the image at `relativePath` of the folder (DDS or PNG) the
    // replacement of `hash`, as a database entry with `shift`. Waits for the
    // stream threads and the upload queue first. False when the file is
    // missing, empty, too large or no image.
    bool addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    // Change the entry of `hash`; nothing when the database has none.
    void setReplacementShift(std::uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(std::uint64_t hash, ReplacementOperation operation);
    // The pack-wide defaults of entries whose own value is Auto: every
    // record is resolved again and every texture looked up again, keeping
    // the records already on their way.
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    // The configuration of the single folder's database, with its defaults
    // as edited; an empty database's while no single folder is loaded.
    ReplacementConfiguration replacementConfiguration();
    // Drops the entries that name no file and whose hash did not resolve.
    void removeUnusedEntriesFromDatabase();
    // Writes "plix.json" of the folder: the new file is made and synced
    // beside it as "plix.json.new" (a stale one removed first, and never
    // made over any entry, so a link planted there is not written through),
    // the previous one stays as "plix.json.old", and the new one takes the
    // name in one step. False, with the folder's "plix.json" untouched, when
    // the JSON does not write, a file operation fails, or the folder's
    // "plix.json" is not a regular file (a link, a folder, a pipe) or did
    // not read when the pack was loaded. Each outcome is said on standard
    // error and kept as lastPackOutcome, naming the pack and the file.
    bool saveReplacementDatabase();
    // The outcome of the last pack load or save as one line that names the
    // pack (and the file, when one was at fault), for the Textures tab;
    // empty before the first. Loads and saves record it as they end.
    std::string lastPackOutcome();

    // Appends a request for the stream threads (they take the newest first).
    void queueStreamRequest(StreamRequest request);
    // With `clear`, drops the queued stream requests first; then returns once
    // the queue is empty and no stream thread is loading.
    void waitForAllStreamThreads(bool clear);
    // Stream requests waiting for a thread.
    std::size_t streamRequestsQueued();
    // Mean file-read time of the stream loads in microseconds; 0 before the
    // first load.
    std::uint64_t averageStreamLoadTime();
    // The sum of the stream loads' file-read times and their number, missing
    // and unreadable files included.
    void getStreamLoadStatistics(std::uint64_t& totalMicroseconds, std::uint64_t& loadCount);
    // Gives the replacement map the packs' file systems, by pack index, in
    // place of whatever was loaded, without databases: for callers that
    // stream files of their own. Requests queued afterwards read them.
    void setReplacementFileSystems(std::vector<std::unique_ptr<FileSystem>> fileSystems);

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
    friend class StreamThread;

    void uploadThreadLoop();
    // The lookup of one texture in the loaded packs, newest pack first:
    // appends at most one record, stamped with the current generation. The
    // caller holds cacheLock.
    void findReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                         const TileDescriptor& loadTile, const std::vector<std::uint8_t>& bytesTMEM, bool decodeTMEM,
                         std::vector<QueuedReplacement>& records, std::uint64_t filterHash);
    // Stores `entry` and re-resolves the hash's record; cacheLock held.
    void updateReplacementForHash(std::uint64_t hash, const ReplacementTexture& entry);
    // The upload thread's end of a batch, cacheLock held: it counted as a
    // holder of the lock counter while it recorded.
    void releaseBatchLock();
    // refreshReplacements with cacheLock held.
    void refreshReplacementsLocked(bool dropPending, std::uint64_t filterHash);
    // The stream threads after their loads in progress (queued requests
    // dropped), then the upload thread.
    void stopThreads();

    const ShaderLibrary* shaderLibrary;
    std::vector<TextureUpload> uploadQueue;
    std::vector<StreamResult> streamResultQueue;
    std::vector<QueuedReplacement> replacementQueue;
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
    std::deque<StreamRequest> streamQueue; // taken from the back
    std::mutex streamMutex;
    std::condition_variable streamCondition;
    // Notified whenever a stream thread goes idle.
    std::condition_variable streamIdleCondition;
    // Stream threads not waiting for work; every thread counts until it first waits.
    std::int32_t streamThreadsBusy = 0;
    std::vector<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex packLoadMutex;
    // The files of the loaded packs refused so far, each said once.
    PackRefusals packRefusals;
    // clearReplacements with packLoadMutex held.
    void dropReplacements();
    // Said of the last pack load or save (lastPackOutcome).
    void notePackOutcome(std::string text);
    std::mutex outcomeMutex;
    std::string packOutcome;
    std::mutex statsMutex;
    std::uint64_t streamLoadTimeTotal = 0; // microseconds
    std::uint64_t streamLoadCount = 0;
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
