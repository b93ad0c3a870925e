// Draw-call recording: each framebuffer pair's draw calls become raster
// commands (kind, pipeline, placement on the scaled and possibly wider
// target, scissor), and the commands are replayed on a command list with the
// state of consecutive commands cached.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "app/render_worker.h"
#include "app/workload.h"
#include "interpret/fixed_rect.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_shader_cache.h"
#include "targets/raster_ubershader.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"

namespace Plix {

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderTextureLayout;

// Origins at or above this anchor nothing: anchor() keeps the native centre and no pixel snap is
// applied; below it an origin counts 1024ths of the native width.
constexpr std::uint16_t kNoOrigin = 2048;
// Both other-mode high bits under this mask must be set for a draw call to be recorded as a Clear
// rather than drawn.
constexpr std::uint32_t kFillCycle = 0x300000;

// How a projection's draws are placed on the target.
struct ProjectionTransform {
    // Applied to a side's distance from its anchor before the resolution scale.
    float horizontalScale = 1.0f; // of scissors and rectangles
    // Pushed with each draw in RasterParams; index 0 is x, index 1 is y.
    std::array<float, 2> screenScale{1.0f, 1.0f};
    std::array<float, 2> screenOffset{};
    // Its viewport in target pixels, to which its scissors are clamped.
    std::optional<Tarvis::RenderRect> bounds;
};

// What one pair's placement depends on.
struct PairPlacement {
    std::array<float, 4> scale{};
    std::uint32_t nativeWidth = 0;
    float extendedAspect = 0.0f;
    float aspect = 1.0f;
    // Filled from the pair's parameters: w and h are the target's drawn size in pixels (at least
    // 1), hw and hh their halves, px and py half a target pixel in clip space (y negative), sq the
    // width of the native picture at the vertical scale over w, and eh how far half of w exceeds
    // half of that picture.
    float w = 1.0f, h = 1.0f, hw = 0.5f, hh = 0.5f, px = 1.0f, py = -1.0f, sq = 1.0f, eh = 0.0f;

