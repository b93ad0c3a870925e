/*
 * Creates and re-creates the textures behind one render target and works out scaled sizes for it.
 * resize only grows a target, then hands off to setupColor or setupDepth. Those release every
 * texture, view, descriptor set and framebuffer, build the new texture, and bump textureRevision
 * so framebuffers cached for the old texture become stale. A target whose texture could not be
 * made is set back to 0 × 0 and reports isEmpty, so the next resize tries again. Multisampled
 * colour targets also get a resolved texture, which getResolvedTexture prefers.
 */
#include "targets/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/render_worker.h"
#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "targets/fixed_programs.h"
#include "targets/usable_object.h"

namespace Plix {

namespace {

constexpr std::int64_t kLargestExtent = 16384;

// Halves away from zero, then into 1..16384.
std::uint32_t roundClamped(float value) {
    // For example 0.4 and 1.49 give 1, 2.5 gives 3 and 20000 gives 16384; zero and negative inputs
    // also give 1.
    const long long rounded = std::llround(value);
    if (rounded < 2) return 1;
    return static_cast<std::uint32_t>(std::min<long long>(rounded, kLargestExtent));
}

Tarvis::RenderTextureDescription targetDescription(std::uint32_t width, std::uint32_t height,
                                                   Tarvis::RenderFormat format,
                                                   const Tarvis::RenderMultisampling& multisampling,
                                                   Tarvis::RenderTextureFlags flags) {
    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.mipLevels = 1;
    description.arraySize = 1;
    description.multisampling = multisampling;
    description.format = format;
    description.flags = flags;
    description.committed = true;
    return description;
}

// A view over the whole 2D texture in the given format.
std::unique_ptr<Tarvis::RenderTextureView> wholeView(Tarvis::RenderTexture& texture, Tarvis::RenderFormat format) {
    Tarvis::RenderTextureViewDescription description;
    description.format = format;
    description.dimension = Tarvis::RenderTextureViewDimension::TEXTURE_2D;
    return texture.createTextureView(description);
}

} // namespace

RenderTarget::RenderTarget(std::uint32_t address, std::uint32_t kind, const Tarvis::RenderMultisampling& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), kind(kind), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() = default;

// Descriptor sets, framebuffers and views are released before the textures they were made from;
// resolvedTexture and texture go last.
void RenderTarget::releaseTextures() {
    changesSet.reset();
    downsampleSet.reset();
    resolveSourceSet.reset();
    resolvedReadSet.reset();
    copySourceSet.reset();
    resolvedFramebuffer.reset();
    targetFramebuffer.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    resolvedTextureView.reset();
    textureView.reset();
    resolvedTexture.reset();
    texture.reset();
}

bool RenderTarget::resize(RenderWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    // Only grows: each axis keeps the larger of the old and new size, so 800 × 600 asked for 640 ×
    // 720 becomes 800 × 720. A call that grows neither axis returns false and keeps every texture.
    if (width >= newWidth && height >= newHeight) return false;
    const std::uint32_t grownWidth = std::max(width, newWidth);
    const std::uint32_t grownHeight = std::max(height, newHeight);
    // No texture has no area: the target keeps what it has.
    if (grownWidth == 0 || grownHeight == 0) return false;
    // Returns true whenever textures were re-created, even if that failed and the target is now
    // empty.
    if (isDepth()) {
        setupDepth(worker, grownWidth, grownHeight);
    } else {
        setupColor(worker, grownWidth, grownHeight);
    }
    return true;
}

void RenderTarget::createColorTexture(Tarvis::RenderDevice& device, std::unique_ptr<Tarvis::RenderTexture>& slot,
                                      std::unique_ptr<Tarvis::RenderTextureView>* view,
                                      const Tarvis::RenderMultisampling& samples, const char* name) {
    // With zero area the slot is left as it is.
    if (width == 0 || height == 0) return;
    Tarvis::RenderClearValue clear;
    clear.format = format;
    clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
    Tarvis::RenderTextureDescription description =
        targetDescription(width, height, format, samples, Tarvis::RenderTextureFlags::RENDER_TARGET);
    // Opaque black, the same value clearColorTarget writes.
    description.optimizedClearValue = &clear;
    slot = device.createTexture(description);
    // A refused texture stays in the slot but gets no view or name; callers test it with usable().
    if (!usable(slot.get())) return;
    *view = wholeView(*slot, format);
    // Names carry the target's address in decimal, for example "Render Target Color #42".
    slot->setName(name + std::to_string(address));
}

void RenderTarget::setupColor(RenderWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // No downsampled texture exists after the release, so the recorded multiplier goes back to 0
    // and downsampleTarget builds one again.
    downsampledMultiplier = 0;
    format = colorBufferFormat(usesHDR);
    createColorTexture(*worker->device, texture, &textureView, multisampling, "Render Target Color #");
    // Bumped even when creation failed, so framebuffer cache entries for the old texture never
    // look current again.
    textureRevision++;
    if (isEmpty()) {
        // Nothing to draw into: stay at 0 × 0 so the next resize tries again.
        releaseTextures();
        width = height = 0;
        return;
    }
    // Only multisampled targets get a resolved texture; for the others getResolvedTexture falls
    // back to texture itself.
    if (multisampling.sampleCount >= 2) {
        createColorTexture(*worker->device, resolvedTexture, &resolvedTextureView, Tarvis::RenderMultisampling{},
                           "Render Target Color Resolved #");
        // Without its resolved texture the target could not be presented or
        // sampled: it counts as empty, like one without a texture.
        if (!usable(resolvedTexture.get())) {
            releaseTextures();
            width = height = 0;
        }
    }
}

void RenderTarget::setupDepth(RenderWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledMultiplier = 0;
    format = depthBufferFormat();
    Tarvis::RenderClearValue clear;
    clear.format = format;
    clear.depthStencil = {1.0f, 0};
    Tarvis::RenderTextureDescription description =
        targetDescription(width, height, format, multisampling, Tarvis::RenderTextureFlags::DEPTH_TARGET);
    description.optimizedClearValue = &clear;
    // With zero area no texture is made, which isEmpty then reports just like a refused one.
    if (width != 0 && height != 0) texture = worker->device->createTexture(description);
    textureRevision++;
    if (isEmpty()) {
        releaseTextures();
        width = height = 0;
        return;
    }
    // isEmpty has just confirmed that texture is usable.
    textureView = wholeView(*texture, format);
    texture->setName("Render Target Depth #" + std::to_string(address));
}

void RenderTarget::setupDummy(RenderWorker* worker) {
    // Made once and kept until releaseTextures drops it. It matches the target's size and
    // multisampling and serves as the colour attachment that framebufferOfTarget pairs with the
    // depth texture.
    if (dummyTexture != nullptr) return;
    dummyTexture = worker->device->createTexture(targetDescription(width, height, colorBufferFormat(usesHDR),
                                                                   multisampling,
                                                                   Tarvis::RenderTextureFlags::RENDER_TARGET));
    // A refused dummy is dropped so the next depth pass asks again.
    if (!usable(dummyTexture.get())) {
        dummyTexture.reset();
        return;
    }
    dummyTexture->setName("Render Target Dummy");
}

// Both accessors choose the same way, so the texture and its view always match: the resolved pair
// when one exists, else the target's own.
Tarvis::RenderTexture* RenderTarget::getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

Tarvis::RenderTextureView* RenderTarget::getResolvedTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

bool RenderTarget::isEmpty() const { return !usable(texture.get()); }

Tarvis::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    // The pipelines' colour format is this one by construction.
    return fixedColorFormat(usesHDR);
}

