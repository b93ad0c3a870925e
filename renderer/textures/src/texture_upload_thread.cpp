// The body of the texture cache's upload thread: one batch per wake, every
// queued request in it, the TMEM copies on the copy queue and the decode on
// the direct queue after them, and publication only once the GPU has
// finished, so waitForGPUUploads callers find every texture usable.

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "app/render_worker.h"
#include "app/thread_util.h"
#include "rhi/render_interface.h"
#include "targets/shader_library.h"
#include "app/file_system.h"
#include "textures/replacement_loading.h"
#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"

namespace Plix {
namespace {


// The decode pass's push constants, as the shader declares them.
struct TextureDecodeCB {
    // Filled once per decoded upload in the dispatch loop: width and height, then the load tile's
    // fmt and siz, its tmem and line each multiplied by 8 (a tile.tmem of 16 gives address 128),
    // the tlut and the tile's palette.
    std::uint32_t resolution[2];
    std::uint32_t fmt;
    std::uint32_t siz;
    std::uint32_t address;
    std::uint32_t stride;
    std::uint32_t tlut;
    std::uint32_t palette;
};
// Eight 32-bit fields make 32 bytes, so any padding or an added field fails here instead of
// reaching the shader with a layout that no longer matches.
static_assert(sizeof(TextureDecodeCB) == 32);

// Texture names count on across caches, so a capture tells every texture
// the process made apart.
std::atomic<std::uint64_t> tmemTextureCount{0};
// These counters are namespace-level atomics, so every TextureCache in the process draws from the
// same two sequences.
std::atomic<std::uint64_t> rgba32TextureCount{0};

// fetch_add returns the value before the increment, so the first name is the prefix followed by 0,
// and two threads naming at once still get different numbers.
std::string nextName(const char* prefix, std::atomic<std::uint64_t>& counter) {
    return prefix + std::to_string(counter.fetch_add(1));
}

// A replacement texture for a slot, published with the batch unless the
// packs changed meanwhile.
struct ReplacementAssignment {
    // The texture's own hash, the key setReplacement is called with; generation is compared with
    // the map's at publication, and a mismatch drops the assignment.
    std::uint64_t hash = 0;
    Texture* texture = nullptr;
    bool shiftHalf = false;
    bool referenced = false;
    std::uint64_t generation = 0;
};

} // namespace

// Each wake takes a batch: stream results are added to the replacement map, TMEM textures are
// built and copied on the copy queue, replacement files are read or streamed, decoding runs on the
// direct queue once the copies signal, and after the GPU fence everything is published under
// cacheLock.
void TextureCache::uploadThreadLoop() {
    setCurrentThreadName("Plix Texture");

    std::vector<TextureUpload> uploads;
    std::vector<QueuedReplacement> records;
    std::vector<StreamResult> results;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<Texture>>> newTextures;
    std::vector<ReplacementAssignment> assignments;
    std::vector<Tarvis::RenderTextureBarrier> copyBarriers;
    std::vector<Tarvis::RenderTextureBarrier> afterCopyBarriers;
    std::vector<Tarvis::RenderTextureBarrier> finalBarriers;
    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> replacementUploadBuffers;
    // Textures that lost their key to an equal one, destroyed after the batch.
    std::vector<std::unique_ptr<Texture>> discarded;
    std::vector<std::uint8_t> fileBytes;

    // A wake caused only by uploadThreadRunning going false finds every queue empty, takes the
    // early continue below and leaves the loop.
    while (uploadThreadRunning) {
        uploads.clear();
        records.clear();
        results.clear();
        newTextures.clear();
        assignments.clear();
        copyBarriers.clear();
        afterCopyBarriers.clear();
        finalBarriers.clear();
        // replacementUploadBuffers is not cleared here: it is emptied after the GPU wait, since
        // the copy list reads from those buffers until then.
        discarded.clear();

        {
            std::unique_lock<std::mutex> lock(uploadMutex);
            uploadCondition.wait(lock, [this] {
                return !uploadThreadRunning || !uploadQueue.empty() || !replacementQueue.empty() ||
                       !streamResultQueue.empty();
            });
            // Copied rather than swapped: the requests stay in uploadQueue until the end of the
            // batch, when exactly the first count are erased; requests queued meanwhile sit after
            // them and go to the next batch.
            uploads = uploadQueue;
            // Records and stream results are swapped out, so their queues are empty for new
            // entries while this batch runs.
            records.swap(replacementQueue);
            results.swap(streamResultQueue);
        }

        {
            std::lock_guard<std::mutex> lock(cacheLock);
            // The batch counts as a holder of the lock counter: a texture an
            // unload hands back while the batch records it is freed only
            // once the GPU is done with the batch.
            lockCounter++;
            ReplacementMap& replacements = textureMap.replacementMap;
            for (StreamResult& result : results) {
                auto* waiting = replacements.waiting(result.packIndex);
                // A result from packs loaded before the current generation, or for a pack index
                // the map no longer has, only joins discarded, which is destroyed after the batch
                // outside cacheLock.
                if (result.generation != replacements.generation || waiting == nullptr) {
                    discarded.push_back(std::move(result.texture));
                    continue;
                }
                Texture* arrived = result.texture.get();
                // Preload results are kept non-evictable, and only they have their memory added to
                // usedBytes and cachedBytes here.
                const bool evictable = !result.preload;
                Texture* kept = replacements.addLoadedTexture(std::move(result.texture), result.packIndex, result.path,
                                                              evictable, discarded);
                // Nothing is released for an arrival that did not become the kept texture: it gets
                // no barrier here and the records parked under its path stay where they are.
                if (kept != arrived) continue; // an equal texture was loaded first: it stays
                if (!evictable) {
                    replacements.usedBytes += kept->memorySize;
                    replacements.cachedBytes += kept->memorySize;
                }
                finalBarriers.emplace_back(kept->texture.get(), Tarvis::RenderTextureLayout::SHADER_READ);
                // find is called again after each erase, so every record parked under this path
                // moves into this batch's records, stamped with the current generation.
                for (auto parked = waiting->find(result.path); parked != waiting->end();
                     parked = waiting->find(result.path)) {
                    records.push_back(QueuedReplacement{std::move(parked->second), replacements.generation});
                    waiting->erase(parked);
                }
            }
        }
        // Nothing to record on the GPU: the lock counter taken above is given back
        // (releaseBatchLock requires cacheLock) and discarded results are freed when the next pass
        // clears the vector.
        if (uploads.empty() && records.empty() && finalBarriers.empty()) {
            std::lock_guard<std::mutex> lock(cacheLock);
            releaseBatchLock();
            continue;
        }

        // Fixed here because uploads may grow no further, and the same count erases these requests
        // from uploadQueue at the end.
        const std::size_t count = uploads.size();
        {
            std::lock_guard<std::mutex> lock(uploadPoolMutex);
            // The pool grows to one kTmemSize upload buffer per upload in the batch and never
            // shrinks; buffer i always carries upload i.
            while (tmemUploadBuffers.size() < count) {
                Tarvis::RenderBufferDescription description;
                description.size = kTmemSize;
                description.heapType = Tarvis::RenderHeapType::UPLOAD;
                tmemUploadBuffers.push_back(uploadPool->createBuffer(description));
            }
        }
        // Descriptor sets are indexed by upload position in the same way, set i binding upload i's
        // TMEM input and decoded output.
        while (copyDescriptorSets.size() < count)
            copyDescriptorSets.push_back(std::make_unique<TextureCopyDescriptorSet>(directWorker->device));

        Tarvis::RenderCommandList* copyList = copyWorker->commandList.get();
        copyList->begin();
        for (std::size_t i = 0; i < count; i++) {
            const TextureUpload& upload = uploads[i];
            auto texture = std::make_unique<Texture>();
            texture->creationFrame = upload.creationFrame;
            texture->format = Tarvis::RenderFormat::R8_UINT;
            texture->width = upload.width;
            texture->height = upload.height;

            Tarvis::RenderTextureDescription tmemDescription;
            tmemDescription.dimension = Tarvis::RenderTextureDimension::TEXTURE_1D;
            // An empty upload still gets a one-byte-wide TMEM texture so the texture object
            // exists, but no buffer write or copy is recorded for it.
            tmemDescription.width = upload.bytes.empty() ? 1 : static_cast<std::uint32_t>(upload.bytes.size());
            tmemDescription.height = 1;
            tmemDescription.depth = 1;
            tmemDescription.mipLevels = 1;
            tmemDescription.arraySize = 1;
            tmemDescription.format = Tarvis::RenderFormat::R8_UINT;
            texture->tmem = copyWorker->device->createTexture(tmemDescription);
            texture->tmem->setName(nextName("Texture Cache TMEM #", tmemTextureCount));

            texture->bytesTMEM = upload.bytes;
            texture->loadTile = upload.loadTile;
            texture->tlut = upload.tlut;
            texture->decodeTMEM = upload.decodeTMEM;

            if (!upload.bytes.empty()) {
                Tarvis::RenderBuffer* buffer = tmemUploadBuffers[i].get();
                void* mapped = buffer->map(0, nullptr);
                if (mapped != nullptr) {
                    std::copy(upload.bytes.begin(), upload.bytes.end(), static_cast<std::uint8_t*>(mapped));
                    buffer->unmap(0, nullptr);
                }
            }
            // Every TMEM texture moves to COPY_DEST in a single barrier call before any copy is
            // recorded.
            copyBarriers.emplace_back(texture->tmem.get(), Tarvis::RenderTextureLayout::COPY_DEST);
            newTextures.emplace_back(upload.hash, std::move(texture));
        }
        copyList->barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, copyBarriers.data(),
                           static_cast<std::uint32_t>(copyBarriers.size()));

        for (std::size_t i = 0; i < count; i++) {
            const TextureUpload& upload = uploads[i];
            Texture& texture = *newTextures[i].second;
            if (!upload.bytes.empty()) {
                const auto byteCount = static_cast<std::uint32_t>(upload.bytes.size());
                // The footprint is one row of byteCount bytes: 4096 bytes of TMEM give a 4096 by 1
                // by 1 region with a row width of 4096.
                copyList->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture.tmem.get()),
                                            Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                                                tmemUploadBuffers[i].get(), Tarvis::RenderFormat::R8_UINT, byteCount,
                                                1, 1, byteCount),
                                            0, 0, 0, nullptr);
            }
            // TMEM goes to SHADER_READ on the direct list, whose submission waits on the copy
            // semaphore, so the decode reads finished copies.
            afterCopyBarriers.emplace_back(texture.tmem.get(), Tarvis::RenderTextureLayout::SHADER_READ);
            // Without decodeTMEM the texture stays R8_UINT with only its tmem; texture.texture
            // stays null and it gets no dispatch or final barrier.
            if (upload.decodeTMEM) {
                texture.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
                Tarvis::RenderTextureDescription description =
                    textureDescription2D(upload.width, upload.height, 1, Tarvis::RenderFormat::R8G8B8A8_UNORM);
                // The compute decode writes this texture through gOutput in GENERAL layout; the
                // final barrier after the dispatch moves it to SHADER_READ.
                description.flags = Tarvis::RenderTextureFlags::STORAGE | Tarvis::RenderTextureFlags::UNORDERED_ACCESS;
                texture.texture = directWorker->device->createTexture(description);
                texture.texture->setName(nextName("Texture Cache RGBA32 #", rgba32TextureCount));
                TextureCopyDescriptorSet& set = *copyDescriptorSets[i];
                set.descriptorSet->setTexture(set.gInput, texture.tmem.get(), Tarvis::RenderTextureLayout::SHADER_READ,
                                              nullptr);
                set.descriptorSet->setTexture(set.gOutput, texture.texture.get(), Tarvis::RenderTextureLayout::GENERAL,
                                              nullptr);
                afterCopyBarriers.emplace_back(texture.texture.get(), Tarvis::RenderTextureLayout::GENERAL);
            }
        }


        {
            // findReplacement reads the replacement map, hence cacheLock; matches are appended to
            // records so they are handled by the same loop as queued ones.
            std::lock_guard<std::mutex> lock(cacheLock);
            for (const TextureUpload& upload : uploads) {
                findReplacement(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, upload.bytes,
                                upload.decodeTMEM, records, 0);
            }
        }

        for (const QueuedReplacement& queued : records) {
            const ReplacementResolvedPath& record = queued.record;
            // The assignment starts with no texture and is only kept if one of the cases below
            // supplies it.
            ReplacementAssignment assignment{record.hash, nullptr, record.shift == ReplacementShift::Half, false,
                                             queued.generation};
            std::shared_ptr<const FileSystem> fileSystem;
            StreamRequest request;
            {
                std::lock_guard<std::mutex> lock(cacheLock);
                ReplacementMap& replacements = textureMap.replacementMap;
                auto* requested = replacements.requested(record.packIndex);
                auto* waiting = replacements.waiting(record.packIndex);
                // A record from an earlier generation, or for a pack index the map does not have,
                // is dropped without a word.
                if (queued.generation != replacements.generation || requested == nullptr || waiting == nullptr)
                    continue;
                // A Preload file already requested is on its way from a
                // stream thread: loading it here too would load it twice.
                const bool onItsWay = record.operation == ReplacementOperation::Preload &&
                                      requested->count(record.relativePath) > 0;
                // Three cases: a texture already loaded for the path is assigned at once; a
                // non-Stream record not already on its way is read right here below; otherwise the
                // low-mip texture stands in, the path is streamed, and the record is parked until
                // its stream result arrives.
                if (Texture* loaded = replacements.getLoadedTexture(record.packIndex, record.relativePath)) {
                    assignment.texture = loaded;
                    // An evictable texture is marked referenced when assigned; Preload textures
                    // are not evictable and so are not.
                    assignment.referenced = replacements.isEvictable(loaded);
                } else if (record.operation != ReplacementOperation::Stream && !onItsWay) {
                    fileSystem = replacements.fileSystem(record.packIndex);
                    if (fileSystem == nullptr) continue;
                } else {
                    const auto lowMip = replacements.lowMipTextures.find(record.relativePath);
                    if (lowMip != replacements.lowMipTextures.end() && lowMip->second.texture != nullptr) {
                        assignment.texture = lowMip->second.texture.get();
                        // The transitioned flag makes a low-mip texture get its SHADER_READ
                        // barrier only once, in whichever batch first uses it.
                        if (!lowMip->second.transitioned) {
                            finalBarriers.emplace_back(assignment.texture->texture.get(),
                                                       Tarvis::RenderTextureLayout::SHADER_READ);
                            lowMip->second.transitioned = true;
                        }
                    }
                    // insert succeeds only for the first request of a path, so a file is streamed
                    // once however many textures wait on it.
                    if (requested->insert(record.relativePath).second) {
                        request = StreamRequest{record.packIndex, record.relativePath, false,
                                                replacements.fileSystem(record.packIndex), replacements.generation};
                    }
                    waiting->emplace(record.relativePath, record);
                }
            }
            // Queued after cacheLock is released.
            if (!request.path.empty()) queueStreamRequest(std::move(request));

            if (fileSystem != nullptr) {
                // Read and decoded outside every lock; the size cap and a
                // failed allocation make it a file that did not load.
                std::unique_ptr<Texture> texture;
                std::string refusal;
                try {
                    // On success loadTextureFromBytes records the texture's upload on copyList
                    // from a new upload buffer, kept alive until the GPU wait after submission.
                    if (readReplacementFile(*fileSystem, record.relativePath, fileBytes, refusal)) {
                        replacementUploadBuffers.emplace_back();
                        texture = loadTextureFromBytes(copyWorker->device, copyList, fileBytes,
                                                       replacementUploadBuffers.back(), refusal);
                    }
                } catch (const std::bad_alloc&) {
                    texture.reset();
                    refusal = "needs more memory than the host could give";
                }
                // clear keeps fileBytes' capacity for the next file read by this thread.
                fileBytes.clear();
                if (texture == nullptr) {
                    // Every texture that meets the file tries it again; the
                    // line is said once per load.
                    packRefusals.report(queued.generation, record.packIndex, record.relativePath, refusal);
                    continue;
                }
                Texture* made = texture.get();
                {
                    std::lock_guard<std::mutex> lock(cacheLock);
                    ReplacementMap& replacements = textureMap.replacementMap;
                    // The lock was dropped while the file was read, so the packs may have changed
                    // meanwhile; the texture is then only discarded.
                    if (queued.generation != replacements.generation) {
                        discarded.push_back(std::move(texture));
                        continue;
                    }
                    assignment.texture = replacements.addLoadedTexture(std::move(texture), record.packIndex,
                                                                       record.relativePath, true, discarded);
                    assignment.referenced = replacements.isEvictable(assignment.texture);
                }
                // Only a texture that was itself kept gets a barrier; an equal one already loaded
                // keeps the layout it was given.
                if (assignment.texture == made)
                    finalBarriers.emplace_back(made->texture.get(), Tarvis::RenderTextureLayout::SHADER_READ);
            }
            if (assignment.texture != nullptr) assignments.push_back(assignment);
        }

        copyList->end();
        const Tarvis::RenderCommandList* copyLists[] = {copyList};
        Tarvis::RenderCommandSemaphore* semaphores[] = {uploadSemaphore.get()};
        // The copy submission signals uploadSemaphore and the direct submission below waits on it,
        // so decoding never starts before the copies.
        copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

        Tarvis::RenderCommandList* directList = directWorker->commandList.get();
        directList->begin();
        const Tarvis::RenderBarrierStages shaderStages =
            Tarvis::RenderBarrierStages::GRAPHICS | Tarvis::RenderBarrierStages::COMPUTE;
        directList->barriers(shaderStages, nullptr, 0, afterCopyBarriers.data(),
                             static_cast<std::uint32_t>(afterCopyBarriers.size()));
        const ShaderLibraryEntry& decode = shaderLibrary->textureDecodeEntry;
        for (std::size_t i = 0; i < count; i++) {
            const TextureUpload& upload = uploads[i];
            if (!upload.decodeTMEM) continue;
            const TileDescriptor& tile = upload.loadTile;
            const TextureDecodeCB constants{{upload.width, upload.height},
                                            tile.fmt,
                                            tile.siz,
                                            static_cast<std::uint32_t>(tile.tmem) * 8,
                                            static_cast<std::uint32_t>(tile.line) * 8,
                                            upload.tlut,
                                            tile.palette};
            directList->setPipeline(decode.pipeline.get());
            directList->setComputePipelineLayout(decode.layout.get());
            directList->setComputePushConstants(0, &constants);
            directList->setComputeDescriptorSet(copyDescriptorSets[i]->descriptorSet.get(), 0);
            // One group per 8 by 8 block, rounded up: a 100 by 30 texture dispatches 13 by 4
            // groups.
            directList->dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
            finalBarriers.emplace_back(newTextures[i].second->texture.get(), Tarvis::RenderTextureLayout::SHADER_READ);
        }
        if (!finalBarriers.empty()) {
            directList->barriers(shaderStages, nullptr, 0, finalBarriers.data(),
                                 static_cast<std::uint32_t>(finalBarriers.size()));
        }
        directList->end();
        const Tarvis::RenderCommandList* directLists[] = {directList};
        directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                        directWorker->commandFence.get());
        // Blocks until the direct queue's fence, so everything published below is usable and the
        // upload buffers can be freed.
        directWorker->wait();

        replacementUploadBuffers.clear();

        {
            std::lock_guard<std::mutex> lock(cacheLock);
            for (auto& [hash, texture] : newTextures) {
                const std::uint64_t creationFrame = texture->creationFrame;
                // creationFrame is read first because the move below empties the pointer.
                textureMap.add(hash, creationFrame, std::move(texture));
            }
            // Assignments of packs unloaded meanwhile name textures the pool
            // has handed back.
            const std::uint64_t generation = textureMap.replacementMap.generation;
            for (const ReplacementAssignment& assignment : assignments) {
                // Skipped assignments belong to packs unloaded meanwhile; their textures must not
                // be named.
                if (assignment.generation != generation) continue;
                textureMap.setReplacement(assignment.hash, assignment.texture, assignment.shiftHalf,
                                          assignment.referenced);
            }
            // Evicted textures are not freed here: they wait in evictedTextures until the lock
            // counter reaches zero.
            textureMap.replacementMap.evict(textureMap.evictedTextures);
            releaseBatchLock();
        }
        // Textures discarded during the batch are destroyed only now, after the GPU wait and
        // outside cacheLock.
        discarded.clear();
        {
            std::lock_guard<std::mutex> lock(uploadMutex);
            // Exactly the requests copied at the start are erased; any queued since stay for the
            // next pass.
            uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(count));
        }
        uploads.clear();
        // Sent once all of this batch's textures are in the map.
        uploadFinishedCondition.notify_all();
    }
}

// Must be called with cacheLock held, as both callers do; with the batch and one other holder the
// counter goes from 2 to 1 and nothing is freed, and evicted textures go only when it reaches 0.
void TextureCache::releaseBatchLock() {
    lockCounter--;
    if (lockCounter == 0) textureMap.evictedTextures.clear();
}

} // namespace Plix
