#pragma once
// Turns the draw calls of one recorded frame into GPU work on a render
// worker's command list. It owns what a frame of drawing shares across its
// framebuffer pairs: the recorded commands with their per-draw indices, the
// frame constants, the bindless texture set that exposes every game texture
// and tile copy to the raster shaders, a state per pair, two 4 × 4 dummy
// targets standing in for a missing colour or depth image, and its own
// buffer uploader. One frame, in order:
//
//   setupDrawBuffers (and setupComputeBuffers), TextureCache::incrementLock,
//   updateTextureCache, resetFramebuffers, addFramebufferPair per pair,
//   resolveTileTextures; then on the open list uploadFrameData, recordSetup,
//   per pair its framebuffer operations around recordFramebufferPair; after
//   the list is ended waitForUploads, execute, wait, decrementLock; after
//   the batch advanceFrame.
//
// Used by one thread at a time. The only lock it takes is the texture
// cache's, to copy its slots and to use textures. Creations the device
// refuses are not checked here (the back end reports them), except where a
// pair or a draw would bind an object that does not exist: that pair or draw
// is skipped with one line.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/buffer_upload_request.h"
#include "app/buffer_uploader.h"
#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/raster_command.h"
#include "targets/raster_descriptor_set.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/texture_descriptor_sets.h"
#include "textures/texture_map.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class ComputeBufferDescriptorHolder;
class DrawBufferDescriptorHolder;
class FramebufferManager;
class RenderTarget;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct DrawBuffers;
struct DrawCallTile;
struct FixedRect;
struct GPUTile;
struct RenderFramebufferEntry;
struct VertexOutputs;

// One per framebuffer pair drawn this frame, by the pair's position; kept and
// reused frame after frame.
struct PairRenderState {
    explicit PairRenderState(Tarvis::RenderDevice* device);

    std::unique_ptr<Tarvis::RenderBuffer> paramsBuffer; // 256 bytes, FramebufferParams
    FramebufferParamsDescriptorSet depthReadSet;        // the pair's depth as background depth
    FramebufferParamsDescriptorSet depthWriteSet;       // depthDummy instead
    // Null for a pair that is skipped.
    const RenderFramebufferEntry* framebufferEntry = nullptr;
    // One inner list per projection that produced commands; only the first
    // listCount are in use, the rest keep their storage.
    std::vector<std::vector<std::uint32_t>> commandLists;
    std::uint32_t listCount = 0;
    std::vector<std::uint32_t> listOrder; // indices into commandLists, replayed in order
    Tarvis::RenderViewport viewport;
};

