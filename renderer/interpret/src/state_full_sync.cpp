// The end of a recorded frame: everything the workload thread needs to draw
// it is completed here, on the display-list thread, before the frame is
// handed over.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/render_worker.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/combiner.h"
#include "interpret/frame_queues.h"
#include "interpret/interpreter.h"
#include "interpret/shader_flags.h"
#include "interpret/state.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

#include <xxhash.h>

namespace Plix {

namespace {

// Bit of a tile's cms or cmt mode; clamped and sampledExtent test it.
constexpr std::uint8_t clampBit = 2; // of a tile's address modes
constexpr std::uint8_t formatRGBA = 0;
constexpr std::uint8_t size32 = 3;
constexpr std::uint32_t textureLODBit = 1u << 16; // of other-mode high
// Value of other-mode high bits 20-21. Draw calls with this cycle type are not submitted to the
// raster shader cache.
constexpr std::uint32_t cycleTypeFill = 3;

// The Tile's bit 8 limit: what TMEM can hold for the tile's kind of texels.
constexpr std::uint32_t rawSamplingLimit(const DrawCallTile& tile) {
    // The limit is halved, to 0x800 bytes, for tiles with a palette mode or 32-bit RGBA texels.
    // All other tiles get 0x1000.
    return (tile.tlutMode != 0 || (tile.tile.fmt == formatRGBA && tile.tile.siz == size32)) ? 0x800 : 0x1000;
}

bool decideRawSampling(const DrawCallTile& tile) {
    const TileDescriptor& descriptor = tile.tile;
    const std::uint64_t rowBytes = (std::uint64_t(tile.sampleWidth) << std::min<std::uint32_t>(descriptor.siz, 2)) >> 1;
    return rawSamplingLimit(tile) < (std::uint64_t(tile.sampleHeight) * 8 - 8) * descriptor.line + rowBytes;
}

// Shifts 0-10 divide and 11-15 multiply: 2 gives 0.25, 12 gives 16 and 15 gives 2.
float shiftScale(std::uint8_t shift) {
    if (shift <= 10) return 1.0f / float(1u << shift);
    return float(1u << (16 - (shift & 15)));
}

// A zero mask counts as clamping as well as the clamp bit.
bool clamped(std::uint8_t mode, std::uint8_t mask) { return (mode & clampBit) != 0 || mask == 0; }

// The texels one axis of a tile reaches from the coordinates the geometry
// gave, as start and end relative to the tile's upper-left corner.
struct SampledExtent {
    // With no recorded coordinates the extent stays this wide, unless clamping or a mask narrows
    // it.
    std::int64_t start = INT_MIN;
    std::int64_t end = INT_MAX;
};

// Coordinates are scaled by the shift and made relative to the tile's corner divided by four.
// Clamping bounds the extent to [0, (lr - ul + 3) >> 2]: ul 8 and lr 127 give an end of 30. A mask
// caps the end at 2^mask. A negative start means the coordinates wrap, so the end becomes the full
// mask size: mask 5 with start -3 gives end 32.
SampledExtent sampledExtent(std::int32_t minimum, std::int32_t maximum, std::uint8_t shift, std::uint16_t upperLeft,
                            std::uint16_t lowerRight, std::uint8_t mode, std::uint8_t mask) {
    SampledExtent extent;
    if (minimum <= maximum) {
        const float scale = shiftScale(shift);
        extent.start = std::int64_t(std::trunc(float(minimum) * scale)) - (upperLeft >> 2);
        extent.end = std::int64_t(std::trunc(std::ceil(float(maximum) * scale))) - (upperLeft >> 2);
    }
    if ((mode & clampBit) != 0) {
        extent.start = std::max<std::int64_t>(extent.start, 0);
        extent.end = std::min<std::int64_t>(extent.end, (std::int64_t(lowerRight) - upperLeft + 3) >> 2);
    }
    if (mask != 0) {
        const std::int64_t maskSize = std::int64_t(1) << mask;
        extent.end = extent.start < 0 ? maskSize : std::min(extent.end, maskSize);
    }
    return extent;
}

bool matchable(std::uint32_t projectionType) {
    return projectionType == Projection::Perspective || projectionType == Projection::Orthographic;
}

// 1024 is one whole texel step, the unit reinterpretTileCopy divides dsdx by. Either sign counts.
bool hasUnitSteps(const DrawCall& drawCall) {
    return std::abs(drawCall.dsdx) == 1024 && std::abs(drawCall.dtdy) == 1024;
}

} // namespace

// Bit layout of the result. Bit 0 marks a rectangle. Bits 1-3 come from the geometry mode, with
// bits 1 and 3 forced on for rectangles and other unmatched projections. Bit 4 sets the filter
// choice, bits 5-6 hold the blender approximation and bit 8 marks raw sampling. Bits 9-16 hold the
// first two tiles' cms/cmt, and bits 19-26 hold their native samplers. Bits 17-18 mark texel 0/1
// use, bit 27 full resolution, bit 28 scaled LOD, bit 29 HDR and bits 30-31 the MSAA index. The
// tile range must lie inside data.tiles and data.tileParams.
std::uint32_t shaderDescriptionFlags(const DrawCall& drawCall, std::uint32_t projectionType,
                                     const DrawData& data, const ShaderFlagSettings& settings,
                                     std::uint32_t blenderApproximation) {
    std::uint32_t flags = 0;
    const bool rectangle = projectionType == Projection::Rectangle;
    const bool lod = (drawCall.otherMode.high & textureLODBit) != 0;
    if (rectangle) flags |= 1u << 0;
    if (matchable(projectionType)) {
        if (drawCall.noN != 0) flags |= 1u << 1;
        if ((drawCall.cullMask & drawCall.geometryMode) != 0) flags |= 1u << 2;
        if ((drawCall.smoothShadingMask & drawCall.geometryMode) != 0) flags |= 1u << 3;
    } else {
        flags |= (1u << 1) | (1u << 3);
    }
    // Bits 1-2 of the extended RDP flags select a filter mode. Bit 4 is set when three-point
    // filtering is off, when that mode is 2, or when it is 1 and other-mode high bits 12-13 equal
    // 2.
    const std::uint32_t filterMode = (drawCall.extendedRDPFlags >> 1) & 3;
    const bool bilinear = ((drawCall.otherMode.high >> 12) & 3) == 2;
    if (!settings.threePointFiltering || filterMode == 2 || (filterMode == 1 && bilinear)) flags |= 1u << 4;
    flags |= (blenderApproximation & 3) << 5;

    if (drawCall.tileCount > 0) {
        const DrawCallTileParams& first = data.tileParams[drawCall.tileStart];
        bool differ = false;
        bool raw = false;
        for (std::uint32_t i = 0; i < drawCall.tileCount; i++) {
            const DrawCallTileParams& params = data.tileParams[drawCall.tileStart + i];
            differ = differ || params.cms != first.cms || params.cmt != first.cmt || params.fmt != first.fmt ||
                     params.siz != first.siz;
            raw = raw || data.tiles[drawCall.tileStart + i].rawSampling != 0;
        }
        // With LOD on and tiles that disagree, one per-tile address mode cannot describe them, so
        // bit 7 is set instead and bits 9-16 and 19-26 stay zero.
        if (lod && differ) {
            flags |= 1u << 7;
        } else {
            // With a single tile, or with LOD on, the second slot repeats the first tile.
            const DrawCallTileParams& second =
                (drawCall.tileCount > 1 && !lod) ? data.tileParams[drawCall.tileStart + 1] : first;
            flags |= std::uint32_t(first.cms & 3) << 9;
            flags |= std::uint32_t(first.cmt & 3) << 11;
            flags |= std::uint32_t(second.cms & 3) << 13;
            flags |= std::uint32_t(second.cmt & 3) << 15;
            flags |= (first.nativeSampler & 0xF) << 19;
            flags |= (second.nativeSampler & 0xF) << 23;
        }
        if (raw) flags |= 1u << 8;
    }
    if (combinerUsesTexel(drawCall.combine, drawCall.otherMode, 0, true)) flags |= 1u << 17;
    if (combinerUsesTexel(drawCall.combine, drawCall.otherMode, 1, true)) flags |= 1u << 18;

    bool fullResolution = true;
    // Only rectangles can drop full resolution. With the ScaledOnly setting, a rectangle stepping
    // exactly one texel per pixel in both axes (dsdx = 1024, dtdy = -1024) stays at low resolution
    // unless extended flag bit 0 is set.
    if (rectangle) {
        using Upscale2D = UserConfiguration::Upscale2D;
        fullResolution = settings.upscale2D == Upscale2D::All || (drawCall.extendedRDPFlags & 1) != 0 ||
                         (settings.upscale2D == Upscale2D::ScaledOnly && !hasUnitSteps(drawCall));
    }
    if (fullResolution) flags |= 1u << 27;
    if (lod && (settings.scaleLOD || (drawCall.extendedRDPFlags & 8) != 0)) flags |= 1u << 28;
    if (settings.highDynamicRange) flags |= 1u << 29;
    flags |= (settings.msaaIndex & 3) << 30;
    return flags;
}

// Goes through every tile recorded in the workload, not just those of one draw call. Only tiles
// from tile copies or marked for raw sampling get their sampled extent measured. The results
// decide the fromTileCopy and rawSampling flags, which shaderDescriptionFlags and
// requestTileTextures later read, so this must run before both.
void State::checkTextureTiles(bool developerMode) {
    std::vector<DrawCallTile>& tiles = workload->drawData.tiles;
    for (std::uint32_t index = 0; index < tiles.size(); index++) {
        DrawCallTile& tile = tiles[index];
        if (tile.valid == 0) continue;
        const TileDescriptor& descriptor = tile.tile;
        if (developerMode) {
            // snprintf truncates anything longer than the 256-byte buffer.
            char message[256];
            if (clamped(descriptor.cms, descriptor.masks) && descriptor.uls > descriptor.lrs) {
                std::snprintf(message, sizeof(message),
                              "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher "
                              "value than the right coordinate. Only one column of pixels can be used.",
                              index);
                workload->addWarning(message, index);
            }
            if (clamped(descriptor.cmt, descriptor.maskt) && descriptor.ult > descriptor.lrt) {
                std::snprintf(message, sizeof(message),
                              "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher "
                              "value than the bottom coordinate. Only one row of pixels can be used.",
                              index);
                workload->addWarning(message, index);
            }
        }
        if (tile.fromTileCopy == 0 && tile.rawSampling == 0) continue;

        const TexcoordBounds& bounds = tile.texcoordBounds;
        const SampledExtent s = sampledExtent(bounds.minS, bounds.maxS, descriptor.shifts, descriptor.uls,
                                              descriptor.lrs, descriptor.cms, descriptor.masks);
        const SampledExtent t = sampledExtent(bounds.minT, bounds.maxT, descriptor.shiftt, descriptor.ult,
                                              descriptor.lrt, descriptor.cmt, descriptor.maskt);
        // A tile copy is kept only when every reached texel lies inside the copy. Raw sampling is
        // then dropped, because the copy is read instead of TMEM. Otherwise the tile falls back to
        // TMEM sampling.
        if (tile.fromTileCopy != 0) {
            if (s.end > tile.tileCopyWidth || t.end > tile.tileCopyHeight) {
                tile.fromTileCopy = 0;
            } else {
                tile.rawSampling = 0;
            }
        }
        // Oversized raw dimensions are replaced by the extent actually reached, and the decision
        // is made again. Example: sampleWidth 0x2000 with s.end 64 becomes 64. An unbounded end is
        // clamped to 0xFFFF.
        if (tile.rawSampling != 0 && (tile.sampleWidth > 0x1000 || tile.sampleHeight > 0x1000)) {
            tile.sampleWidth = static_cast<std::uint16_t>(std::clamp<std::int64_t>(s.end, 0, 0xFFFF));
            tile.sampleHeight = static_cast<std::uint16_t>(std::clamp<std::int64_t>(t.end, 0, 0xFFFF));
            tile.rawSampling = decideRawSampling(tile) ? 1 : 0;
        }
        if (developerMode && tile.rawSampling != 0) {
            char message[256];
            std::snprintf(message, sizeof(message),
                          "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big "
                          "mask or big clamp coordinates. Unable to provide a fast path for texture sampling.",
                          index);
            workload->addWarning(message, index);
        }
    }
}

// Gives every draw call of the frame its buffer start, shader description and flags. Draw calls
// are visited in pair, projection, draw call order. drawCallColors and shaderDescriptions get one
// entry per draw call, so their indices follow that order. Missing configuration links leave the
// settings at their defaults.
void State::describeDrawCalls(bool developerMode) {
    DrawData& data = workload->drawData;
    ShaderFlagSettings settings;
    if (links.userConfiguration != nullptr) {
        settings.threePointFiltering = links.userConfiguration->threePointFiltering;
        settings.upscale2D = links.userConfiguration->upscale2D;
    }
    settings.scaleLOD = links.enhancementConfiguration != nullptr && links.enhancementConfiguration->scaleLOD;
    settings.highDynamicRange = links.shaderLibrary != nullptr && links.shaderLibrary->usesHDR;
    settings.msaaIndex = msaaIndex;

    // The cursors begin at the counts already committed before this frame. Each triangle takes
    // three slots. Example: with 300 committed face indices and draw calls of 10 and 5 triangles,
    // the starts are 300 and 330, and the cursor ends at 345. Each stored start keeps only the low
    // 32 bits.
    std::uint64_t faceIndexCursor = workload->bufferCounts.faceIndices.committed;
    std::uint64_t rawTriangleCursor = workload->bufferCounts.rawPositions.committed / 4;
    for (std::uint32_t p = 0; p < workload->framebufferPairCount; p++) {
        FramebufferPair& pair = workload->framebufferPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t d = 0; d < projection.drawCallCount; d++) {
                DrawCall& drawCall = projection.drawCalls[d];
                drawCall.interpolationEnabled = 1;
                drawCall.highlightColor = 0;
                // Perspective and orthographic draw calls take face indices, and every other
                // projection takes raw triangle slots.
                if (matchable(projection.type)) {
                    drawCall.faceIndexStart = static_cast<std::uint32_t>(faceIndexCursor);
                    faceIndexCursor += 3 * std::uint64_t(drawCall.triangleCount);
                } else {
                    drawCall.rawTriangleStart = static_cast<std::uint32_t>(rawTriangleCursor);
                    rawTriangleCursor += 3 * std::uint64_t(drawCall.triangleCount);
                }
                // The shader description starts with zero flags, which are filled in once the
                // blender analysis is known.
                drawCall.shader = {drawCall.combine.word0, drawCall.combine.word1, drawCall.otherMode.low,
                                   drawCall.otherMode.high, 0};
                const BlenderAnalysis blender =
                    analyzeBlender(std::uint64_t(drawCall.otherMode.high) << 32 | drawCall.otherMode.low);
                // The warning is only raised when the blender has neither a simple path nor an
                // approximation.
                if (developerMode && !blender.simpleEmulation && blender.approximation == 0) {
                    WorkloadWarning warning;
                    warning.kind = WorkloadWarning::Kind::Blender;
                    warning.message = "Unable to provide a fast rendering path for blender with non-standard "
                                      "behavior. The render mode might not be intentional.";
                    warning.framebufferPairIndex = p;
                    warning.projectionIndex = j;
                    warning.drawCallIndex = d;
                    workload->warnings.push_back(std::move(warning));
                }
                drawCall.shader.flags =
                    shaderDescriptionFlags(drawCall, projection.type, data, settings, blender.approximation);
                for (std::uint32_t i = 0; i < drawCall.tileCount; i++) {
                    const DrawCallTile& tile = data.tiles[drawCall.tileStart + i];
                    // A pair sampling a region that does not come from a tile copy is marked as
                    // needing the earlier pairs.
                    if (tile.regionInUse != 0 && tile.fromTileCopy == 0) pair.needsEarlierPairs = 1;
                }
                const std::uint32_t cycleType = (drawCall.otherMode.high >> 20) & 3;
                if (cycleType != cycleTypeFill && links.rasterShaderCache != nullptr) {
                    links.rasterShaderCache->submit(drawCall.shader);
                }
                data.drawCallColors.push_back(drawCall.rdpParams);
                data.shaderDescriptions.push_back(drawCall.shader);
            }
        }
    }
}

