// The passes of a render target. Barrier lists are fixed arrays on the
// stack: no pass allocates after the first use of its sets and framebuffers.

#include <array>
#include <cmath>

#include "app/render_worker.h"
#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/usable_object.h"

namespace Plix {

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderTextureBarrier;
using Tarvis::RenderTextureLayout;

// Collects texture barriers in a fixed array on the stack and records them in one call. Capacity
// is four, and every pass here adds at most four non-null textures.
class Barriers {
public:
    void add(Tarvis::RenderTexture* texture, RenderTextureLayout layout) {
        // Null textures are skipped, so optional ones such as the dummy can be added without a
        // check.
        if (texture != nullptr) list[count++] = RenderTextureBarrier(texture, layout);
    }
    void record(Tarvis::RenderCommandList& commandList, RenderBarrierStages stages) const {
        // Only the filled part of the list is recorded; no buffer barriers are passed.
        commandList.barriers(stages, nullptr, 0, list.data(), count);
    }

private:
    std::array<RenderTextureBarrier, 4> list{};
    std::uint32_t count = 0;
};

// Turns origin plus size into edges: (10, 20, 100, 50) gives {10, 20, 110, 70}.
Tarvis::RenderRect rectOf(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + width),
            static_cast<std::int32_t>(y + height)};
}

Tarvis::RenderViewport viewportOf(float x, float y, float width, float height) {
    Tarvis::RenderViewport viewport;
    viewport.x = x;
    viewport.y = y;
    viewport.width = width;
    viewport.height = height;
    return viewport;
}

// The full-screen triangle of every graphics pass, after its barriers.
void drawFullScreen(Tarvis::RenderCommandList& commandList, const Tarvis::RenderFramebuffer* framebuffer,
                    const Tarvis::RenderViewport& viewport, const Tarvis::RenderRect& scissor,
                    const ShaderLibraryEntry& entry, Tarvis::RenderDescriptorSet* set, const void* constants) {
    commandList.setFramebuffer(framebuffer);
    commandList.setViewports(&viewport, 1);
    commandList.setScissors(&scissor, 1);
    // Pipeline and layout come from the same library entry and are set before the descriptor set
    // and constants that are bound against that layout.
    commandList.setPipeline(entry.pipeline.get());
    commandList.setGraphicsPipelineLayout(entry.layout.get());
    commandList.setGraphicsDescriptorSet(set, 0);
    commandList.setGraphicsPushConstants(0, constants);
    commandList.drawInstanced(3, 1, 0, 0);
}

std::unique_ptr<Tarvis::RenderFramebuffer> makeFramebuffer(Tarvis::RenderDevice& device,
                                                           const Tarvis::RenderTexture* color,
                                                           const Tarvis::RenderTexture* depth) {
    Tarvis::RenderFramebufferDescription description;
    // Always exactly one colour attachment; depth may be null.
    description.colorAttachments = &color;
    description.colorAttachmentsCount = 1;
    description.depthAttachment = depth;
    return device.createFramebuffer(description);
}

} // namespace

Tarvis::RenderFramebuffer* RenderTarget::framebufferOfTarget(RenderWorker* worker) {
    // Built once and kept until releaseTextures drops it on resize.
    if (targetFramebuffer == nullptr) {
        if (isDepth()) {
            // makeFramebuffer always attaches one colour texture, so a depth target uses the dummy
            // as its colour attachment. Without a dummy there is no framebuffer.
            setupDummy(worker);
            if (dummyTexture == nullptr) return nullptr;
            targetFramebuffer = makeFramebuffer(*worker->device, dummyTexture.get(), texture.get());
        } else {
            targetFramebuffer = makeFramebuffer(*worker->device, texture.get(), nullptr);
        }
    }
    // A framebuffer the device refused is not kept: the pass is skipped and
    // the next one asks again.
    if (!usable(targetFramebuffer.get())) {
        targetFramebuffer.reset();
        return nullptr;
    }
    return targetFramebuffer.get();
}

TextureDescriptorSet& RenderTarget::sourceSet(RenderWorker* worker, std::unique_ptr<TextureDescriptorSet>& slot) {
    // Made once per slot, binding this target's texture and view as they are at that time.
    // releaseTextures drops the slot, so after a resize the next call binds the new texture. A
    // target keeps separate slots for copying and for resolving.
    if (slot == nullptr) {
        slot = std::make_unique<TextureDescriptorSet>(worker->device);
        slot->descriptorSet->setTexture(slot->gInput, texture.get(), RenderTextureLayout::SHADER_READ,
                                        textureView.get());
    }
    return *slot;
}

