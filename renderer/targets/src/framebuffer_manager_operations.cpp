// The framebuffer operations a frame carries, replayed in two passes: setup
// sizes and makes textures and targets, record draws the tile copies and
// dispatches the reinterpretations; and the RAM uploads that produce the
// WriteChanges among them.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "app/render_worker.h"
#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "targets/dirty_copy.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target_manager.h"
#include "targets/round_up.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"

namespace Plix {

// Prefix of this file's stderr messages.
static constexpr char logTag[] = "[plix]";

using Tarvis::RenderBarrierStages;
using Tarvis::RenderTextureBarrier;
using Tarvis::RenderTextureLayout;

namespace {

struct TextureCopyCB {
    // Source corner in pixels of the color target, taken from the copy's scaled corner.
    float uvScroll[2];
    // Visible extent in pixels, clipped to the target. The recording loop also uses it as the
    // viewport size and skips the draw when either value is 0.
    float uvScale[2];
};
static_assert(sizeof(TextureCopyCB) == 16);

// Push constants of the tile reinterpretation pass, sized for one destination tile.
struct FbReinterpretCB {
    std::uint32_t resolution[2];
    float sampleScale;
    std::uint32_t srcSiz;
    std::uint32_t srcFmt;
    std::uint32_t dstSiz;
    std::uint32_t dstFmt;
    std::uint32_t tlutFormat;
    std::uint32_t ditherPattern;
    std::uint32_t ditherRandomSeed;
    std::uint32_t ditherOffset[2];
    std::uint32_t usesHDR;
};
// Thirteen 32-bit words. The push constants are copied from this struct as it is.
static_assert(sizeof(FbReinterpretCB) == 52);

// One tile copy gathered during recording. All draws run afterwards in one batch, so that each
// texture gets one pair of barriers.
struct TileCopyDraw {
    Tarvis::RenderTexture* source = nullptr;
    Tarvis::RenderTexture* texture = nullptr;
    Tarvis::RenderFramebuffer* framebuffer = nullptr;
    Tarvis::RenderDescriptorSet* set = nullptr;
    TextureCopyCB constants{};
};

// One reinterpretation gathered during recording and dispatched after the tile copies it may read.
struct ReinterpretDispatch {
    Tarvis::RenderTexture* source = nullptr;
    Tarvis::RenderTexture* destination = nullptr;
    FbReinterpretCB constants{};
    Tarvis::RenderDescriptorSet* set = nullptr;
};

// Size and position rules of the tile copies: a scaled extent is 1..16384,
// a scaled corner 0..16384.
std::uint32_t sizeRule(long value) { return value > 16384 ? 16384 : value < 2 ? 1 : static_cast<std::uint32_t>(value); }
// Example: -3 gives 0, 500 stays 500, and 20000 gives 16384.
std::uint32_t positionRule(long value) {
    return value > 16384 ? 16384 : value < 1 ? 0 : static_cast<std::uint32_t>(value);
}

// Null values are skipped. The search is linear, so each value appears at most once.
template <typename T> void addOnce(std::vector<T>& list, T value) {
    if (value != nullptr && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

} // namespace

// Kept per thread and cleared on each call, so recording allocates nothing
// once the lists have grown.
struct FramebufferOperationScratch {
    std::vector<TileCopyDraw> draws;
    std::vector<RenderTarget*> readTargets;
    std::vector<ReinterpretDispatch> dispatches;
    // Textures made during setup. Each one gets a first barrier and a discard before its first
    // draw.
    std::vector<Tarvis::RenderTexture*> createdTextures;
    // Shared by the draw batch and then the dispatch batch, each of which clears them first.
    std::vector<RenderTextureBarrier> beforeBarriers;
    std::vector<RenderTextureBarrier> afterBarriers;
    std::vector<RenderTextureBarrier> createdBarriers;

    void clear() {
        draws.clear();
        readTargets.clear();
        dispatches.clear();
        createdTextures.clear();
        beforeBarriers.clear();
        afterBarriers.clear();
        createdBarriers.clear();
    }
};

// Per-thread, so recordings on different threads do not share the lists.
static FramebufferOperationScratch& operationScratch() {
    thread_local FramebufferOperationScratch scratch;
    return scratch;
}

// For each framebuffer, uploads its RAM into a pool storage through its change pool, then either
// queues a WriteChanges operation or, when check is set and the accumulated changes reach a
// quarter of ramSize, adds its address to discards instead. The operations list is cleared first,
// but discards is only appended to.
void FramebufferManager::uploadRAM(RenderWorker* worker, const std::vector<Framebuffer*>& list,
                                   FramebufferStoragePool& pool, const GuestMemoryView& memory, bool check,
                                   std::vector<FramebufferOperation>& operations, std::vector<std::uint32_t>& discards,
                                   const ShaderLibrary& shaderLibrary) {
    operations.clear();
    for (Framebuffer* framebuffer : list) {
        Framebuffer& fb = *framebuffer;
        // The swap reads the whole words the rows touch.
        const std::uint64_t bytes = std::uint64_t{fb.height} * fb.imageRowBytes(fb.width);
        if (bytes == 0) continue;
        // Rounded up to whole words: 641 bytes read 644.
        const auto ram = memory.range(fb.address, (bytes + 3) & ~std::uint64_t{3});
        if (!ram) {
            std::fprintf(stderr,
                         "%s Upload of framebuffer 0x%08" PRIX32 " (%" PRIu64
                         " bytes) leaves guest memory; nothing is uploaded\n",
                         logTag, fb.address, bytes);
            continue;
        }
        // Format 5 asks the pool for its own kind of storage, sized by the framebuffer's width and
        // height.
        FramebufferStorage* storage = pool.get(worker, fb.fmt == 5, fb.width, fb.height, shaderLibrary.usesHDR);
        if (storage == nullptr) continue;
        // An upload the device refused an object for takes no slot, and
        // leaves the storage without this image.
        const std::uint32_t uploads = fb.changePool.slotCount;
        const std::uint32_t changed =
            fb.copyRAMChangesToStorage(worker, *storage, *ram, 0, fb.height, fb.fmt, false, shaderLibrary);
        if (fb.changePool.slotCount == uploads) continue;
        // Changed pixels converted to bytes: 1000 pixels at siz 2 add 1000 bytes, and at siz 3 add
        // 2000 bytes.
        fb.changedBytes += (changed << fb.siz) >> 1;
        // Example: ramSize 153600 is discarded once 38400 changed bytes have built up.
        // recordPairWrite lowers the count again when a pair draws over the RAM.
        if (check && fb.changedBytes >= fb.ramSize / 4) {
            discards.push_back(fb.address);
            continue;
        }
        FramebufferOperation operation;
        operation.type = FramebufferOperation::Type::WriteChanges;
        operation.writeChanges = {fb.address, storage->id};
        operations.push_back(operation);
    }
}

// A texture smaller than the copy is dropped with its framebuffer, and one large enough is kept,
// so textures never shrink. A new texture marks textureCreated, which recording consumes to issue
// its first barrier and discard.
void FramebufferManager::ensureTileTexture(RenderWorker* worker, TileCopy& copy, bool usesHDR) {
    if (copy.textureWidth < copy.width || copy.textureHeight < copy.height) {
        copy.framebuffer.reset();
        copy.texture.reset();
        copy.textureWidth = 0;
        copy.textureHeight = 0;
    }
    if (copy.texture != nullptr) return;
    copy.textureWidth = static_cast<std::uint32_t>(roundUpTo32(copy.width));
    copy.textureHeight = static_cast<std::uint32_t>(roundUpTo32(copy.height));
    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = copy.textureWidth;
    description.height = copy.textureHeight;
    description.depth = 1;
    description.mipLevels = 1;
    description.arraySize = 1;
    description.format = RenderTarget::colorBufferFormat(usesHDR);
    description.flags = Tarvis::RenderTextureFlags::RENDER_TARGET | Tarvis::RenderTextureFlags::STORAGE |
                        Tarvis::RenderTextureFlags::UNORDERED_ACCESS;
    copy.texture = worker->device->createTexture(description);
    copy.textureCreated = true;
}

// Sizes a tile copy from its tile at the resolution scale and resizes the framebuffer's color
// target, and its depth target when it is used as depth. A missing framebuffer marks the copy as
// failed, which makes recording skip it. Example: a tile from 10 to 74 at scale 2 gives width 128
// and sourceLeft 20.
void FramebufferManager::setupCreateTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                             ResolutionScale scale, RenderTargetManager& targetManager,
                                             ResizedTargetSet& resized) {
    const FramebufferOperation::CreateTileCopy& op = operation.createTileCopy;
    TileCopy& copy = tileCopies[op.tileCopyId];
    Framebuffer* fb = find(op.address);
    if (fb == nullptr) {
        copy.failed = true;
        return;
    }
    const FramebufferTile& tile = op.tile;
    // Computed in 64 bits, so a tile with right below left gives a negative extent, which sizeRule
    // turns into 1.
    const auto extent = [](std::uint32_t low, std::uint32_t high) {
        return static_cast<float>(static_cast<std::int64_t>(high) - static_cast<std::int64_t>(low));
    };
    copy.width = sizeRule(std::lround(extent(tile.left, tile.right) * scale.x));
    copy.height = sizeRule(std::lround(extent(tile.top, tile.bottom) * scale.y));
    copy.id = op.tileCopyId;
    copy.address = op.address;
    copy.sourceLeft = positionRule(std::lround(static_cast<float>(tile.left) * scale.x));
    copy.sourceTop = positionRule(std::lround(static_cast<float>(tile.top) * scale.y));
    copy.ulScaleS = true;
    copy.texelShift = {0, 0};
    copy.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    copy.ditherOffset = {copy.sourceLeft, copy.sourceTop};
    copy.ditherMode = tile.ditherMode;
    copy.colorResized = false;
    copy.depthResized = false;
    copy.failed = false;
    ensureTileTexture(worker, copy, targetManager.usesHDR);
    // One render framebuffer per texture. ensureTileTexture drops it whenever the texture is
    // replaced.
    if (copy.framebuffer == nullptr && copy.texture != nullptr) {
        const Tarvis::RenderTexture* attachment = copy.texture.get();
        Tarvis::RenderFramebufferDescription description;
        description.colorAttachments = &attachment;
        description.colorAttachmentsCount = 1;
        copy.framebuffer = worker->device->createFramebuffer(description);
    }

    const ScaledSize size = RenderTarget::computeScaledSize(fb->width, fb->height, scale);
    // Records whether resize succeeded. recordCreateTileCopy uses that to clear the target and
    // redraw its RAM.
    const auto grow = [&](std::uint32_t kind) {
        RenderTarget* target = targetManager.get(RenderTargetKey(fb->address, fb->width, fb->siz, kind), false);
        if (target == nullptr || !target->resize(worker, size.width, size.height)) return false;
        target->resolutionScale = scale;
        resized.insert(target);
        return true;
    };
    copy.colorResized = grow(RenderTargetKey::kColor);
    if (fb->usedAsDepth) copy.depthResized = grow(RenderTargetKey::kDepth);
}

// Sizes the destination of a reinterpretation from its source copy. Width scales by the ratio of
// pixel sizes and sampleScale by its inverse. Source siz 2 and width 64 give width 32 and
// sampleScale 2 at destination siz 3, or width 128 and sampleScale 0.5 at siz 1. A source without
// a texture is marked failed.
void FramebufferManager::setupReinterpretTile(RenderWorker* worker, const FramebufferOperation& operation,
                                              bool usesHDR) {
    const FramebufferOperation::ReinterpretTile& op = operation.reinterpretTile;
    TileCopy& source = tileCopies[op.srcTileCopyId];
    if (source.texture == nullptr) {
        source.failed = true;
        return;
    }
    std::uint32_t width = source.width;
    float sampleScale = 1.0f;
    if (op.srcSiz < op.dstSiz) {
        width >>= op.dstSiz - op.srcSiz;
        sampleScale = static_cast<float>(1u << (op.dstSiz - op.srcSiz));
    } else if (op.srcSiz > op.dstSiz) {
        width <<= op.srcSiz - op.dstSiz;
        sampleScale = 1.0f / static_cast<float>(1u << (op.srcSiz - op.dstSiz));
    }
    const std::uint32_t height = source.height;
    // Taken before the destination is looked up and filled, which also covers a destination id
    // equal to the source id.
    const std::array<std::uint32_t, 2> ditherOffset = source.ditherOffset;
    const std::uint32_t ditherMode = source.ditherMode;

    // Created here if the id has not been seen.
    TileCopy& destination = tileCopies[op.dstTileCopyId];
    destination.id = op.dstTileCopyId;
    destination.ulScaleS = op.ulScaleS != 0;
    destination.ulScaleT = op.ulScaleT != 0;
    destination.texelShift = op.texelShift;
    destination.texelMask = op.texelMask;
    destination.width = sizeRule(width);
    destination.height = sizeRule(height);
    destination.sampleScale = sampleScale;
    destination.ditherOffset = ditherOffset;
    destination.ditherMode = ditherMode;
    destination.failed = false;
    ensureTileTexture(worker, destination, usesHDR);
}

void FramebufferManager::setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                                         ResolutionScale scale, RenderTargetManager& targetManager,
                                         ResizedTargetSet& resized) {
    // Copies first, as recording draws them first: a reinterpretation sizes
    // its texture by the copy it reads, wherever that copy is listed.
    for (const FramebufferOperation& operation : operations) {
        if (operation.type == FramebufferOperation::Type::CreateTileCopy)
            setupCreateTileCopy(worker, operation, scale, targetManager, resized);
    }
    for (const FramebufferOperation& operation : operations) {
        if (operation.type == FramebufferOperation::Type::ReinterpretTile)
            setupReinterpretTile(worker, operation, targetManager.usesHDR);
    }
}

// Draws the storage's changes into the target of the framebuffer's last write kind. Nothing is
// drawn when that kind is 0, or when the framebuffer, storage, target or texture is missing. It
// records into the command list at once rather than into the batches.
void FramebufferManager::recordWriteChanges(RenderWorker* worker, FramebufferStoragePool& pool,
                                            const FramebufferOperation& operation, RenderTargetManager& targetManager,
                                            const ShaderLibrary& shaderLibrary) {
    const FramebufferOperation::WriteChanges& op = operation.writeChanges;
    Framebuffer* fb = find(op.address);
    if (fb == nullptr || fb->lastWriteKind == 0) return;
    FramebufferStorage* storage = pool.find(op.storageId);
    if (storage == nullptr) return;
    RenderTarget* target =
        targetManager.get(RenderTargetKey(fb->address, fb->width, fb->siz, fb->lastWriteKind), false);
    if (target != nullptr && target->texture != nullptr) {
        target->copyFromChanges(worker, storage->changesSource(), fb->width, fb->height, 0, shaderLibrary);
    }
}

// Prepares one tile copy draw from the framebuffer's resolved color target and adds it to the
// scratch lists. Refilling resized targets, the depth handling and the resolve are recorded at
// once. The draw itself runs later in recordOperations.
void FramebufferManager::recordCreateTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                              const RAMSnapshotBuffer& snapshots, RenderTargetManager& targetManager,
                                              std::uint32_t step, FramebufferOperationScratch& scratch,
                                              const ShaderLibrary& shaderLibrary) {
    const FramebufferOperation::CreateTileCopy& op = operation.createTileCopy;
    const auto found = tileCopies.find(op.tileCopyId);
    if (found == tileCopies.end() || found->second.failed) return;
    TileCopy& copy = found->second;
    Framebuffer* fb = find(op.address);
    if (fb == nullptr || copy.texture == nullptr || copy.framebuffer == nullptr) return;

    RenderTarget* color = targetManager.get(RenderTargetKey(fb->address, fb->width, fb->siz, RenderTargetKey::kColor));
    if (color == nullptr || color->isEmpty()) return;
    // A re-created target is empty: it gets the framebuffer's RAM as it was
    // at this step.
    if (copy.colorResized) {
        color->clearColorTarget(worker);
        fb->drawStoredRAM(worker, snapshots, storagePool, color, RenderTargetKey::kColor, fb->fmt, step, 0, fb->height,
                          shaderLibrary);
    }
    // When the last write was depth, the depth target is refilled if it was resized,
    // copyDirtyRectangle runs over the dirty rectangle with the color and depth targets, and the
    // last write is cleared.
    if (fb->lastWriteKind == RenderTargetKey::kDepth) {
        RenderTarget* depth =
            targetManager.get(RenderTargetKey(fb->address, fb->width, fb->siz, RenderTargetKey::kDepth));
        if (depth != nullptr && !depth->isEmpty()) {
            if (copy.depthResized) {
                depth->clearDepthTarget(worker);
                fb->drawStoredRAM(worker, snapshots, storagePool, depth, RenderTargetKey::kDepth, fb->fmt, step, 0,
                                  fb->height, shaderLibrary);
            }
            copyDirtyRectangle(worker, color, depth, fb->dirtyRect, shaderLibrary);
        }
        fb->clearLastWrite();
    }
    // Resolved before any draw samples it. The draws read only the resolved texture.
    color->resolveTarget(worker, shaderLibrary);

    addOnce(scratch.readTargets, color);
    if (copy.textureCreated) {
        addOnce(scratch.createdTextures, copy.texture.get());
        copy.textureCreated = false;
    }
    // Made once per target and kept, naming its resolved texture.
    if (color->resolvedReadSet == nullptr) {
        color->resolvedReadSet = std::make_unique<TextureDescriptorSet>(worker->device);
        if (color->resolvedReadSet->descriptorSet != nullptr) {
            color->resolvedReadSet->descriptorSet->setTexture(
                color->resolvedReadSet->gInput, color->getResolvedTexture(), RenderTextureLayout::SHADER_READ,
                color->getResolvedTextureView());
        }
    }
    TileCopyDraw draw;
    draw.source = color->getResolvedTexture();
    draw.texture = copy.texture.get();
    draw.framebuffer = copy.framebuffer.get();
    draw.set = color->resolvedReadSet->descriptorSet.get();
    // The copy's extent clipped to the target. A copy at 600 with width 128 in a 640-wide target
    // shows 40 pixels, and one at 700 shows 0 and is skipped when drawn.
    const auto visible = [](std::uint32_t start, std::uint32_t extent, std::uint32_t limit) {
        const std::int64_t end = std::min<std::int64_t>(std::int64_t{start} + extent, limit);
        return static_cast<float>(std::max<std::int64_t>(end - start, 0));
    };
    draw.constants = {
        {static_cast<float>(copy.sourceLeft), static_cast<float>(copy.sourceTop)},
        {visible(copy.sourceLeft, copy.width, color->width), visible(copy.sourceTop, copy.height, color->height)}};
    scratch.draws.push_back(draw);
}