// The buffer counts are computed before the link check, so they exist even when nothing is
// uploaded. Uploader 0 receives the draw buffers through the workload. Uploader 1 receives the two
// transform arrays, each from its committed count to its current count with a Matrix stride.
// Capacity is ensured first, because the requests point at the workload's draw buffers.
void State::uploadFrameData() {
    DrawData& data = workload->drawData;
    data.tileRecords.resize(data.tiles.size());
    workload->computeBufferCounts();
    RenderWorker* worker = links.framebufferWorker;
    if (worker == nullptr || links.bufferUploaders[0] == nullptr || links.bufferUploaders[1] == nullptr) return;
    workload->uploadDrawBuffers(worker, links.bufferUploaders[0]);
    workload->ensureBufferCapacity(links.device);
    const BufferCounts& counts = workload->bufferCounts;
    std::vector<BufferUploadRequest> requests(2);
    requests[0] = {data.viewProjTransforms.data(), counts.viewProjTransforms.committed,
                   counts.viewProjTransforms.current, sizeof(Matrix), Tarvis::RenderBufferFlags::STORAGE, {},
                   &workload->drawBuffers.viewProjTransforms};
    requests[1] = {data.worldTransforms.data(), counts.worldTransforms.committed, counts.worldTransforms.current,
                   sizeof(Matrix), Tarvis::RenderBufferFlags::STORAGE, {}, &workload->drawBuffers.worldTransforms};
    links.bufferUploaders[1]->submit(worker, requests);
}