ScaledSize RenderTarget::computeScaledSize(std::uint32_t width, std::uint32_t height, ResolutionScale scale) {
    // Width is scaled by scale.x and height by scale.y, while aspectWidth scales the width by
    // scale.y instead. misalignment is what must be added to half their difference to reach a
    // multiple of round(scale.y). For example width 642 at 2.5 × 3 gives size.width 1605,
    // aspectWidth 1926, half 160 and grid 3; 160 mod 3 = 1, so misalignment is 2.
    const std::uint32_t aspectWidth = roundClamped(scale.y * static_cast<float>(width));
    ScaledSize size;
    size.width = roundClamped(static_cast<float>(width) * scale.x);
    size.height = roundClamped(static_cast<float>(height) * scale.y);
    const std::uint32_t half = (std::max(size.width, aspectWidth) - std::min(size.width, aspectWidth)) / 2;
    const std::int64_t grid = std::max<long long>(std::llround(scale.y), 1);
    // The outer % grid turns a remainder of 0 into 0 instead of grid; grid is at least 1, so there
    // is never a division by zero.
    size.misalignment = static_cast<std::int32_t>((grid - static_cast<std::int64_t>(half) % grid) % grid);
    return size;
}

ResolutionScale RenderTarget::computeEvenWidthScale(std::uint32_t width, ResolutionScale& scale) {
    // Rounds the scaled width, bumps it to even and rewrites scale.x to hit that width exactly;
    // scale is changed in place and also returned. For example width 641 at 1.0 gives 641, bumped
    // to 642, so scale.x becomes 642/641.
    std::uint32_t scaled = roundClamped(scale.x * static_cast<float>(width));
    if (scaled % 2 != 0) scaled++;
    scale.x = static_cast<float>(scaled) / static_cast<float>(width);
    return scale;
}

// No render hooks are provided: each getter returns null.
RenderHookInit getRenderHookInit() { return nullptr; }
RenderHookDraw getRenderHookDraw() { return nullptr; }
RenderHookDeinit getRenderHookDeinit() { return nullptr; }

} // namespace Plix
