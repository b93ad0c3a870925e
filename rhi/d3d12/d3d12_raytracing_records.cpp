/*
 * Turns renderer-neutral ray-tracing descriptions into Direct3D 12 structures and bytes: triangle
 * geometry descriptors for bottom-level builds, build flag bits, local root argument arrays,
 * shader binding table contents and the dispatch-rays description. d3d12LocalRootArguments yields
 * the argument array that d3d12ShaderBindingTable copies into every record. The region layout that
 * the table writes is the same one d3d12DispatchRaysDesc later turns into GPU address ranges from
 * the table's base. None of these functions touch a device.
 */
#include "d3d12_raytracing_records.h"

#include <cstring>

#include "d3d12_translate.h"

namespace Tarvis {

D3D12RtGeometryDesc d3d12TrianglesGeometry(const RenderBottomLevelASMesh& mesh, std::uint64_t vertexAddress,
                                           std::uint64_t indexAddress) {
    D3D12RtGeometryDesc geometry{};
    geometry.Type = D3D12_RT_GEOMETRY_TYPE_TRIANGLES;
    // Every geometry forbids duplicate any-hit invocations, and an opaque mesh also gets the
    // opaque flag.
    geometry.Flags = D3D12_RT_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION;
    if (mesh.isOpaque) geometry.Flags |= D3D12_RT_GEOMETRY_FLAG_OPAQUE;
    D3D12RtGeometryTrianglesDesc& triangles = geometry.Triangles;
    // A zero transform address means the vertices are used without a transform.
    triangles.Transform3x4 = 0;
    triangles.VertexFormat = toDXGI(mesh.vertexFormat);
    triangles.VertexCount = mesh.vertexCount;
    triangles.VertexBuffer = {vertexAddress, mesh.vertexStride};
    // Whether indices exist is decided by the mesh's index buffer reference, not by indexAddress,
    // so an unindexed mesh stores address 0 whatever the caller passed.
    if (mesh.indexBuffer.buffer != nullptr) {
        triangles.IndexFormat = toDXGI(mesh.indexFormat);
        triangles.IndexCount = mesh.indexCount;
        triangles.IndexBuffer = indexAddress;
    } else {
        triangles.IndexFormat = DXGI_FORMAT_UNKNOWN;
        triangles.IndexCount = 0;
        triangles.IndexBuffer = 0;
    }
    return geometry;
}

void d3d12BottomLevelGeometries(const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                std::vector<std::uint8_t>& buildData) {
    // The buffer is zero-filled and sized to exactly meshCount descriptors, so a count of 0 leaves
    // it empty. Widening to size_t keeps the product from wrapping in 32 bits.
    buildData.assign(std::size_t{meshCount} * sizeof(D3D12RtGeometryDesc), 0);
    for (std::uint32_t i = 0; i < meshCount; i++) {
        const D3D12RtGeometryDesc geometry =
            d3d12TrianglesGeometry(meshes[i], RenderBufferReferenceAddress(meshes[i].vertexBuffer),
                                   RenderBufferReferenceAddress(meshes[i].indexBuffer));
        // The descriptors are copied in as bytes, so descriptor i starts at i *
        // sizeof(D3D12RtGeometryDesc) in a packed array.
        std::memcpy(buildData.data() + std::size_t{i} * sizeof(geometry), &geometry, sizeof(geometry));
    }
}

std::uint32_t d3d12BuildFlags(bool preferFastBuild, bool preferFastTrace) {
    // Example: with both preferences true the result is 4 | 8 = 12, and with neither it is 0.
    return (preferFastTrace ? 4u : 0u) | (preferFastBuild ? 8u : 0u);
}

std::vector<std::uint64_t> d3d12LocalRootArguments(std::uint32_t rootParameterCount,
                                                   const std::vector<std::pair<std::uint32_t, std::uint64_t>>& tables) {
    std::vector<std::uint64_t> arguments(rootParameterCount, 0);
    for (const auto& [rootIndex, handle] : tables) {
        // A root index at or past rootParameterCount is dropped without notice. When an index
        // repeats, the last handle in the list wins.
        if (rootIndex < rootParameterCount) arguments[rootIndex] = handle;
    }
    return arguments;
}

void d3d12ShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                             const std::vector<const void*>& identifiers, const std::vector<std::uint64_t>& arguments) {
    // The stride grows with the argument count. For example, 3 arguments take the identifier size
    // plus 24 bytes, rounded up to the record alignment.
    const std::uint32_t stride = d3d12ShaderRecordStride(static_cast<std::uint32_t>(arguments.size()));
    std::uint64_t tableSize = 0;
    // RenderShaderBindingRegions lays out the four regions and reports the total byte count
    // through tableSize. That count then sizes the zero-filled buffer.
    tableInfo.groups = RenderShaderBindingRegions(groups, stride, tableSize);
    tableInfo.tableBufferData.assign(tableSize, 0);
    auto write = [&](const RenderShaderBindingGroup& group, const RenderShaderBindingGroupInfo& region) {
        for (std::uint32_t i = 0; i < group.programCount; i++) {
            // Record i of a group sits stride * i bytes past its region's offset.
            std::uint8_t* record = tableInfo.tableBufferData.data() + region.offset + std::uint64_t{stride} * i;
            const std::uint32_t program = group.programs[i];
            // If a program index is past the identifier list or its identifier is null, the
            // record's identifier bytes stay zero.
            if (program < identifiers.size() && identifiers[program] != nullptr) {
                std::memcpy(record, identifiers[program], kD3D12RtShaderIdentifierSize);
            }
            if (!arguments.empty()) {
                // Every record gets the same argument block directly after its identifier. The 8
                // bytes per argument match the stride computed above.
                std::memcpy(record + kD3D12RtShaderIdentifierSize, arguments.data(), arguments.size() * 8);
            }
        }
    };
    write(groups.rayGen, tableInfo.groups.rayGen);
    write(groups.miss, tableInfo.groups.miss);
    write(groups.hitGroup, tableInfo.groups.hitGroup);
    write(groups.callable, tableInfo.groups.callable);
}

D3D12RtDispatchRaysDesc d3d12DispatchRaysDesc(std::uint64_t tableBase, const RenderShaderBindingGroupsInfo& groups,
                                              std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    auto table = [&](const RenderShaderBindingGroupInfo& region) {
        // The miss, hit-group and callable tables carry the region stride so the GPU can step from
        // one record to the next.
        return D3D12RtAddressRangeAndStride{RenderShaderBindingRegionStart(tableBase, region), region.size,
                                            region.stride};
    };
    D3D12RtDispatchRaysDesc desc{};
    // The ray-generation record is a single range with no stride, so it takes only the region's
    // start and size.
    desc.RayGenerationShaderRecord = {RenderShaderBindingRegionStart(tableBase, groups.rayGen), groups.rayGen.size};
    desc.MissShaderTable = table(groups.miss);
    desc.HitGroupTable = table(groups.hitGroup);
    desc.CallableShaderTable = table(groups.callable);
    desc.Width = width;
    desc.Height = height;
    desc.Depth = depth;
    return desc;
}

} // namespace Tarvis
