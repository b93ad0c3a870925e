/*
 * Translates render-level ray-tracing records into Vulkan structures without touching a device:
 * stage bits, build flags, triangle and instance geometries, build ranges, and a pipeline's stages
 * and groups. vulkanBottomLevelGeometries packs one vulkanTrianglesGeometry per mesh into a byte
 * buffer next to per-mesh primitive counts, which vulkanBottomLevelBuildRanges turns into ranges.
 * vulkanRaytracingGroups walks the libraries once to number stages and make general groups. It
 * then resolves each hit group's members by export name against those stage numbers.
 */
#include "vulkan_raytracing_records.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "vulkan_command_translate.h"
#include "vulkan_translate.h"

namespace Tarvis {

VkShaderStageFlagBits toVkRaytracingStage(RenderRaytracingShaderStage stage) {
    switch (stage) {
    case RenderRaytracingShaderStage::RAYGEN:
        return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case RenderRaytracingShaderStage::MISS:
        return VK_SHADER_STAGE_MISS_BIT_KHR;
    case RenderRaytracingShaderStage::CLOSEST_HIT:
        return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case RenderRaytracingShaderStage::ANY_HIT:
        return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case RenderRaytracingShaderStage::INTERSECTION:
        return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case RenderRaytracingShaderStage::CALLABLE:
        return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default:
        return static_cast<VkShaderStageFlagBits>(0);
    }
}

// Both bits are set when both preferences are true; neither preference gives 0.
VkBuildAccelerationStructureFlagsKHR vulkanBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    return flags;
}

VkAccelerationStructureGeometryKHR vulkanTrianglesGeometry(const RenderBottomLevelASMesh& mesh,
                                                           std::uint64_t vertexAddress, std::uint64_t indexAddress) {
    VkAccelerationStructureGeometryKHR geometry =
        vulkanRecord<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Every triangle geometry gets NO_DUPLICATE_ANY_HIT, so an any-hit shader runs at most once
    // per primitive. The opaque bit is added only for opaque meshes.
    geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    if (mesh.isOpaque) geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    triangles.vertexFormat = toVkFormat(mesh.vertexFormat);
    triangles.vertexData.deviceAddress = vertexAddress;
    triangles.vertexStride = mesh.vertexStride;
    // maxVertex is the highest vertex index: 3 vertices give 2, and 0 vertices give 0 instead of
    // wrapping.
    triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
    // Indexing is chosen by whether the mesh has an index buffer, not by indexAddress, which is
    // ignored when there is none.
    if (mesh.indexBuffer.buffer != nullptr) {
        triangles.indexType = toVkIndexType(mesh.indexFormat);
        triangles.indexData.deviceAddress = indexAddress;
    } else {
        triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
        triangles.indexData.deviceAddress = 0;
    }
    // A zero transform address means no per-geometry transform.
    triangles.transformData.deviceAddress = 0;
    return geometry;
}

void vulkanBottomLevelGeometries(const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                 std::vector<std::uint8_t>& buildData, std::vector<std::uint32_t>& primitiveCounts) {
    // Holds meshCount geometries back to back as zeroed raw bytes, with the count widened to
    // size_t before the multiply. For example, 3 meshes take 3 *
    // sizeof(VkAccelerationStructureGeometryKHR) bytes.
    buildData.assign(std::size_t{meshCount} * sizeof(VkAccelerationStructureGeometryKHR), 0);
    // The counts are cleared and refilled with one entry per mesh, so both outputs end with
    // meshCount entries in mesh order.
    primitiveCounts.clear();
    for (std::uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        const VkAccelerationStructureGeometryKHR geometry = vulkanTrianglesGeometry(
            mesh, RenderBufferReferenceAddress(mesh.vertexBuffer), RenderBufferReferenceAddress(mesh.indexBuffer));
        // Geometry i is copied in at byte offset i * sizeof(geometry), because the buffer is
        // untyped bytes.
        std::memcpy(buildData.data() + std::size_t{i} * sizeof(geometry), &geometry, sizeof(geometry));
        primitiveCounts.push_back(RenderBottomLevelPrimitiveCount(mesh));
    }
}

