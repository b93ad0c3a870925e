// The device's ray-tracing records: build sizes from the driver, geometries
// and instances in Vulkan's layout, and shader binding tables of group
// handles.

#include <cstdio>
#include <cstring>
#include <vector>

#include "rhi/render_raytracing_records.h"
#include "rhi/render_refusals.h"
#include "vulkan_device.h"
#include "vulkan_pipeline.h"
#include "vulkan_raytracing_records.h"

namespace Tarvis {

namespace {

// Cleared, not freed, between fills on a thread.
struct RaytracingScratch {
    // One maximum primitive count per mesh, filled by vulkanBottomLevelGeometries. It is handed to
    // the driver's size query and then to the build info.
    std::vector<std::uint32_t> primitiveCounts;
    // handleSize bytes for each shader group of the pipeline, in group order, as the driver
    // reports them.
    std::vector<std::uint8_t> groupHandles;
};

RaytracingScratch& scratch() {
    // thread_local, so fills running on different threads never share the arrays; reuse keeps
    // their capacity from one call to the next.
    thread_local RaytracingScratch arrays;
    return arrays;
}

// Each entry point below calls this first. On a device without ray tracing it prints one refusal
// and returns true, and the caller's record is left as it was.
bool refusedWithoutRaytracing(const VulkanDevice& device, const char* operation) {
    if (device.capabilities.raytracing) return false;
    printRenderRefusal(operation, "the device", "lacks ray tracing");
    return true;
}

VkAccelerationStructureBuildSizesInfoKHR buildSizes(VkDevice device,
                                                    const VkAccelerationStructureBuildGeometryInfoKHR& buildInfo,
                                                    const std::uint32_t* maxPrimitiveCounts) {
    VkAccelerationStructureBuildSizesInfoKHR sizes = vulkanRecord<VkAccelerationStructureBuildSizesInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // DEVICE build type gives the sizes for a build run on the GPU. maxPrimitiveCounts must hold
    // one count for each geometry in buildInfo.pGeometries.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &buildInfo,
                                            maxPrimitiveCounts, &sizes);
    return sizes;
}

} // namespace

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    constexpr const char* kOperation = "setBottomLevelASBuildInfo";
    if (refusedWithoutRaytracing(*this, kOperation)) return;
    // A null mesh array with a count of zero passes: the loop reads nothing and the build info
    // records zero meshes.
    if (meshes == nullptr && meshCount > 0) {
        printRenderRefusal(kOperation, "the meshes", "are missing");
        return;
    }
    for (std::uint32_t i = 0; i < meshCount; i++) {
        // Vulkan builds take 16- and 32-bit indices only, whatever the
        // device's index buffers take.
        if (meshes[i].indexBuffer.buffer != nullptr && meshes[i].indexFormat == RenderFormat::R8_UINT) {
            printRenderRefusal(kOperation, "an 8-bit index format", "is not valid for acceleration-structure builds");
            return;
        }
    }
    RaytracingScratch& arrays = scratch();
    vulkanBottomLevelGeometries(meshes, meshCount, buildInfo.buildData, arrays.primitiveCounts);
    // buildData now holds the Vulkan geometry records, one per mesh, in mesh order. pGeometries
    // points into the caller's buildInfo, which must outlive any use of it.
    const auto* geometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo =
        vulkanRecord<VkAccelerationStructureBuildGeometryInfoKHR>(
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = vulkanBuildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries;
    // The sizes are the largest the build can need for these counts, so the scratch and structure
    // buffers can be made before the build.
    const VkAccelerationStructureBuildSizesInfoKHR sizes = buildSizes(vk, geometryInfo, arrays.primitiveCounts.data());

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCounts = arrays.primitiveCounts;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = RenderRaytracingBuildSize(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = RenderRaytracingBuildSize(sizes.accelerationStructureSize);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    constexpr const char* kOperation = "setTopLevelASBuildInfo";
    if (refusedWithoutRaytracing(*this, kOperation)) return;
    if (instances == nullptr && instanceCount > 0) {
        printRenderRefusal(kOperation, "the instances", "are missing");
        return;
    }
    // The instances are written before the size query, which needs only instanceCount and never
    // reads the instance data.
    RenderWriteTopLevelInstances(buildInfo.instanceData, instances, instanceCount, false);

    const VkAccelerationStructureGeometryKHR geometry = vulkanInstancesGeometry(0);
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo =
        vulkanRecord<VkAccelerationStructureBuildGeometryInfoKHR>(
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = vulkanBuildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    // A top level has a single instances geometry, so &instanceCount serves as the one-element
    // array of maximum counts. With 10 instances, the driver sizes the build for 10.
    const VkAccelerationStructureBuildSizesInfoKHR sizes = buildSizes(vk, geometryInfo, &instanceCount);

    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = RenderRaytracingBuildSize(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = RenderRaytracingBuildSize(sizes.accelerationStructureSize);
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet* const*) {
    constexpr const char* kOperation = "setShaderBindingTableInfo";
    if (refusedWithoutRaytracing(*this, kOperation)) return;
    // The cast pointer is only used after the check below has confirmed a non-null, valid
    // ray-tracing pipeline.
    const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    if (pipeline == nullptr || !pipeline->isValid() ||
        static_cast<const VulkanPipeline*>(pipeline)->kind != RenderPipelineKind::RAYTRACING) {
        printRenderRefusal(kOperation, "the pipeline", "is not a valid ray-tracing pipeline");
        return;
    }
    const std::uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    RaytracingScratch& arrays = scratch();
    // Zero-filled, and sized for every group. For example, 32-byte handles and 5 groups give 160
    // bytes.
    arrays.groupHandles.assign(std::size_t{handleSize} * raytracingPipeline->groupCount, 0);
    // On failure the error is printed and tableInfo keeps its earlier contents.
    const VkResult result =
        vkGetRayTracingShaderGroupHandlesKHR(vk, raytracingPipeline->vk, 0, raytracingPipeline->groupCount,
                                             arrays.groupHandles.size(), arrays.groupHandles.data());
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetRayTracingShaderGroupHandlesKHR", result);
        return;
    }
    // Each record is the handle size rounded up to the handle alignment, then to the base
    // alignment. A 32-byte handle with 32 and 64 alignments gives a 64-byte stride.
    const auto stride = static_cast<std::uint32_t>(
        RenderAlignUp(RenderAlignUp(handleSize, rtPipelineProperties.shaderGroupHandleAlignment),
                      rtPipelineProperties.shaderGroupBaseAlignment));
    std::uint64_t tableSize = 0;
    // The regions are laid out with this stride for the given group counts, and tableSize is set
    // to the bytes they span.
    tableInfo.groups = RenderShaderBindingRegions(groups, stride, tableSize);
    // Zeroed, so padding and the records of skipped programs hold no stale bytes.
    tableInfo.tableBufferData.assign(tableSize, 0);

    auto write = [&](const RenderShaderBindingGroup& group, const RenderShaderBindingGroupInfo& region) {
        for (std::uint32_t i = 0; i < group.programCount; i++) {
            const std::uint32_t program = group.programs[i];
            // A name the pipeline lacks selects no program: its record stays
            // zero rather than reading past the handles.
            if (program >= raytracingPipeline->groupCount) continue;
            // Record i of a region starts at region.offset + stride * i, and the handle of group p
            // starts at handleSize * p. With a stride of 64, an offset of 128 and i = 2, the
            // handle is copied to byte 256.
            std::memcpy(tableInfo.tableBufferData.data() + region.offset + std::uint64_t{stride} * i,
                        arrays.groupHandles.data() + std::size_t{handleSize} * program, handleSize);
        }
    };
    write(groups.rayGen, tableInfo.groups.rayGen);
    write(groups.miss, tableInfo.groups.miss);
    write(groups.hitGroup, tableInfo.groups.hitGroup);
    write(groups.callable, tableInfo.groups.callable);
}

} // namespace Tarvis
