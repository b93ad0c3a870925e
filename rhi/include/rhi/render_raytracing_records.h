#pragma once
// The parts of ray tracing that both back ends compute the same way: build
// sizes, triangle counts, the common 64-byte instance record, the regions of
// a shader binding table, the program map of a ray-tracing pipeline and the
// export names a state object ends with. Back ends only translate. Pure
// functions, callable from any thread.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rhi/render_raytracing.h"

namespace Tarvis {

// Build sizes, instance arrays and tables are handed out in whole 256-byte
// blocks, the strictest placement either API asks of them.
constexpr std::uint64_t kRenderRaytracingBlock = 256;

constexpr std::uint64_t RenderAlignUp(std::uint64_t value, std::uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

constexpr std::uint64_t RenderRaytracingBuildSize(std::uint64_t bytes) {
    return RenderAlignUp(bytes, kRenderRaytracingBlock);
}

// Triangles of a mesh: index count / 3 with indices, else vertex count / 3.
constexpr std::uint32_t RenderBottomLevelPrimitiveCount(const RenderBottomLevelASMesh& mesh) {
    return (mesh.indexBuffer.buffer != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
}

// GPU address of a reference: the buffer's address plus the offset, 0
// without a buffer.
std::uint64_t RenderBufferReferenceAddress(const RenderBufferReference& reference);

// One 64-byte instance record per instance, in the layout both APIs share;
// `roundTo256` pads the array (zero-filled) to whole 256-byte blocks.
void RenderWriteTopLevelInstances(std::vector<std::uint8_t>& instanceData, const RenderTopLevelASInstance* instances,
                                  std::uint32_t instanceCount, bool roundTo256);

// The four regions of a table whose records are `stride` bytes apart, laid
// end to end in the order ray generation, miss, hit group, callable; an
// empty kind is all 0. `tableSize` receives the end of the last region
// rounded up to 256.
RenderShaderBindingGroupsInfo RenderShaderBindingRegions(const RenderShaderBindingGroups& groups, std::uint32_t stride,
                                                         std::uint64_t& tableSize);

// Where a dispatch reads a region: table base + offset + stride x start
// index, or 0 for an empty region.
constexpr std::uint64_t RenderShaderBindingRegionStart(std::uint64_t tableBase,
                                                       const RenderShaderBindingGroupInfo& region) {
    return region.size == 0 ? 0 : tableBase + region.offset + std::uint64_t{region.stride} * region.startIndex;
}

// The program index that selects no program: what getProgram answers for a
// name the pipeline does not have, and what a table leaves zeroed.
inline constexpr std::uint32_t kRenderNoProgram = 0xFFFFFFFFu;

// Export name to program index, filled at pipeline creation.
struct RenderRaytracingProgramMap {
    std::unordered_map<std::string, std::uint32_t> programs;

    // The index of `name`; for an unknown name one line on standard error
    // and kRenderNoProgram.
    std::uint32_t find(const std::string& name) const;
};

// The name under which a symbol is exported: exportName, or functionName
// when it has none.
inline const char* RenderRaytracingExportName(const RenderRaytracingPipelineLibrarySymbol& symbol) {
    return symbol.exportName != nullptr ? symbol.exportName : symbol.functionName;
}

// The names a state object built from `description` exports as programs:
// every symbol's export name and every hit group's name, less the members of
// the hit groups, each once, in the order they first appear.
std::vector<std::string> RenderRaytracingProgramNames(const RenderRaytracingPipelineDescription& description);

} // namespace Tarvis
