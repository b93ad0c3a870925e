// Draw-call building: the draw call under construction is closed into the
// current workload whenever an attribute changed before new geometry, and the
// changed attributes are copied from the RSP and RDP into the next one with
// the texture tiles they sample. Also the end of a framebuffer pair and the
// check for CPU writes into framebuffers before a list.

#include <algorithm>
#include <cstdint>

#include "app/render_worker.h"
#include "app/workload.h"
#include "interpret/combiner.h"
#include "interpret/state.h"
#include "targets/shader_library.h"

namespace Plix {

namespace {

constexpr std::uint8_t mirrorBit = 1; // of a tile's address modes
constexpr std::uint8_t clampBit = 2;
constexpr std::uint8_t formatRGBA = 0;
constexpr std::uint8_t size32 = 3;
constexpr std::uint32_t textureLODBit = 1u << 16; // of other-mode high
constexpr std::uint32_t tlutModeMask = 0xC000;    // of other-mode high

bool changed(std::uint32_t flags, DrawAttribute attribute) { return (flags & drawAttributeBit(attribute)) != 0; }

// Texels a tile can sample along one axis: the tile's extent when it clamps
// (or has no mask to wrap at), the mask's period when it wraps, whichever is
// smaller; 0xFFFF stands for no limit.
std::uint32_t sampleSize(std::uint16_t upperLeft, std::uint16_t lowerRight, std::uint8_t mask, std::uint8_t mode) {
    std::uint32_t clampSize = 0xFFFF;
    if (mask == 0 || (mode & clampBit) != 0) {
        // 10.2 units; the division truncates toward zero, so an inverted
        // tile still samples one texel.
        const std::int32_t size = (std::int32_t(lowerRight) - std::int32_t(upperLeft) + 4) / 4;
        clampSize = static_cast<std::uint32_t>(std::max(size, 1));
    }
    const std::uint32_t maskSize = mask != 0 ? 1u << mask : 0xFFFF;
    return std::min(clampSize, maskSize);
}

// The shift field as the factor the shaders scale coordinates by: right
// shifts for 1 to 10, left shifts of 5 down to 1 for 11 to 15.
float shiftScale(std::uint8_t shift) {
    if (shift <= 10) return 1.0f / float(1u << shift);
    return float(1u << (16 - (shift & 15)));
}

// A clamped axis whose tile spans exactly one mask period samples the same
// texels whether it clamps or wraps.
bool unitClamp(std::uint16_t upperLeft, std::uint16_t lowerRight, std::uint8_t mask, std::uint8_t mode) {
    if (mask == 0 || (mode & clampBit) == 0) return true;
    return ((std::int32_t(lowerRight) + 4) >> 2) - (std::int32_t(upperLeft) >> 2) == (std::int32_t(1) << mask);
}

// 0 wrap, 1 mirror, 2 clamp (with or without mirror).
std::uint32_t samplerMode(std::int32_t mode) {
    if ((mode & clampBit) != 0) return 2;
    return (mode & mirrorBit) != 0 ? 1 : 0;
}

} // namespace

bool State::flushIfAttributesChanged() {
    if (changedAttributes == 0) return false;
    flush();
    return true;
}

void State::flush() {
    if (drawCall.triangleCount == 0) return;
    const std::uint32_t pairIndex = workload->currentFramebufferPairIndex();
    FramebufferPair& pair = workload->framebufferPairs[pairIndex];
    drawCall.cullMask = rsp.cullBothMask;
    drawCall.smoothShadingMask = rsp.shadingSmoothMask;
    drawCall.noN = rsp.noN;
    drawCall.index = workload->drawCallCount++;
    pair.addDrawCall(drawCall);

    if (drawCallGroup.key != nullptr) {
        if (drawCallGroup.drawCallCount == 0 && pair.projectionCount > 0) {
            const Projection& projection = pair.projections[pair.projectionCount - 1];
            drawCallGroup.framebufferPairIndex = pairIndex;
            drawCallGroup.projectionIndex = pair.projectionCount - 1;
            drawCallGroup.drawCallIndex = projection.drawCallCount > 0 ? projection.drawCallCount - 1 : 0;
        }
        drawCallGroup.drawCallCount++;
    }

    // The draw calls between a span's opening and closing draws count their
    // triangles' vertices for the extended index buffer.
    if (drawCall.vertexSpanKind == 2) {
        vertexSpanOpen = false;
    } else if (drawCall.vertexSpanKind == 1) {
        vertexSpanOpen = true;
    } else if (vertexSpanOpen) {
        workload->extendedIndexCount += 3 * drawCall.triangleCount;
    }

    drawCall.dsdx = 0;
    drawCall.dtdy = 0;
    drawCall.loadStart = 0;
    drawCall.loadCount = 0;
    drawCall.minTransformIndex = 0xFFFF;
    drawCall.maxTransformIndex = 0;
    drawCall.triangleCount = 0;
}

void State::applyChangedAttributes() {
    const std::uint32_t flags = changedAttributes;
    RDPParams& params = drawCall.rdpParams;
    if (changed(flags, DrawAttribute::Combine)) drawCall.combine = rdp.combineStack.top();
    if (changed(flags, DrawAttribute::OtherMode)) drawCall.otherMode = rdp.otherMode;
    if (changed(flags, DrawAttribute::GeometryMode)) drawCall.geometryMode = rsp.geometryMode();
    if (changed(flags, DrawAttribute::PrimColor)) {
        const PrimColorLevel& level = rdp.primColorStack.top();
        params.primColor = level.color;
        params.primLOD = {level.lod[0], level.lod[1]};
    }
    if (changed(flags, DrawAttribute::PrimDepth)) {
        const std::array<float, 4>& depth = rdp.primDepthStack.top();
        params.primDepth = {depth[0], depth[1]};
    }
    if (changed(flags, DrawAttribute::EnvColor)) params.envColor = rdp.envColorStack.top();
    if (changed(flags, DrawAttribute::FogColor)) params.fogColor = rdp.fogColorStack.top();
    if (changed(flags, DrawAttribute::FillColor)) drawCall.fillColor = rdp.fillColorStack.top();
    if (changed(flags, DrawAttribute::BlendColor)) params.blendColor = rdp.blendColorStack.top();
    if (changed(flags, DrawAttribute::Convert)) {
        for (std::size_t i = 0; i < params.convertK.size(); i++) {
            params.convertK[i] = static_cast<std::int32_t>(rdp.convertK[i]);
        }
    }
    if (changed(flags, DrawAttribute::Key)) {
        params.keyCenter = rdp.keyCenter;
        params.keyScale = rdp.keyScale;
    }
    if (changed(flags, DrawAttribute::Scissor)) {
        const ScissorLevel& level = rdp.scissorStack.top();
        drawCall.scissor = level.rect;
        drawCall.scissorMode = level.mode;
        drawCall.scissorLeftOrigin = level.leftOrigin;
        drawCall.scissorRightOrigin = level.rightOrigin;
    }
    // The combiner and the cycle type decide which tiles are sampled.
    if (changed(flags, DrawAttribute::Combine) || changed(flags, DrawAttribute::OtherMode) ||
        changed(flags, DrawAttribute::Texture)) {
        updateTextureTiles();
    }
    if (changed(flags, DrawAttribute::ObjectRenderMode)) drawCall.objectRenderMode = rsp.objRenderMode;
    if (changed(flags, DrawAttribute::Extended)) {
        drawCall.vertexSpanKind = rsp.vertexSpanKind;
        drawCall.vertexSpanVertex = rsp.vertexSpanVertex;
    }
    if (changed(flags, DrawAttribute::ExtendedRDPFlags)) drawCall.extendedRDPFlags = rdp.extendedRDPFlags;
    // A draw call keeps what it brought up to date, so the inspector shows
    // what set it apart from the one before.
    drawCall.changedAttributes = flags;
    changedAttributes = 0;
}

void State::updateTextureTiles() {
    std::uint32_t count = 0;
    if ((drawCall.otherMode.high & textureLODBit) != 0) {
        count = drawCall.textureLevels;
    } else if (combinerUsesTexel(drawCall.combine, drawCall.otherMode, 1, false)) {
        count = 2;
    } else if (combinerUsesTexel(drawCall.combine, drawCall.otherMode, 0, false)) {
        count = 1;
    }
    // A draw call that samples nothing has no tiles: a range kept from an
    // earlier draw call may lie in a frame that is gone.
    drawCall.tileStart = 0;
    drawCall.tileCount = count;
    if (count > 0) {
        DrawData& data = workload->drawData;
        const std::uint32_t start = static_cast<std::uint32_t>(data.tileParams.size());
        data.tileParams.resize(start + count);
        data.tiles.resize(start + count);
        drawCall.tileStart = start;
        for (std::uint32_t i = 0; i < count; i++) {
            fillTextureTile((drawCall.textureTile + i) & 7, data.tiles[start + i], data.tileParams[start + i]);
        }
    }
    updateLoadRange();
}

void State::fillTextureTile(std::uint32_t rdpTile, DrawCallTile& tile, DrawCallTileParams& params) {
    const TileDescriptor& descriptor = rdp.tiles[rdpTile];
    if (descriptor.line == 0) {
        tile.valid = 0;
        return;
    }
    const std::uint32_t tlutMode = drawCall.otherMode.high & tlutModeMask;
    const bool rgba32 = descriptor.fmt == formatRGBA && descriptor.siz == size32;
    tile.tile = descriptor;
    tile.valid = 1;
    tile.tlutMode = tlutMode;
    tile.texcoordBounds = TexcoordBounds::empty();
    tile.rowTexels = static_cast<std::uint16_t>(descriptor.line << ((rgba32 ? 5 : 4) - descriptor.siz));

    const std::uint32_t width = sampleSize(descriptor.uls, descriptor.lrs, descriptor.masks, descriptor.cms);
    const std::uint32_t height = sampleSize(descriptor.ult, descriptor.lrt, descriptor.maskt, descriptor.cmt);
    tile.sampleWidth = static_cast<std::uint16_t>(width);
    tile.sampleHeight = static_cast<std::uint16_t>(height);
    // Bytes of one row of samples; 4-bit texels count half a byte, 32-bit
    // ones are split over both TMEM halves and count two.
    const std::uint64_t rowBytes = (std::uint64_t(width) << std::min<std::uint32_t>(descriptor.siz, 2)) >> 1;
    const std::uint64_t limit = (tlutMode != 0 || rgba32) ? 0x800 : 0x1000;
    tile.rawSampling = limit < (std::uint64_t(height) * 8 - 8) * descriptor.line + rowBytes;

    params.fmt = descriptor.fmt;
    params.siz = descriptor.siz;
    params.stride = descriptor.line * 8;
    params.address = descriptor.tmem * 8;
    params.palette = descriptor.palette;
    params.masks = descriptor.masks != 0 ? 1 << descriptor.masks : 0;
    params.maskt = descriptor.maskt != 0 ? 1 << descriptor.maskt : 0;
    params.shifts = shiftScale(descriptor.shifts);
    params.shiftt = shiftScale(descriptor.shiftt);
    params.uls = float(descriptor.uls);
    params.ult = float(descriptor.ult);
    params.cms = descriptor.cms | (descriptor.masks == 0 ? clampBit : 0);
    params.cmt = descriptor.cmt | (descriptor.maskt == 0 ? clampBit : 0);
    if (drawCall.textureOn != 0) {
        params.lrs = float(descriptor.lrs);
        params.lrt = float(descriptor.lrt);
    } else {
        // Texturing off: every sample lands on the tile's first texel.
        params.lrs = params.uls;
        params.lrt = params.ult;
        params.cms |= clampBit;
        params.cmt |= clampBit;
    }
    const bool unitClamped = unitClamp(descriptor.uls, descriptor.lrs, descriptor.masks, descriptor.cms) &&
                             unitClamp(descriptor.ult, descriptor.lrt, descriptor.maskt, descriptor.cmt);

    // The TMEM words the tile can sample, in 64-bit words. Palettes and
    // 32-bit texels use the lower half alone; a range that runs past the end
    // wraps, so it is taken as the whole of TMEM.
    std::uint32_t start = (tlutMode != 0 || rgba32) ? (descriptor.tmem & 0xFF) : descriptor.tmem;
    std::uint64_t end = start + ((rowBytes + std::uint64_t(height - 1) * descriptor.line * 8) >> 3);
    const std::uint32_t cap = rgba32 ? 0x100 : 0x200;
    if (end > cap) {
        start = 0;
        end = cap;
    }
    const TMEMRegionResult region =
        framebufferManager.findTMEMRegions(start, static_cast<std::uint32_t>(end), tile.rowTexels, descriptor.siz,
                                           descriptor.fmt, tlutMode != 0, descriptor.palette);
    tile.regionInUse = region.inUse ? 1 : 0;
    if (copyWithGPU() && region.width != 0) {
        tile.fromTileCopy = 1;
        tile.hash = region.tileCopyId;
        tile.tileCopyWidth = static_cast<std::uint16_t>(region.width);
        tile.tileCopyHeight = static_cast<std::uint16_t>(region.height);
        tile.reinterpret = (tlutMode != 0 || region.reinterpret) ? 1 : 0;
        tile.sourcePixelSize = region.siz;
        tile.sourceFormat = region.fmt;
        params.nativeSampler = 0;
        return;
    }
    tile.fromTileCopy = 0;
    tile.hash = rdp.tileHashes[rdpTile];
    if (region.inUse) {
        workload->framebufferPairs[workload->currentFramebufferPairIndex()].needsEarlierPairs = 1;
    }
    params.nativeSampler = unitClamped ? 3 * samplerMode(params.cms) + samplerMode(params.cmt) + 1 : 0;
}

void State::updateLoadRange() {
    const std::uint32_t loads = static_cast<std::uint32_t>(workload->drawData.loadOperations.size());
    drawCall.loadCount += loads - workload->loadOperationsSeen;
    drawCall.loadStart = loads - drawCall.loadCount;
    workload->loadOperationsSeen = loads;
}

void State::closeFramebufferPair(FramebufferPairFlushReason reason) {
    if (workload->framebufferPairCount <= workload->closedPairCount) return;
    const std::uint32_t pairIndex = workload->currentFramebufferPairIndex();
    FramebufferPair& pair = workload->framebufferPairs[pairIndex];
    pair.flushReason = static_cast<std::uint32_t>(reason);
    pair.operationsBefore.insert(pair.operationsBefore.end(), pendingFramebufferOperations.begin(),
                                 pendingFramebufferOperations.end());
    pendingFramebufferOperations.clear();
    pair.discardedFramebuffers.insert(pair.discardedFramebuffers.end(), discardedFramebuffers.begin(),
                                      discardedFramebuffers.end());
    discardedFramebuffers.clear();

    // A previous pair that only filled rectangles into the 16-bit image this
    // pair uses for depth was a depth clear drawn as colour.
    if (pairIndex > 0 && (pair.depthRead != 0 || pair.depthWrite != 0)) {
        FramebufferPair& previous = workload->framebufferPairs[pairIndex - 1];
        if (previous.drawCallCount > 0 && previous.fillRectanglesOnly != 0 && previous.colorPixelSize == 2 &&
            previous.colorAddress == pair.depthAddress) {
            previous.depthClear = 1;
        }
    }

    if (framebufferManager.closeFramebufferPair(pair)) pair.needsEarlierPairs = 1;
    // What this pair sampled from earlier pairs is drawn before it; from here
    // on no loaded region counts as this frame's drawing.
    if (pair.needsEarlierPairs != 0) framebufferManager.clearTMEMRegionUse();

    pair.displayListAddress = currentDisplayListAddress;
    pair.displayListCounter = displayListCounter;
    rdp.colorImageChanged = true;
    rdp.depthImageChanged = true;
    workload->closedPairCount++;
}

void State::checkFramebufferRAM() {
    if (!checkFramebufferRAMPending) return;
    checkFramebufferRAMPending = false;
    framebufferManager.storeRAM(workload->ramSnapshot, memory, workload->currentFramebufferPairIndex());
    framebufferManager.detectRAMChanges(memory, changedFramebuffers, true);
    // Without the GPU objects of setup nothing can be uploaded; the new
    // hashes are kept all the same, as a game would go on.
    if (changedFramebuffers.empty() || links.framebufferWorker == nullptr || links.shaderLibrary == nullptr) return;
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> discards;
    {
        RenderWorkerExecution execution(links.framebufferWorker);
        framebufferManager.uploadRAM(links.framebufferWorker, changedFramebuffers, workload->storagePool, memory, true,
                                     operations, discards, *links.shaderLibrary);
    }
    pendingFramebufferOperations.insert(pendingFramebufferOperations.end(), operations.begin(), operations.end());
    discardedFramebuffers.insert(discardedFramebuffers.end(), discards.begin(), discards.end());
    framebufferManager.destroyFramebuffers(discards);
}

} // namespace Plix
