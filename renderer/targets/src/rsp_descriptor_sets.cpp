/*
 * Declares the descriptor layouts of four compute passes. Each constructor adds its binding ranges
 * one at a time and keeps the value each addRange call returns in a member, so later code can
 * refer to that range. It calls finish with the device only after its last range. Inputs are
 * formatted or structured buffers, outputs are read-write structured buffers, and binding numbers
 * count up from 1 in each set.
 */
#include "targets/rsp_descriptor_sets.h"

namespace Plix {

using Type = Tarvis::RenderDescriptorRangeType;

// One formatted input at binding 1 and one read-write output at binding 2.
RSPModifyDescriptorSet::RSPModifyDescriptorSet(Tarvis::RenderDevice* device) {
    srcModifyPos = addRange(Type::FORMATTED_BUFFER, 1);
    screenPos = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 2);
    finish(device);
}

// Bindings 1 to 12 are formatted inputs, 13 to 18 are structured inputs, and 19 to 21 are the
// three read-write outputs.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(Tarvis::RenderDevice* device) {
    srcPos = addRange(Type::FORMATTED_BUFFER, 1);
    srcVel = addRange(Type::FORMATTED_BUFFER, 2);
    srcTc = addRange(Type::FORMATTED_BUFFER, 3);
    srcTcVel = addRange(Type::FORMATTED_BUFFER, 4);
    srcCol = addRange(Type::FORMATTED_BUFFER, 5);
    srcNorm = addRange(Type::FORMATTED_BUFFER, 6);
    srcViewProjIndices = addRange(Type::FORMATTED_BUFFER, 7);
    srcWorldIndices = addRange(Type::FORMATTED_BUFFER, 8);
    srcFogIndices = addRange(Type::FORMATTED_BUFFER, 9);
    srcLightIndices = addRange(Type::FORMATTED_BUFFER, 10);
    srcLightCounts = addRange(Type::FORMATTED_BUFFER, 11);
    srcLookAtIndices = addRange(Type::FORMATTED_BUFFER, 12);
    rspViewportVector = addRange(Type::STRUCTURED_BUFFER, 13);
    rspFogVector = addRange(Type::STRUCTURED_BUFFER, 14);
    rspLightVector = addRange(Type::STRUCTURED_BUFFER, 15);
    rspLookAtVector = addRange(Type::STRUCTURED_BUFFER, 16);
    viewProjTransforms = addRange(Type::STRUCTURED_BUFFER, 17);
    worldTransforms = addRange(Type::STRUCTURED_BUFFER, 18);
    dstPos = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 19);
    dstTc = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 20);
    dstCol = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 21);
    finish(device);
}

// The outputs at 8 to 10 run position, normal, velocity, while the inputs at 1 to 3 run position,
// velocity, normal.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(Tarvis::RenderDevice* device) {
    srcPos = addRange(Type::FORMATTED_BUFFER, 1);
    srcVel = addRange(Type::FORMATTED_BUFFER, 2);
    srcNorm = addRange(Type::FORMATTED_BUFFER, 3);
    srcIndices = addRange(Type::FORMATTED_BUFFER, 4);
    worldMats = addRange(Type::STRUCTURED_BUFFER, 5);
    invTWorldMats = addRange(Type::STRUCTURED_BUFFER, 6);
    prevWorldMats = addRange(Type::STRUCTURED_BUFFER, 7);
    dstPos = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 8);
    dstNorm = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 9);
    dstVel = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 10);
    finish(device);
}

// Both inputs here are structured buffers rather than formatted ones; the filtered face indices
// are written at binding 3.
VertexTestZDescriptorSet::VertexTestZDescriptorSet(Tarvis::RenderDevice* device) {
    screenPos = addRange(Type::STRUCTURED_BUFFER, 1);
    srcFaceIndices = addRange(Type::STRUCTURED_BUFFER, 2);
    dstFaceIndices = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 3);
    finish(device);
}

} // namespace Plix