// The cursors are shared by reference across every pair of the frame, so each load and each tile
// is handled once. For each draw call, loads up to its end are replayed into the RDP's TMEM. Tile
// hashes are then taken from TMEM as it stood when that draw call was recorded.
void State::requestTileTextures(std::uint32_t pairIndex, std::uint32_t& loadCursor, std::uint32_t& tileCursor) {
    DrawData& data = workload->drawData;
    FramebufferPair& pair = workload->framebufferPairs[pairIndex];
    TextureCache* cache = links.textureCache;
    const TextureSource source{rdp.tmemData.data(), textureDumpFolder, &memory, rdp.tmemLoadOperations.data()};
    for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
        Projection& projection = pair.projections[j];
        for (std::uint32_t d = 0; d < projection.drawCallCount; d++) {
            const DrawCall& drawCall = projection.drawCalls[d];
            // The load end is clamped to the recorded loads, so a range past the array replays
            // only what exists.
            const std::uint32_t loadEnd = std::min<std::uint32_t>(
                drawCall.loadStart + drawCall.loadCount, static_cast<std::uint32_t>(data.loadOperations.size()));
            for (; loadCursor < loadEnd; loadCursor++) {
                const LoadOperation& operation = data.loadOperations[loadCursor];
                // The slot is the load's TMEM address modulo tmemWords.
                rdp.tmemLoadOperations[operation.tile.tmem % RDP::tmemWords] = operation;
                switch (operation.type) {
                case LoadOperation::Type::Tile:
                    rdp.executeLoadTile(operation.tile, operation.texture, false);
                    break;
                case LoadOperation::Type::Block:
                    rdp.executeLoadBlock(operation.tile, operation.texture);
                    break;
                case LoadOperation::Type::TLUT:
                    rdp.executeLoadTLUT(operation.tile, operation.texture, false);
                    break;
                }
            }
            const std::uint32_t tileEnd = drawCall.tileStart + drawCall.tileCount;
            // The tile cursor jumps forward to the draw call's first tile and never moves back, so
            // tiles outside any draw call are skipped.
            for (tileCursor = std::max(tileCursor, drawCall.tileStart); tileCursor < tileEnd; tileCursor++) {
                DrawCallTile& tile = data.tiles[tileCursor];
                if (tile.valid == 0) continue;
                // Tile copies upload no texture. Copies needing a reinterpretation get a new tile
                // copy id through reinterpretTileCopy.
                if (tile.fromTileCopy != 0) {
                    if (tile.reinterpret != 0) reinterpretTileCopy(pair, drawCall, tile);
                    continue;
                }
                if (cache == nullptr) continue;
                // A tile that already has a hash is uploaded by that hash. Otherwise the hash is
                // computed: over all of TMEM for raw sampling, or from the tile's TMEM region, and
                // stored on the tile.
                if (tile.hash != 0) {
                    uploadedTextures.uploadByHash(*cache, frameCounter, tile.sampleWidth, tile.sampleHeight,
                                                  tile.hash);
                } else if (tile.rawSampling != 0) {
                    tile.hash = uploadedTextures.hashAndUploadRaw(source, tile.tile, *cache, frameCounter, 0,
                                                                  RDP::tmemSize, tile.sampleWidth, tile.sampleHeight,
                                                                  tile.tlutMode);
                } else {
                    tile.hash = uploadedTextures.hashAndUploadTMEM(source, tile.tile, *cache, frameCounter,
                                                                   tile.sampleWidth, tile.sampleHeight,
                                                                   tile.tlutMode);
                }
            }
        }
    }
}