// A 4-texel R8 texture made once and moved to SHADER_READ through the current command list when it
// is created. It fills the palette binding when no palette is found.
Tarvis::RenderTexture* FramebufferManager::dummyPalette(RenderWorker* worker) {
    if (dummyTLUT == nullptr) {
        Tarvis::RenderTextureDescription description;
        description.dimension = Tarvis::RenderTextureDimension::TEXTURE_1D;
        description.width = 4;
        description.height = 1;
        description.depth = 1;
        description.mipLevels = 1;
        description.arraySize = 1;
        description.format = Tarvis::RenderFormat::R8_UINT;
        dummyTLUT = worker->device->createTexture(description);
        if (dummyTLUT != nullptr) {
            const RenderTextureBarrier toRead(dummyTLUT.get(), RenderTextureLayout::SHADER_READ);
            worker->commandList->barriers(RenderBarrierStages::COMPUTE, nullptr, 0, &toRead, 1);
        }
    }
    return dummyTLUT.get();
}

// Prepares one reinterpretation dispatch from source copy to destination copy, with the palette
// found in the texture cache when tlutHash is non-zero. A missing or failed source, or a missing
// texture on either side, records nothing.
void FramebufferManager::recordReinterpretTile(RenderWorker* worker, const FramebufferOperation& operation,
                                               TextureCache* textureCache, std::uint64_t frameId, bool usesHDR,
                                               FramebufferOperationScratch& scratch) {
    const FramebufferOperation::ReinterpretTile& op = operation.reinterpretTile;
    const auto sourceFound = tileCopies.find(op.srcTileCopyId);
    const auto destinationFound = tileCopies.find(op.dstTileCopyId);
    if (sourceFound == tileCopies.end() || sourceFound->second.failed) return;
    if (destinationFound == tileCopies.end()) return;
    TileCopy& source = sourceFound->second;
    TileCopy& destination = destinationFound->second;
    if (source.texture == nullptr || destination.texture == nullptr) return;

    // The palette, when the format has one and the cache holds it. Without
    // it the pass must not read the palette binding, which then holds the
    // dummy: tlutFormat 0 says "no palette" to the shader.
    Tarvis::RenderTexture* palette = nullptr;
    if (op.tlutHash != 0 && textureCache != nullptr) {
        std::uint32_t index = 0;
        if (textureCache->useTextureIndex(op.tlutHash, frameId, index)) {
            if (Texture* texture = textureCache->getTexture(index)) palette = texture->tmem.get();
        }
    }
    const bool hasPalette = palette != nullptr;
    if (!hasPalette) palette = dummyPalette(worker);

    ReinterpretDispatch dispatch;
    dispatch.source = source.texture.get();
    dispatch.destination = destination.texture.get();
    dispatch.constants.resolution[0] = destination.width;
    dispatch.constants.resolution[1] = destination.height;
    dispatch.constants.sampleScale = destination.sampleScale;
    dispatch.constants.srcSiz = op.srcSiz;
    dispatch.constants.srcFmt = op.srcFmt;
    dispatch.constants.dstSiz = op.dstSiz;
    dispatch.constants.dstFmt = op.dstFmt;
    // tlutType is shifted up by one, so 0 stays free to mean no palette: type 0 is sent as 1.
    dispatch.constants.tlutFormat = hasPalette ? op.tlutType + 1 : 0;
    dispatch.constants.ditherPattern = destination.ditherMode;
    // Truncated to 32 bits. It varies with the destination id and the current write timestamp.
    dispatch.constants.ditherRandomSeed = static_cast<std::uint32_t>(op.dstTileCopyId + writeTimestamp_);
    dispatch.constants.ditherOffset[0] = destination.ditherOffset[0];
    dispatch.constants.ditherOffset[1] = destination.ditherOffset[1];
    dispatch.constants.usesHDR = usesHDR ? 1 : 0;
    if (destination.textureCreated) {
        addOnce(scratch.createdTextures, destination.texture.get());
        destination.textureCreated = false;
    }

    // Each dispatch gets its own set. All the dispatches are recorded after every set is written,
    // so a shared set would give them all the last dispatch's textures.
    const std::uint32_t setIndex = reinterpretCount++;
    if (reinterpretSets.size() < setIndex + 1) reinterpretSets.resize(setIndex + 1);
    if (reinterpretSets[setIndex] == nullptr)
        reinterpretSets[setIndex] = std::make_unique<FramebufferReinterpretDescriptorSet>(worker->device);
    FramebufferReinterpretDescriptorSet& record = *reinterpretSets[setIndex];
    if (Tarvis::RenderDescriptorSet* set = record.descriptorSet.get()) {
        set->setTexture(record.gInputColor, source.texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setTexture(record.gOutput, destination.texture.get(), RenderTextureLayout::GENERAL, nullptr);
        // Skipped when the dummy palette could not be made either.
        if (palette != nullptr) set->setTexture(record.gInputTLUT, palette, RenderTextureLayout::SHADER_READ, nullptr);
    }
    dispatch.set = record.descriptorSet.get();
    scratch.dispatches.push_back(dispatch);
}

// Walks the operations in order. WriteChanges are recorded at once, so they land in the command
// list before every batched draw and dispatch. After the walk come first use of new textures, then
// all tile copy draws, then all reinterpretation dispatches. Reinterpretations can therefore read
// copies listed after them.
void FramebufferManager::recordOperations(RenderWorker* worker, FramebufferStoragePool& pool,
                                          const RAMSnapshotBuffer& snapshots, const ShaderLibrary& shaderLibrary,
                                          TextureCache* textureCache,
                                          const std::vector<FramebufferOperation>& operations,
                                          RenderTargetManager& targetManager, std::uint32_t step,
                                          std::uint64_t frameId) {
    FramebufferOperationScratch& scratch = operationScratch();
    scratch.clear();
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::ReinterpretTile:
            recordReinterpretTile(worker, operation, textureCache, frameId, shaderLibrary.usesHDR, scratch);
            break;
        case FramebufferOperation::Type::CreateTileCopy:
            recordCreateTileCopy(worker, operation, snapshots, targetManager, step, scratch, shaderLibrary);
            break;
        case FramebufferOperation::Type::WriteChanges:
            recordWriteChanges(worker, pool, operation, targetManager, shaderLibrary);
            break;
        default:
            break;
        }
    }

    Tarvis::RenderCommandList& commandList = *worker->commandList;
    if (!scratch.createdTextures.empty()) {
        for (Tarvis::RenderTexture* texture : scratch.createdTextures)
            scratch.createdBarriers.emplace_back(texture, RenderTextureLayout::COLOR_WRITE);
        // New textures are moved to COLOR_WRITE and then discarded before anything draws into
        // them.
        commandList.barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, scratch.createdBarriers.data(),
                             static_cast<std::uint32_t>(scratch.createdBarriers.size()));
        for (Tarvis::RenderTexture* texture : scratch.createdTextures)
            commandList.discardTexture(texture);
    }

    if (!scratch.draws.empty()) {
        scratch.beforeBarriers.clear();
        scratch.afterBarriers.clear();
        for (const TileCopyDraw& draw : scratch.draws) {
            // afterBarriers doubles as the list of textures already seen, so a texture drawn into
            // more than once gets one pair of barriers.
            const bool seen = std::any_of(scratch.afterBarriers.begin(), scratch.afterBarriers.end(),
                                          [&](const RenderTextureBarrier& b) { return b.texture == draw.texture; });
            if (seen) continue;
            scratch.beforeBarriers.emplace_back(draw.texture, RenderTextureLayout::COLOR_WRITE);
            scratch.afterBarriers.emplace_back(draw.texture, RenderTextureLayout::SHADER_READ);
        }
        // The sources, all resolved during recording, are made readable by the draws.
        for (RenderTarget* target : scratch.readTargets)
            scratch.beforeBarriers.emplace_back(target->getResolvedTexture(), RenderTextureLayout::SHADER_READ);
        commandList.barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, scratch.beforeBarriers.data(),
                             static_cast<std::uint32_t>(scratch.beforeBarriers.size()));
        commandList.setPipeline(shaderLibrary.tileCopyEntry.pipeline.get());
        commandList.setGraphicsPipelineLayout(shaderLibrary.tileCopyEntry.layout.get());
        // The set is rebound only when it differs from the previous draw's.
        Tarvis::RenderDescriptorSet* boundSet = nullptr;
        for (const TileCopyDraw& draw : scratch.draws) {
            const float w = draw.constants.uvScale[0];
            const float h = draw.constants.uvScale[1];
            if (w <= 0.0f || h <= 0.0f) continue;
            commandList.setFramebuffer(draw.framebuffer);
            Tarvis::RenderViewport viewport;
            viewport.x = 0.0f;
            viewport.y = 0.0f;
            viewport.width = w;
            viewport.height = h;
            viewport.minDepth = 0.0f;
            viewport.maxDepth = 1.0f;
            commandList.setViewports(&viewport, 1);
            const Tarvis::RenderRect scissor{0, 0, static_cast<std::int32_t>(std::lround(w)),
                                             static_cast<std::int32_t>(std::lround(h))};
            commandList.setScissors(&scissor, 1);
            if (draw.set != boundSet) {
                commandList.setGraphicsDescriptorSet(draw.set, 0);
                boundSet = draw.set;
            }
            commandList.setGraphicsPushConstants(0, &draw.constants);
            commandList.drawInstanced(3, 1, 0, 0);
        }
        // Copies end in SHADER_READ for both graphics and compute, since the dispatches below
        // sample them.
        commandList.barriers(RenderBarrierStages::GRAPHICS | RenderBarrierStages::COMPUTE, nullptr, 0,
                             scratch.afterBarriers.data(), static_cast<std::uint32_t>(scratch.afterBarriers.size()));
    }

    if (!scratch.dispatches.empty()) {
        scratch.beforeBarriers.clear();
        scratch.afterBarriers.clear();
        // Same deduplication as the draws, keyed on each destination texture.
        for (const ReinterpretDispatch& dispatch : scratch.dispatches) {
            const bool seen =
                std::any_of(scratch.afterBarriers.begin(), scratch.afterBarriers.end(),
                            [&](const RenderTextureBarrier& b) { return b.texture == dispatch.destination; });
            if (seen) continue;
            scratch.beforeBarriers.emplace_back(dispatch.destination, RenderTextureLayout::GENERAL);
            scratch.afterBarriers.emplace_back(dispatch.destination, RenderTextureLayout::SHADER_READ);
        }
        commandList.barriers(RenderBarrierStages::COMPUTE, nullptr, 0, scratch.beforeBarriers.data(),
                             static_cast<std::uint32_t>(scratch.beforeBarriers.size()));
        commandList.setPipeline(shaderLibrary.tileReinterpretEntry.pipeline.get());
        commandList.setComputePipelineLayout(shaderLibrary.tileReinterpretEntry.layout.get());
        for (const ReinterpretDispatch& dispatch : scratch.dispatches) {
            commandList.setComputeDescriptorSet(dispatch.set, 0);
            commandList.setComputePushConstants(0, &dispatch.constants);
            // One thread group per 8x8 block, rounded up: 100x60 gives 13x8 groups.
            commandList.dispatch((dispatch.constants.resolution[0] + 7) / 8, (dispatch.constants.resolution[1] + 7) / 8,
                                 1);
        }
        commandList.barriers(RenderBarrierStages::GRAPHICS | RenderBarrierStages::COMPUTE, nullptr, 0,
                             scratch.afterBarriers.data(), static_cast<std::uint32_t>(scratch.afterBarriers.size()));
    }
}

// Setup has to run before recording: setup makes the textures, framebuffers and target sizes that
// recording reads.
void FramebufferManager::setupAndRecordOperations(RenderWorker* worker, FramebufferStoragePool& pool,
                                                  const RAMSnapshotBuffer& snapshots,
                                                  const ShaderLibrary& shaderLibrary, TextureCache* textureCache,
                                                  const std::vector<FramebufferOperation>& operations,
                                                  RenderTargetManager& targetManager, ResolutionScale scale,
                                                  std::uint32_t step, std::uint64_t frameId,
                                                  ResizedTargetSet& resized) {
    resetFrameCounter();
    setupOperations(worker, operations, scale, targetManager, resized);
    recordOperations(worker, pool, snapshots, shaderLibrary, textureCache, operations, targetManager, step, frameId);
}

} // namespace Plix
