/*
 * Holds one frame's recorded work: draw data, framebuffer pairs, transforms, warnings and
 * counters. begin clears it through reset and stamps the frame index, and markPublished then
 * records the ids and debug view state. Buffer counts are computed from the draw data and
 * committed in two separate steps.
 */
#include "app/workload.h"

#include <utility>

namespace Plix {

// Starting from reset keeps a fresh workload identical to a reused one.
Workload::Workload() { reset(); }

void Workload::reset() {
    frameIndex = 0;
    framebufferPairCount = 0;
    closedPairCount = 0;
    drawCallCount = 0;
    loadOperationsSeen = 0;
    frameRate = 0;
    id = 0;
    extendedIndexCount = 0;
    extendedFloat = 1.0f;
    warnings.clear();
    s2dCommands.clear();
    drawCallGroups.clear();
    lights.clear();
    storagePool.resetUsed();
    ramSnapshot.reset();
    transformsByAddress.clear();
    transformsById.clear();
    resetFramebufferPairs(framebufferPairs, framebufferPairCount);
    drawData.reset();
    bufferCounts = {};
    // The extended index buffer's counter is left alone: it returns to 0 only
    // when the buffer is made anew.
    vertexOutputBuffers.clearDrawFillCounters();
    vertexOutputBuffers.clearComputeFillCounters();
}

void Workload::begin(std::uint64_t frameIndex) {
    reset();
    this->frameIndex = frameIndex;
}

// reset leaves presentId, repeated, the debug options and the camera untouched, so they keep their
// last published values until the next call here.
void Workload::markPublished(std::uint64_t id, std::uint64_t presentId, const DebugViewOptions& options,
                             const FreeCamera& camera, bool repeated) {
    this->id = id;
    this->presentId = presentId;
    debugViewOptions = options;
    debuggerCamera = camera;
    this->repeated = repeated ? 1 : 0;
}

bool Workload::addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorPixelSize,
                                  std::uint16_t colorWidth, std::uint32_t depthAddress) {
    return Plix::addFramebufferPair(framebufferPairs, framebufferPairCount,
                                    {colorAddress, colorFormat, colorPixelSize, colorWidth, depthAddress});
}

// Every warning added here is tagged as a texture tile warning, with the tile index stored in
// index.
void Workload::addWarning(std::string message, std::uint32_t tileIndex) {
    WorkloadWarning warning;
    warning.kind = WorkloadWarning::Kind::TextureTile;
    warning.message = std::move(message);
    warning.index = tileIndex;
    warnings.push_back(std::move(warning));
}

void Workload::computeBufferCounts() { bufferCounts.compute(drawData); }

void Workload::commitBufferCounts() { bufferCounts.commit(); }

// Vertex output buffers are sized from the draw data's vertex world index count and the extended
// index count.
void Workload::ensureBufferCapacity(Tarvis::RenderDevice* device) {
    vertexOutputBuffers.ensureCapacity(device, drawData.vertexWorldIndices.size(), extendedIndexCount);
}

} // namespace Plix
