// Ray tracing on lavapipe through the render interface alone: a bottom
// level of two triangles, a top level of two instances of it (the second
// shifted and with an id of its own), and a ray-generation program that
// writes, per pixel, the id of the instance its ray hits or a miss. The
// expected picture is painted here from the triangles' vertices at pixel
// centres, which lie on no edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_descriptor_set.h"
#include "rhi/render_raytracing.h"
#include "shaders/rt_hits.rchit.spv.h"
#include "shaders/rt_hits.rgen.spv.h"
#include "shaders/rt_hits.rmiss.spv.h"
#include "vulkan_readback.h"

namespace {

using namespace Tarvis;
using vulkan_test::bufferOf;
using vulkan_test::samePicture;

// Each side of the trace is kSize rays, one per pixel, so the hit buffer holds kSize * kSize
// 32-bit words: 256 words, or 1024 bytes, for 16.
constexpr std::uint32_t kSize = 16;
// Every pixel that no triangle covers keeps this value. It differs from both instance ids, so a
// miss can't be mistaken for a hit.
constexpr std::uint32_t kMiss = 0xFFFFFFFFu;
constexpr std::uint32_t kFirstId = 5;
constexpr std::uint32_t kSecondId = 9;
// This becomes the y translation of the second instance's transform. The triangles span y from
// 1.25 to 6.75, so the shifted copy spans 9.25 to 14.75. That keeps it inside the 16-pixel picture
// and clear of the first copy.
constexpr float kSecondShiftY = 8.0f;

// Three packed floats, 12 bytes, matching the R32G32B32_FLOAT vertex format and the vertexStride
// of sizeof(Vertex) given in mesh().
struct Vertex {
    float x, y, z;
};

// Two triangles in the plane z = 0, in pixel units; the second instance
// draws them again kSecondShiftY pixels lower.
constexpr Vertex kVertices[6] = {
    {1.25f, 1.25f, 0.0f}, {7.25f, 1.25f, 0.0f},  {1.25f, 6.75f, 0.0f},
    {9.75f, 1.25f, 0.0f}, {14.25f, 3.25f, 0.0f}, {10.75f, 6.75f, 0.0f},
};
// The indices are the identity, so each run of three vertices makes one triangle. Read as
// R16_UINT, the six indices take 12 bytes.
constexpr std::uint16_t kIndices[6] = {0, 1, 2, 3, 4, 5};

// Returns the cross product of b - a with (x, y) - a. Its sign tells which side of line ab the
// point is on, and it is zero on the line. For example, a = (1.25, 1.25), b = (7.25, 1.25) and
// point (2.5, 2.5) give 6 * 1.25 - 0 = 7.5.
float edge(const Vertex& a, const Vertex& b, float x, float y) {
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// Whether (x, y) lies inside the triangle; fails the test when it lies on an
// edge, where the expected answer would be a guess.
bool inside(const Vertex* triangle, float x, float y) {
    // The point is inside when all three edge values share a sign. Accepting both signs makes the
    // result independent of the triangle's winding.
    const float e[3] = {edge(triangle[0], triangle[1], x, y), edge(triangle[1], triangle[2], x, y),
                        edge(triangle[2], triangle[0], x, y)};
    for (const float value : e) {
        // EXPECT, not ASSERT, so a pixel centre on an edge is reported but the picture is still
        // built. The 1e-3 tolerance also catches centres that sit merely close to an edge.
        EXPECT_GT(std::fabs(value), 1e-3f) << "pixel centre " << x << "," << y << " lies on an edge";
    }
    // The comparisons are strict, so a zero edge value counts as outside; it has already been
    // reported above.
    return (e[0] > 0 && e[1] > 0 && e[2] > 0) || (e[0] < 0 && e[1] < 0 && e[2] < 0);
}

std::vector<std::uint32_t> expectedHits() {
    // The picture starts as all misses; only covered pixels are overwritten.
    std::vector<std::uint32_t> picture(kSize * kSize, kMiss);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            // Each pixel is sampled at its centre. With the vertices on quarter-pixel coordinates,
            // these centres stay off every edge.
            const float cx = float(x) + 0.5f;
            const float cy = float(y) + 0.5f;
            // Both triangles are tested at both instance placements. A point lies in the shifted
            // copy exactly when, moved up by the shift, it lies in the original. Where the two
            // placements overlapped, the later kSecondId write would win, but with this shift they
            // never overlap.
            for (int t = 0; t < 2; t++) {
                if (inside(&kVertices[3 * t], cx, cy)) picture[y * kSize + x] = kFirstId;
                if (inside(&kVertices[3 * t], cx, cy - kSecondShiftY)) picture[y * kSize + x] = kSecondId;
            }
        }
    }
    // The picture is row-major: pixel (x, y) is at y * kSize + x.
    return picture;
}

