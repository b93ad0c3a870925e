#pragma once
// Push constants of the vertex compute passes, laid out as the programs
// declare them (renderer/shaders/rsp_*.cs.hlsl, vertex_test_z.cs.hlsl).

#include <array>
#include <cstddef>
#include <cstdint>

namespace Plix {

// The process and world passes: the vertices [vertexStart, vertexStart +
// vertexCount) and the interpolation weights of the previous and the current
// frame; a vertex's position moves back by (1 - weight) of its velocity.
struct RSPProcessCB {
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};
static_assert(sizeof(RSPProcessCB) == 16);

struct RSPWorldCB {
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};
static_assert(sizeof(RSPWorldCB) == 16);

struct RSPModifyCB {
    std::uint32_t modifyCount = 0; // pairs of words in srcModifyPos
};
static_assert(sizeof(RSPModifyCB) == 4);

// One vertex against the background depth; its faces' indices are copied
// from [srcIndexStart, + indexCount) to [dstIndexStart, + indexCount), or
// all replaced by vertexIndex when it is hidden.
struct RSPVertexTestZCB {
    std::array<float, 2> resolutionScale{1.0f, 1.0f}; // screen units to target texels
    std::uint32_t vertexIndex = 0;
    std::uint32_t srcIndexStart = 0;
    std::uint32_t dstIndexStart = 0;
    std::uint32_t indexCount = 0;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);
static_assert(offsetof(RSPVertexTestZCB, vertexIndex) == 8 && offsetof(RSPVertexTestZCB, indexCount) == 20);

} // namespace Plix
