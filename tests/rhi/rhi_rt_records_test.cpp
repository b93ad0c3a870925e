// The ray-tracing records both back ends compute the same way: build sizes,
// triangle counts, the 64-byte instance record, shader binding table
// regions, dispatch start addresses, program maps and the export names a
// state object keeps.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixed_address_buffer.h"
#include "rhi/render_raytracing_records.h"

namespace {

using namespace Tarvis;
using test_rhi::FixedAddressBuffer;

TEST(rhi_rt_records, build_sizes_are_whole_256_byte_blocks) {
    struct Row {
        std::uint64_t reported, handedOut;
    };
    constexpr Row rows[] = {{0, 0}, {1, 256}, {256, 256}, {257, 512}, {1000, 1024}};
    for (const Row& row : rows) {
        EXPECT_EQ(RenderRaytracingBuildSize(row.reported), row.handedOut) << row.reported;
    }
}

TEST(rhi_rt_records, primitive_count_from_indices_or_else_vertices) {
    FixedAddressBuffer indices(0x1000);
    RenderBottomLevelASMesh indexed;
    indexed.indexBuffer = RenderBufferReference(&indices);
    indexed.indexCount = 12;
    indexed.vertexCount = 100;
    EXPECT_EQ(RenderBottomLevelPrimitiveCount(indexed), 4u);

    RenderBottomLevelASMesh unindexed = indexed;
    unindexed.indexBuffer = {};
    unindexed.vertexCount = 14; // integer division: two vertices left over
    EXPECT_EQ(RenderBottomLevelPrimitiveCount(unindexed), 4u);
}

// Three instances, each with every field at its own value and the upper bits
// of the 24- and 8-bit fields set to show they are cut.
TEST(rhi_rt_records, instances_in_the_common_layout) {
    FixedAddressBuffer blas(0x10000);
    std::vector<RenderTopLevelASInstance> instances(3);
    for (std::uint32_t i = 0; i < 3; i++) {
        RenderTopLevelASInstance& instance = instances[i];
        instance.bottomLevelAS = RenderBufferReference(&blas, 0x100 * i);
        instance.instanceID = 0xAB000000u | (7 + i);
        instance.instanceMask = 0x1F0u | i;
        instance.instanceContributionToHitGroupIndex = 0xFF000000u | (20 + i);
        instance.flags = 0x300u | (1u << i);
        for (std::uint32_t f = 0; f < 12; f++)
            instance.transform[f] = float(i * 100 + f) + 0.5f;
    }

    std::vector<std::uint8_t> vulkanData(7, 0xEE), d3d12Data;
    RenderWriteTopLevelInstances(vulkanData, instances.data(), 3, false);
    RenderWriteTopLevelInstances(d3d12Data, instances.data(), 3, true);
    EXPECT_EQ(vulkanData.size(), 192u);
    ASSERT_EQ(d3d12Data.size(), 256u);
    EXPECT_EQ(std::memcmp(vulkanData.data(), d3d12Data.data(), 192), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(d3d12Data.begin() + 192, d3d12Data.end()), std::vector<std::uint8_t>(64, 0));

    for (std::uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE("instance " + std::to_string(i));
        const std::uint8_t* record = vulkanData.data() + 64 * i;
        float transform[12];
        std::uint32_t words[2];
        std::uint64_t address;
        std::memcpy(transform, record, 48);
        std::memcpy(words, record + 48, 8);
        std::memcpy(&address, record + 56, 8);
        for (std::uint32_t f = 0; f < 12; f++)
            EXPECT_EQ(transform[f], float(i * 100 + f) + 0.5f);
        EXPECT_EQ(words[0], (7 + i) | (0xF0u | i) << 24);
        EXPECT_EQ(words[1], (20 + i) | ((1u << i)) << 24);
        EXPECT_EQ(address, 0x10000u + 0x100 * i);
    }
}

TEST(rhi_rt_records, table_regions_end_to_end_and_empty_kinds_all_zero) {
    const std::uint32_t programs[] = {0, 1, 2};
    RenderShaderBindingGroups groups;
    groups.rayGen = {programs, 1};
    groups.miss = {programs, 2};
    groups.callable = {programs, 1};
    std::uint64_t tableSize = 0;
    const RenderShaderBindingGroupsInfo info = RenderShaderBindingRegions(groups, 64, tableSize);
    EXPECT_EQ(info.rayGen, (RenderShaderBindingGroupInfo{0, 64, 64, 0}));
    EXPECT_EQ(info.miss, (RenderShaderBindingGroupInfo{64, 128, 64, 0}));
    EXPECT_EQ(info.hitGroup, (RenderShaderBindingGroupInfo{0, 0, 0, 0}));
    EXPECT_EQ(info.callable, (RenderShaderBindingGroupInfo{192, 64, 64, 0}));
    EXPECT_EQ(tableSize, 256u);

    // Ends not on a block: 1 + 1 + 1 records of 32 bytes give 96, sized 256.
    RenderShaderBindingGroups three;
    three.rayGen = {programs, 1};
    three.miss = {programs, 1};
    three.hitGroup = {programs, 1};
    const RenderShaderBindingGroupsInfo threeInfo = RenderShaderBindingRegions(three, 32, tableSize);
    EXPECT_EQ(threeInfo.hitGroup, (RenderShaderBindingGroupInfo{64, 32, 32, 0}));
    EXPECT_EQ(tableSize, 256u);
}

TEST(rhi_rt_records, dispatch_starts_and_an_empty_region_at_zero) {
    constexpr std::uint64_t base = 0x40000;
    EXPECT_EQ(RenderShaderBindingRegionStart(base, {64, 128, 64, 0}), 0x40040u);
    EXPECT_EQ(RenderShaderBindingRegionStart(base, {64, 128, 64, 1}), 0x40080u);
    EXPECT_EQ(RenderShaderBindingRegionStart(base, {0, 0, 0, 0}), 0u);
    // An empty region keeps 0 whatever its other fields hold.
    EXPECT_EQ(RenderShaderBindingRegionStart(base, {64, 0, 64, 3}), 0u);
}

TEST(rhi_rt_records, unknown_program_is_reported_and_selects_none) {
    RenderRaytracingProgramMap map;
    map.programs = {{"rayGen", 0}, {"miss", 1}};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(map.find("miss"), 1u);
    EXPECT_EQ(map.find("hitGroup"), kRenderNoProgram);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "getProgram: the pipeline has no program \"hitGroup\".\n");
    EXPECT_EQ(map.programs.size(), 2u) << "a lookup adds no entry";
}

// The state object's export names: a symbol under its export name, or its
// function name without one; a hit group's name enters and its members
// leave, so a closest-hit function of a hit group is no program of its own.
TEST(rhi_rt_records, program_names_keep_hit_groups_and_drop_their_members) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGenMain", RenderRaytracingShaderStage::RAYGEN, nullptr, nullptr, 0},
        {"MissMain", RenderRaytracingShaderStage::MISS, "shadowMiss", nullptr, 0},
        {"HitMain", RenderRaytracingShaderStage::CLOSEST_HIT, "closestHit", nullptr, 0},
        {"AnyMain", RenderRaytracingShaderStage::ANY_HIT, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary library{nullptr, symbols, 4};
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"opaqueGroup", "closestHit", "AnyMain", nullptr}};
    RenderRaytracingPipelineDescription description;
    description.libraries = &library;
    description.libraryCount = 1;
    description.hitGroups = hitGroups;
    description.hitGroupCount = 1;
    EXPECT_EQ(RenderRaytracingProgramNames(description),
              (std::vector<std::string>{"RayGenMain", "shadowMiss", "opaqueGroup"}));
}

} // namespace
