#pragma once
// The buffers a frame's vertex passes write on the GPU: screen-space
// positions, texture coordinates and colours for the raster pass, world-space
// positions, normals and velocities, and the extended index buffer. Each
// keeps a fill counter, the bytes its pass has written so far this frame, so
// that a frame drawn in several steps processes each vertex once.
//
// The buffers only grow, by half again what is needed, so a slowly growing
// vertex count does not remake them every frame.

#include <cstdint>
#include <memory>

#include "rhi/render_interface.h"
#include "rhi/render_objects.h"

namespace Plix {

struct VertexOutputBuffer {
    std::unique_ptr<Tarvis::RenderBuffer> buffer; // device-local; none until first needed
    std::uint64_t capacity = 0;                   // bytes
    std::uint64_t fillCounter = 0;                // bytes written this frame
};

struct VertexOutputs {
    // Bytes each needs per vertex, or per extended index.
    static constexpr std::uint64_t screenPositionStride = 16;
    static constexpr std::uint64_t texcoordStride = 8;
    static constexpr std::uint64_t colorStride = 16;
    static constexpr std::uint64_t worldStride = 16;
    static constexpr std::uint64_t extendedIndexStride = 4;

    // Written for the raster pass; also usable as vertex buffers.
    VertexOutputBuffer screenPositions;
    VertexOutputBuffer texcoords;
    VertexOutputBuffer colors;
    // Written by the world pass. The positions also feed acceleration
    // structures when the device can trace rays.
    VertexOutputBuffer worldPositions;
    VertexOutputBuffer worldNormals;
    VertexOutputBuffer worldVelocities;
    // Indices of the extended triangles.
    VertexOutputBuffer extendedIndices;

    // Makes every buffer that cannot hold `vertexCount` vertices (or
    // `extendedIndexCount` indices) anew on the device-local heap, at half
    // again the bytes needed rounded up to 256, with its fill counter 0.
    // Buffers large enough are kept, whatever they hold. A buffer the device
    // cannot make is left out (capacity 0) with one line on standard error,
    // and is tried again by the next call.
    void ensureCapacity(Tarvis::RenderDevice* device, std::uint64_t vertexCount, std::uint64_t extendedIndexCount);

    // Before the draw buffers are bound: the raster outputs start empty.
    void clearDrawFillCounters();
    // Before the compute buffers are bound: the world outputs start empty.
    void clearComputeFillCounters();
};

} // namespace Plix
