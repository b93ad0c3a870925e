#pragma once
// The GPU image that stands for one of the game's framebuffers (a colour
// image or a depth buffer at one RDRAM address), drawn at the renderer's
// resolution scale, with the fixed-function passes that move pixels between
// targets: RAM changes into a target, colour to depth and back, resolve,
// downsample and clears.
//
// A target has no lock: its passes run on the one thread that records the
// given worker's command list. Textures exist from the first `resize` on and
// are replaced whole when the target grows; framebuffers, the dummy and
// downsampled textures and the descriptor sets are made on first use and go
// with the textures.
//
// A texture the device fails to make leaves the target empty (`isEmpty`),
// and every pass on an empty target records nothing, so no pass draws into
// a null image.

#include <cstdint>
#include <memory>

#include "rhi/render_descriptions.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_format.h"
#include "rhi/render_objects.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/render_target_changes.h"
#include "targets/texture_descriptor_sets.h"

namespace Tarvis {
class RenderCommandList;
class RenderDevice;
class RenderInterface;
} // namespace Tarvis

namespace Plix {

class RenderWorker;
class ShaderLibrary;

// The scale at which a target's content was drawn.
struct ResolutionScale {
    float x = 1.0f;
    float y = 1.0f;
    bool operator==(const ResolutionScale&) const = default;
};

struct ScaledSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t misalignment = 0; // horizontal, in target pixels
    bool operator==(const ScaledSize&) const = default;
};

class RenderTarget {
public:
    // A `kind` of 2 makes a depth target; any other a colour target.
    static constexpr std::uint32_t kDepthKind = 2;