class VulkanRaytracingTest : public vulkan_test::ReadbackTest {
protected:
    // Returns early if the base SetUp failed fatally, so no capability query runs on a device that
    // was never set up.
    void SetUp() override {
        ReadbackTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(device->getCapabilities().raytracing) << "lavapipe offers ray tracing";
    }

    // The buffers made by deviceBuffer are released before the base class tears itself down.
    void TearDown() override {
        owned.clear();
        ReadbackTest::TearDown();
    }

    // Ownership stays in `owned`, and the returned pointer is valid until TearDown. Each call
    // appends, so no buffer is freed during a test.
    RenderBuffer* deviceBuffer(std::uint64_t size, RenderBufferFlags flags) {
        owned.push_back(device->createBuffer(bufferOf(size, RenderHeapType::DEFAULT, flags)));
        return owned.back().get();
    }

    // The index and vertex counts are fixed at 6 to fit kVertices and kIndices. Only the index
    // format varies, which lets the eight-bit test reuse this helper.
    RenderBottomLevelASMesh mesh(RenderBuffer* vertices, RenderBuffer* indices, RenderFormat indexFormat) {
        RenderBottomLevelASMesh result;
        result.vertexBuffer = RenderBufferReference(vertices);
        result.indexBuffer = RenderBufferReference(indices);
        result.indexFormat = indexFormat;
        result.vertexFormat = RenderFormat::R32G32B32_FLOAT;
        result.indexCount = 6;
        result.vertexCount = 6;
        result.vertexStride = sizeof(Vertex);
        result.isOpaque = true;
        return result;
    }

    std::vector<std::unique_ptr<RenderBuffer>> owned;
};

