// The framebuffer renderer's frame: texture slots and tile textures, the
// frame's uploads and descriptors, and the setup recorded before the pairs.
// The pairs' commands are built and replayed in draw_call_recording.cpp.

#include "targets/framebuffer_renderer.h"

#include <algorithm>
#include <cstdio>

#include "app/draw_buffers.h"
#include "app/render_worker.h"
#include "app/vertex_output_buffers.h"
#include "interpret/draw_call_tile.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_manager.h"
#include "targets/gpu_tile.h"
#include "targets/raster_shader.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderTextureLayout;

// Texture slots at or past this bound are refused in resolveTileTextures, and the texture set's
// capacity never exceeds it.
constexpr std::uint32_t kSlotBound = TextureArrayDescriptorSet::kDescriptorBound;

// A tile copy's bits of GPUTile::flags come from its copy mode through this
// mask; the recording leaves the mode 0, so every copy reads with the alpha
// rule of tile copies and unrounded coordinates.
constexpr std::uint8_t kTileCopyMode = 0;

// Builds a committed 4×4 single-mip 2D texture with the given format, flags and multisampling,
// names it, and creates a view of the same format. Both outputs replace whatever the pointers
// held.
void createDummy(Tarvis::RenderDevice* device, const Tarvis::RenderMultisampling& multisampling,
                 Tarvis::RenderFormat format, Tarvis::RenderTextureFlags flags, const char* name,
                 std::unique_ptr<Tarvis::RenderTexture>& texture, std::unique_ptr<Tarvis::RenderTextureView>& view) {
    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = 4;
    description.height = 4;
    description.depth = 1;
    description.mipLevels = 1;
    description.arraySize = 1;
    description.multisampling = multisampling;
    description.format = format;
    description.flags = flags;
    description.committed = true;
    texture = device->createTexture(description);
    texture->setName(name);
    Tarvis::RenderTextureViewDescription viewDescription;
    viewDescription.format = format;
    viewDescription.dimension = Tarvis::RenderTextureViewDimension::TEXTURE_2D;
    view = texture->createTextureView(viewDescription);
}

// Returns numerator/denominator as a float, or 1 when the denominator is 0. Example: 64 and 32
// give 2.0.
float ratio(std::uint32_t numerator, std::uint16_t denominator) {
    return denominator != 0 ? static_cast<float>(numerator) / denominator : 1.0f;
}

} // namespace

// Each pair's parameters go in a 256-byte constant buffer on the upload heap. The two depth sets
// are built with the same device.
PairRenderState::PairRenderState(Tarvis::RenderDevice* device) : depthReadSet(device), depthWriteSet(device) {
    Tarvis::RenderBufferDescription description;
    description.size = 256;
    description.heapType = Tarvis::RenderHeapType::UPLOAD;
    description.flags = Tarvis::RenderBufferFlags::CONSTANT;
    paramsBuffer = device->createBuffer(description);
}

FramebufferRenderer::FramebufferRenderer(Tarvis::RenderDevice* device, const ShaderLibrary& shaderLibrary)
    : uploader(std::make_unique<BufferUploader>(device)),
      rasterSet(shaderLibrary.linearSamplers, shaderLibrary.nearestSamplers, device->getCapabilities().raytracing,
                device),
      shaderLibrary(shaderLibrary), device(device) {
    // The raster shader's input slots are copied into the renderer's own array, which must be at
    // least as long.
    std::copy(RasterShader::inputSlots().begin(), RasterShader::inputSlots().end(), inputSlots.begin());
}

FramebufferRenderer::~FramebufferRenderer() = default;

// Takes a copy of the cache's slots. slotCount starts at the cache's texture count, so tile-copy
// slots handed out later reuse freeSlots or lie past the cache's slots. The clears drop the
// previous round's descriptor updates and barriers before resolveTileTextures adds new ones.
void FramebufferRenderer::updateTextureCache(TextureCache& textureCache) {
    textureCache.copySlots(textureSlots);
    slotCount = static_cast<std::uint32_t>(textureSlots.textures.size());
    descriptorUpdates.clear();
    textureBarriers.clear();
}