void vulkanBottomLevelBuildRanges(const RenderBottomLevelASBuildInfo& buildInfo,
                                  std::vector<VkAccelerationStructureBuildRangeInfoKHR>& ranges) {
    ranges.clear();
    for (std::uint32_t i = 0; i < buildInfo.meshCount; i++) {
        // The range is value-initialised, so the primitive offset, first vertex and transform
        // offset stay 0 and only the count is set.
        VkAccelerationStructureBuildRangeInfoKHR range{};
        // Reads primitiveCounts for every mesh, so it must hold at least meshCount entries.
        range.primitiveCount = buildInfo.primitiveCounts[i];
        ranges.push_back(range);
    }
}

VkAccelerationStructureGeometryKHR vulkanInstancesGeometry(std::uint64_t instanceAddress) {
    VkAccelerationStructureGeometryKHR geometry =
        vulkanRecord<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    VkAccelerationStructureGeometryInstancesDataKHR& instances = geometry.geometry.instances;
    instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The address points at the instance records themselves, not at an array of pointers to them.
    instances.arrayOfPointers = VK_FALSE;
    instances.data.deviceAddress = instanceAddress;
    return geometry;
}

VulkanRaytracingGroups vulkanRaytracingGroups(const RenderRaytracingPipelineDescription& description) {
    VulkanRaytracingGroups result;
    // Maps each export name to its stage index; a repeated name keeps the later stage.
    std::unordered_map<std::string, std::uint32_t> stageOfExport;
    // Every shader slot starts unused, so each group sets only the slots of its own type.
    auto group = [](VkRayTracingShaderGroupTypeKHR type) {
        VkRayTracingShaderGroupCreateInfoKHR info = vulkanRecord<VkRayTracingShaderGroupCreateInfoKHR>(
            VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
        info.type = type;
        info.generalShader = VK_SHADER_UNUSED_KHR;
        info.closestHitShader = VK_SHADER_UNUSED_KHR;
        info.anyHitShader = VK_SHADER_UNUSED_KHR;
        info.intersectionShader = VK_SHADER_UNUSED_KHR;
        return info;
    };
    for (std::uint32_t l = 0; l < description.libraryCount; l++) {
        const RenderRaytracingPipelineLibrary& library = description.libraries[l];
        for (std::uint32_t s = 0; s < library.symbolCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            const auto stageIndex = static_cast<std::uint32_t>(result.stages.size());
            result.stages.push_back({toVkRaytracingStage(symbol.stage), l, s});
            const std::string exportName = RenderRaytracingExportName(symbol);
            stageOfExport[exportName] = stageIndex;
            // Only ray-generation, miss and callable symbols get a group of their own. Hit-stage
            // symbols are reached only through hit groups.
            if (symbol.stage == RenderRaytracingShaderStage::RAYGEN ||
                symbol.stage == RenderRaytracingShaderStage::MISS ||
                symbol.stage == RenderRaytracingShaderStage::CALLABLE) {
                VkRayTracingShaderGroupCreateInfoKHR general = group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
                general.generalShader = stageIndex;
                // The program index is the group index; a repeated export name overwrites the
                // earlier entry.
                result.programMap.programs[exportName] = static_cast<std::uint32_t>(result.groups.size());
                result.groups.push_back(general);
            }
        }
    }
    // Names are resolved after every library is numbered, so a hit group may name symbols of any
    // library. A null or unknown name leaves the slot unused.
    auto memberStage = [&](const char* name) {
        if (name == nullptr) return VK_SHADER_UNUSED_KHR;
        const auto found = stageOfExport.find(name);
        return found != stageOfExport.end() ? found->second : VK_SHADER_UNUSED_KHR;
    };
    // Example: one library with raygen, miss and closest-hit symbols makes stages 0, 1, 2 and
    // groups 0, 1. A hit group naming the closest-hit export then becomes group 2 with
    // closestHitShader 2.
    for (std::uint32_t h = 0; h < description.hitGroupCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = description.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR triangles =
            group(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
        triangles.closestHitShader = memberStage(hitGroup.closestHitName);
        triangles.anyHitShader = memberStage(hitGroup.anyHitName);
        triangles.intersectionShader = memberStage(hitGroup.intersectionName);
        // A nameless hit group still takes a group index but gets no program entry.
        if (hitGroup.name != nullptr) {
            result.programMap.programs[hitGroup.name] = static_cast<std::uint32_t>(result.groups.size());
        }
        result.groups.push_back(triangles);
    }
    return result;
}

} // namespace Tarvis
