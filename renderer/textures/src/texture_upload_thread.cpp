// The body of the texture cache's upload thread: one batch per wake, every
// queued request in it, the TMEM copies on the copy queue and the decode on
// the direct queue after them, and publication only once the GPU has
// finished, so waitForGPUUploads callers find every texture usable.

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "app/render_worker.h"
#include "app/thread_util.h"
#include "rhi/render_interface.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"

namespace Plix {
namespace {


// The decode pass's push constants, as the shader declares them.
struct TextureDecodeCB {
    std::uint32_t resolution[2];
    std::uint32_t fmt;
    std::uint32_t siz;
    std::uint32_t address;
    std::uint32_t stride;
    std::uint32_t tlut;
    std::uint32_t palette;
};
static_assert(sizeof(TextureDecodeCB) == 32);

// Texture names count on across caches, so a capture tells every texture
// the process made apart.
std::atomic<std::uint64_t> tmemTextureCount{0};
std::atomic<std::uint64_t> rgba32TextureCount{0};

std::string nextName(const char* prefix, std::atomic<std::uint64_t>& counter) {
    return prefix + std::to_string(counter.fetch_add(1));
}

} // namespace

void TextureCache::uploadThreadLoop() {
    setCurrentThreadName("Plix Texture");

    std::vector<TextureUpload> uploads;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<Texture>>> newTextures;
    std::vector<Tarvis::RenderTextureBarrier> copyBarriers;
    std::vector<Tarvis::RenderTextureBarrier> afterCopyBarriers;
    std::vector<Tarvis::RenderTextureBarrier> finalBarriers;

    while (uploadThreadRunning) {
        uploads.clear();
        newTextures.clear();
        copyBarriers.clear();
        afterCopyBarriers.clear();
        finalBarriers.clear();

        {
            std::unique_lock<std::mutex> lock(uploadMutex);
            uploadCondition.wait(lock, [this] { return !uploadThreadRunning || !uploadQueue.empty(); });
            uploads = uploadQueue;
        }
        if (uploads.empty()) continue;

        const std::size_t count = uploads.size();
        {
            std::lock_guard<std::mutex> lock(uploadPoolMutex);
            while (tmemUploadBuffers.size() < count) {
                Tarvis::RenderBufferDescription description;
                description.size = kTmemSize;
                description.heapType = Tarvis::RenderHeapType::UPLOAD;
                tmemUploadBuffers.push_back(uploadPool->createBuffer(description));
            }
        }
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
                copyList->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture.tmem.get()),
                                            Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                                                tmemUploadBuffers[i].get(), Tarvis::RenderFormat::R8_UINT, byteCount,
                                                1, 1, byteCount),
                                            0, 0, 0, nullptr);
            }
            afterCopyBarriers.emplace_back(texture.tmem.get(), Tarvis::RenderTextureLayout::SHADER_READ);
            if (upload.decodeTMEM) {
                texture.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
                Tarvis::RenderTextureDescription description;
                description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
                description.width = upload.width;
                description.height = upload.height;
                description.depth = 1;
                description.mipLevels = 1;
                description.arraySize = 1;
                description.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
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

        copyList->end();
        const Tarvis::RenderCommandList* copyLists[] = {copyList};
        Tarvis::RenderCommandSemaphore* semaphores[] = {uploadSemaphore.get()};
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
        directWorker->wait();

        {
            std::lock_guard<std::mutex> lock(cacheLock);
            for (auto& [hash, texture] : newTextures) {
                const std::uint64_t creationFrame = texture->creationFrame;
                textureMap.add(hash, creationFrame, std::move(texture));
            }
            textureMap.replacementMap.evict(textureMap.evictedTextures);
        }
        {
            std::lock_guard<std::mutex> lock(uploadMutex);
            uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(count));
        }
        uploads.clear();
        uploadFinishedCondition.notify_all();
    }
}

} // namespace Plix
