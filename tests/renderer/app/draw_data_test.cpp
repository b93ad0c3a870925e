// A frame's draw data: the entries it starts with, how its lengths are
// counted and committed, and how the vertex output buffers are sized, on the
// recording device.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/workload.h"
#include "recording_render_device.h"

namespace {

using namespace render_double;
using Plix::DrawData;
using Plix::Matrix;
using Plix::VertexOutputBuffer;
using Plix::Workload;
using Tarvis::RenderBufferFlags;

// The 4x4 identity as sixteen floats, which every matrix array that reset seeds must hold as its
// single entry.
const Matrix identity{{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

// Every array of the draw data, by name, with its length.
std::vector<std::pair<std::string, std::size_t>> arrayLengths(const DrawData& d) {
    // The order fixes the numbering the reset test uses: entries 1 to 21 here, then the
    // interpolated lists, then the rest.
    std::vector<std::pair<std::string, std::size_t>> lengths = {
        {"positions", d.positions.size()},
        {"positionVelocities", d.positionVelocities.size()},
        {"texcoords", d.texcoords.size()},
        {"texcoordVelocities", d.texcoordVelocities.size()},
        {"colors", d.colors.size()},
        {"vertexViewProjIndices", d.vertexViewProjIndices.size()},
        {"vertexWorldIndices", d.vertexWorldIndices.size()},
        {"vertexFogIndices", d.vertexFogIndices.size()},
        {"vertexLightIndices", d.vertexLightIndices.size()},
        {"vertexLightCounts", d.vertexLightCounts.size()},
        {"vertexLookAtValues", d.vertexLookAtValues.size()},
        {"faceIndices", d.faceIndices.size()},
        {"screenModifications", d.screenModifications.size()},
        {"clipPositions", d.clipPositions.size()},
        {"screenPositions", d.screenPositions.size()},
        {"drawCallColors", d.drawCallColors.size()},
        {"drawCallMaterials", d.drawCallMaterials.size()},
        {"shaderDescriptions", d.shaderDescriptions.size()},
        {"viewEstimates", d.viewEstimates.size()},
        {"projectionEstimates", d.projectionEstimates.size()},
        {"viewProjTransforms", d.viewProjTransforms.size()},
    };
    // Each interpolated list is counted as its own array, named with its index, so their number
    // enters the total. The reset test's total of 52 holds only when there are six lists, numbered
    // 22 to 27.
    for (std::size_t i = 0; i < d.interpolatedViewProjections.size(); i++)
        lengths.push_back(
            {"interpolatedViewProjections " + std::to_string(i), d.interpolatedViewProjections[i].size()});
    // Kept apart from the first block so that the interpolated lists fall between
    // viewProjTransforms and worldTransforms. With that order worldTransforms is entry 28 and
    // worldFirstVertices entry 52.
    const std::vector<std::pair<std::string, std::size_t>> rest = {
        {"worldTransforms", d.worldTransforms.size()},
        {"previousWorldTransforms", d.previousWorldTransforms.size()},
        {"normalTransforms", d.normalTransforms.size()},
        {"currentWorldTransforms", d.currentWorldTransforms.size()},
        {"tileParams", d.tileParams.size()},
        {"interpolatedTileParams", d.interpolatedTileParams.size()},
        {"tileRecords", d.tileRecords.size()},
        {"tiles", d.tiles.size()},
        {"rspViewports", d.rspViewports.size()},
        {"clipRatios", d.clipRatios.size()},
        {"viewportOrigins", d.viewportOrigins.size()},
        {"rspFogs", d.rspFogs.size()},
        {"rspLights", d.rspLights.size()},
        {"lookAts", d.lookAts.size()},
        {"interpolatedLookAts", d.interpolatedLookAts.size()},
        {"loadOperations", d.loadOperations.size()},
        {"rawPositions", d.rawPositions.size()},
        {"rawTexcoords", d.rawTexcoords.size()},
        {"rawColors", d.rawColors.size()},
        {"transformGroups", d.transformGroups.size()},
        {"worldTransformGroups", d.worldTransformGroups.size()},
        {"viewProjTransformGroups", d.viewProjTransformGroups.size()},
        {"worldSegmentedAddresses", d.worldSegmentedAddresses.size()},
        {"worldPhysicalAddresses", d.worldPhysicalAddresses.size()},
        {"worldFirstVertices", d.worldFirstVertices.size()},
    };
    // Appends the 25 remaining arrays after the interpolated lists, in the order written above.
    lengths.insert(lengths.end(), rest.begin(), rest.end());
    return lengths;
}

// Three entries in every array, none of them a reset entry.
void fillEveryArray(DrawData& d) {
    // assign replaces whatever the array held with three copies of the value. The lambda is
    // generic, so each call passes a value already of the array's element type, such as
    // std::uint8_t{7} for the colours.
    auto fill = [](auto& array, auto value) { array.assign(3, value); };
    fill(d.positions, 7.0f);
    fill(d.positionVelocities, 7.0f);
    fill(d.texcoords, 7.0f);
    fill(d.texcoordVelocities, 7.0f);
    fill(d.colors, std::uint8_t{7});
    fill(d.vertexViewProjIndices, std::uint16_t{7});
    fill(d.vertexWorldIndices, std::uint16_t{7});
    fill(d.vertexFogIndices, std::uint16_t{7});
    fill(d.vertexLightIndices, std::uint16_t{7});
    fill(d.vertexLightCounts, std::uint8_t{7});
    fill(d.vertexLookAtValues, std::uint16_t{7});
    // 7u gives the unsigned 32-bit element type these index arrays use.
    fill(d.faceIndices, 7u);
    fill(d.screenModifications, 7u);
    fill(d.clipPositions, Plix::Float4{7.0f, 7.0f, 7.0f, 7.0f});
    fill(d.screenPositions, Plix::Float4{7.0f, 7.0f, 7.0f, 7.0f});
    fill(d.drawCallColors, Plix::RDPParams{});
    fill(d.drawCallMaterials, Plix::DrawCallMaterial{});
    fill(d.shaderDescriptions, Plix::ShaderDescription{7, 7, 7, 7, 7});
    // A translation by 7 is not the identity. If reset kept an old matrix instead of seeding a
    // fresh one, the identity comparisons would fail.
    const Matrix moved = Plix::translationMatrix({7.0f, 7.0f, 7.0f});
    fill(d.viewEstimates, moved);
    fill(d.projectionEstimates, moved);
    fill(d.viewProjTransforms, moved);
    // Fills each interpolated list, however many the draw data has.
    for (std::vector<Matrix>& list : d.interpolatedViewProjections)
        fill(list, moved);
    fill(d.worldTransforms, moved);
    fill(d.previousWorldTransforms, moved);
    fill(d.normalTransforms, moved);
    fill(d.currentWorldTransforms, moved);
    fill(d.tileParams, Plix::DrawCallTileParams{});
    fill(d.interpolatedTileParams, Plix::DrawCallTileParams{});
    fill(d.tileRecords, Plix::GPUTile{});
    fill(d.tiles, Plix::DrawCallTile{});
    fill(d.rspViewports, Plix::RSPViewport{{7.0f, 7.0f, 7.0f}, {7.0f, 7.0f, 7.0f}});
    fill(d.clipRatios, Plix::ClipRatios{7, 7, 7, 7});
    fill(d.viewportOrigins, std::int16_t{7});
    fill(d.rspFogs, Plix::RSPFog{});
    fill(d.rspLights, Plix::RSPLight{});
    fill(d.lookAts, Plix::RSPLookAt{});
    fill(d.interpolatedLookAts, Plix::RSPLookAt{});
    fill(d.loadOperations, Plix::LoadOperation{});
    fill(d.rawPositions, 7.0f);
    fill(d.rawTexcoords, 7.0f);
    fill(d.rawColors, 7.0f);
    // Id 7 and position 0 both differ from what reset seeds (id 0xFFFFFFFF, position 2), so a kept
    // group would show up in the comparison.
    Plix::TransformGroup group;
    group.id = 7;
    group.position = 0;
    fill(d.transformGroups, group);
    fill(d.worldTransformGroups, 7u);
    fill(d.viewProjTransformGroups, 7u);
    fill(d.worldSegmentedAddresses, 7u);
    fill(d.worldPhysicalAddresses, 7u);
    fill(d.worldFirstVertices, 7u);
}

TEST(draw_data, reset_empties_every_array_then_adds_the_first_entries) {
    Workload workload;
    DrawData& data = workload.drawData;
    fillEveryArray(data);
    // The capacities are taken before the reset, to check afterwards that emptying the arrays did
    // not give up their storage.
    const std::size_t positionCapacity = data.positions.capacity();
    const std::size_t worldCapacity = data.worldTransforms.capacity();

    workload.reset();
    // Arrays 19-21, 28, 36-38 and 47-52 start with one entry; every other is empty.
    const std::vector<std::string> withEntry = {"viewEstimates",
                                                "projectionEstimates",
                                                "viewProjTransforms",
                                                "worldTransforms",
                                                "rspViewports",
                                                "clipRatios",
                                                "viewportOrigins",
                                                "transformGroups",
                                                "worldTransformGroups",
                                                "viewProjTransformGroups",
                                                "worldSegmentedAddresses",
                                                "worldPhysicalAddresses",
                                                "worldFirstVertices"};
    // The lengths are read after the reset, so every name is checked against whether reset seeded
    // it.
    const auto lengths = arrayLengths(data);
    ASSERT_EQ(52u, lengths.size()); // arrays 22-27 are the six interpolated lists
    // An array is expected to hold exactly one entry if its name is in withEntry, and none
    // otherwise. Any other length fails with the array's name.
    for (const auto& [name, length] : lengths) {
        const bool hasEntry = std::find(withEntry.begin(), withEntry.end(), name) != withEntry.end();
        EXPECT_EQ(hasEntry ? 1u : 0u, length) << name;
    }
    // A capacity at least as large as before shows the arrays were cleared, not reallocated
    // smaller.
    EXPECT_GE(data.positions.capacity(), positionCapacity);
    EXPECT_GE(data.worldTransforms.capacity(), worldCapacity);

    EXPECT_EQ(std::vector<Matrix>{identity}, data.viewEstimates);
    EXPECT_EQ(std::vector<Matrix>{identity}, data.projectionEstimates);
    EXPECT_EQ(std::vector<Matrix>{identity}, data.viewProjTransforms);
    EXPECT_EQ(std::vector<Matrix>{identity}, data.worldTransforms);
    // at(0) throws rather than reading past the end if reset left the viewports empty.
    const Plix::RSPViewport& viewport = data.rspViewports.at(0);
    // A seeded viewport scales by 1 on every axis and translates by 0.
    EXPECT_EQ((std::vector<float>{1, 1, 1, 0, 0, 0}),
              (std::vector<float>{viewport.scale.x, viewport.scale.y, viewport.scale.z, viewport.translate.x,
                                  viewport.translate.y, viewport.translate.z}));
    // The seeded clip ratios are 1, 1, -1, -1 in the struct's field order.
    EXPECT_EQ((Plix::ClipRatios{1, 1, -1, -1}), data.clipRatios.at(0));
    EXPECT_EQ(0, data.viewportOrigins.at(0));
    // id -1, decompose 1, POS ROT SCA SKEW PERSP 2, VERT 0, TC 0, TILE 2,
    // LOOKAT 2, ORDER 1, ASPECT 0, EDIT 0.
    const Plix::TransformGroup& group = data.transformGroups.at(0);
    // 0xFFFFFFFF is the id -1 stored as std::uint32_t. The fourteen fields are compared in the
    // order the comment above lists them.
    EXPECT_EQ((std::vector<std::uint32_t>{0xFFFFFFFF, 1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0}),
              (std::vector<std::uint32_t>{group.id, group.decompose, group.position, group.rotation, group.scale,
                                          group.skew, group.perspective, group.vertex, group.texcoord, group.tile,
                                          group.lookAt, group.order, group.aspect, group.edit}));
    // Each of these five uint32 arrays is seeded with a single 0. Looping over pointers lets one
    // expectation cover all five.
    for (const std::vector<std::uint32_t>* zeroFirst :
         {&data.worldTransformGroups, &data.viewProjTransformGroups, &data.worldSegmentedAddresses,
          &data.worldPhysicalAddresses, &data.worldFirstVertices})
        EXPECT_EQ(std::vector<std::uint32_t>{0}, *zeroFirst);
}

TEST(draw_data, counts_are_array_lengths_and_a_commit_moves_the_start) {
    Workload workload;
    DrawData& data = workload.drawData;
    // Two vertices: positions count floats, colours bytes.
    data.positions.assign(6, 0.0f);
    // Two vertices of two texture coordinates each make 4 floats.
    data.texcoords.assign(4, 0.0f);
    // Four colour bytes per vertex make 8 for two vertices.
    data.colors.assign(8, 0);
    data.vertexWorldIndices.assign(2, 0);
    data.faceIndices.assign(3, 0);
    data.drawCallColors.resize(1);
    // Raw colours are floats, 16 of them here, counted as elements like the rest.
    data.rawColors.assign(16, 0.0f);

    // A BufferCount holds the start and end of the range still to upload, in elements. Before any
    // commit the start is 0 and the end is the array's length, e.g. {0, 6} for six position
    // floats.
    workload.computeBufferCounts();
    const Plix::BufferCounts& counts = workload.bufferCounts;
    EXPECT_EQ((Plix::BufferCount{0, 6}), counts.positions);
    EXPECT_EQ((Plix::BufferCount{0, 4}), counts.texcoords);
    EXPECT_EQ((Plix::BufferCount{0, 8}), counts.colors);
    EXPECT_EQ((Plix::BufferCount{0, 2}), counts.vertexWorldIndices);
    EXPECT_EQ((Plix::BufferCount{0, 3}), counts.faceIndices);
    EXPECT_EQ((Plix::BufferCount{0, 1}), counts.drawCallColors);
    EXPECT_EQ((Plix::BufferCount{0, 16}), counts.rawColors);
    // The reset entries are counted like any other.
    EXPECT_EQ((Plix::BufferCount{0, 1}), counts.worldTransforms);
    EXPECT_EQ((Plix::BufferCount{0, 1}), counts.rspViewports);
    // An array left empty after reset counts as {0, 0}: an empty range.
    EXPECT_EQ((Plix::BufferCount{0, 0}), counts.rspLights);

    // A commit moves each start to the end just counted. Recounting then covers only what was
    // added since, e.g. positions grown from 6 to 9 give {6, 9}.
    workload.commitBufferCounts();
    // assign rewrites all nine floats, but the count looks only at the length, so the range still
    // starts at 6.
    data.positions.assign(9, 0.0f);
    workload.computeBufferCounts();
    EXPECT_EQ((Plix::BufferCount{6, 9}), counts.positions);
    // Colours did not change, so their range is empty at {8, 8], and the same holds for the reset
    // entry of worldTransforms at {1, 1}.
    EXPECT_EQ((Plix::BufferCount{8, 8}), counts.colors);
    EXPECT_EQ((Plix::BufferCount{1, 1}), counts.worldTransforms);
}

// Builds the description a vertex output buffer is expected to have. Fields other than size, heap
// and flags keep their defaults, so the equality checks compare those too.
Tarvis::RenderBufferDescription deviceLocal(std::uint64_t size, RenderBufferFlags flags) {
    Tarvis::RenderBufferDescription description;
    description.size = size;
    description.heapType = Tarvis::RenderHeapType::DEFAULT;
    description.flags = flags;
    return description;
}

// The order is the order in which ensureBufferCapacity creates the buffers. Index i here matches
// the i-th CreateBuffer in the log and the i-th expected description.
std::vector<VertexOutputBuffer*> outputsOf(Plix::VertexOutputs& outputs) {
    return {&outputs.screenPositions, &outputs.texcoords,       &outputs.colors,         &outputs.worldPositions,
            &outputs.worldNormals,    &outputs.worldVelocities, &outputs.extendedIndices};
}

// Buffers that are only written and read as storage. raster adds VERTEX for the three outputs that
// are also bound as vertex input.
const RenderBufferFlags written = RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS;
const RenderBufferFlags raster = RenderBufferFlags::VERTEX | written;

TEST(draw_data, vertex_outputs_for_11_vertices_are_512_bytes) {
    RecordingRenderDevice device;
    Workload workload;
    // The vertex count is taken from the length of vertexWorldIndices: 11 here.
    workload.drawData.vertexWorldIndices.assign(11, 0);
    // 100 extended indices size the seventh buffer at 4 bytes each.
    workload.extendedIndexCount = 100;
    workload.ensureBufferCapacity(&device);

    // 16 bytes a vertex: 24 x 11 + 255 = 519, rounded down to 512; 8 bytes a
    // vertex: 12 x 11 + 255 = 387, to 256; 4 bytes an index: 600 + 255 = 855,
    // to 768.
    const std::vector<Tarvis::RenderBufferDescription> expected = {
        deviceLocal(512, raster),
        deviceLocal(256, raster),
        deviceLocal(512, raster),
        deviceLocal(512, written),
        deviceLocal(512, written),
        deviceLocal(512, written),
        deviceLocal(768, RenderBufferFlags::INDEX | written)};
    // The log keeps creations in call order, so made[i] is the i-th buffer created.
    const std::vector<CreateBuffer> made = device.log().all<CreateBuffer>();
    ASSERT_EQ(expected.size(), made.size());
    const std::vector<VertexOutputBuffer*> outputs = outputsOf(workload.vertexOutputBuffers);
    // Each buffer is checked three ways: the description passed to the device, the capacity the
    // output recorded, and the description of the buffer the output actually holds.
    for (std::size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("vertex output buffer " + std::to_string(i + 1));
        EXPECT_EQ(expected[i], made[i].description);
        EXPECT_EQ(expected[i].size, outputs[i]->capacity);
        ASSERT_NE(nullptr, outputs[i]->buffer);
        EXPECT_EQ(expected[i], static_cast<RecordingBuffer*>(outputs[i]->buffer.get())->description);
    }
}

TEST(draw_data, vertex_outputs_grow_only_when_too_small) {
    RecordingRenderDevice device;
    Workload workload;
    workload.drawData.vertexWorldIndices.assign(11, 0);
    workload.extendedIndexCount = 100;
    workload.ensureBufferCapacity(&device);
    Plix::VertexOutputs& outputs = workload.vertexOutputBuffers;
    std::vector<const Tarvis::RenderBuffer*> first;
    for (VertexOutputBuffer* output : outputsOf(outputs)) {
        // Marking every fill counter at 64 tells a kept buffer (still 64) from a remade one (reset
        // to 0).
        output->fillCounter = 64;
        first.push_back(output->buffer.get());
    }

    // A frame without vertices or extended indices keeps every buffer.
    workload.begin(1);
    // Clearing the log means the count below sees only this call's creations.
    device.log().clear();
    workload.ensureBufferCapacity(&device);
    EXPECT_EQ(0u, device.log().count(CreateBuffer::operation));
    for (std::size_t i = 0; i < first.size(); i++)
        EXPECT_EQ(first[i], outputsOf(outputs)[i]->buffer.get()) << "buffer " << i + 1;
    EXPECT_EQ(512u, outputs.screenPositions.capacity);
    EXPECT_EQ(64u, outputs.extendedIndices.fillCounter);

    // 32 vertices need exactly the 512 bytes there are; 33 need 528: new
    // buffers of 24 x 33 + 255 = 1047, rounded down to 1024, empty. The
    // texture coordinates need 264 of their 256 and grow to 396 + 255 = 651,
    // rounded down to 512. The extended indices still fit.
    workload.drawData.vertexWorldIndices.assign(32, 0);
    // 16 bytes times 32 vertices is exactly 512. No buffer is made, so a buffer grows only when
    // the need exceeds its capacity, not when it merely reaches it.
    workload.ensureBufferCapacity(&device);
    // The log was not cleared after the 32-vertex call, but that call made nothing, so the count
    // of 6 below comes from the 33-vertex call alone.
    EXPECT_EQ(0u, device.log().count(CreateBuffer::operation));
    workload.drawData.vertexWorldIndices.assign(33, 0);
    // Sets the counter again so the drop to 0 below can only come from the new buffer.
    outputs.screenPositions.fillCounter = 64;
    workload.ensureBufferCapacity(&device);
    // All six per-vertex outputs are remade. The seventh, the extended indices, depends on
    // extendedIndexCount, which has not changed.
    EXPECT_EQ(6u, device.log().count(CreateBuffer::operation));
    EXPECT_EQ(1024u, outputs.screenPositions.capacity);
    EXPECT_EQ(512u, outputs.texcoords.capacity);
    // World velocities take 16 bytes a vertex, like screen positions, so they reach the same 1024.
    EXPECT_EQ(1024u, outputs.worldVelocities.capacity);
    EXPECT_EQ(0u, outputs.screenPositions.fillCounter);
    EXPECT_NE(first[0], outputs.screenPositions.buffer.get());
    // The extended index buffer is the same object as before, and its counter of 64 survives.
    EXPECT_EQ(first[6], outputs.extendedIndices.buffer.get());
    EXPECT_EQ(64u, outputs.extendedIndices.fillCounter);

    // 193 extended indices need 772 bytes of the 768: only that buffer is
    // made anew, at 6 x 193 + 255 = 1413 rounded down to 1280, and its fill
    // counter starts again.
    workload.extendedIndexCount = 193;
    // Clearing the log means only creations caused by the larger index count are counted.
    device.log().clear();
    workload.ensureBufferCapacity(&device);
    EXPECT_EQ(1u, device.log().count(CreateBuffer::operation));
    EXPECT_EQ(1280u, outputs.extendedIndices.capacity);
    EXPECT_EQ(0u, outputs.extendedIndices.fillCounter);
}

TEST(draw_data, a_vertex_output_the_device_cannot_make_is_left_out_and_tried_again) {
    RecordingRenderDevice device;
    Workload workload;
    workload.drawData.vertexWorldIndices.assign(11, 0);
    Plix::VertexOutputs& outputs = workload.vertexOutputBuffers;
    device.failCreation(CreateBuffer::operation, 2); // the colours
    // stderr is captured so the exact warning for the skipped buffer can be compared.
    testing::internal::CaptureStderr();
    workload.ensureBufferCapacity(&device);
    EXPECT_EQ("Vertex output buffer skipped: a buffer of 512 bytes could not be created.\n",
              testing::internal::GetCapturedStderr());
    // The failed output is left with no buffer and a capacity of 0. The buffers created after it
    // are still made, so one failure does not stop the rest.
    EXPECT_EQ(nullptr, outputs.colors.buffer);
    EXPECT_EQ(0u, outputs.colors.capacity);
    EXPECT_EQ(512u, outputs.screenPositions.capacity);
    EXPECT_EQ(512u, outputs.worldPositions.capacity);

    device.log().clear();
    // On the second call only the colours need a buffer. Their capacity of 0 is below the 512
    // bytes they need, while every other output already fits.
    workload.ensureBufferCapacity(&device);
    const std::vector<CreateBuffer> made = device.log().all<CreateBuffer>();
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(deviceLocal(512, raster), made[0].description);
    ASSERT_NE(nullptr, outputs.colors.buffer);
    // The new buffer is checked as valid, not just present.
    EXPECT_TRUE(outputs.colors.buffer->isValid());
    EXPECT_EQ(512u, outputs.colors.capacity);
}

} // namespace