TEST_F(VulkanRaytracingTest, rt_vulkan_two_instances_hit_where_their_triangles_are) {
    RenderBuffer* vertices = upload(kVertices, sizeof(kVertices), RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT);
    RenderBuffer* indices = upload(kIndices, sizeof(kIndices), RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT);

    // Bottom level.
    const RenderBottomLevelASMesh triangles = mesh(vertices, indices, RenderFormat::R16_UINT);
    RenderBottomLevelASBuildInfo bottomInfo;
    device->setBottomLevelASBuildInfo(bottomInfo, &triangles, 1, false, true);
    // Six indices in one mesh give 6 / 3 = 2 primitives.
    ASSERT_EQ(bottomInfo.meshCount, 1u);
    EXPECT_EQ(bottomInfo.primitiveCounts, std::vector<std::uint32_t>{2});
    ASSERT_GT(bottomInfo.accelerationStructureSize, 0u);
    EXPECT_EQ(bottomInfo.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(bottomInfo.scratchSize % 256, 0u);
    RenderBuffer* bottomBuffer =
        deviceBuffer(bottomInfo.accelerationStructureSize, RenderBufferFlags::ACCELERATION_STRUCTURE);
    // The scratch buffer gets at least 256 bytes, so a build that reports a zero scratch size
    // still gets a buffer to bind.
    RenderBuffer* bottomScratch = deviceBuffer(std::max<std::uint64_t>(bottomInfo.scratchSize, 256),
                                               RenderBufferFlags::ACCELERATION_STRUCTURE_SCRATCH);
    RenderAccelerationStructureDescription bottomDesc;
    bottomDesc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    bottomDesc.buffer = RenderBufferReference(bottomBuffer);
    bottomDesc.size = bottomInfo.accelerationStructureSize;
    const std::unique_ptr<RenderAccelerationStructure> bottom = device->createAccelerationStructure(bottomDesc);
    ASSERT_TRUE(bottom->isValid());

    // Top level: the triangles where they are, and again lower down.
    RenderTopLevelASInstance instances[2];
    for (RenderTopLevelASInstance& instance : instances) {
        // Instances name the bottom level by the buffer that holds it, not by the
        // acceleration-structure object.
        instance.bottomLevelAS = RenderBufferReference(bottomBuffer);
        instance.instanceMask = 0xFF;
        // A row-major 3x4 identity. Elements 3, 7 and 11 are the x, y and z translations, so
        // setting element 7 below moves the second instance down.
        instance.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    }
    instances[0].instanceID = kFirstId;
    instances[1].instanceID = kSecondId;
    instances[1].transform[7] = kSecondShiftY;
    RenderTopLevelASBuildInfo topInfo;
    device->setTopLevelASBuildInfo(topInfo, instances, 2, false, true);
    // Two instances of 64 bytes each, the size of a Vulkan acceleration-structure instance record.
    ASSERT_EQ(topInfo.instanceData.size(), 128u);
    EXPECT_EQ(topInfo.instanceCount, 2u);
    RenderBuffer* instanceBuffer = upload(topInfo.instanceData.data(), topInfo.instanceData.size(),
                                          RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT);
    RenderBuffer* topBuffer =
        deviceBuffer(topInfo.accelerationStructureSize, RenderBufferFlags::ACCELERATION_STRUCTURE);
    RenderBuffer* topScratch = deviceBuffer(std::max<std::uint64_t>(topInfo.scratchSize, 256),
                                            RenderBufferFlags::ACCELERATION_STRUCTURE_SCRATCH);
    RenderAccelerationStructureDescription topDesc;
    topDesc.type = RenderAccelerationStructureType::TOP_LEVEL;
    topDesc.buffer = RenderBufferReference(topBuffer);
    topDesc.size = topInfo.accelerationStructureSize;
    const std::unique_ptr<RenderAccelerationStructure> top = device->createAccelerationStructure(topDesc);
    ASSERT_TRUE(top->isValid());

    // The set: the scene and the per-pixel results.
    RenderBuffer* hits = deviceBuffer(kSize * kSize * sizeof(std::uint32_t),
                                      RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS);
    // The acceleration structure goes in slot 0 and the hit buffer in slot 1, matching the
    // setAccelerationStructure(0, ...) and setBuffer(1, ...) calls below.
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 0, nullptr},
                                            {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1, nullptr}};
    RenderDescriptorSetDescription setDesc;
    setDesc.ranges = ranges;
    setDesc.rangeCount = 2;
    const std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
    set->setAccelerationStructure(0, top.get());
    set->setBuffer(1, hits, 0, nullptr, nullptr);
    RenderPipelineLayoutDescription layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    const std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);

    // The pipeline: three modules whose functions are all "main", found by
    // their export names.
    const auto shader = [&](const std::uint32_t* words, std::size_t size) {
        return device->createShader(words, size, "main", RenderShaderFormat::SPIRV);
    };
    const std::unique_ptr<RenderShader> rayGenShader = shader(rt_hits_rgenSPIRV, sizeof(rt_hits_rgenSPIRV));
    const std::unique_ptr<RenderShader> missShader = shader(rt_hits_rmissSPIRV, sizeof(rt_hits_rmissSPIRV));
    const std::unique_ptr<RenderShader> hitShader = shader(rt_hits_rchitSPIRV, sizeof(rt_hits_rchitSPIRV));
    // All three modules export "main". Each symbol gives its module a distinct name, which the
    // pipeline and getProgram then use.
    const RenderRaytracingPipelineLibrarySymbol rayGenSymbol{"main", RenderRaytracingShaderStage::RAYGEN, "rayGen",
                                                             nullptr, 0};
    const RenderRaytracingPipelineLibrarySymbol missSymbol{"main", RenderRaytracingShaderStage::MISS, "miss", nullptr,
                                                           0};
    const RenderRaytracingPipelineLibrarySymbol hitSymbol{"main", RenderRaytracingShaderStage::CLOSEST_HIT,
                                                          "closestHit", nullptr, 0};
    const RenderRaytracingPipelineLibrary libraries[] = {
        {rayGenShader.get(), &rayGenSymbol, 1}, {missShader.get(), &missSymbol, 1}, {hitShader.get(), &hitSymbol, 1}};
    // The hit group has a closest-hit program only. It is looked up below by its own name,
    // "hitGroup".
    const RenderRaytracingPipelineHitGroup hitGroup{"hitGroup", "closestHit", nullptr, nullptr};
    RenderRaytracingPipelineDescription pipelineDesc;
    pipelineDesc.libraries = libraries;
    pipelineDesc.libraryCount = 3;
    pipelineDesc.hitGroups = &hitGroup;
    pipelineDesc.hitGroupCount = 1;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.maxRecursionDepth = 1;
    const std::unique_ptr<RenderPipeline> pipeline = device->createRaytracingPipeline(pipelineDesc, nullptr);
    ASSERT_TRUE(pipeline->isValid());

    const std::uint32_t rayGen = pipeline->getProgram("rayGen");
    const std::uint32_t miss = pipeline->getProgram("miss");
    const std::uint32_t hit = pipeline->getProgram("hitGroup");
    // The program indices follow the order the pipeline was given: the three libraries first, then
    // the hit group.
    EXPECT_EQ(rayGen, 0u);
    EXPECT_EQ(miss, 1u);
    EXPECT_EQ(hit, 2u);
    RenderShaderBindingGroups groups;
    groups.rayGen = {&rayGen, 1};
    groups.miss = {&miss, 1};
    groups.hitGroup = {&hit, 1};
    RenderShaderBindingTableInfo table;
    device->setShaderBindingTableInfo(table, groups, pipeline.get(), nullptr);
    // lavapipe's handles: 32 bytes, aligned to 16, regions to 32.
    EXPECT_EQ(table.groups.rayGen, (RenderShaderBindingGroupInfo{0, 32, 32, 0}));
    EXPECT_EQ(table.groups.miss, (RenderShaderBindingGroupInfo{32, 32, 32, 0}));
    EXPECT_EQ(table.groups.hitGroup, (RenderShaderBindingGroupInfo{64, 32, 32, 0}));
    EXPECT_EQ(table.groups.callable, RenderShaderBindingGroupInfo{});
    ASSERT_EQ(table.tableBufferData.size(), 256u);
    RenderBuffer* tableBuffer =
        upload(table.tableBufferData.data(), table.tableBufferData.size(), RenderBufferFlags::SHADER_BINDING_TABLE);

    // The recorded order is: build the bottom level, barrier, build the top level, barrier, trace.
    // Each barrier orders the step before it against the one after.
    list->begin();
    const RenderBufferBarrier beforeBottom[] = {{bottomBuffer, RenderBufferAccess::WRITE},
                                                {bottomScratch, RenderBufferAccess::WRITE}};
    // The bottom-level build writes both its structure buffer and its scratch buffer.
    list->barriers(RenderBarrierStages::COMPUTE, beforeBottom, 2, nullptr, 0);
    list->buildBottomLevelAS(bottom.get(), RenderBufferReference(bottomScratch), bottomInfo);
    // The bottom buffer becomes read-only here because the top-level build reads it. The top
    // level's own buffers become write targets.
    const RenderBufferBarrier beforeTop[] = {{bottomBuffer, RenderBufferAccess::READ},
                                             {topBuffer, RenderBufferAccess::WRITE},
                                             {topScratch, RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStages::COMPUTE, beforeTop, 3, nullptr, 0);
    list->buildTopLevelAS(top.get(), RenderBufferReference(topScratch), RenderBufferReference(instanceBuffer), topInfo);
    // The trace reads the finished top level and writes the per-pixel ids.
    const RenderBufferBarrier beforeTrace[] = {{topBuffer, RenderBufferAccess::READ},
                                               {hits, RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStages::COMPUTE, beforeTrace, 2, nullptr, 0);
    list->setPipeline(pipeline.get());
    list->setRaytracingPipelineLayout(layout.get());
    list->setRaytracingDescriptorSet(set.get(), 0);
    // One ray per pixel: a 16 by 16 by 1 launch.
    list->traceRays(kSize, kSize, 1, RenderBufferReference(tableBuffer), table.groups);
    list->end();
    // Waiting for completion lets the readback below see the ids the trace wrote.
    submitAndWait();

    const std::vector<std::uint32_t> expected = expectedHits();
    // The device result is read back and compared with the picture painted from the vertices.
    EXPECT_TRUE(samePicture(readDeviceBuffer<std::uint32_t>(hits, kSize * kSize), expected, kSize));
    // Both instances and the miss show up, so the picture tells them apart.
    EXPECT_NE(std::find(expected.begin(), expected.end(), kFirstId), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), kSecondId), expected.end());
}