void RenderTarget::copyFromChanges(RenderWorker* worker, const FramebufferChangesSource& storage,
                                   std::uint32_t changeWidth, std::uint32_t changeHeight, std::uint32_t row,
                                   const ShaderLibrary& shaderLibrary) {
    if (isEmpty()) return;
    // Depth is told apart by format here; setupDepth sets it to depthBufferFormat.
    const bool depth = format == depthBufferFormat();
    Tarvis::RenderFramebuffer* framebuffer = framebufferOfTarget(worker);
    if (framebuffer == nullptr) return;
    Barriers barriers;
    // The target goes to its write layout and both source textures to shader reads; a depth target
    // also needs its dummy colour attachment writable, which makes four barriers at most.
    barriers.add(texture.get(), depth ? RenderTextureLayout::DEPTH_WRITE : RenderTextureLayout::COLOR_WRITE);
    barriers.add(storage.changeTexture, RenderTextureLayout::SHADER_READ);
    barriers.add(storage.booleanTexture, RenderTextureLayout::SHADER_READ);
    if (depth) barriers.add(dummyTexture.get(), RenderTextureLayout::COLOR_WRITE);
    Tarvis::RenderCommandList& commandList = *worker->commandList;
    barriers.record(commandList, RenderBarrierStages::GRAPHICS);

    // Drawn at the smaller scale, centred along the other axis.
    const float w = static_cast<float>(changeWidth);
    const float h = static_cast<float>(changeHeight);
    const float sx = resolutionScale.x;
    const float sy = resolutionScale.y;
    // With scale 3 × 2, change 320 × 240 and row 0, the first branch gives x 160, y 0 and size 640
    // × 480: drawn at scale 2 and centred across the 960-pixel scaled width. With scale 2 × 3 the
    // second branch gives x 0, y 120 and 640 × 480. row is always scaled by sy.
    const Tarvis::RenderViewport viewport =
        sx > sy ? viewportOf((w * sx - w * sy) / 2.0f, static_cast<float>(row) * sy, w * sy, h * sy)
                : viewportOf(0.0f, static_cast<float>(row) * sy + (h * sy - h * sx) / 2.0f, w * sx, h * sx);
    // The scissor rounds outwards, so fractional viewport edges are still fully covered.
    const Tarvis::RenderRect scissor{static_cast<std::int32_t>(std::floor(viewport.x)),
                                     static_cast<std::int32_t>(std::floor(viewport.y)),
                                     static_cast<std::int32_t>(std::ceil(viewport.x + viewport.width)),
                                     static_cast<std::int32_t>(std::ceil(viewport.y + viewport.height))};
    const std::uint32_t constants[2] = {changeWidth, changeHeight};
    drawFullScreen(commandList, framebuffer, viewport, scissor,
                   depth ? shaderLibrary.ramToDepthEntry : shaderLibrary.ramToColorEntry, storage.readSet, constants);
    // Marks the resolved copy stale; resolveTarget acts only while this is set.
    needsResolve = true;
}

void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t copyWidth, std::uint32_t copyHeight,
                                  const ShaderLibrary& shaderLibrary) {
    if (isEmpty() || source->isEmpty()) return;
    const bool intoDepth = isDepth();
    const std::uint32_t multisampled = source->multisampling.sampleCount > 1 ? 1 : 0;
    // Index 0 is depth and 1 is colour, plus 2 when the source is multisampled; colour copied from
    // a 4-sample source uses entry 3.
    const ShaderLibraryEntry& entry = shaderLibrary.targetCopyEntries[(intoDepth ? 0 : 1) + 2 * multisampled];
    Tarvis::RenderFramebuffer* framebuffer = framebufferOfTarget(worker);
    if (framebuffer == nullptr) return;
    // The set lives on the source and binds the source's texture, so it comes from the source's
    // copySourceSet slot.
    TextureDescriptorSet& set = source->sourceSet(worker, source->copySourceSet);
    Barriers barriers;
    barriers.add(texture.get(), intoDepth ? RenderTextureLayout::DEPTH_WRITE : RenderTextureLayout::COLOR_WRITE);
    barriers.add(source->texture.get(), RenderTextureLayout::SHADER_READ);
    if (intoDepth) barriers.add(dummyTexture.get(), RenderTextureLayout::COLOR_WRITE);
    Tarvis::RenderCommandList& commandList = *worker->commandList;
    barriers.record(commandList, RenderBarrierStages::GRAPHICS);
    // The destination's HDR flag is pushed, as 0 or 1.
    const std::uint32_t constants = usesHDR ? 1 : 0;
    drawFullScreen(commandList, framebuffer,
                   viewportOf(static_cast<float>(x), static_cast<float>(y), static_cast<float>(copyWidth),
                              static_cast<float>(copyHeight)),
                   rectOf(x, y, copyWidth, copyHeight), entry, set.descriptorSet.get(), &constants);
    needsResolve = true;
}

