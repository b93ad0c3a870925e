/*
 * Keeps the vertex output buffers and an extended index buffer large enough for given counts,
 * replacing a buffer only when it is too small. ensure multiplies stride by count and sizes the
 * buffer through uploadBufferCapacity. An overflow, an unfit size or a failed creation is logged
 * and leaves that output without a buffer. Fill counters reset in two groups: the screen, texcoord
 * and color buffers, and the world position, normal and velocity buffers.
 */
#include "app/vertex_output_buffers.h"

#include <cstdio>
#include <optional>

#include "app/buffer_upload_request.h"
#include "rhi/render_descriptions.h"

namespace Plix {

namespace {

using Tarvis::RenderBufferFlags;

void ensure(Tarvis::RenderDevice* device, VertexOutputBuffer& output, std::uint64_t stride, std::uint64_t count,
            RenderBufferFlags flags) {
    // Grown as the uploader grows its pairs: half again, rounded up to 256.
    std::uint64_t neededBytes;
    const std::optional<std::uint64_t> capacity =
        __builtin_mul_overflow(stride, count, &neededBytes) ? std::nullopt : uploadBufferCapacity(neededBytes);
    if (!capacity) {
        std::fprintf(stderr, "Vertex output buffer skipped: %llu elements of %llu bytes do not fit in a buffer.\n",
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(stride));
        // The output is reset whole, so a buffer it held before is dropped too.
        output = {};
        return;
    }
    // The test is against the bytes needed, not the grown capacity, so a buffer that already holds
    // count elements is kept along with its fillCounter.
    if (output.capacity >= neededBytes) return;

    Tarvis::RenderBufferDescription description;
    description.size = *capacity;
    description.heapType = Tarvis::RenderHeapType::DEFAULT;
    description.flags = flags;
    // The new buffer replaces the old one without copying its contents, and the fill counter
    // starts again at zero.
    output.buffer = device->createBuffer(description);
    output.fillCounter = 0;
    if (output.buffer == nullptr || !output.buffer->isValid()) {
        std::fprintf(stderr, "Vertex output buffer skipped: a buffer of %llu bytes could not be created.\n",
                     static_cast<unsigned long long>(description.size));
        output.buffer.reset();
        // A zero capacity makes the next call try to create the buffer again.
        output.capacity = 0;
        return;
    }
    output.capacity = description.size;
}

} // namespace

void VertexOutputs::ensureCapacity(Tarvis::RenderDevice* device, std::uint64_t vertexCount,
                                   std::uint64_t extendedIndexCount) {
    const RenderBufferFlags written = RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS;
    const RenderBufferFlags raster = RenderBufferFlags::VERTEX | written;
    // World positions get the acceleration-structure input flag only when the device reports
    // raytracing.
    const RenderBufferFlags traced = device->getCapabilities().raytracing
                                         ? RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT
                                         : RenderBufferFlags::NONE;
    // Only these three buffers get VERTEX, and only extendedIndices gets INDEX; all of them are
    // storage and unordered-access buffers.
    ensure(device, screenPositions, screenPositionStride, vertexCount, raster);
    ensure(device, texcoords, texcoordStride, vertexCount, raster);
    ensure(device, colors, colorStride, vertexCount, raster);
    ensure(device, worldPositions, worldStride, vertexCount, written | traced);
    ensure(device, worldNormals, worldStride, vertexCount, written);
    ensure(device, worldVelocities, worldStride, vertexCount, written);
    ensure(device, extendedIndices, extendedIndexStride, extendedIndexCount, RenderBufferFlags::INDEX | written);
}

void VertexOutputs::clearDrawFillCounters() {
    screenPositions.fillCounter = 0;
    texcoords.fillCounter = 0;
    colors.fillCounter = 0;
}

void VertexOutputs::clearComputeFillCounters() {
    worldPositions.fillCounter = 0;
    worldNormals.fillCounter = 0;
    worldVelocities.fillCounter = 0;
}

} // namespace Plix
