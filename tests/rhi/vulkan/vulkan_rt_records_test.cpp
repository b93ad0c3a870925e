// The Vulkan form of the ray-tracing records, without a device: instance
// records read back as VkAccelerationStructureInstanceKHR, triangle
// geometries with and without indices, one build range per mesh, and the
// shader groups and program indices of a pipeline description.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixed_address_buffer.h"
#include "vulkan_raytracing_records.h"

namespace {

using namespace Tarvis;
using test_rhi::FixedAddressBuffer;

// The header's own record, with its bit fields, is the reference layout.
TEST(vulkan_rt_records, instances_read_back_as_the_vulkan_record) {
    // The Vulkan instance record is 64 bytes, so three instances must come back as exactly 192
    // bytes.
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    // The acceleration-structure reference is the buffer's fixed address plus the reference
    // offset, so instance 2 at offset 0x80 must read back as 0xABCD0080.
    FixedAddressBuffer blas(0xABCD0000);
    RenderTopLevelASInstance instances[3];
    for (std::uint32_t i = 0; i < 3; i++) {
        instances[i].bottomLevelAS = RenderBufferReference(&blas, 0x40 * i);
        // The Vulkan record packs the custom index and the hit-group offset into 24-bit fields,
        // and the mask and flags into 8-bit ones; each test value fits its field, so any
        // truncation or field swap shows up as a mismatch.
        instances[i].instanceID = 0x123456 + i;
        // The masks 0x80, 0x40 and 0x20 are distinct single bits, so a record written to the wrong
        // slot is caught.
        instances[i].instanceMask = 0x80 >> i;
        instances[i].instanceContributionToHitGroupIndex = 0x654321 - i;
        // Shifting by i gives each instance a different single flag bit.
        instances[i].flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR << i;
        // The last matrix element differs per instance, so the byte compare of the transform also
        // catches records written out of order.
        instances[i].transform = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, float(i)};
    }
    std::vector<std::uint8_t> data;
    RenderWriteTopLevelInstances(data, instances, 3, false);
    ASSERT_EQ(data.size(), 3 * sizeof(VkAccelerationStructureInstanceKHR));
    for (std::uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        VkAccelerationStructureInstanceKHR record;
        // Each record is copied out byte-wise and then read through the Vulkan struct, so the
        // header's own bit fields decode the packed data.
        std::memcpy(&record, data.data() + i * sizeof(record), sizeof(record));
        // Forty-eight bytes is the 3x4 float matrix, twelve floats compared as raw bytes.
        EXPECT_EQ(std::memcmp(record.transform.matrix, instances[i].transform.data(), 48), 0);
        EXPECT_EQ(record.instanceCustomIndex, 0x123456u + i);
        EXPECT_EQ(record.mask, 0x80u >> i);
        EXPECT_EQ(record.instanceShaderBindingTableRecordOffset, 0x654321u - i);
        EXPECT_EQ(record.flags, std::uint32_t{VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR} << i);
        EXPECT_EQ(record.accelerationStructureReference, 0xABCD0000u + 0x40 * i);
    }
}

