#pragma once
// The Direct3D 12 form of ray-tracing records: triangle geometries, the
// shader record stride, local root arguments, the table bytes and the
// dispatch description. Pure translations, so their tests need no device.

#include <cstdint>
#include <utility>
#include <vector>

#include "d3d12_raytracing_api.h"
#include "rhi/render_raytracing_records.h"

namespace Tarvis {

// One triangle geometry over the given addresses; a mesh without an index
// buffer has index address 0, index format UNKNOWN and no indices.
D3D12RtGeometryDesc d3d12TrianglesGeometry(const RenderBottomLevelASMesh& mesh, std::uint64_t vertexAddress,
                                           std::uint64_t indexAddress);

// One geometry per mesh into `buildData`, resized to the meshes.
void d3d12BottomLevelGeometries(const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                std::vector<std::uint8_t>& buildData);

// PREFER_FAST_TRACE 4, PREFER_FAST_BUILD 8.
std::uint32_t d3d12BuildFlags(bool preferFastBuild, bool preferFastTrace);

// A shader identifier and 8 bytes per root parameter, rounded up to 64.
constexpr std::uint32_t d3d12ShaderRecordStride(std::uint32_t rootParameterCount) {
    return static_cast<std::uint32_t>(
        RenderAlignUp(kD3D12RtShaderIdentifierSize + 8ull * rootParameterCount, kD3D12RtRecordAlignment));
}

// The local root arguments of every record: one 8-byte value per root
// parameter, 0 but for the (root index, GPU handle) pairs given.
std::vector<std::uint64_t> d3d12LocalRootArguments(std::uint32_t rootParameterCount,
                                                   const std::vector<std::pair<std::uint32_t, std::uint64_t>>& tables);

// Regions and bytes of a table: each record is the program's identifier
// (zeros for an index without one) and the arguments.
void d3d12ShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                             const std::vector<const void*>& identifiers, const std::vector<std::uint64_t>& arguments);

D3D12RtDispatchRaysDesc d3d12DispatchRaysDesc(std::uint64_t tableBase, const RenderShaderBindingGroupsInfo& groups,
                                              std::uint32_t width, std::uint32_t height, std::uint32_t depth);

} // namespace Tarvis
