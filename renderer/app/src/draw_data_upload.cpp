// The full sync's upload of a frame's draw data into its GPU buffers.

#include <initializer_list>
#include <vector>

#include "app/workload.h"

namespace Plix {

namespace {

using Tarvis::RenderBufferFlags;
using Tarvis::RenderFormat;

// One request for the elements of `array` added since the last commit. The
// stride is the one the shaders and views read the buffer with; it must be
// the array's element size, or the ranges would be scaled wrongly.
template <std::uint64_t stride, typename T>
void addRequest(std::vector<BufferUploadRequest>& requests, const std::vector<T>& array, const BufferCount& count,
                UploadBufferPair& target, RenderBufferFlags flags, std::initializer_list<RenderFormat> formats = {}) {
    // The build fails when the element size differs from the stride. For example, a 2-byte element
    // given stride 4 would make every range twice too long.
    static_assert(sizeof(T) == stride);
    // The range runs from committed to current, so only elements added since the last commit are
    // copied. sizeBuffers restarts it at 0 when it recreates the pair.
    requests.push_back({array.data(), count.committed, count.current, stride, flags, formats, &target});
}

} // namespace

// Builds one request for each uploaded draw-data array and passes them all to the uploader in a
// single submission. Each target pair is sized for the array's whole length but receives only its
// new elements. Draw-data arrays not listed here, such as the world transforms, are not uploaded
// by this method.
void Workload::uploadDrawBuffers(RenderWorker* worker, BufferUploader* uploader) {
    const DrawData& data = drawData;
    const BufferCounts& counts = bufferCounts;
    DrawBuffers& buffers = drawBuffers;
    const RenderBufferFlags formatted = RenderBufferFlags::FORMATTED;
    const RenderBufferFlags formattedStorage = RenderBufferFlags::FORMATTED | RenderBufferFlags::STORAGE;
    const RenderBufferFlags storage = RenderBufferFlags::STORAGE;
    const RenderBufferFlags vertex = RenderBufferFlags::VERTEX;
    // Triangles can also be traced, when the device can trace rays.
    RenderBufferFlags index = RenderBufferFlags::INDEX | RenderBufferFlags::STORAGE;
    // Index buffers are also marked as acceleration-structure input, but only when the device
    // reports raytracing.
    if (worker->device->getCapabilities().raytracing) index |= RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT;

    std::vector<BufferUploadRequest> requests;
    // The reserve matches the 23 requests below, so the vector allocates only once.
    requests.reserve(23);
    // Per-vertex float arrays are read through one R32_FLOAT view, so a view element is one 4-byte
    // array element.
    addRequest<4>(requests, data.positions, counts.positions, buffers.positions, formatted, {RenderFormat::R32_FLOAT});
    addRequest<4>(requests, data.positionVelocities, counts.positionVelocities, buffers.positionVelocities, formatted,
                  {RenderFormat::R32_FLOAT});
    addRequest<4>(requests, data.texcoords, counts.texcoords, buffers.texcoords, formatted, {RenderFormat::R32_FLOAT});
    addRequest<4>(requests, data.texcoordVelocities, counts.texcoordVelocities, buffers.texcoordVelocities, formatted,
                  {RenderFormat::R32_FLOAT});
    // The same bytes are colours for unlit vertices and signed normals for lit
    // ones.
    addRequest<1>(requests, data.colors, counts.colors, buffers.colors, formattedStorage,
                  {RenderFormat::R8_UINT, RenderFormat::R8_SINT});
    // These 16-bit indices into per-frame tables can be read through an R16_UINT view or as
    // storage.
    addRequest<2>(requests, data.vertexViewProjIndices, counts.vertexViewProjIndices, buffers.vertexViewProjIndices,
                  formattedStorage, {RenderFormat::R16_UINT});
    addRequest<2>(requests, data.vertexWorldIndices, counts.vertexWorldIndices, buffers.vertexWorldIndices,
                  formattedStorage, {RenderFormat::R16_UINT});
    addRequest<2>(requests, data.vertexFogIndices, counts.vertexFogIndices, buffers.vertexFogIndices, formattedStorage,
                  {RenderFormat::R16_UINT});
    addRequest<2>(requests, data.vertexLightIndices, counts.vertexLightIndices, buffers.vertexLightIndices,
                  formattedStorage, {RenderFormat::R16_UINT});
    addRequest<1>(requests, data.vertexLightCounts, counts.vertexLightCounts, buffers.vertexLightCounts,
                  formattedStorage, {RenderFormat::R8_UINT});
    addRequest<2>(requests, data.vertexLookAtValues, counts.vertexLookAtValues, buffers.vertexLookAtValues,
                  formattedStorage, {RenderFormat::R16_UINT});
    // Face indices get no formatted view; only their flags decide how the buffer can be used.
    addRequest<4>(requests, data.faceIndices, counts.faceIndices, buffers.faceIndices, index);
    addRequest<4>(requests, data.screenModifications, counts.screenModifications, buffers.screenModifications,
                  formatted, {RenderFormat::R32_UINT});
    // These records go into plain storage buffers with no views. Each stride is the record size
    // that addRequest's static_assert checks.
    addRequest<128>(requests, data.drawCallColors, counts.drawCallColors, buffers.drawCallColors, storage);
    addRequest<20>(requests, data.shaderDescriptions, counts.shaderDescriptions, buffers.shaderDescriptions, storage);
    addRequest<64>(requests, data.tileParams, counts.tileParams, buffers.tileParams, storage);
    addRequest<24>(requests, data.rspViewports, counts.rspViewports, buffers.rspViewports, storage);
    addRequest<8>(requests, data.rspFogs, counts.rspFogs, buffers.rspFogs, storage);
    addRequest<48>(requests, data.rspLights, counts.rspLights, buffers.rspLights, storage);
    addRequest<24>(requests, data.lookAts, counts.lookAts, buffers.lookAts, storage);
    // The raw arrays become vertex buffers, with no views.
    addRequest<4>(requests, data.rawPositions, counts.rawPositions, buffers.rawPositions, vertex);
    addRequest<4>(requests, data.rawTexcoords, counts.rawTexcoords, buffers.rawTexcoords, vertex);
    addRequest<4>(requests, data.rawColors, counts.rawColors, buffers.rawColors, vertex);
    // submit copies the list into the uploader, so this local vector may go away on return.
    uploader->submit(worker, requests);
}

} // namespace Plix
