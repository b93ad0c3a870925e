#pragma once
// The Vulkan form of ray-tracing records: triangle geometries, build flags,
// the shader stages and groups of a pipeline. Pure translations, so their
// tests need no device.

#include <cstdint>
#include <vector>

#include "rhi/render_raytracing_records.h"
#include "vulkan_api.h"

namespace Tarvis {

// RAYGEN, MISS, CLOSEST_HIT, ANY_HIT, INTERSECTION or CALLABLE; 0 for any
// other stage.
VkShaderStageFlagBits toVkRaytracingStage(RenderRaytracingShaderStage stage);

VkBuildAccelerationStructureFlagsKHR vulkanBuildFlags(bool preferFastBuild, bool preferFastTrace);

// One triangle geometry of a bottom-level build over the given addresses; a
// mesh without an index buffer has index type NONE.
VkAccelerationStructureGeometryKHR vulkanTrianglesGeometry(const RenderBottomLevelASMesh& mesh,
                                                           std::uint64_t vertexAddress, std::uint64_t indexAddress);

// One triangles geometry per mesh into `buildData` and each mesh's triangle
// count into `primitiveCounts`, both resized to the meshes.
void vulkanBottomLevelGeometries(const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                 std::vector<std::uint8_t>& buildData, std::vector<std::uint32_t>& primitiveCounts);

// One build range per mesh of a filled record: its triangle count, offsets 0.
void vulkanBottomLevelBuildRanges(const RenderBottomLevelASBuildInfo& buildInfo,
                                  std::vector<VkAccelerationStructureBuildRangeInfoKHR>& ranges);

// The one instances geometry of a top-level build, its data not pointers.
VkAccelerationStructureGeometryKHR vulkanInstancesGeometry(std::uint64_t instanceAddress);

// A stage of a pipeline: one per library symbol, in library and symbol order.
struct VulkanRaytracingStage {
    VkShaderStageFlagBits stage{};
    std::uint32_t library = 0;
    std::uint32_t symbol = 0;
};

// The stages and shader groups of a ray-tracing pipeline and the program
// index of each export name: a general group per ray-generation, miss and
// callable symbol, then a triangles hit group per hit group. A hit group's
// member that names no symbol is unused.
struct VulkanRaytracingGroups {
    std::vector<VulkanRaytracingStage> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    RenderRaytracingProgramMap programMap;
};

VulkanRaytracingGroups vulkanRaytracingGroups(const RenderRaytracingPipelineDescription& description);

} // namespace Tarvis