// Describes a conversion of a tile copy from the source pixel size and format to the tile's own,
// and queues it before the pair's drawing. On entry tile.hash holds the source copy id. On return
// it holds the converted copy id, either a new one or one already made this frame.
void State::reinterpretTileCopy(FramebufferPair& pair, const DrawCall& drawCall, DrawCallTile& tile) {
    FramebufferOperation::ReinterpretTile op{};
    op.srcTileCopyId = tile.hash;
    op.srcSiz = tile.sourcePixelSize;
    op.srcFmt = tile.sourceFormat;
    op.dstSiz = tile.tile.siz;
    op.dstFmt = tile.tile.fmt;
    op.ulScaleS = 1;
    op.ulScaleT = 1;
    op.texelShift = {0, 0};
    op.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    op.tlutType = tile.tlutMode;
    // Palette tiles also hash and upload their palette from TMEM, so the conversion can use it.
    if (tile.tlutMode != 0 && links.textureCache != nullptr) {
        const TextureSource source{rdp.tmemData.data(), {}};
        op.tlutHash = uploadedTextures.hashAndUploadPalette(source, tile.tile, *links.textureCache, frameCounter);
    }

    // A copy of wider pixels drawn with a whole power-of-two texel step reads
    // every step-th texel from where the rectangle starts.
    const std::int32_t step = drawCall.dsdx / 1024;
    // Example: dsdx 4096 gives step 4 (whole and a power of two), and uls 40 gives firstTexel 10.
    // That yields texelShift 10 % 4 = 2 and texelMask ~3. A negative or fractional dsdx fails the
    // test and leaves the defaults.
    const bool wholeStep = drawCall.dsdx % 1024 == 0 && step >= 2 && (step & (step - 1)) == 0;
    if (op.srcSiz > op.dstSiz && wholeStep && tile.tile.uls % 4 == 0) {
        const std::uint32_t h = static_cast<std::uint32_t>(step);
        const std::uint32_t firstTexel = tile.tile.uls / 4u;
        op.texelShift[0] = firstTexel % h;
        op.texelMask[0] = ~(h - 1);
        const bool fixULS =
            links.enhancementConfiguration != nullptr && links.enhancementConfiguration->framebufferReinterpretationFix;
        // With the fix enabled, ulScaleS becomes 0 when 2 raised to the size difference is at
        // least firstTexel. Example: siz 2 to 1 with uls 4 gives firstTexel 1, and 2 >= 1 holds.
        if (fixULS && (1u << (op.srcSiz - op.dstSiz)) >= firstTexel) op.ulScaleS = 0;
    }

    // The same reinterpretation of the same copy is made once a frame.
    const std::uint64_t key = XXH3_64bits(&op, sizeof(op));
    const auto known = framebufferManager.reinterpretations.find(key);
    if (known != framebufferManager.reinterpretations.end()) {
        tile.hash = known->second;
        return;
    }
    op.dstTileCopyId = framebufferManager.acquireTileCopyId(tile.tileCopyWidth, tile.tileCopyHeight);
    // The id is recorded before the operation is queued, so later tiles with the same key reuse
    // it.
    framebufferManager.reinterpretations.emplace(key, op.dstTileCopyId);
    pair.operationsBefore.push_back(FramebufferOperation::makeReinterpretTile(op));
    tile.hash = op.dstTileCopyId;
}