void RenderTarget::resolveTarget(RenderWorker* worker, const ShaderLibrary& shaderLibrary) {
    // Only multisampled targets have a resolved texture, and needsResolve is set only by a draw or
    // clear since the last resolve.
    if (!needsResolve || resolvedTexture == nullptr) return;
    Tarvis::RenderCommandList& commandList = *worker->commandList;
    Barriers barriers;
    // Hardware resolve records a copy-stage resolve of the whole texture. Otherwise a full-size
    // shader pass reads texture, and drawResolvePass writes into resolvedTexture because one
    // exists.
    if (shaderLibrary.hardwareResolve) {
        barriers.add(texture.get(), RenderTextureLayout::RESOLVE_SOURCE);
        barriers.add(resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST);
        barriers.record(commandList, RenderBarrierStages::COPY);
        commandList.resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        barriers.add(texture.get(), RenderTextureLayout::SHADER_READ);
        barriers.add(resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE);
        barriers.record(commandList, RenderBarrierStages::GRAPHICS);
        TextureDescriptorSet& set = sourceSet(worker, resolveSourceSet);
        drawResolvePass(worker, set.descriptorSet.get(), 0, 0, width, height, shaderLibrary);
    }
    // Cleared after recording, so a second call before new drawing records nothing.
    needsResolve = false;
}

void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source,
                                     const ShaderLibrary& shaderLibrary) {
    if (!isEmpty() && !source->isEmpty()) {
        // Only the overlap of both sizes is resolved: 1920 × 1080 into 1280 × 1440 covers 1280 ×
        // 1080.
        const std::uint32_t w = std::min(source->width, width);
        const std::uint32_t h = std::min(source->height, height);
        Tarvis::RenderCommandList& commandList = *worker->commandList;
        Barriers barriers;
        // The region resolve needs both hardware resolve and the device's resolveRegion
        // capability; otherwise a shader pass reads through the source's resolveSourceSet.
        if (shaderLibrary.hardwareResolve && worker->device->getCapabilities().resolveRegion) {
            barriers.add(source->texture.get(), RenderTextureLayout::RESOLVE_SOURCE);
            barriers.add(texture.get(), RenderTextureLayout::RESOLVE_DEST);
            barriers.record(commandList, RenderBarrierStages::COPY);
            const Tarvis::RenderRect region = rectOf(0, 0, w, h);
            commandList.resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &region,
                                             Tarvis::RenderResolveMode::AVERAGE);
        } else {
            barriers.add(source->texture.get(), RenderTextureLayout::SHADER_READ);
            barriers.add(texture.get(), RenderTextureLayout::COLOR_WRITE);
            barriers.record(commandList, RenderBarrierStages::GRAPHICS);
            TextureDescriptorSet& set = source->sourceSet(worker, source->resolveSourceSet);
            drawResolvePass(worker, set.descriptorSet.get(), 0, 0, w, h, shaderLibrary);
        }
    }
    // Scale, downsample multiplier and misalignment are copied from source even when either target
    // is empty and nothing was drawn.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    misalignX = source->misalignX;
    misalignComplement = source->misalignComplement;
}

void RenderTarget::drawResolvePass(RenderWorker* worker, Tarvis::RenderDescriptorSet* set, std::uint32_t x,
                                   std::uint32_t y, std::uint32_t passWidth, std::uint32_t passHeight,
                                   const ShaderLibrary& shaderLibrary) {
    if (isEmpty()) return;
    Tarvis::RenderFramebuffer* framebuffer = nullptr;
    // Draws into resolvedTexture when this target has one, else into its own texture.
    if (resolvedTexture != nullptr) {
        if (resolvedFramebuffer == nullptr) {
            resolvedFramebuffer = makeFramebuffer(*worker->device, resolvedTexture.get(), nullptr);
        }
        if (usable(resolvedFramebuffer.get())) {
            framebuffer = resolvedFramebuffer.get();
        } else {
            // A refused resolved framebuffer is dropped and the pass skipped, so the next pass
            // asks again.
            resolvedFramebuffer.reset();
        }
    } else {
        framebuffer = framebufferOfTarget(worker);
    }
    if (framebuffer == nullptr) return;
    // The same four floats serve as the viewport and as push constants.
    const float constants[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(passWidth),
                                static_cast<float>(passHeight)};
    drawFullScreen(*worker->commandList, framebuffer, viewportOf(constants[0], constants[1], constants[2], constants[3]),
                   rectOf(x, y, passWidth, passHeight), shaderLibrary.resolveEntry, set, constants);
}

