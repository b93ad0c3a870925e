#pragma once
// The GPU copies of a frame's draw data: one buffer pair per uploaded array,
// named after the array (draw_data.h). The full sync fills the first
// twenty-three through Workload::uploadDrawBuffers; the transform, material
// and tile-record copies are filled by other uploaders of the frame pipeline.
// A pair without buffers (its creation failed) is not bound.

#include "app/buffer_upload_request.h"

namespace Plix {

struct DrawBuffers {
    // Formatted: read per vertex through their views.
    UploadBufferPair positions;          // R32_FLOAT
    UploadBufferPair positionVelocities; // R32_FLOAT
    UploadBufferPair texcoords;          // R32_FLOAT
    UploadBufferPair texcoordVelocities; // R32_FLOAT
    UploadBufferPair colors;             // R8_UINT as colours, then R8_SINT as normals
    UploadBufferPair vertexViewProjIndices;
    UploadBufferPair vertexWorldIndices;
    UploadBufferPair vertexFogIndices;
    UploadBufferPair vertexLightIndices;
    UploadBufferPair vertexLightCounts;
    UploadBufferPair vertexLookAtValues;
    UploadBufferPair faceIndices; // the index buffer, no view
    UploadBufferPair screenModifications;

    // Structured: read as records.
    UploadBufferPair drawCallColors;
    UploadBufferPair shaderDescriptions;
    UploadBufferPair tileParams;
    UploadBufferPair rspViewports;
    UploadBufferPair rspFogs;
    UploadBufferPair rspLights;
    UploadBufferPair lookAts;

    // Vertex buffers of rectangles and raw RDP triangles.
    UploadBufferPair rawPositions;
    UploadBufferPair rawTexcoords;
    UploadBufferPair rawColors;

    // Matrices of 64 bytes: the current ones, and the previous and
    // inverse-transposed world transforms of an interpolated picture.
    UploadBufferPair worldTransforms;
    UploadBufferPair viewProjTransforms;
    UploadBufferPair previousWorldTransforms;
    UploadBufferPair normalTransforms;

    UploadBufferPair drawCallMaterials;
    UploadBufferPair tileRecords;
};

} // namespace Plix