// Clears the commands and render indices, resets the pair count and sets the frame parameters. The
// dummies are created only when absent, so multisampling matters only on the first call after
// destroyDummyTargets. A new dummy is marked not ready so that recordSetup transitions it once.
void FramebufferRenderer::resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                                            const Tarvis::RenderMultisampling& multisampling) {
    commands.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    pairCount = 0;
    if (colorDummy == nullptr) {
        createDummy(worker->device, multisampling, RenderTarget::colorBufferFormat(shaderLibrary.usesHDR),
                    Tarvis::RenderTextureFlags::RENDER_TARGET, "Framebuffer Renderer Color Dummy", colorDummy,
                    colorDummyView);
        colorDummyReady = false;
    }
    if (depthDummy == nullptr) {
        createDummy(worker->device, multisampling, RenderTarget::depthBufferFormat(),
                    Tarvis::RenderTextureFlags::DEPTH_TARGET, "Framebuffer Renderer Depth Dummy", depthDummy,
                    depthDummyView);
        depthDummyReady = false;
    }
}

void FramebufferRenderer::destroyDummyTargets() {
    // Views are released before the textures they were created from. The next resetFramebuffers
    // rebuilds both dummies.
    colorDummyView.reset();
    depthDummyView.reset();
    colorDummy.reset();
    depthDummy.reset();
}

// For each valid tile i, fills gpuTiles[i] with a texture slot, scales, texel shift and mask,
// dimensions and flag bits. A tile copy is found by hash among the manager's copies and gets a new
// slot. Any other tile goes through textureCache.useTexture. Tiles that cannot get a slot are left
// as they were and counted.
void FramebufferRenderer::resolveTileTextures(const DrawCallTile* tiles, std::uint32_t count, GPUTile* gpuTiles,
                                              const FramebufferManager& framebufferManager, TextureCache& textureCache,
                                              std::uint64_t frameNumber) {
    std::uint32_t refused = 0;
    for (std::uint32_t i = 0; i < count; i++) {
        const DrawCallTile& tile = tiles[i];
        if (!tile.valid) continue;
        GPUTile& gpuTile = gpuTiles[i];
        if (tile.fromTileCopy) {
            const auto found = framebufferManager.tileCopies.find(tile.hash);
            // A tile copy that is not found is skipped without being counted as refused.
            if (found == framebufferManager.tileCopies.end()) continue;
            const TileCopy& copy = found->second;
            std::uint32_t slot;
            // A freed slot is reused first, the last one freed; otherwise the next slot past
            // slotCount is taken. Two tiles naming the same copy each take their own slot.
            if (!textureSlots.freeSlots.empty()) {
                slot = textureSlots.freeSlots.back();
                textureSlots.freeSlots.pop_back();
            } else if (slotCount < kSlotBound) {
                slot = slotCount++;
            } else {
                refused++;
                continue;
            }
            // Example: copy width 64 against sampleWidth 32 gives an S scale of 2.0. A sample size
            // of 0 gives 1.
            gpuTile.tcScale = {ratio(copy.width, tile.sampleWidth), ratio(copy.height, tile.sampleHeight)};
            // The UL scale follows tcScale only on the axes the copy flags, and is 1 on the
            // others.
            gpuTile.ulScale = {copy.ulScaleS ? gpuTile.tcScale[0] : 1.0f, copy.ulScaleT ? gpuTile.tcScale[1] : 1.0f};
            gpuTile.texelShift = copy.texelShift;
            gpuTile.texelMask = copy.texelMask;
            gpuTile.textureIndex = slot;
            // These are applied in updateTextureDescriptors and recordSetup, which bind the copy
            // to the slot and move it to the shader-read layout.
            descriptorUpdates.push_back({copy.texture.get(), slot});
            textureBarriers.emplace_back(copy.texture.get(), RenderTextureLayout::SHADER_READ);
            gpuTile.textureDimensions = {static_cast<float>(copy.textureWidth), static_cast<float>(copy.textureHeight),
                                         1.0f};
            // Only the low five flag bits are replaced. Mode 0 gives (0 ^ 7) & 0x1F = 7, which
            // sets bits 0–2 and clears bits 3 and 4. Example: flags 0xE0 become 0xE7.
            gpuTile.flags = (gpuTile.flags & ~0x1Fu) | ((kTileCopyMode ^ 7u) & 0x1Fu);
        } else {
            TextureUse use;
            // The lookup is seeded with the tile's current dimensions, and the tile takes whatever
            // dimensions useTexture leaves in use.
            use.dimensions = {gpuTile.textureDimensions[0], gpuTile.textureDimensions[1], gpuTile.textureDimensions[2]};
            textureCache.useTexture(tile.hash, frameNumber, use);
            // An index at or past the bound is refused, and the GPU tile keeps its old contents.
            if (use.textureIndex >= kSlotBound) {
                refused++;
                continue;
            }
            gpuTile.textureIndex = use.textureIndex;
            gpuTile.tcScale = use.scale;
            gpuTile.ulScale = use.scale;
            gpuTile.textureDimensions = {use.dimensions.width, use.dimensions.height, use.dimensions.mipmaps};
            // Cache textures get a zero shift and a mask with every bit set, instead of a tile
            // copy's values.
            gpuTile.texelShift = {0, 0};
            gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
            // TMEM decoding is flagged only when no replacement is in use and the tile samples raw
            // data.
            const bool decodeTMEM = !use.replaced && tile.rawSampling != 0;
            // The low six bits are rebuilt: bit 1 replaced, bit 3 TMEM decode, bit 4 mipmaps, bit
            // 5 half shift; bits 0 and 2 are cleared. Example: a replacement with mipmaps gives
            // 0x12 in those bits.
            gpuTile.flags = (gpuTile.flags & ~0x3Fu) | (use.replaced ? 0x2u : 0u) | (decodeTMEM ? 0x8u : 0u) |
                            (use.hasMipmaps ? 0x10u : 0u) | (use.shiftHalf ? 0x20u : 0u);
        }
    }
    // Each call prints at most one message, giving the total of refused tiles.
    if (refused != 0) {
        std::fprintf(stderr,
                     "Texture tiles left unresolved: %u tile(s) need a texture slot past the %u the "
                     "raster shaders can bind.\n",
                     refused, kSlotBound);
    }
}