class FramebufferRenderer {
public:
    FramebufferRenderer(Tarvis::RenderDevice* device, const ShaderLibrary& shaderLibrary);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // The texture map's slots, under the cache's lock; empties the tile-copy
    // descriptor writes and barriers of the last frame.
    void updateTextureCache(TextureCache& textureCache);
    // Starts a frame: no commands, no pairs; makes the dummies when missing.
    void resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                           const Tarvis::RenderMultisampling& multisampling);
    // Fills the GPU tile of each used draw-call tile: a tile copy from the
    // framebuffer manager (one missing from it leaves the GPU tile as it is),
    // else the cache texture of the tile's hash.
    void resolveTileTextures(const DrawCallTile* tiles, std::uint32_t count, GPUTile* gpuTiles,
                             const FramebufferManager& framebufferManager, TextureCache& textureCache,
                             std::uint64_t frameNumber);
    // Builds the commands of the next pair; its position is the number of
    // pairs added since resetFramebuffers.
    void addFramebufferPair(const FramebufferPairParams& params);
    // Submits the per-draw indices and frame constants, writes the raster
    // set, the texture set (grown when too small) and the test-Z set.
    void uploadFrameData(RenderWorker* worker, const DrawBuffers& drawBuffers, const VertexOutputs& outputs);
    // Records the dummies' first transitions, every uploader's copies, the
    // vertex passes of the holders given, and the tile copies' barriers.
    // `uploaders` are waited for by waitForUploads.
    void recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                     DrawBufferDescriptorHolder* drawHolder, ComputeBufferDescriptorHolder* computeHolder,
                     const VertexOutputs& outputs);
    // Replays the commands of the pair at `position`.
    void recordFramebufferPair(RenderWorker* worker, std::uint32_t position);
    void waitForUploads();
    void advanceFrame() { frameParams.frameCount++; }
    // The sample count changed: the next resetFramebuffers makes them anew.
    void destroyDummyTargets();

    // A rectangle of the console's framebuffer in target pixels: scaled by
    // `scale`, each side anchored by its origin (below 2048: at origin / 1024
    // of `nativeWidth`, moved by `extendedAspect`; else the centre) and
    // compressed horizontally by `horizontalScale` about its anchor; an
    // anchored side loses its remainder modulo the vertical scale and `d`.
    static Tarvis::RenderRect scaleScissor(const FixedRect& rect, const std::array<float, 4>& scale,
                                           std::uint32_t nativeWidth, float horizontalScale, float extendedAspect,
                                           std::int32_t d, std::uint16_t leftOrigin, std::uint16_t rightOrigin);

    // The texture-cache snapshot, and the slots tile copies took this frame.
    TextureSlotSnapshot textureSlots;
    std::uint32_t slotCount = 0;

    std::vector<RasterCommand> commands;
    std::vector<RenderIndices> renderIndices;
    struct DescriptorUpdate {
        Tarvis::RenderTexture* texture = nullptr;
        std::uint32_t slot = 0;
    };
    std::vector<DescriptorUpdate> descriptorUpdates;
    std::vector<Tarvis::RenderTextureBarrier> textureBarriers;
    std::unique_ptr<BufferUploader> uploader;

    std::array<Tarvis::RenderInputSlot, 3> inputSlots{};
    std::array<Tarvis::RenderVertexBufferView, 3> rspVertexViews{};
    std::array<Tarvis::RenderVertexBufferView, 3> rdpVertexViews{};
    Tarvis::RenderIndexBufferView faceIndexView;
    Tarvis::RenderBuffer* testZIndexBuffer = nullptr;
    Tarvis::RenderIndexBufferView testZIndexView;

    UploadBufferPair renderIndicesBuffer;
    UploadBufferPair frameParamsBuffer;
    const Tarvis::RenderPipelineLayout* rasterPipelineLayout = nullptr;
    std::array<const Tarvis::RenderPipeline*, 3> noisePipelines{};
    RasterDescriptorSet rasterSet;
    std::unique_ptr<TextureArrayDescriptorSet> textureSet;

    std::unique_ptr<Tarvis::RenderTexture> colorDummy;
    std::unique_ptr<Tarvis::RenderTexture> depthDummy;
    std::unique_ptr<Tarvis::RenderTextureView> colorDummyView;
    std::unique_ptr<Tarvis::RenderTextureView> depthDummyView;
    bool colorDummyReady = false;
    bool depthDummyReady = false;

    std::vector<std::uint32_t> cachedRevisions;
    std::uint32_t cachedChangeCounter = 0;
    bool cachedReplacementsEnabled = true;
    std::unique_ptr<VertexTestZDescriptorSet> testZSet;

    FrameParams frameParams;
    const ShaderLibrary& shaderLibrary;
    std::vector<std::unique_ptr<PairRenderState>> pairStates;
    std::vector<BufferUploader*> pendingUploaders;
    std::uint32_t pairCount = 0;

private:
    void updateTextureDescriptors(const DrawBuffers& drawBuffers);
    void updateTestZDescriptors(const DrawBuffers& drawBuffers, const VertexOutputs& outputs);
    void recordCommandList(RenderWorker* worker, PairRenderState& state, const std::vector<std::uint32_t>& list,
                           bool& depthReadOnly);
    void bindRasterState(Tarvis::RenderCommandList* list, PairRenderState& state, bool depthReadOnly);
    void setDepthReadOnly(Tarvis::RenderCommandList* list, PairRenderState& state, bool readOnly, bool& depthReadOnly);
    // Whether the buffers a draw of this kind reads exist; false reports the
    // skipped draws once per replay.
    bool drawBuffersExist(RasterCommandKind kind, std::uint8_t flags) const;

    Tarvis::RenderDevice* device;
    // Whether the last pair's workload has the buffers RSP and RDP draws
    // read: the uploader leaves an array it could not place without them.
    bool rspBuffersExist = false;
    bool rdpBuffersExist = false;
};

} // namespace Plix