    // The console x coordinate a side anchored by `origin` keeps in place.
    float anchor(std::int32_t origin) const {
        if (origin >= kNoOrigin) return nativeWidth * 0.5f;
        // Integer division: origin 512 on a 320-wide picture gives side 160; the result blends
        // that side with the centre by extendedAspect, so at 0 every origin keeps the centre and
        // at 1 origin 0 anchors x 0.
        const float side = static_cast<float>(static_cast<std::int64_t>(nativeWidth) * origin / 1024);
        return side * extendedAspect + static_cast<float>(nativeWidth / 2) * (1.0f - extendedAspect);
    }
    // A side at console x `x`, in target pixels.
    float place(std::int32_t x, std::int32_t origin, float horizontalScale, float d) const {
        const float a = anchor(origin);
        // The side moves from its anchor by horizontalScale and is rounded in target pixels.
        float placed = std::round(((x - a) * horizontalScale + a) * scale[0]);
        // An anchored side snaps down to a multiple of the vertical scale and then moves left by
        // d: placed 643 with scale[1] 2 becomes 642 - d.
        if (origin < kNoOrigin) placed -= std::fmod(placed, scale[1]) + d;
        return placed;
    }
};

// Does not normalise: rectangles that miss each other give left >= right or top >= bottom, which
// callers test with isEmpty.
Tarvis::RenderRect intersect(const Tarvis::RenderRect& a, const Tarvis::RenderRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool isEmpty(const Tarvis::RenderRect& rect) { return rect.left >= rect.right || rect.top >= rect.bottom; }

bool spansHorizontally(const FixedRect& rect, const FixedRect& pairRect) {
    return rect.ulx <= pairRect.ulx && rect.lrx >= pairRect.lrx;
}

// Places a perspective or orthographic projection: the transform index picks its viewport, clip
// ratios and origin, each defaulting when the workload has no entry at that index. The clip box
// decides between the uncompressed and the compressed placement, and its placed edges become the
// bounds its draws' scissors are clamped to.
ProjectionTransform rspTransform(const Workload& workload, const Projection& projection, const FixedRect& pairRect,
                                 const PairPlacement& pair) {
    const DrawData& data = workload.drawData;
    const std::uint32_t index = projection.transformIndex;
    const RSPViewport viewport = index < data.rspViewports.size() ? data.rspViewports[index] : RSPViewport{};
    const ClipRatios clip = index < data.clipRatios.size() ? data.clipRatios[index] : ClipRatios{};
    const std::int32_t origin = index < data.viewportOrigins.size() ? data.viewportOrigins[index] : kNoOrigin;

    // An edge of the clip box in quarter units, rounded to nearest: translate 160, scale 160 and
    // ratio 1 give 0, ratio -1 gives 1280.
    const auto fixed = [](float translate, std::int16_t factor, float scale) {
        return static_cast<std::int32_t>(std::lround((translate - factor * scale) * 4.0f));
    };
    const std::int32_t l = fixed(viewport.translate.x, clip[0], viewport.scale.x);
    const std::int32_t t = fixed(viewport.translate.y, clip[1], viewport.scale.y);
    const std::int32_t r = fixed(viewport.translate.x, clip[2], viewport.scale.x);
    const std::int32_t b = fixed(viewport.translate.y, clip[3], viewport.scale.y);
    // min and max keep the box ordered when a negative viewport scale flips the edges.
    const FixedRect clipRect(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
    const FixedRect visible = clipRect.intersection(projection.scissorArea);
    const bool full = !visible.isEmpty() && spansHorizontally(visible, pairRect);

    ProjectionTransform transform;
    // A viewport over the pair's whole width, wider than tall and anchored
    // nowhere is the game's own full-screen picture: drawn uncompressed.
    if (!visible.isEmpty() && origin == kNoOrigin && full &&
        (visible.lry - visible.uly) < (visible.lrx - visible.ulx)) {
        transform.horizontalScale = 1.0f;
        transform.screenScale[0] = 1.0f;
        transform.screenOffset[0] = pair.px;
    } else {
        // Compressed by the pair's aspect, the picture's x runs at the vertical scale (sq) with
        // the half-pixel shift.
        transform.horizontalScale = pair.aspect;
        transform.screenScale[0] = pair.sq;
        transform.screenOffset[0] = pair.px;
        if (origin < kNoOrigin) {
            const float k = pair.extendedAspect;
            // moved equals eh for origin 512, so the offset is unchanged; with extendedAspect 1,
            // origin 0 moves the picture eh pixels left (offset falls by eh / hw) and origin 1024
            // eh pixels right.
            const float moved = origin * pair.eh * (1.0f / 512.0f) * k + pair.eh * (1.0f - k);
            transform.screenOffset[0] += (moved - pair.eh) / pair.hw;
        }
    }
    transform.screenScale[1] = 1.0f;
    transform.screenOffset[1] = pair.py;

    // The bounds come from the whole clip box, not its visible part, rounded outward to whole
    // pixels.
    const float x0 = pair.place(clipRect.left(true), origin, transform.horizontalScale, 0.0f);
    const float x1 = pair.place(clipRect.right(true), origin, transform.horizontalScale, 0.0f);
    const float y0 = std::round(clipRect.top(true) * pair.scale[1]);
    const float y1 = std::round(clipRect.bottom(true) * pair.scale[1]);
    transform.bounds =
        Tarvis::RenderRect{static_cast<std::int32_t>(std::floor(x0)), static_cast<std::int32_t>(std::floor(y0)),
                           static_cast<std::int32_t>(std::ceil(x1)), static_cast<std::int32_t>(std::ceil(y1))};
    return transform;
}

// True when any of the draw call's tiles is sampled from a tile copy; indices past the tile list
// are passed over, and the sum is taken in 64 bits so it cannot wrap.
bool readsTileCopy(const Workload& workload, const DrawCall& drawCall) {
    const std::vector<DrawCallTile>& tiles = workload.drawData.tiles;
    for (std::uint32_t i = 0; i < drawCall.tileCount; i++) {
        const std::uint64_t index = static_cast<std::uint64_t>(drawCall.tileStart) + i;
        if (index < tiles.size() && tiles[index].fromTileCopy) return true;
    }
    return false;
}

// A specialized shader when the cache has one ready, else the ubershader
// variant for the fixed-function state the description asks for.
const Tarvis::RenderPipeline* choosePipeline(const FramebufferPairParams& params, const RasterUbershader* ubershader,
                                             const ShaderDescription& shader) {
    // A specialized pipeline is used only when ubershaders are not forced, the cache exists and
    // its shader for this description has a pipeline; otherwise null comes back without an
    // ubershader.
    if (!params.ubershadersOnly && params.shaderCache != nullptr) {
        const RasterShader* specialized = params.shaderCache->getShader(shader);
        if (specialized != nullptr && specialized->pipeline != nullptr) return specialized->pipeline.get();
    }
    if (ubershader == nullptr) return nullptr;
    std::uint32_t depthTest = 0;
    std::uint32_t depthWrite = 0;
    if (((shader.omH >> 20) & 3u) != 2) { // not copy mode
        // Testing needs omL bit 0x10 with the 0xC00 field short of 0xC00, the value
        // recordCommandList treats as decal depth; writing needs bit 0x20.
        depthTest = (shader.omL & 0x10u) != 0 && (shader.omL & 0xC00u) != 0xC00u ? 1 : 0;
        depthWrite = (shader.omL & 0x20u) != 0 ? 1 : 0;
    }
    // Taken from omL whatever the cycle mode.
    const std::uint32_t alphaAccumulate = (shader.omL & 0x100u) != 0 ? 1 : 0;
    return ubershader->getPipeline(depthTest, depthWrite, alphaAccumulate);
}

// The pipeline of the description asked for last: a pair's draws come in
// runs of one raster state, and each question to the cache costs a hash and
// its lock. Within a pair a run keeps the answer its first draw had.
class PipelineChoice {
public:
    PipelineChoice(const FramebufferPairParams& params, const RasterUbershader* ubershader)
        : params(params), ubershader(ubershader) {}

    const Tarvis::RenderPipeline* operator()(const ShaderDescription& shader) {
        // chosen is tested as well because last starts as a default description that a real draw
        // may equal; a null answer is cached like any other.
        if (!chosen || shader != last) {
            pipeline = choosePipeline(params, ubershader, shader);
            last = shader;
            chosen = true;
        }
        return pipeline;
    }

private:
    const FramebufferPairParams& params;
    const RasterUbershader* ubershader;
    bool chosen = false;
    ShaderDescription last;
    const Tarvis::RenderPipeline* pipeline = nullptr;
};

// The size is stored as a 32-bit byte count; const_cast is used only to build the reference.
Tarvis::RenderVertexBufferView vertexView(const Tarvis::RenderBuffer* buffer, std::uint64_t bytes) {
    Tarvis::RenderVertexBufferView view;
    view.bufferReference = Tarvis::RenderBufferReference(const_cast<Tarvis::RenderBuffer*>(buffer));
    view.size = static_cast<std::uint32_t>(bytes);
    return view;
}

} // namespace

// Turns a rectangle into target pixels: each horizontal side moves from its own anchor by
// horizontalScale, is scaled by scale[0] and rounded outward (floor left, ceil right); top and
// bottom are rounded to nearest by scale[1]; anchored sides then snap and shift by d. Unlike
// PairPlacement::anchor, the anchor here is rounded to a whole console x. A null rectangle gives a
// default RenderRect.
Tarvis::RenderRect FramebufferRenderer::scaleScissor(const FixedRect& rect, const std::array<float, 4>& scale,
                                                     std::uint32_t nativeWidth, float horizontalScale,
                                                     float extendedAspect, std::int32_t d, std::uint16_t leftOrigin,
                                                     std::uint16_t rightOrigin) {
    if (rect.isNull()) return {};
    const std::int64_t width = nativeWidth;
    const auto anchor = [&](std::uint16_t origin) -> std::int64_t {
        if (origin >= kNoOrigin) return width / 2;
        return std::lround(static_cast<double>(width * origin / 1024) * extendedAspect +
                           (1.0 - extendedAspect) * static_cast<double>(width / 2));
    };
    const std::int64_t leftAnchor = anchor(leftOrigin);
    const std::int64_t rightAnchor = anchor(rightOrigin);
    Tarvis::RenderRect result;
    result.left = static_cast<std::int32_t>(
        std::floor(((rect.left(true) - leftAnchor) * horizontalScale + leftAnchor) * scale[0]));
    result.right = static_cast<std::int32_t>(
        std::ceil(((rect.right(true) - rightAnchor) * horizontalScale + rightAnchor) * scale[0]));
    result.top = static_cast<std::int32_t>(std::lround(rect.top(true) * scale[1]));
    result.bottom = static_cast<std::int32_t>(std::lround(rect.bottom(true) * scale[1]));
    // An anchored side snaps to whole console pixels of the vertical scale;
    // a vertical scale below one still snaps to single pixels.
    const std::int32_t snap = static_cast<std::int32_t>(std::max(1l, std::lround(scale[1])));
    // The remainder keeps the sign of its operand, so left 645 with snap 2 becomes 644 - d, and a
    // negative side moves toward zero.
    if (leftOrigin < kNoOrigin) result.left -= (result.left % snap) + d;
    if (rightOrigin < kNoOrigin) result.right -= (result.right % snap) + d;
    return result;
}

// Turns one framebuffer pair's projections into raster commands appended to the shared commands
// vector, one command list per projection that produced any, and readies what recording needs: the
// pair state's params buffer, depth sets and viewport, and the renderer's vertex and index views.
// recordFramebufferPair later replays the lists for the same position.
void FramebufferRenderer::addFramebufferPair(const FramebufferPairParams& params) {
    // The position counts every call, a skipped pair included, so positions follow the order pairs
    // are added.
    const std::uint32_t position = pairCount++;
    // States are made once and reused by position.
    while (pairStates.size() < position + 1)
        pairStates.push_back(std::make_unique<PairRenderState>(device));
    PairRenderState& state = *pairStates[position];
    // Lists at or past listCount are always empty, since a list is counted whenever it gains a
    // command, so clearing the counted ones empties them all and keeps their storage.
    for (std::uint32_t i = 0; i < state.listCount; i++)
        state.commandLists[i].clear();
    state.listCount = 0;
    state.listOrder.clear();
    // Reset first, so a pair skipped below is passed over by recordFramebufferPair.
    state.framebufferEntry = nullptr;

    const RenderFramebufferEntry* entry = params.framebufferEntry;
    // The depth target and a valid framebuffer are required; the colour target is optional.
    if (entry == nullptr || entry->depthTarget == nullptr || entry->framebuffer == nullptr ||
        !entry->framebuffer->isValid()) {
        std::fprintf(stderr, "Framebuffer pair %u skipped: its framebuffer could not be created.\n", params.pairIndex);
        return;
    }
    const Workload& workload = *params.workload;
    const FramebufferPair& pair = workload.framebufferPairs[params.pairIndex];
    const std::array<float, 4>& scale = params.resolutionScale;

    // The shaders' framebuffer parameters; a failed map leaves the buffer unwritten.
    if (void* mapped = state.paramsBuffer->map(0, nullptr)) {
        FramebufferParams framebufferParams;
        // Dividing by the scale gives the native resolution: a 1280 by 960 target at scale 2 gives
        // 640 by 480.
        framebufferParams.resolution = {params.targetWidth / scale[0], params.targetHeight / scale[1]};
        framebufferParams.resolutionScale = {scale[0], scale[1]};
        framebufferParams.horizontalMisalignment = params.horizontalMisalignment;
        std::memcpy(mapped, &framebufferParams, sizeof(framebufferParams));
        state.paramsBuffer->unmap(0, nullptr);
    }

    // A pair without a colour image samples the colour dummy in its place.
    const RenderTarget* colorTarget = entry->colorTarget;
    const Tarvis::RenderTexture* colorTexture = colorTarget ? colorTarget->getResolvedTexture() : colorDummy.get();
    const Tarvis::RenderTextureView* colorView =
        colorTarget ? colorTarget->getResolvedTextureView() : colorDummyView.get();
    const RenderTarget* depthTarget = entry->depthTarget;
    // A record whose set was not made is passed over. depthReadSet samples the real depth target;
    // depthWriteSet samples the dummy, bound while the depth target is in its write layout and
    // cannot also be read.
    const auto writeSet = [&](FramebufferParamsDescriptorSet& record, const Tarvis::RenderTexture* depth,
                              const Tarvis::RenderTextureView* depthView) {
        Tarvis::RenderDescriptorSet* set = record.descriptorSet.get();
        if (set == nullptr) return;
        set->setBuffer(record.fbParams, state.paramsBuffer.get(), sizeof(FramebufferParams), nullptr, nullptr);
        set->setTexture(record.colorTarget, colorTexture, RenderTextureLayout::SHADER_READ, colorView);
        set->setTexture(record.gBackgroundDepth, depth, RenderTextureLayout::DEPTH_READ, depthView);
    };
    writeSet(state.depthReadSet, depthTarget->texture.get(), depthTarget->textureView.get());
    writeSet(state.depthWriteSet, depthDummy.get(), depthDummyView.get());

    // The raster layout and noise pipelines belong to the renderer, not the pair, so each added
    // pair overwrites them, and they are reset when there is no ubershader.
    const RasterUbershader* ubershader = params.shaderCache ? params.shaderCache->getUbershader() : nullptr;
    if (ubershader != nullptr) {
        rasterPipelineLayout = ubershader->pipelineLayout.get();
        for (std::size_t i = 0; i < noisePipelines.size(); i++)
            noisePipelines[i] = ubershader->noisePipelines[i].get();
    } else {
        rasterPipelineLayout = nullptr;
        noisePipelines = {};
    }

    const DrawData& data = workload.drawData;
    const DrawBuffers& buffers = workload.drawBuffers;
    const VertexOutputs& outputs = workload.vertexOutputBuffers;
    // Strides are 16 bytes per position and colour and 8 per texture coordinate; raw positions
    // hold four floats per vertex.
    const std::uint64_t vertexCount = data.vertexWorldIndices.size();
    const std::uint64_t rdpVertexCount = data.rawPositions.size() / 4;
    rspVertexViews = {vertexView(outputs.screenPositions.buffer.get(), 16 * vertexCount),
                      vertexView(outputs.texcoords.buffer.get(), 8 * vertexCount),
                      vertexView(outputs.colors.buffer.get(), 16 * vertexCount)};
    rdpVertexViews = {vertexView(buffers.rawPositions.gpuBuffer.get(), 16 * rdpVertexCount),
                      vertexView(buffers.rawTexcoords.gpuBuffer.get(), 8 * rdpVertexCount),
                      vertexView(buffers.rawColors.gpuBuffer.get(), 16 * rdpVertexCount)};
    faceIndexView.bufferReference = Tarvis::RenderBufferReference(buffers.faceIndices.gpuBuffer.get());
    faceIndexView.size = static_cast<std::uint32_t>(data.faceIndices.size() * 4) & ~3u;
    faceIndexView.format = Tarvis::RenderFormat::R32_UINT;
    testZIndexBuffer = outputs.extendedIndices.buffer.get();
    testZIndexView.bufferReference = Tarvis::RenderBufferReference(testZIndexBuffer);
    // Four bytes per extended index.
    testZIndexView.size = workload.extendedIndexCount * 4;
    testZIndexView.format = Tarvis::RenderFormat::R32_UINT;
    // These flags are what drawBuffersExist checks per command while recording.
    rspBuffersExist = outputs.screenPositions.buffer && outputs.texcoords.buffer && outputs.colors.buffer &&
                      buffers.faceIndices.hasBuffers();
    rdpBuffersExist =
        buffers.rawPositions.hasBuffers() && buffers.rawTexcoords.hasBuffers() && buffers.rawColors.hasBuffers();

    state.framebufferEntry = entry;
    PairPlacement placement;
    placement.scale = scale;
    placement.nativeWidth = params.nativeWidth;
    placement.extendedAspect = params.extendedAspect;
    // With scale 2.667 by 2 and a native width of 320, w is 853, sq is 0.75 and eh about 107: the
    // 640-wide picture sits centred with about 107 pixels on either side.
    placement.w = std::max(scale[0] * params.nativeWidth, 1.0f);
    placement.h = std::max(static_cast<float>(params.targetHeight), 1.0f);
    placement.hw = placement.w / 2.0f;
    placement.hh = placement.h / 2.0f;
    placement.px = 1.0f / placement.w;
    placement.py = -1.0f / placement.h;
    placement.sq = (scale[1] * params.nativeWidth) / placement.w;
    placement.eh = placement.hw - (scale[1] * params.nativeWidth) / 2.0f;
    // The viewport covers w by h with depth 0 to 1.
    state.viewport = {0.0f, 0.0f, placement.w, placement.h, 0.0f, 1.0f};

    const FixedRect& pairRect = pair.scissorUnion;
    const float pairWidth = static_cast<float>(pairRect.lrx - pairRect.ulx);
    const float pairHeight = static_cast<float>(pairRect.lry - pairRect.uly);
    // Only a pair whose scissor union is within 10% of the console aspect is compressed: a 320 by
    // 240 union with console aspect 4:3 on a 16:9 target gives aspect 0.75.
    if (!pairRect.isEmpty() && std::fabs((pairWidth / pairHeight) / params.consoleAspect - 1.0f) < 0.1f)
        placement.aspect = params.consoleAspect / params.targetAspect;
    const float asp = placement.aspect;
    const float misalignment = params.horizontalMisalignment;

    PipelineChoice pipelineFor(params, ubershader);
    std::uint32_t recorded = 0;
    constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
    // The index in commands of the TestZ command whose group is open.
    std::uint32_t openGroup = kNoGroup; // the command of the open test-Z group
    // Indices claimed so far in the extended index buffer by this pair's test-Z groups, each
    // group's draws after the last.
    std::uint32_t testZIndices = 0;
    // maxDrawCalls caps every draw call recorded, clears and test-Z markers included, across all
    // projections.
    for (std::uint32_t p = 0; p < pair.projectionCount && recorded < params.maxDrawCalls; p++) {
        const Projection& projection = pair.projections[p];
        // A projection with a null scissor records nothing.
        if (projection.scissorArea.isNull()) continue;
        const bool rsp = projection.type == Projection::Perspective || projection.type == Projection::Orthographic;
        ProjectionTransform transform;
        if (rsp) {
            transform = rspTransform(workload, projection, pairRect, placement);
        } else {
            // Other projections keep screen scale 1 and take only the half-pixel shift, compressed
            // by the aspect.
            transform.horizontalScale = asp;
            transform.screenOffset = {placement.px, placement.py};
        }

        // One list per projection, reusing a slot left from earlier calls.
        if (state.listCount == state.commandLists.size()) state.commandLists.emplace_back();
        std::vector<std::uint32_t>& list = state.commandLists[state.listCount];
        for (std::uint32_t c = 0; c < projection.drawCallCount && recorded < params.maxDrawCalls; c++) {
            const DrawCall& d = projection.drawCalls[c];
            const std::uint32_t highlight = d.highlightColor;
            // One entry per draw call, as commands gets, so a command's index also finds its
            // entry; the shaders receive that index as renderIndex.
            renderIndices.push_back({d.index, d.faceIndexStart, d.tileStart, d.tileCount, highlight});
            RasterCommand command;
            recorded++;

            // The highlight colour wins; a pair without a colour target clears depth from the
            // fill's low 16 bits; pixel size 3 unpacks the whole fill as RGBA32, any other its low
            // half as RGBA16.
            if ((d.otherMode.high & kFillCycle) == kFillCycle) {
                command.kind = RasterCommandKind::Clear;
                if (highlight != 0)
                    command.clearColor = unpackRGBA32(highlight);
                else if (colorTarget == nullptr)
                    command.clearColor = {unpackDepth16(d.fillColor & 0xFFFFu), 0, 0, 0};
                else if (pair.colorPixelSize == 3)
                    command.clearColor = unpackRGBA32(d.fillColor);
                else
                    command.clearColor = unpackRGBA16(d.fillColor & 0xFFFFu);
                // A fill short of the pair's full width is compressed by the aspect and shifted by
                // the misalignment; a full-width fill is not.
                const bool partial = d.rect.ulx > pairRect.ulx || d.rect.lrx < pairRect.lrx;
                const float horizontalScale = partial ? asp : 1.0f;
                const std::int32_t dOffset = partial ? static_cast<std::int32_t>(misalignment) : 0;
                // The fill reaches only what the scissor lets through, placed
                // as the rectangle is.
                command.clearRect =
                    intersect(scaleScissor(d.rect, scale, params.nativeWidth, horizontalScale, params.extendedAspect,
                                           dOffset, d.rectLeftOrigin, d.rectRightOrigin),
                              scaleScissor(d.scissor, scale, params.nativeWidth, horizontalScale, params.extendedAspect,
                                           dOffset, d.scissorLeftOrigin, d.scissorRightOrigin));
            } else if (d.vertexSpanKind == 2) {
                // Closes the open test-Z group; the command is kept so indices stay aligned but
                // does nothing when replayed.
                command.kind = RasterCommandKind::None;
                openGroup = kNoGroup;
            } else if (d.vertexSpanKind == 1) {
                command.kind = RasterCommandKind::TestZ;
                command.testZ.resolutionScale = {scale[0], scale[1]};
                command.testZ.vertexIndex = d.vertexSpanVertex;
                // The test reads from three indices past the draw call's own face indices;
                // indexCount grows as grouped triangle draws join.
                command.testZ.srcIndexStart = d.faceIndexStart + 3;
                command.testZ.dstIndexStart = testZIndices;
                command.testZ.indexCount = 0;
                // commands.size() is the index this command gets when pushed after the branch.
                openGroup = static_cast<std::uint32_t>(commands.size());
            } else {
                command.shader = d.shader;
                command.pipeline = pipelineFor(d.shader);
                command.flags = openGroup != kNoGroup ? kRasterInTestZGroup : 0;
                command.triangleCount = d.triangleCount;
                float horizontalScale = asp;
                float dOffset = 0.0f;
                if (rsp) {
                    command.kind = RasterCommandKind::RSPTriangles;
                    // Grouped draws read the extended index buffer at the group's running offset:
                    // a group at 0 holding draws of 2 and 5 triangles gives them first 0 and 6,
                    // and the TestZ command indexCount 21.
                    command.first = openGroup != kNoGroup ? testZIndices : d.faceIndexStart;
                    horizontalScale = transform.horizontalScale;
                    command.screenScale = transform.screenScale;
                    command.screenOffset = transform.screenOffset;
                    if (openGroup != kNoGroup) {
                        commands[openGroup].testZ.indexCount += 3 * d.triangleCount;
                        testZIndices += 3 * d.triangleCount;
                    }
                } else if (projection.type == Projection::Rectangle) {
                    command.kind = RasterCommandKind::Rectangle;
                    command.first = d.rawTriangleStart;
                    // A rectangle counts as full when it is unanchored on both sides and spans the
                    // pair's width, or when it samples a tile copy.
                    const bool full = (d.rectLeftOrigin == kNoOrigin && d.rectRightOrigin == kNoOrigin &&
                                       spansHorizontally(d.rect, pairRect)) ||
                                      readsTileCopy(workload, d);
                    // Upscale mode 1 never compresses, 2 always does, anything else compresses
                    // unless the rectangle is full.
                    const bool compress = d.rectUpscaleMode == 1 ? false : d.rectUpscaleMode == 2 ? true : !full;
                    horizontalScale = compress ? asp : 1.0f;
                    dOffset = compress ? misalignment : 0.0f;
                    const float x0 = placement.place(d.rect.left(true), d.rectLeftOrigin, horizontalScale, dOffset);
                    const float x1 = placement.place(d.rect.right(true), d.rectRightOrigin, horizontalScale, dOffset);
                    const float y0 = std::round(d.rect.top(true) * scale[1]);
                    const float y1 = std::round(d.rect.bottom(true) * scale[1]);
                    // Size as a share of the target and centre in clip space with y flipped, plus
                    // the half-pixel shift: a rectangle covering the whole target gets scale 1 by
                    // 1 and offset (px, py).
                    command.screenScale = {(x1 - x0) / placement.w, (y1 - y0) / placement.h};
                    command.screenOffset = {(x0 + (x1 - x0) / 2.0f - placement.hw) / placement.hw + placement.px,
                                            (placement.hh - (y0 + (y1 - y0) / 2.0f)) / placement.hh + placement.py};
                    if (params.postBlendNoise) {
                        // The noise flag needs omH's 0xC0 field at 0x80 and omL bits 0x30 clear;
                        // the negative flag is set on every rectangle when the option is on but is
                        // read only alongside the noise flag.
                        const bool noise = (d.shader.omH & 0xC0u) == 0x80u && (d.shader.omL & 0x30u) == 0;
                        if (noise) command.flags |= kRasterPostBlendNoise;
                        if (params.postBlendNoiseNegative) command.flags |= kRasterNoiseNegative;
                    }
                } else {
                    // Keep the defaulted transform, and the aspect compression for the scissor.
                    command.kind = RasterCommandKind::RDPTriangles;
                    command.first = d.rawTriangleStart;
                    command.screenScale = transform.screenScale;
                    command.screenOffset = transform.screenOffset;
                }
                // The scissor is placed as the draw is; the misalignment is truncated to whole
                // pixels.
                command.scissor =
                    scaleScissor(d.scissor, scale, params.nativeWidth, horizontalScale, params.extendedAspect,
                                 static_cast<std::int32_t>(dOffset), d.scissorLeftOrigin, d.scissorRightOrigin);
                // Perspective and orthographic draws may not reach past their projection's
                // viewport.
                if (command.kind == RasterCommandKind::RSPTriangles && transform.bounds)
                    command.scissor = intersect(command.scissor, *transform.bounds);
            }
            // The list holds indices into commands, not copies.
            list.push_back(static_cast<std::uint32_t>(commands.size()));
            commands.push_back(command);
        }
        // Only projections that produced commands get a list and a place in the replay order.
        if (!list.empty()) {
            state.listOrder.push_back(state.listCount);
            state.listCount++;
        }
    }
}

// Replays a pair added by addFramebufferPair at the same position: both targets go to their write
// layouts, the pair's framebuffer is bound, and each list is replayed in order.
void FramebufferRenderer::recordFramebufferPair(RenderWorker* worker, std::uint32_t position) {
    if (position >= pairStates.size()) return;
    PairRenderState& state = *pairStates[position];
    const RenderFramebufferEntry* entry = state.framebufferEntry;
    if (entry == nullptr) return; // skipped when it was added
    Tarvis::RenderCommandList* list = worker->commandList.get();

    // Room for the optional colour target and the always present depth target.
    std::array<Tarvis::RenderTextureBarrier, 2> barriers;
    std::uint32_t barrierCount = 0;
    if (entry->colorTarget != nullptr)
        barriers[barrierCount++] = {entry->colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE};
    barriers[barrierCount++] = {entry->depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE};
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, barriers.data(), barrierCount);

    bool depthReadOnly = false;
    list->setFramebuffer(entry->framebuffer.get());
    for (std::uint32_t listIndex : state.listOrder) {
        // A list may end with depth read-only; each next list starts from the writable depth and
        // framebuffer again.
        if (depthReadOnly) {
            const Tarvis::RenderTextureBarrier barrier(entry->depthTarget->texture.get(),
                                                       RenderTextureLayout::DEPTH_WRITE);
            list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &barrier, 1);
            list->setFramebuffer(entry->framebuffer.get());
            depthReadOnly = false;
        }
        recordCommandList(worker, state, state.commandLists[listIndex], depthReadOnly);
    }
}