void FramebufferRenderer::uploadFrameData(RenderWorker* worker, const DrawBuffers& drawBuffers,
                                          const VertexOutputs& outputs) {
    // The requests name renderIndicesBuffer and frameParamsBuffer as their destinations. The
    // descriptors are written after submit because they bind those buffers' gpuBuffer pointers.
    std::vector<BufferUploadRequest> requests(2);
    requests[0] = {
        renderIndices.data(), 0, renderIndices.size(), sizeof(RenderIndices), Tarvis::RenderBufferFlags::STORAGE, {},
        &renderIndicesBuffer};
    requests[1] = {&frameParams,      0, 1, sizeof(FrameParams), Tarvis::RenderBufferFlags::CONSTANT, {},
                   &frameParamsBuffer};
    uploader->submit(worker, requests);
    updateTextureDescriptors(drawBuffers);
    updateTestZDescriptors(drawBuffers, outputs);
}

void FramebufferRenderer::updateTextureDescriptors(const DrawBuffers& drawBuffers) {
    // The set grows by half again the slots it must hold, up to the count its
    // layout declares; slots past that stay unbound.
    const std::uint32_t needed = std::min(slotCount + 1, kSlotBound);
    if (textureSet == nullptr || textureSet->capacity < needed) {
        // The set grows to the larger of needed and 1.5 × slotCount rounded up. Example: slotCount
        // 100 gives needed 101 and (300+3)/2 = 151, capped at kSlotBound.
        const std::uint32_t capacity = std::max(
            needed, static_cast<std::uint32_t>(std::min<std::uint64_t>((3ull * slotCount + 3) / 2, kSlotBound)));
        textureSet = std::make_unique<TextureArrayDescriptorSet>(device, capacity);
        // A new set holds no bindings, so the revision cache and change counter are reset to make
        // every changed slot bind again.
        cachedRevisions.clear();
        cachedChangeCounter = 0;
        cachedReplacementsEnabled = textureSlots.replacementsEnabled;
    } else if (cachedReplacementsEnabled != textureSlots.replacementsEnabled) {
        cachedRevisions.clear();
        cachedChangeCounter = 0;
        cachedReplacementsEnabled = textureSlots.replacementsEnabled;
    }

    // The raster set's buffers are rebound on every call, with element strides of 128, 64 and 20
    // bytes for the draw colours, tile parameters and shader descriptions.
    if (Tarvis::RenderDescriptorSet* set = rasterSet.descriptorSet.get()) {
        const auto structured = [&](std::uint32_t index, const Tarvis::RenderBuffer* buffer, std::uint32_t stride) {
            const Tarvis::RenderBufferStructuredView view{stride, 0};
            set->setBuffer(index, buffer, 0, &view, nullptr);
        };
        set->setBuffer(rasterSet.frParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams), nullptr, nullptr);
        structured(rasterSet.instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(), sizeof(RenderIndices));
        structured(rasterSet.instanceRDPParams, drawBuffers.drawCallColors.gpuBuffer.get(), 128);
        structured(rasterSet.rdpTiles, drawBuffers.tileParams.gpuBuffer.get(), 64);
        structured(rasterSet.gpuTiles, drawBuffers.tileRecords.gpuBuffer.get(), sizeof(GPUTile));
        structured(rasterSet.dynamicRenderParams, drawBuffers.shaderDescriptions.gpuBuffer.get(), 20);
    }

    Tarvis::RenderDescriptorSet* set = textureSet->descriptorSet.get();
    const std::uint32_t capacity = textureSet->capacity;
    // Each slot gets a cached revision, and new ones start at 0, so a slot whose revision is 0
    // counts as unchanged.
    cachedRevisions.resize(slotCount, 0);
    std::uint32_t unbound = 0;
    // Slots are compared revision by revision only when the slots' change counter has moved since
    // the last pass.
    if (textureSlots.changeCounter != cachedChangeCounter) {
        const std::uint32_t slots = static_cast<std::uint32_t>(textureSlots.revisions.size());
        for (std::uint32_t slot = 0; slot < slots && slot < cachedRevisions.size(); slot++) {
            const std::uint32_t revision = textureSlots.revisions[slot];
            if (revision == cachedRevisions[slot]) continue;
            const Texture* texture = slot < textureSlots.textures.size() ? textureSlots.textures[slot] : nullptr;
            // An empty slot only records its revision, so any earlier binding stays in place.
            if (texture == nullptr) {
                cachedRevisions[slot] = revision;
                continue;
            }
            // Past the capacity the revision is not recorded, so the slot is tried again on the
            // next pass whose counter has moved.
            if (slot >= capacity) {
                unbound++;
                continue;
            }
            cachedRevisions[slot] = revision;
            const Texture* replacement =
                slot < textureSlots.replacements.size() ? textureSlots.replacements[slot] : nullptr;
            const Tarvis::RenderTexture* image = nullptr;
            // The enabled replacement is preferred, then the texture's own image, then its tmem
            // image.
            if (textureSlots.replacementsEnabled && replacement != nullptr)
                image = replacement->texture.get();
            else if (texture->texture != nullptr)
                image = texture->texture.get();
            else
                image = texture->tmem.get();
            // With no descriptor set the revision is still recorded, so the slot is not retried.
            if (set != nullptr) set->setTexture(slot, image, RenderTextureLayout::SHADER_READ, nullptr);
        }
        cachedChangeCounter = textureSlots.changeCounter;
    }
    // Tile-copy updates come after the cache slots, so they take precedence for the slots they
    // name.
    for (const DescriptorUpdate& update : descriptorUpdates) {
        if (update.slot >= capacity) {
            unbound++;
            continue;
        }
        if (set != nullptr) set->setTexture(update.slot, update.texture, RenderTextureLayout::SHADER_READ, nullptr);
        // Clearing the revision makes the cache's next nonzero revision for this slot differ, so
        // the cache texture is bound there again.
        cachedRevisions[update.slot] = 0;
    }
    if (unbound != 0) {
        std::fprintf(stderr, "Texture slots left unbound: %u slot(s) lie past the %u the raster shaders can bind.\n",
                     unbound, capacity);
    }
}