    RenderTarget(std::uint32_t address, std::uint32_t kind, const Tarvis::RenderMultisampling& multisampling,
                 bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Every texture, view, framebuffer and descriptor set, before re-creation.
    void releaseTextures();
    // Grows the texture to (max(width, w), max(height, h)) when it is smaller
    // than asked in either direction; true when it re-created it. A target
    // never shrinks. A size with no area makes nothing: a new target stays
    // empty and false is returned.
    bool resize(RenderWorker* worker, std::uint32_t width, std::uint32_t height);
    // Re-create the textures; an extent of 0 leaves the target empty.
    void setupColor(RenderWorker* worker, std::uint32_t width, std::uint32_t height);
    void setupDepth(RenderWorker* worker, std::uint32_t width, std::uint32_t height);
    // The colour attachment drawn alongside a depth target, when missing;
    // stays missing when the device refuses it.
    void setupDummy(RenderWorker* worker);

    // Draws uploaded RAM pixels of `width` × `height` at `row` into the
    // target, at the smaller of the two scales, centred along the other axis.
    void copyFromChanges(RenderWorker* worker, const FramebufferChangesSource& storage, std::uint32_t width,
                         std::uint32_t height, std::uint32_t row, const ShaderLibrary& shaderLibrary);
    // A colour source into this depth target, or a depth source into this
    // colour target; no pipeline exists for two targets of one kind.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, std::uint32_t x, std::uint32_t y,
                        std::uint32_t width, std::uint32_t height, const ShaderLibrary& shaderLibrary);
    // Into `resolvedTexture` when `needsResolve` is set; a single-sampled
    // target keeps `needsResolve`.
    void resolveTarget(RenderWorker* worker, const ShaderLibrary& shaderLibrary);
    // Resolves or redraws `source` into this target and takes its scale
    // fields.
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary& shaderLibrary);
    // Draws the resolve pass from `set` into `resolvedTexture`, or `texture`
    // when there is none. Records no barriers.
    void drawResolvePass(RenderWorker* worker, Tarvis::RenderDescriptorSet* set, std::uint32_t x, std::uint32_t y,
                         std::uint32_t width, std::uint32_t height, const ShaderLibrary& shaderLibrary);
    // Resolves, then box-filters the target by `downsampleMultiplier` into
    // `downsampledTexture`.
    void downsampleTarget(RenderWorker* worker, const ShaderLibrary& shaderLibrary);
    void clearColorTarget(RenderWorker* worker);
    void clearDepthTarget(RenderWorker* worker);
    void markNeedsResolve() { needsResolve = true; }

    Tarvis::RenderTexture* getResolvedTexture() const;
    Tarvis::RenderTextureView* getResolvedTextureView() const;
    // No texture, or one the device failed to make.
    bool isEmpty() const;
    bool isDepth() const { return kind == kDepthKind; }

    static Tarvis::RenderFormat colorBufferFormat(bool usesHDR);
    static Tarvis::RenderFormat depthBufferFormat() { return Tarvis::RenderFormat::D32_FLOAT; }
    // Both extents scaled, rounded to nearest and clamped to 1..16384, and
    // the horizontal misalignment of content drawn at the vertical scale.
    static ScaledSize computeScaledSize(std::uint32_t width, std::uint32_t height, ResolutionScale scale);
    // Adjusts `scale.x` so the scaled `width` (not 0) is even, and returns
    // the whole scale.
    static ResolutionScale computeEvenWidthScale(std::uint32_t width, ResolutionScale& scale);

    // Fields in release order reversed, as the destructor wants them.
    std::unique_ptr<Tarvis::RenderTexture> texture;
    std::unique_ptr<Tarvis::RenderTexture> resolvedTexture;
    std::unique_ptr<Tarvis::RenderTextureView> textureView;
    std::unique_ptr<Tarvis::RenderTextureView> resolvedTextureView;
    std::unique_ptr<Tarvis::RenderTexture> downsampledTexture;
    std::uint32_t downsampledMultiplier = 0;
    std::unique_ptr<Tarvis::RenderTexture> dummyTexture;
    std::unique_ptr<Tarvis::RenderFramebuffer> targetFramebuffer;
    std::unique_ptr<Tarvis::RenderFramebuffer> resolvedFramebuffer;
    Tarvis::RenderMultisampling multisampling;
    Tarvis::RenderFormat format = Tarvis::RenderFormat::UNKNOWN;
    std::unique_ptr<TextureDescriptorSet> copySourceSet;
    // Made and bound by the tile copies of the framebuffer manager.
    std::unique_ptr<TextureDescriptorSet> resolvedReadSet;
    std::unique_ptr<TextureDescriptorSet> resolveSourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> downsampleSet;
    // Made and bound by the framebuffer readback: set 1 of the RAM read
    // pipelines, reading `resolvedTexture` (or `texture`).
    std::unique_ptr<FramebufferReadTextureDescriptorSet> changesSet;
    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Counts the creations of `texture`, so cached framebuffers can tell a
    // replaced texture.
    std::uint64_t textureRevision = 0;
    std::uint32_t kind = 0;
    ResolutionScale resolutionScale;
    std::uint32_t downsampleMultiplier = 1;
    std::int32_t misalignX = 0;
    std::uint32_t misalignComplement = 0;
    bool needsResolve = false;
    bool usesHDR = false;

private:
    void createColorTexture(Tarvis::RenderDevice& device, std::unique_ptr<Tarvis::RenderTexture>& slot,
                            std::unique_ptr<Tarvis::RenderTextureView>* view, const Tarvis::RenderMultisampling& samples,
                            const char* name);
    Tarvis::RenderFramebuffer* framebufferOfTarget(RenderWorker* worker);
    TextureDescriptorSet& sourceSet(RenderWorker* worker, std::unique_ptr<TextureDescriptorSet>& slot);
};

// Optional hooks around the renderer's lifetime: at setup once the device
// exists, after the frame's output pass, and at teardown. Nothing in this
// program installs one, so each getter answers null and callers skip the
// call.
using RenderHookInit = void (*)(Tarvis::RenderInterface* renderInterface, Tarvis::RenderDevice* device);
using RenderHookDraw = void (*)(Tarvis::RenderCommandList* commandList, Tarvis::RenderFramebuffer* swapChainFramebuffer);
using RenderHookDeinit = void (*)();
RenderHookInit getRenderHookInit();
RenderHookDraw getRenderHookDraw();
RenderHookDeinit getRenderHookDeinit();

} // namespace Plix