// Sets 1 and 2 both take the texture array; set 3 is the depth set matching the current depth
// mode. Also called after each test-Z dispatch, which binds compute state in between.
void FramebufferRenderer::bindRasterState(Tarvis::RenderCommandList* list, PairRenderState& state, bool depthReadOnly) {
    list->setGraphicsPipelineLayout(rasterPipelineLayout);
    list->setGraphicsDescriptorSet(rasterSet.descriptorSet.get(), 0);
    Tarvis::RenderDescriptorSet* textures = textureSet ? textureSet->descriptorSet.get() : nullptr;
    list->setGraphicsDescriptorSet(textures, 1);
    list->setGraphicsDescriptorSet(textures, 2);
    list->setGraphicsDescriptorSet(
        depthReadOnly ? state.depthReadSet.descriptorSet.get() : state.depthWriteSet.descriptorSet.get(), 3);
    list->setViewports(&state.viewport, 1);
}

// Moves the depth target to the read or write layout before binding the matching framebuffer, and
// swaps set 3 so the real depth is sampled only while it is read-only.
void FramebufferRenderer::setDepthReadOnly(Tarvis::RenderCommandList* list, PairRenderState& state, bool readOnly,
                                           bool& depthReadOnly) {
    const RenderFramebufferEntry& entry = *state.framebufferEntry;
    const Tarvis::RenderTextureBarrier barrier(entry.depthTarget->texture.get(),
                                               readOnly ? RenderTextureLayout::DEPTH_READ
                                                        : RenderTextureLayout::DEPTH_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(readOnly ? entry.readOnlyDepthFramebuffer.get() : entry.framebuffer.get());
    depthReadOnly = readOnly;
    list->setGraphicsDescriptorSet(
        readOnly ? state.depthReadSet.descriptorSet.get() : state.depthWriteSet.descriptorSet.get(), 3);
}

// Grouped perspective and orthographic draws also need the extended index buffer.
bool FramebufferRenderer::drawBuffersExist(RasterCommandKind kind, std::uint8_t flags) const {
    if (kind == RasterCommandKind::RSPTriangles)
        return rspBuffersExist && ((flags & kRasterInTestZGroup) == 0 || testZIndexBuffer != nullptr);
    return rdpBuffersExist;
}

// Replays commands on the worker's list, rebinding vertex buffers, index buffer, scissor and
// pipeline only when they change from the last draw. Draws that lack buffers, a pipeline or the
// raster state are counted and reported once at the end, and both targets are marked as needing a
// resolve.
void FramebufferRenderer::recordCommandList(RenderWorker* worker, PairRenderState& state,
                                            const std::vector<std::uint32_t>& commandIndices, bool& depthReadOnly) {
    Tarvis::RenderCommandList* list = worker->commandList.get();
    const RenderFramebufferEntry& entry = *state.framebufferEntry;
    // Every pair binds the raster state, a pair without a colour image with
    // the colour dummy in its sets: draws in it need the layout as much as
    // any other.
    const bool rasterBound = rasterPipelineLayout != nullptr && renderIndicesBuffer.hasBuffers() &&
                             frameParamsBuffer.hasBuffers() && textureSet && textureSet->descriptorSet;
    if (rasterBound) bindRasterState(list, state, depthReadOnly);

    // Nothing is cached while these are unset.
    RasterCommandKind lastKind = RasterCommandKind::None;
    std::uint8_t lastTestZChoice = 0;
    bool scissorSet = false;
    Tarvis::RenderRect lastScissor;
    bool pipelineSet = false;
    const Tarvis::RenderPipeline* lastPipeline = nullptr;
    std::uint32_t skipped = 0;
    for (std::uint32_t index : commandIndices) {
        const RasterCommand& c = commands[index];
        switch (c.kind) {
        case RasterCommandKind::RSPTriangles:
        case RasterCommandKind::RDPTriangles:
        case RasterCommandKind::Rectangle: {
            // The skip comes before lastKind is set, so the bound buffers stay as they were.
            if (!rasterBound || c.pipeline == nullptr || !drawBuffersExist(c.kind, c.flags)) {
                skipped++;
                break;
            }
            const std::uint8_t testZChoice = c.flags & kRasterInTestZGroup;
            if (c.kind == RasterCommandKind::RSPTriangles) {
                // A change of group membership swaps the index buffer between the face and the
                // extended indices.
                if (lastKind != c.kind || testZChoice != lastTestZChoice) {
                    list->setVertexBuffers(0, rspVertexViews.data(), 3, inputSlots.data());
                    list->setIndexBuffer(testZChoice ? &testZIndexView : &faceIndexView);
                    lastTestZChoice = testZChoice;
                }
            } else if (lastKind != c.kind) {
                list->setVertexBuffers(0, rdpVertexViews.data(), 3, inputSlots.data());
                // These draws are not indexed.
                list->setIndexBuffer(nullptr);
            }
            // Set before the scissor test, so the buffers just bound are remembered even when this
            // draw is skipped.
            lastKind = c.kind;
            if (isEmpty(c.scissor)) break;

            if ((c.shader.omL & 0xC00u) == 0xC00u) { // decal depth: compared, never written
                if (!depthReadOnly) setDepthReadOnly(list, state, true, depthReadOnly);
            } else if ((c.shader.omL & 0x20u) != 0 && depthReadOnly) {
                setDepthReadOnly(list, state, false, depthReadOnly);
            }
            if (!scissorSet || lastScissor != c.scissor) {
                list->setScissors(&c.scissor, 1);
                lastScissor = c.scissor;
                scissorSet = true;
            }
            if (!pipelineSet || lastPipeline != c.pipeline) {
                list->setPipeline(c.pipeline);
                lastPipeline = c.pipeline;
                pipelineSet = true;
            }
            RasterParams rasterParams;
            // The command's index is also its renderIndices entry.
            rasterParams.renderIndex = index;
            rasterParams.screenScale = c.screenScale;
            rasterParams.screenOffset = c.screenOffset;
            list->setGraphicsPushConstants(0, &rasterParams, 0, sizeof(rasterParams));
            const auto draw = [&] {
                // Indexed draws take c.first as their first index, the others as their first
                // vertex.
                if (c.kind == RasterCommandKind::RSPTriangles)
                    list->drawIndexedInstanced(3 * c.triangleCount, 1, c.first, 0, 0);
                else
                    list->drawInstanced(3 * c.triangleCount, 1, c.first, 0);
            };
            draw();
            // The draw is repeated with the noise pipelines: twice with the first two, or once
            // with the third when negative; the pipeline then must be rebound for the next draw.
            if ((c.flags & kRasterPostBlendNoise) != 0) {
                if ((c.flags & kRasterNoiseNegative) != 0) {
                    list->setPipeline(noisePipelines[2]);
                    draw();
                } else {
                    list->setPipeline(noisePipelines[0]);
                    draw();
                    list->setPipeline(noisePipelines[1]);
                    draw();
                }
                pipelineSet = false;
            }
            break;
        }
        case RasterCommandKind::Clear: {
            // A pair without colour clears its depth target.
            const RenderTarget* target = entry.colorTarget ? entry.colorTarget : entry.depthTarget;
            const Tarvis::RenderRect whole{0, 0, static_cast<std::int32_t>(target->width),
                                           static_cast<std::int32_t>(target->height)};
            // Cut by the scissor, a fill may reach nothing; and no clear may
            // reach past the target.
            const Tarvis::RenderRect cut = intersect(c.clearRect, whole);
            if (isEmpty(cut)) break;
            // A clear covering the whole target passes no rectangles: a 640 by 480 target with
            // clearRect -10, 0, 700, 480 is cut to the whole target.
            const bool everything = cut == whole;
            const Tarvis::RenderRect* rect = everything ? nullptr : &cut;
            const std::uint32_t rectCount = everything ? 0 : 1;
            if (entry.colorTarget != nullptr) {
                const Tarvis::RenderColor color{c.clearColor[0], c.clearColor[1], c.clearColor[2], c.clearColor[3]};
                list->clearColor(0, color, rect, rectCount);
            } else {
                // The depth value was unpacked into the first channel when the command was made.
                list->clearDepth(true, false, c.clearColor[0], 0, rect, rectCount);
            }
            break;
        }
        case RasterCommandKind::TestZ: {
            if (!rasterBound || testZIndexBuffer == nullptr || testZSet == nullptr || !rspBuffersExist) {
                skipped++;
                break;
            }
            // The test samples the depth through depthReadSet, so depth must be read-only first.
            if (!depthReadOnly) setDepthReadOnly(list, state, true, depthReadOnly);
            // The index buffer is made writable for the compute pass and made readable for
            // graphics again after it.
            Tarvis::RenderBufferBarrier written(testZIndexBuffer, Tarvis::RenderBufferAccess::WRITE);
            list->barriers(RenderBarrierStages::COMPUTE, &written, 1, nullptr, 0);
            // The background depth's sample count picks the program; a pair
            // without colour has it from its depth target alone.
            const RenderTarget* sampled = entry.colorTarget ? entry.colorTarget : entry.depthTarget;
            const ShaderLibraryEntry& testZ =
                shaderLibrary.vertexTestZEntries[sampled->multisampling.sampleCount > 1 ? 1 : 0];
            list->setPipeline(testZ.pipeline.get());
            list->setComputePipelineLayout(testZ.layout.get());
            list->setComputePushConstants(0, &c.testZ, 0, sizeof(c.testZ));
            list->setComputeDescriptorSet(testZSet->descriptorSet.get(), 0);
            list->setComputeDescriptorSet(state.depthReadSet.descriptorSet.get(), 1);
            // One workgroup tests the command's single vertex.
            list->dispatch(1, 1, 1);
            Tarvis::RenderBufferBarrier read(testZIndexBuffer, Tarvis::RenderBufferAccess::READ);
            list->barriers(RenderBarrierStages::GRAPHICS, &read, 1, nullptr, 0);
            // The dispatch replaced the bound pipeline and layout, so the raster state is rebound
            // and every cached binding is forgotten.
            bindRasterState(list, state, depthReadOnly);
            lastKind = RasterCommandKind::None;
            scissorSet = false;
            pipelineSet = false;
            break;
        }
        default:
            break;
        }
    }
    if (skipped != 0) {
        std::fprintf(stderr,
                     "Draws skipped: %u draw(s) of a framebuffer pair need buffers or a pipeline that "
                     "could not be created.\n",
                     skipped);
    }
    // Marked whether or not anything was drawn.
    if (entry.colorTarget != nullptr) entry.colorTarget->markNeedsResolve();
    entry.depthTarget->markNeedsResolve();
}

} // namespace Plix