void RenderTarget::downsampleTarget(RenderWorker* worker, const ShaderLibrary& shaderLibrary) {
    if (isEmpty()) return;
    // Resolves first so the compute pass reads an up-to-date getResolvedTexture.
    resolveTarget(worker, shaderLibrary);
    const std::uint32_t multiplier = downsampleMultiplier;
    // A changed multiplier throws the old downsampled texture away; it is rebuilt below at the new
    // size.
    if (downsampledMultiplier != multiplier) {
        downsampledTexture.reset();
        downsampledMultiplier = 0;
    }
    // Integer division with a floor of 1: width 1920 with multiplier 3 gives 640, and a multiplier
    // above the width gives 1.
    const std::uint32_t downWidth = multiplier > width ? 1 : width / multiplier;
    const std::uint32_t downHeight = multiplier > height ? 1 : height / multiplier;
    if (downsampledTexture == nullptr) {
        Tarvis::RenderTextureDescription description;
        description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
        description.width = downWidth;
        description.height = downHeight;
        description.depth = 1;
        description.mipLevels = 1;
        description.arraySize = 1;
        description.format = colorBufferFormat(usesHDR);
        description.flags = Tarvis::RenderTextureFlags::STORAGE | Tarvis::RenderTextureFlags::UNORDERED_ACCESS;
        downsampledTexture = worker->device->createTexture(description);
        // A refused texture is not kept, so the next call asks again.
        if (!usable(downsampledTexture)) {
            downsampledTexture.reset();
            return;
        }
        downsampledTexture->setName("Render Target Downsampled");
        // Recorded only once the texture exists, so a refused creation leaves 0 and the next call
        // tries again.
        downsampledMultiplier = multiplier;
    }
    if (downsampleSet == nullptr) downsampleSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
    if (!usable(downsampleSet->descriptorSet)) {
        // A refused descriptor set is dropped so the next call makes a new one.
        downsampleSet.reset();
        return;
    }
    // Rebound on every call, since the resolved texture and the downsampled texture may both have
    // been replaced since the set was made.
    downsampleSet->descriptorSet->setTexture(downsampleSet->gInput, getResolvedTexture(),
                                             RenderTextureLayout::SHADER_READ, nullptr);
    downsampleSet->descriptorSet->setTexture(downsampleSet->gOutput, downsampledTexture.get(),
                                             RenderTextureLayout::GENERAL, nullptr);
    Tarvis::RenderCommandList& commandList = *worker->commandList;
    Barriers barriers;
    barriers.add(getResolvedTexture(), RenderTextureLayout::SHADER_READ);
    barriers.add(downsampledTexture.get(), RenderTextureLayout::GENERAL);
    barriers.record(commandList, RenderBarrierStages::COMPUTE);
    const ShaderLibraryEntry& entry = shaderLibrary.downsampleEntry;
    commandList.setPipeline(entry.pipeline.get());
    commandList.setComputePipelineLayout(entry.layout.get());
    // The multiplier is pushed for both axes, followed by misalignComplement.
    const std::uint32_t constants[6] = {width, height, multiplier, multiplier, misalignComplement, 0};
    commandList.setComputePushConstants(0, constants);
    commandList.setComputeDescriptorSet(downsampleSet->descriptorSet.get(), 0);
    // 8 × 8 groups, rounded up: 640 × 360 needs 80 × 45 groups.
    commandList.dispatch((downWidth + 7) / 8, (downHeight + 7) / 8, 1);
}

void RenderTarget::clearColorTarget(RenderWorker* worker) {
    if (isEmpty()) return;
    Tarvis::RenderFramebuffer* framebuffer = framebufferOfTarget(worker);
    if (framebuffer == nullptr) return;
    Tarvis::RenderCommandList& commandList = *worker->commandList;
    Barriers barriers;
    barriers.add(texture.get(), RenderTextureLayout::COLOR_WRITE);
    barriers.record(commandList, RenderBarrierStages::GRAPHICS);
    commandList.setFramebuffer(framebuffer);
    // Opaque black, the same value createColorTexture gives as its optimized clear.
    commandList.clearColor(0, Tarvis::RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    needsResolve = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    if (isEmpty()) return;
    Tarvis::RenderFramebuffer* framebuffer = framebufferOfTarget(worker);
    if (framebuffer == nullptr) return;
    Tarvis::RenderCommandList& commandList = *worker->commandList;
    Barriers barriers;
    barriers.add(texture.get(), RenderTextureLayout::DEPTH_WRITE);
    barriers.add(dummyTexture.get(), RenderTextureLayout::COLOR_WRITE);
    barriers.record(commandList, RenderBarrierStages::GRAPHICS);
    commandList.setFramebuffer(framebuffer);
    // Clears depth to 1.0, the depth texture's optimized clear value, and leaves stencil alone.
    commandList.clearDepth(true, false, 1.0f, 0, nullptr, 0);
    // Marks the target for resolveTarget like any other write.
    needsResolve = true;
}

} // namespace Plix