// 0xFF means no override, and any other value decides on its own: 0 is off and nonzero is on.
bool State::renderToRAMThisFrame() const {
    if (renderToRAMOverride != 0xFF) return renderToRAMOverride != 0;
    return links.emulatorConfiguration != nullptr && links.emulatorConfiguration->renderToRAM;
}

// Ends the recorded frame in a fixed order. The flush and the closing of the last pair come first.
// The tile checks run before the draw-call descriptions that read their flags, and the
// descriptions before the uploads that count buffers. Textures are then rendered or requested, GPU
// copies are recorded, and stale textures are evicted. The frame is published next, and
// resetAfterFullSync switches to the next workload. Every early return still calls
// resetAfterFullSync, so the per-frame state is always cleared.
void State::fullSync() {
    if (workload == nullptr || closing()) {
        resetAfterFullSync();
        return;
    }
    flush();
    closeFramebufferPair(FramebufferPairFlushReason::AllDisplayListsProcessed);
    // Pending operations and discards are attached to the last pair. When the frame has no pair,
    // one is made from the current color image to hold them.
    if (!pendingFramebufferOperations.empty() || !discardedFramebuffers.empty()) {
        if (workload->framebufferPairCount == 0) {
            workload->addFramebufferPair(rdp.colorImageAddress, rdp.colorImageFormat, rdp.colorImageSize,
                                         rdp.colorImageWidth, rdp.depthImageAddress);
        }
        FramebufferPair& last = workload->framebufferPairs[workload->currentFramebufferPairIndex()];
        last.operationsAfter.insert(last.operationsAfter.end(), pendingFramebufferOperations.begin(),
                                    pendingFramebufferOperations.end());
        last.discardedFramebuffers.insert(last.discardedFramebuffers.end(), discardedFramebuffers.begin(),
                                          discardedFramebuffers.end());
        pendingFramebufferOperations.clear();
        discardedFramebuffers.clear();
    }
    workload->extendedFloat = extendedFloat;
    workload->extendedScale = {extendedScale[0], extendedScale[1]};

    const bool developerMode = links.userConfiguration != nullptr && links.userConfiguration->developerMode;
    checkTextureTiles(developerMode);
    describeDrawCalls(developerMode);
    uploadFrameData();
    // Drawing here needs every GPU link; without them the frame is only
    // handed over.
    const bool renderToRAM = renderToRAMThisFrame() && links.framebufferWorker != nullptr &&
                             links.shaderLibrary != nullptr && links.textureCache != nullptr &&
                             links.bufferUploaders[2] != nullptr && framebufferRenderer != nullptr;
    // The draw buffers are set up only on the render-to-RAM path.
    if (renderToRAM) {
        setupDrawBuffers(*drawBufferDescriptors, {links.framebufferWorker, &workload->drawData,
                                                  &workload->drawBuffers, &workload->vertexOutputBuffers, 0.0f,
                                                  1.0f});
    }

    // Like the cursors in describeDrawCalls, these are taken from the committed counts before
    // commitBufferCounts is called, so they start at this frame's first load and tile.
    std::uint32_t loadCursor = static_cast<std::uint32_t>(workload->bufferCounts.loadOperations.committed);
    std::uint32_t tileCursor = static_cast<std::uint32_t>(workload->bufferCounts.tiles.committed);
    workload->commitBufferCounts();
    // Waits for the ubershader's pipeline creation when there is an ubershader.
    if (links.rasterShaderCache != nullptr && links.rasterShaderCache->getUbershader() != nullptr) {
        links.rasterShaderCache->getUbershader()->waitForPipelineCreation();
    }
    // The uploaders' threads read the frame's arrays and fill the upload
    // buffers the GPU copies read: their copies (CPU work, no driver waits)
    // end before either is let go.
    const auto waitForUploaders = [this] {
        for (std::uint32_t i = 0; i < 2; i++) {
            if (links.bufferUploaders[i] != nullptr) links.bufferUploaders[i]->wait();
        }
    };
    if (closing()) {
        // The wait gave up on the quit, or the quit came meanwhile.
        waitForUploaders();
        resetAfterFullSync();
        return;
    }

    // Render to RAM covers texture loads in its batches. Otherwise every pair's textures are
    // requested here, in pair order, with the same two cursors.
    if (renderToRAM) {
        prepareRenderToRAM();
        renderToRAMBatches(loadCursor, tileCursor);
    } else {
        for (std::uint32_t p = 0; p < workload->framebufferPairCount; p++) {
            requestTileTextures(p, loadCursor, tileCursor);
        }
    }
    RenderWorker* worker = links.framebufferWorker;
    // Each stage is recorded for both uploaders before the next begins: barriers before, then
    // copies, then barriers after.
    if (!renderToRAM && worker != nullptr && links.bufferUploaders[0] != nullptr &&
        links.bufferUploaders[1] != nullptr) {
        if (closing()) {
            // No GPU copies once the program is closing.
            waitForUploaders();
        } else {
            RenderWorkerExecution execution(worker);
            for (std::uint32_t i = 0; i < 2; i++) links.bufferUploaders[i]->commandListBeforeBarriers(worker);
            for (std::uint32_t i = 0; i < 2; i++) links.bufferUploaders[i]->commandListCopyResources(worker);
            for (std::uint32_t i = 0; i < 2; i++) links.bufferUploaders[i]->commandListAfterBarriers(worker);
            // Before the execution's end submits the copies.
            waitForUploaders();
        }
    }
    // Waits for the GPU uploads, then evicts textures by frame counter. Evicted hashes are removed
    // from uploadedTextures so those textures are uploaded again. The list is cleared before each
    // eviction.
    if (links.textureCache != nullptr) {
        links.textureCache->waitForGPUUploads();
        evictedTextureHashes.clear();
        if (links.textureCache->evictTextures(frameCounter, evictedTextureHashes)) {
            uploadedTextures.removeHashes(evictedTextureHashes);
        }
    }
    if (renderToRAM) finishRenderToRAM();
    if (closing()) {
        // The quit came while the frame was recorded: nothing draws it.
        resetAfterFullSync();
        return;
    }

    // 0xFFFF means no refresh-rate override. The view size changes only when the newest VI is
    // visible, and otherwise keeps its earlier value.
    workload->frameRate = refreshRateOverride != 0xFFFF ? refreshRateOverride : viHistory.refreshRate();
    const VI& newestVI = viHistory.current().vi;
    if (newestVI.visible()) {
        const VIViewRectangle view = newestVI.viewRectangle();
        workload->viewSize = {view.width, view.height, 0, 0};
    }

    displayListTimer.end();
    displayListTimer.log();
    screenUpdateTimer.log();
    screenUpdateTimer.clear();
    // The workload write cursor is read before this workload is published.
    if (links.frameQueues != nullptr) lastWorkloadCursor = links.frameQueues->workloadWriteCursor();
    if (developerMode) inspect(*workload);

    applyPresets();

    workloadCounter++;
    workload->markPublished(workloadCounter, presentCounter, drawCallPicker.viewOptions(), drawCallPicker.camera,
                            false);
    // nextWorkload is set only between here and the reset below. resetAfterFullSync swaps it in as
    // the workload being recorded and sets it to the published one, which is then cleared.
    if (links.frameQueues != nullptr) nextWorkload = &links.frameQueues->publishWorkload();
    // Restarting the timer here measures the next frame's display lists.
    displayListTimer.clear();
    displayListTimer.start();

    presentEarly();

    resetAfterFullSync();
    if (links.frameQueues != nullptr) nextWorkload = nullptr;
}

} // namespace Plix