// Three meshes: 16-bit indices, none, 32-bit indices; each gets its own
// geometry and its own range.
TEST(vulkan_rt_records, three_meshes_three_geometries_with_their_ranges) {
    // References add their offset to these fixed addresses; for example, the indices at offset
    // 0x10 must appear as device address 0x200010.
    FixedAddressBuffer vertices(0x100000), indices(0x200000);
    RenderBottomLevelASMesh meshes[3];
    meshes[0].indexBuffer = RenderBufferReference(&indices, 0x10);
    meshes[0].vertexBuffer = RenderBufferReference(&vertices, 0x20);
    meshes[0].indexFormat = RenderFormat::R16_UINT;
    meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    // Primitive counts come from indices divided by three when an index buffer is set, otherwise
    // from vertices divided by three: 6/3=2, 9/3=3, 30/3=10.
    meshes[0].indexCount = 6;
    meshes[0].vertexCount = 4;
    meshes[0].vertexStride = 12;
    meshes[0].isOpaque = true;
    meshes[1].vertexBuffer = RenderBufferReference(&vertices, 0x400);
    meshes[1].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[1].indexFormat = RenderFormat::R32_UINT; // no buffer: not read
    meshes[1].vertexCount = 9;
    meshes[1].vertexStride = 16;
    // Mesh 2 copies mesh 0, so it shares its buffers, stride and four vertices; only the index
    // format, index count and opacity change.
    meshes[2] = meshes[0];
    meshes[2].indexFormat = RenderFormat::R32_UINT;
    meshes[2].indexCount = 30;
    meshes[2].isOpaque = false;

    RenderBottomLevelASBuildInfo info;
    // Geometries are written as raw bytes into buildData, one Vulkan geometry struct per mesh,
    // while primitiveCounts receives one count per mesh; meshCount is set separately afterwards.
    vulkanBottomLevelGeometries(meshes, 3, info.buildData, info.primitiveCounts);
    info.meshCount = 3;
    ASSERT_EQ(info.buildData.size(), 3 * sizeof(VkAccelerationStructureGeometryKHR));
    EXPECT_EQ(info.primitiveCounts, (std::vector<std::uint32_t>{2, 3, 10}));
    VkAccelerationStructureGeometryKHR geometries[3];
    std::memcpy(geometries, info.buildData.data(), sizeof(geometries));

    struct Expected {
        VkIndexType indexType;
        std::uint64_t indexAddress, vertexAddress, stride;
        std::uint32_t maxVertex;
        VkGeometryFlagsKHR flags;
    };
    // Every geometry carries the no-duplicate-any-hit bit, and the opaque bit is added only when
    // isOpaque is set; maxVertex is vertexCount minus one, giving 3 and 8.
    constexpr VkGeometryFlagsKHR noDuplicate = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    const Expected expected[] = {
        {VK_INDEX_TYPE_UINT16, 0x200010, 0x100020, 12, 3, VK_GEOMETRY_OPAQUE_BIT_KHR | noDuplicate},
        {VK_INDEX_TYPE_NONE_KHR, 0, 0x100400, 16, 8, noDuplicate},
        {VK_INDEX_TYPE_UINT32, 0x200010, 0x100020, 12, 3, noDuplicate},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const VkAccelerationStructureGeometryKHR& geometry = geometries[i];
        const VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        EXPECT_EQ(geometry.sType, VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
        EXPECT_EQ(geometry.geometryType, VK_GEOMETRY_TYPE_TRIANGLES_KHR);
        EXPECT_EQ(geometry.flags, expected[i].flags);
        EXPECT_EQ(triangles.sType, VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
        EXPECT_EQ(triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
        EXPECT_EQ(triangles.indexType, expected[i].indexType);
        EXPECT_EQ(triangles.indexData.deviceAddress, expected[i].indexAddress);
        EXPECT_EQ(triangles.vertexData.deviceAddress, expected[i].vertexAddress);
        EXPECT_EQ(triangles.vertexStride, expected[i].stride);
        EXPECT_EQ(triangles.maxVertex, expected[i].maxVertex);
        // No transform buffer is given, so the transform address stays zero.
        EXPECT_EQ(triangles.transformData.deviceAddress, 0u);
    }

    // The vector starts with five entries and must end with three, so the build-range call resizes
    // it to the mesh count rather than appending to it.
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges(5);
    vulkanBottomLevelBuildRanges(info, ranges);
    ASSERT_EQ(ranges.size(), 3u);
    // Every range has zero offsets and first vertex; only the primitive count varies per mesh.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ranges[i].primitiveCount, info.primitiveCounts[i]);
        EXPECT_EQ(ranges[i].primitiveOffset, 0u);
        EXPECT_EQ(ranges[i].firstVertex, 0u);
        EXPECT_EQ(ranges[i].transformOffset, 0u);
    }
}

TEST(vulkan_rt_records, instances_geometry_and_build_flags) {
    // The instance geometry points at a tightly packed array of records, not at an array of
    // pointers, at the given address.
    const VkAccelerationStructureGeometryKHR geometry = vulkanInstancesGeometry(0x5000);
    EXPECT_EQ(geometry.geometryType, VK_GEOMETRY_TYPE_INSTANCES_KHR);
    EXPECT_EQ(geometry.geometry.instances.sType, VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    EXPECT_EQ(geometry.geometry.instances.arrayOfPointers, VK_FALSE);
    EXPECT_EQ(geometry.geometry.instances.data.deviceAddress, 0x5000u);
    // The two arguments map to independent bits that combine by OR: 8 | 4 gives 12.
    EXPECT_EQ(vulkanBuildFlags(false, false), 0u);
    EXPECT_EQ(vulkanBuildFlags(true, false), 8u);
    EXPECT_EQ(vulkanBuildFlags(false, true), 4u);
    EXPECT_EQ(vulkanBuildFlags(true, true), 12u);
}

// Two libraries, names found by function name (no export name) or by export
// name only; a hit group whose any-hit names nothing is left unused.
TEST(vulkan_rt_records, groups_and_programs_of_a_description) {
    // The third field is the export name; a null value leaves the function name as the one the
    // program is known by.
    const RenderRaytracingPipelineLibrarySymbol first[] = {
        {"RayGenMain", RenderRaytracingShaderStage::RAYGEN, nullptr, nullptr, 0},
        {"HitMain", RenderRaytracingShaderStage::CLOSEST_HIT, "closestHit", nullptr, 0},
    };
    const RenderRaytracingPipelineLibrarySymbol second[] = {
        {"main", RenderRaytracingShaderStage::MISS, "miss", nullptr, 0},
        {"CallMain", RenderRaytracingShaderStage::CALLABLE, nullptr, nullptr, 0},
        {"Other", RenderRaytracingShaderStage::UNKNOWN, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary libraries[] = {{nullptr, first, 2}, {nullptr, second, 3}};
    // The any-hit name matches no export in either library.
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"hitGroup", "closestHit", "noSuchExport", nullptr}};
    RenderRaytracingPipelineDescription description;
    description.libraries = libraries;
    description.libraryCount = 2;
    description.hitGroups = hitGroups;
    description.hitGroupCount = 1;

    // Stages follow the symbols in library order, 2 + 3 = 5, and the UNKNOWN stage maps to a zero
    // stage bit.
    const VulkanRaytracingGroups plan = vulkanRaytracingGroups(description);
    ASSERT_EQ(plan.stages.size(), 5u);
    const VkShaderStageFlagBits stages[] = {VK_SHADER_STAGE_RAYGEN_BIT_KHR, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
                                            VK_SHADER_STAGE_MISS_BIT_KHR, VK_SHADER_STAGE_CALLABLE_BIT_KHR,
                                            static_cast<VkShaderStageFlagBits>(0)};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(plan.stages[i].stage, stages[i]) << i;
    // Each stage records its library and symbol index; CallMain is symbol 1 of library 1.
    EXPECT_EQ(plan.stages[3].library, 1u);
    EXPECT_EQ(plan.stages[3].symbol, 1u);

    // A general group is made for each raygen, miss and callable stage, indexed by stage; hit
    // groups come after them. The unknown stage gets no group, and the unmatched any-hit stays
    // VK_SHADER_UNUSED_KHR.
    ASSERT_EQ(plan.groups.size(), 4u);
    const std::uint32_t unused = VK_SHADER_UNUSED_KHR;
    struct Group {
        VkRayTracingShaderGroupTypeKHR type;
        std::uint32_t general, closestHit, anyHit, intersection;
    };
    const Group expected[] = {
        {VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 0, unused, unused, unused},
        {VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 2, unused, unused, unused},
        {VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 3, unused, unused, unused},
        {VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR, unused, 1, unused, unused},
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan.groups[i].type, expected[i].type);
        EXPECT_EQ(plan.groups[i].generalShader, expected[i].general);
        EXPECT_EQ(plan.groups[i].closestHitShader, expected[i].closestHit);
        EXPECT_EQ(plan.groups[i].anyHitShader, expected[i].anyHit);
        EXPECT_EQ(plan.groups[i].intersectionShader, expected[i].intersection);
    }

    // Each program number is its group index, and each name is the export name when one is given,
    // otherwise the function name.
    EXPECT_EQ(plan.programMap.programs, (std::unordered_map<std::string, std::uint32_t>{
                                            {"RayGenMain", 0}, {"miss", 1}, {"CallMain", 2}, {"hitGroup", 3}}));
    ::testing::internal::CaptureStderr();
    // A failed lookup returns kRenderNoProgram and writes one line to stderr, which is captured
    // here so its exact text can be checked.
    EXPECT_EQ(plan.programMap.find("main"), kRenderNoProgram) << "a function with an export name is not found by it";
    EXPECT_EQ(plan.programMap.find("closestHit"), kRenderNoProgram) << "a hit group's member is no program";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "getProgram: the pipeline has no program \"main\".\n"
                                                        "getProgram: the pipeline has no program \"closestHit\".\n");
}

} // namespace