// Vulkan builds take no 8-bit indices: the record is refused with its line
// and left as it was.
TEST_F(VulkanRaytracingTest, rt_vulkan_eight_bit_indices_refused) {
    // The same six indices as kIndices, one byte each.
    const std::uint8_t indices8[6] = {0, 1, 2, 3, 4, 5};
    RenderBuffer* vertices = upload(kVertices, sizeof(kVertices), RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT);
    RenderBuffer* indices = upload(indices8, sizeof(indices8), RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT);
    // Only the second mesh uses the eight-bit format. The check below shows that one such mesh
    // refuses the whole call.
    const RenderBottomLevelASMesh meshes[] = {mesh(vertices, indices, RenderFormat::R16_UINT),
                                              mesh(vertices, indices, RenderFormat::R8_UINT)};
    RenderBottomLevelASBuildInfo info;
    // A marker value: if the refused call left info as it was, meshCount is still 7 afterwards.
    info.meshCount = 7;
    ::testing::internal::CaptureStderr();
    device->setBottomLevelASBuildInfo(info, meshes, 2, false, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "setBottomLevelASBuildInfo refused: an 8-bit index format is not valid for acceleration-structure "
              "builds.\n");
    // The marker survived, and the two vectors below are still empty, so nothing was written into
    // info.
    EXPECT_EQ(info.meshCount, 7u);
    EXPECT_TRUE(info.buildData.empty());
    EXPECT_TRUE(info.primitiveCounts.empty());
}

} // namespace
