#pragma once
// Hand-built frames for the matching tests: a ring of four workloads, and
// helpers that record transforms, vertices, projections and draw calls into
// one of them as the recording would. Every workload starts as reset, with
// the identity view (index 0) and world transform (index 0) of the default
// group.

#include <array>
#include <cstdint>
#include <vector>

#include "app/workload.h"

namespace match_frames {

using Plix::DrawCall;
using Plix::Matrix;
using Plix::TransformGroup;
using Plix::Workload;

using Ring = std::array<Workload, 4>;

inline std::uint32_t addGroup(Workload& workload, const TransformGroup& group) {
    workload.drawData.transformGroups.push_back(group);
    return static_cast<std::uint32_t>(workload.drawData.transformGroups.size() - 1);
}

// A world transform whose vertices start at the frame's next vertex.
inline std::uint32_t addWorld(Workload& workload, const Matrix& matrix, const TransformGroup& group = {}) {
    Plix::DrawData& data = workload.drawData;
    data.worldTransforms.push_back(matrix);
    data.worldTransformGroups.push_back(addGroup(workload, group));
    data.worldFirstVertices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
    return static_cast<std::uint32_t>(data.worldTransforms.size() - 1);
}

// Vertices of the last world transform: three floats of position and two of
// texture coordinate each; their velocities start at `velocity`.
inline void addVertices(Workload& workload, const std::vector<float>& positions, const std::vector<float>& texcoords,
                        float velocity = 99.0f) {
    Plix::DrawData& data = workload.drawData;
    const std::size_t count = positions.size() / 3;
    data.positions.insert(data.positions.end(), positions.begin(), positions.end());
    data.positionVelocities.insert(data.positionVelocities.end(), positions.size(), velocity);
    data.texcoords.insert(data.texcoords.end(), texcoords.begin(), texcoords.end());
    data.texcoordVelocities.insert(data.texcoordVelocities.end(), texcoords.size(), velocity);
    data.vertexWorldIndices.insert(data.vertexWorldIndices.end(), count,
                                   static_cast<std::uint16_t>(data.worldTransforms.size() - 1));
}

inline std::uint32_t addView(Workload& workload, const Matrix& view, const Matrix& projection,
                             const TransformGroup& group = {}) {
    Plix::DrawData& data = workload.drawData;
    data.viewEstimates.push_back(view);
    data.projectionEstimates.push_back(projection);
    data.viewProjTransforms.push_back(view * projection);
    data.viewProjTransformGroups.push_back(addGroup(workload, group));
    return static_cast<std::uint32_t>(data.viewEstimates.size() - 1);
}

struct Images {
    std::uint32_t color = 0x100000;
    std::uint16_t width = 320;
    std::uint32_t depth = 0x200000;
};

// A new framebuffer pair (the last one must have drawn something).
inline std::uint32_t addPair(Workload& workload, const Images& images = {}) {
    workload.addFramebufferPair(images.color, 0, 2, images.width, images.depth);
    return workload.currentFramebufferPairIndex();
}

// A projection of the current pair with these draw calls.
inline void addProjection(Workload& workload, std::uint32_t viewIndex, const std::vector<DrawCall>& drawCalls,
                          std::uint32_t type = Plix::Projection::Perspective) {
    Plix::FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
    pair.addProjection(viewIndex, type);
    for (const DrawCall& drawCall : drawCalls)
        pair.addDrawCall(drawCall);
}

// A draw call using world transforms first..last.
inline DrawCall drawCallOver(std::uint16_t first, std::uint16_t last) {
    DrawCall drawCall;
    drawCall.combine = {0xFC121824, 0xFF33FFFF};
    drawCall.otherMode = {0x00552048, 0xEF000C00};
    drawCall.triangleCount = 2;
    drawCall.minTransformIndex = first;
    drawCall.maxTransformIndex = last;
    return drawCall;
}

inline Matrix translated(float x, float y, float z) { return Plix::translationMatrix({x, y, z}); }

} // namespace match_frames