void FramebufferRenderer::updateTestZDescriptors(const DrawBuffers& drawBuffers, const VertexOutputs& outputs) {
    // The set is created once and its three buffers are rebound on every call. Face indices use
    // 4-byte elements, and positions use the vertex outputs' stride.
    if (testZSet == nullptr) testZSet = std::make_unique<VertexTestZDescriptorSet>(device);
    Tarvis::RenderDescriptorSet* set = testZSet->descriptorSet.get();
    if (set == nullptr) return;
    const Tarvis::RenderBufferStructuredView positions{VertexOutputs::screenPositionStride, 0};
    const Tarvis::RenderBufferStructuredView indices{4, 0};
    set->setBuffer(testZSet->screenPos, outputs.screenPositions.buffer.get(), 0, &positions, nullptr);
    set->setBuffer(testZSet->srcFaceIndices, drawBuffers.faceIndices.gpuBuffer.get(), 0, &indices, nullptr);
    set->setBuffer(testZSet->dstFaceIndices, outputs.extendedIndices.buffer.get(), 0, &indices, nullptr);
}

void FramebufferRenderer::recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                      DrawBufferDescriptorHolder* drawHolder,
                                      ComputeBufferDescriptorHolder* computeHolder, const VertexOutputs& outputs) {
    Tarvis::RenderCommandList* list = worker->commandList.get();
    const RenderBarrierStages stages = RenderBarrierStages::GRAPHICS | RenderBarrierStages::COMPUTE;
    // Each dummy is moved to its read layout once after creation; resetFramebuffers clears the
    // flag when it makes a new one.
    if (!colorDummyReady) {
        const Tarvis::RenderTextureBarrier barrier(colorDummy.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(stages, nullptr, 0, &barrier, 1);
        colorDummyReady = true;
    }
    if (!depthDummyReady) {
        const Tarvis::RenderTextureBarrier barrier(depthDummy.get(), RenderTextureLayout::DEPTH_READ);
        list->barriers(stages, nullptr, 0, &barrier, 1);
        depthDummyReady = true;
    }
    // All before-barriers are recorded first, then all copies, then the other uploaders'
    // after-barriers. After that the holders dispatch, and this renderer's own after-barriers
    // close the sequence.
    for (BufferUploader* other : uploaders)
        other->commandListBeforeBarriers(worker);
    uploader->commandListBeforeBarriers(worker);
    for (BufferUploader* other : uploaders)
        other->commandListCopyResources(worker);
    uploader->commandListCopyResources(worker);
    for (BufferUploader* other : uploaders)
        other->commandListAfterBarriers(worker);
    if (drawHolder != nullptr) drawHolder->dispatch(worker, shaderLibrary, outputs);
    if (computeHolder != nullptr) computeHolder->dispatch(worker, shaderLibrary, outputs);
    uploader->commandListAfterBarriers(worker);
    // The pointers are kept for waitForUploads, so those uploaders must stay alive until it has
    // run.
    pendingUploaders = uploaders;
    // The tile-copy textures queued in resolveTileTextures move to the shader-read layout here,
    // after the uploads.
    if (!textureBarriers.empty()) {
        list->barriers(stages, nullptr, 0, textureBarriers.data(), static_cast<std::uint32_t>(textureBarriers.size()));
    }
}

void FramebufferRenderer::waitForUploads() {
    // Waits for this renderer's uploads, then for those of the uploaders given to the last
    // recordSetup.
    uploader->wait();
    for (BufferUploader* other : pendingUploaders)
        other->wait();
}

} // namespace Plix
