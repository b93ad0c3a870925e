#pragma once
// The geometry, transform, tile and per-draw-call arrays that one frame
// records. The display-list thread appends to them; at the full sync the
// counted ones are copied into the frame's GPU buffers (workload.h), and the
// frame pipeline reads and rewrites the interpolated ones while it draws.
//
// The arrays are emptied, never freed, between frames, so a steady game stops
// allocating after its first frames. Per-vertex arrays run in parallel: entry
// i of each describes vertex i, and vertexWorldIndices has one entry per
// vertex, so its length is the frame's vertex count.

#include <array>
#include <cstdint>
#include <vector>

#include "interpret/draw_call.h"
#include "interpret/draw_call_tile.h"
#include "interpret/load_operation.h"
#include "interpret/render_math.h"
#include "interpret/rsp_records.h"
#include "interpret/transform_group.h"
#include "targets/gpu_tile.h"
#include "targets/shader_description.h"

namespace Plix {

// Four clip ratios of a projection: left, top, right, bottom.
using ClipRatios = std::array<std::int16_t, 4>;

struct DrawData {
    // Per vertex. Positions and their velocities are three floats a vertex,
    // texture coordinates and theirs two, colours four bytes (r, g, b, a, or
    // the normal's x, y, z and alpha for lit vertices): each array counts its
    // floats or bytes, which is also how they are uploaded.
    std::vector<float> positions;
    std::vector<float> positionVelocities;
    std::vector<float> texcoords;
    std::vector<float> texcoordVelocities;
    std::vector<std::uint8_t> colors;
    std::vector<std::uint16_t> vertexViewProjIndices;
    std::vector<std::uint16_t> vertexWorldIndices;
    std::vector<std::uint16_t> vertexFogIndices;   // 0 none, else rspFogs index + 1
    std::vector<std::uint16_t> vertexLightIndices; // first of its rspLights
    std::vector<std::uint8_t> vertexLightCounts;   // its lights and the ambient one
    // lookAts index x 4 + 1, or + 3 with linear texture generation; 0 none.
    std::vector<std::uint16_t> vertexLookAtValues;
    std::vector<std::uint32_t> faceIndices; // three vertices per indexed triangle
    // Pairs of (value slot, raw value): slot 2 x vertex for the screen x and
    // y, 2 x vertex + 1 for the screen z.
    std::vector<std::uint32_t> screenModifications;
    std::vector<Float4> clipPositions;   // kept on the CPU
    std::vector<Float4> screenPositions; // x, y, z, 0; kept on the CPU

    // Per draw call.
    std::vector<RDPParams> drawCallColors;
    std::vector<DrawCallMaterial> drawCallMaterials;
    std::vector<ShaderDescription> shaderDescriptions;

    // Per view-projection transform.
    std::vector<Matrix> viewEstimates;
    std::vector<Matrix> projectionEstimates;
    std::vector<Matrix> viewProjTransforms;
    // Current views, projections and view-projections, then the previous ones.
    std::array<std::vector<Matrix>, 6> interpolatedViewProjections;

    // Per world transform.
    std::vector<Matrix> worldTransforms;
    std::vector<Matrix> previousWorldTransforms;
    std::vector<Matrix> normalTransforms;
    std::vector<Matrix> currentWorldTransforms;

    // Per draw-call tile.
    std::vector<DrawCallTileParams> tileParams;
    std::vector<DrawCallTileParams> interpolatedTileParams;
    std::vector<GPUTile> tileRecords;
    std::vector<DrawCallTile> tiles;

    // Per projection.
    std::vector<RSPViewport> rspViewports;
    std::vector<ClipRatios> clipRatios;
    std::vector<std::int16_t> viewportOrigins; // horizontal

    std::vector<RSPFog> rspFogs;
    std::vector<RSPLight> rspLights;
    std::vector<RSPLookAt> lookAts;
    std::vector<RSPLookAt> interpolatedLookAts;
    std::vector<LoadOperation> loadOperations; // in command order

    // Vertices of rectangles and raw RDP triangles: four, two and four floats
    // a vertex.
    std::vector<float> rawPositions;
    std::vector<float> rawTexcoords;
    std::vector<float> rawColors;

    std::vector<TransformGroup> transformGroups;
    // Per world transform, then per view-projection transform: its group.
    std::vector<std::uint32_t> worldTransformGroups;
    std::vector<std::uint32_t> viewProjTransformGroups;
    // Per world transform: its matrix's addresses and its first vertex.
    std::vector<std::uint32_t> worldSegmentedAddresses;
    std::vector<std::uint32_t> worldPhysicalAddresses;
    std::vector<std::uint32_t> worldFirstVertices;

    // Empties every array, keeping its storage, then appends the entries a
    // frame starts with: an identity view, projection, view-projection and
    // world transform, a neutral viewport, its clip ratios and origin, the
    // default transform group and group, address and first vertex 0 for the
    // first world transform.
    void reset();
};

} // namespace Plix
