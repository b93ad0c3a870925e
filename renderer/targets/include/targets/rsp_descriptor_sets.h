#pragma once
// Descriptor-set records of the vertex compute passes: the RSP's vertex
// processing and its modifications, world transforms, and the Z test of
// faces. Each record's constructor takes a device or null
// (descriptor_set_record.h); the fields name the descriptor index of each
// binding, after the name the shaders use.

#include <cstdint>

#include "targets/descriptor_set_record.h"

namespace Plix {

// Binding 1: formatted `srcModifyPos` (32-bit unsigned); binding 2:
// read-write structured `screenPos` (four floats).
class RSPModifyDescriptorSet : public DescriptorSetRecord {
public:
    explicit RSPModifyDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t srcModifyPos = 0;
    std::uint32_t screenPos = 0;
};

// Bindings 1-12: formatted vertex inputs and per-vertex indices; 13-18:
// structured viewports, fog, lights, look-at vectors and the two transform
// arrays; 19-21: read-write structured outputs.
class RSPProcessDescriptorSet : public DescriptorSetRecord {
public:
    explicit RSPProcessDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t srcPos = 0;
    std::uint32_t srcVel = 0;
    std::uint32_t srcTc = 0;
    std::uint32_t srcTcVel = 0;
    std::uint32_t srcCol = 0;
    std::uint32_t srcNorm = 0;
    std::uint32_t srcViewProjIndices = 0;
    std::uint32_t srcWorldIndices = 0;
    std::uint32_t srcFogIndices = 0;
    std::uint32_t srcLightIndices = 0;
    std::uint32_t srcLightCounts = 0;
    std::uint32_t srcLookAtIndices = 0;
    std::uint32_t rspViewportVector = 0;
    std::uint32_t rspFogVector = 0;
    std::uint32_t rspLightVector = 0;
    std::uint32_t rspLookAtVector = 0;
    std::uint32_t viewProjTransforms = 0;
    std::uint32_t worldTransforms = 0;
    std::uint32_t dstPos = 0;
    std::uint32_t dstTc = 0;
    std::uint32_t dstCol = 0;
};

// Bindings 1-4: formatted vertex inputs and indices; 5-7: structured world,
// inverse-transpose world and previous world matrices; 8-10: read-write
// structured outputs (four floats).
class RSPWorldDescriptorSet : public DescriptorSetRecord {
public:
    explicit RSPWorldDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t srcPos = 0;
    std::uint32_t srcVel = 0;
    std::uint32_t srcNorm = 0;
    std::uint32_t srcIndices = 0;
    std::uint32_t worldMats = 0;
    std::uint32_t invTWorldMats = 0;
    std::uint32_t prevWorldMats = 0;
    std::uint32_t dstPos = 0;
    std::uint32_t dstNorm = 0;
    std::uint32_t dstVel = 0;
};

// Binding 1: structured `screenPos` (four floats); binding 2: structured
// `srcFaceIndices`; binding 3: read-write structured `dstFaceIndices`
// (32-bit unsigned).
class VertexTestZDescriptorSet : public DescriptorSetRecord {
public:
    explicit VertexTestZDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t screenPos = 0;
    std::uint32_t srcFaceIndices = 0;
    std::uint32_t dstFaceIndices = 0;
};

} // namespace Plix
