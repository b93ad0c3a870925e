// The Direct3D 12 form of the ray-tracing records, without a device:
// geometries with and without indices, the shader record stride, tables of
// identifiers and local root arguments, and the dispatch description.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "d3d12_raytracing_records.h"
#include "fixed_address_buffer.h"

namespace {

using namespace Tarvis;
using test_rhi::FixedAddressBuffer;

TEST(d3d12_rt_records, three_meshes_three_geometries_one_without_indices) {
    // The buffers sit at fixed addresses, so the expected addresses can be computed: 0x100000 +
    // 0x40 = 0x100040 for vertices, and 0x200000 + 0x80 = 0x200080 for indices.
    FixedAddressBuffer vertices(0x100000), indices(0x200000);
    RenderBottomLevelASMesh meshes[3];
    for (RenderBottomLevelASMesh& mesh : meshes) {
        mesh.vertexBuffer = RenderBufferReference(&vertices, 0x40);
        mesh.indexBuffer = RenderBufferReference(&indices, 0x80);
        mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
        mesh.indexFormat = RenderFormat::R32_UINT;
        mesh.vertexCount = 9;
        mesh.indexCount = 12;
        mesh.vertexStride = 12;
    }
    meshes[0].isOpaque = true;
    // Without an index buffer, mesh 1's geometry gets format UNKNOWN, count 0 and address 0,
    // whatever its index fields say.
    meshes[1].indexBuffer = {};
    meshes[2].indexFormat = RenderFormat::R16_UINT;

    std::vector<std::uint8_t> buildData;
    d3d12BottomLevelGeometries(meshes, 3, buildData);
    // Each geometry takes 56 bytes of buildData, packed back to back, and the records are copied
    // out to be read field by field.
    ASSERT_EQ(buildData.size(), 3 * 56u);
    D3D12RtGeometryDesc geometries[3];
    std::memcpy(geometries, buildData.data(), sizeof(geometries));

    struct Expected {
        std::uint32_t flags;
        DXGI_FORMAT indexFormat;
        std::uint32_t indexCount;
        std::uint64_t indexAddress;
    };
    // D3D12 geometry flag 2 is no-duplicate-any-hit, given to every mesh; the opaque mesh adds
    // flag 1, making 3.
    const Expected expected[] = {
        {3, DXGI_FORMAT_R32_UINT, 12, 0x200080},
        {2, DXGI_FORMAT_UNKNOWN, 0, 0},
        {2, DXGI_FORMAT_R16_UINT, 12, 0x200080},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Type 0 is D3D12's triangle geometry, and no mesh has a transform.
        EXPECT_EQ(geometries[i].Type, 0u);
        EXPECT_EQ(geometries[i].Flags, expected[i].flags);
        EXPECT_EQ(geometries[i].Triangles.Transform3x4, 0u);
        EXPECT_EQ(geometries[i].Triangles.IndexFormat, expected[i].indexFormat);
        EXPECT_EQ(geometries[i].Triangles.IndexCount, expected[i].indexCount);
        EXPECT_EQ(geometries[i].Triangles.IndexBuffer, expected[i].indexAddress);
        EXPECT_EQ(geometries[i].Triangles.VertexFormat, DXGI_FORMAT_R32G32B32_FLOAT);
        EXPECT_EQ(geometries[i].Triangles.VertexCount, 9u);
        EXPECT_EQ(geometries[i].Triangles.VertexBuffer.StartAddress, 0x100040u);
        EXPECT_EQ(geometries[i].Triangles.VertexBuffer.StrideInBytes, 12u);
    }
    // D3D12 build flag 8 is prefer-fast-build and 4 is prefer-fast-trace; each argument turns on
    // just one of them.
    EXPECT_EQ(d3d12BuildFlags(true, false), 8u);
    EXPECT_EQ(d3d12BuildFlags(false, true), 4u);
}

TEST(d3d12_rt_records, record_stride_is_identifier_and_arguments_in_64_byte_steps) {
    struct Row {
        std::uint32_t rootParameters, stride;
    };
    // The stride is a 32-byte identifier plus 8 bytes per root parameter, rounded up to 64. With 4
    // parameters that is 64 exactly; with 5 it is 72, which rounds to 128; 12 still fits 128; 13
    // gives 136, which rounds to 192.
    constexpr Row rows[] = {{0, 64}, {1, 64}, {4, 64}, {5, 128}, {12, 128}, {13, 192}};
    for (const Row& row : rows)
        EXPECT_EQ(d3d12ShaderRecordStride(row.rootParameters), row.stride) << row.rootParameters;
}

// Two root parameters (a view table at 1, nothing at 0): every record is
// the program's identifier, then 0, then the view handle. A program index
// without an identifier leaves its identifier bytes zero.
TEST(d3d12_rt_records, table_of_identifiers_and_local_root_arguments) {
    std::array<std::uint8_t, 32> rayGenId, missId;
    rayGenId.fill(0xA1);
    missId.fill(0xB2);
    const std::vector<const void*> identifiers = {rayGenId.data(), missId.data()};
    // Two slots are made. The entry for parameter 7 lies beyond them and is dropped, and slot 0,
    // given nothing, stays 0.
    const std::vector<std::uint64_t> arguments = d3d12LocalRootArguments(2, {{1, 0xCAFE0000}, {7, 0xDEAD}});
    ASSERT_EQ(arguments, (std::vector<std::uint64_t>{0, 0xCAFE0000}));

    // kRenderNoProgram marks the second miss entry as having no program. Its record gets zero
    // identifier bytes but still carries the arguments.
    const std::uint32_t rayGen = 0, misses[] = {1, kRenderNoProgram};
    RenderShaderBindingGroups groups;
    groups.rayGen = {&rayGen, 1};
    groups.miss = {misses, 2};
    RenderShaderBindingTableInfo table;
    d3d12ShaderBindingTable(table, groups, identifiers, arguments);
    // The one ray-generation record covers bytes 0–63, and the two miss records cover 64–191. No
    // hit groups are given, so that region stays default.
    EXPECT_EQ(table.groups.rayGen, (RenderShaderBindingGroupInfo{0, 64, 64, 0}));
    EXPECT_EQ(table.groups.miss, (RenderShaderBindingGroupInfo{64, 128, 64, 0}));
    EXPECT_EQ(table.groups.hitGroup, RenderShaderBindingGroupInfo{});
    ASSERT_EQ(table.tableBufferData.size(), 256u);

    auto record = [&](std::size_t offset) {
        std::vector<std::uint8_t> expected(64, 0);
        return std::vector<std::uint8_t>(table.tableBufferData.begin() + offset,
                                         table.tableBufferData.begin() + offset + 64) == expected;
    };
    std::vector<std::uint8_t> expected(256, 0);
    // A record is the 32-byte identifier, then parameter 0 as 8 zero bytes at offset 32, then the
    // view handle at offset 40.
    auto put = [&](std::size_t offset, const std::array<std::uint8_t, 32>* id) {
        if (id != nullptr) std::memcpy(expected.data() + offset, id->data(), 32);
        const std::uint64_t handle = 0xCAFE0000;
        std::memcpy(expected.data() + offset + 40, &handle, 8);
    };
    put(0, &rayGenId);
    put(64, &missId);
    put(128, nullptr);
    EXPECT_EQ(table.tableBufferData, expected);
    // The buffer is 256 bytes but the regions end at 192, so the last 64 bytes stay zero.
    EXPECT_TRUE(record(192)) << "past the last region the table is zero";
}

TEST(d3d12_rt_records, dispatch_with_an_empty_miss_region) {
    RenderShaderBindingGroupsInfo groups;
    groups.rayGen = {0, 64, 64, 0};
    groups.hitGroup = {64, 128, 64, 1};
    // The last three arguments are the dispatch width, height and depth.
    const D3D12RtDispatchRaysDesc desc = d3d12DispatchRaysDesc(0x70000, groups, 16, 8, 1);
    EXPECT_EQ(desc.RayGenerationShaderRecord.StartAddress, 0x70000u);
    EXPECT_EQ(desc.RayGenerationShaderRecord.SizeInBytes, 64u);
    // A region that was never set gives a zero start and a zero size, instead of an address inside
    // the table.
    EXPECT_EQ(desc.MissShaderTable.StartAddress, 0u);
    EXPECT_EQ(desc.MissShaderTable.SizeInBytes, 0u);
    // The hit group's records start at 0x70080, 128 bytes past the table address.
    EXPECT_EQ(desc.HitGroupTable.StartAddress, 0x70000u + 64 + 64);
    EXPECT_EQ(desc.HitGroupTable.SizeInBytes, 128u);
    EXPECT_EQ(desc.HitGroupTable.StrideInBytes, 64u);
    EXPECT_EQ(desc.CallableShaderTable.StartAddress, 0u);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 8u);
    EXPECT_EQ(desc.Depth, 1u);
}

} // namespace
