// The upload of a frame's draw data on the recording device: the requests of
// Workload::uploadDrawBuffers, the ranges they copy before and after a
// commit, and the uses that depend on ray tracing. The uploader's thread
// copies while the test waits, so these cases also run under make tsan.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/workload.h"
#include "recording_render_device.h"

namespace {

using namespace render_double;
using Plix::DrawBuffers;
using Plix::DrawData;
using Plix::UploadBufferPair;
using Plix::Workload;
using Tarvis::RenderBufferFlags;
using Tarvis::RenderFormat;

// Resizes an array to `count` elements whose bytes count up from `seed`; the
// bytes, as the upload must copy them.
template <typename T> std::vector<std::uint8_t> fillWith(std::vector<T>& array, std::size_t count, std::uint8_t seed) {
    // resize sets the length; every byte is then overwritten, so the old contents do not matter.
    array.resize(count);
    auto* bytes = reinterpret_cast<std::uint8_t*>(array.data());
    // The cast wraps, so the bytes run seed, seed+1, … modulo 256, whatever the array's length.
    for (std::size_t i = 0; i < count * sizeof(T); i++)
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    // Returns a copy of the array's bytes, to compare with the upload buffer after the copy.
    return std::vector<std::uint8_t>(bytes, bytes + count * sizeof(T));
}

// Reads the first size bytes of the pair's host-side upload buffer through the recording double.
// The caller must not ask for more than that buffer holds.
std::vector<std::uint8_t> hostBytes(const UploadBufferPair& pair, std::uint64_t size) {
    const std::uint8_t* bytes = static_cast<RecordingBuffer*>(pair.uploadBuffer.get())->bytes();
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The members are declared in dependency order. The worker and the uploader take &device, so
// device must come first, and destruction in reverse order tears them down before the device.
class UploadOnTheDouble : public ::testing::Test {
protected:
    // One upload pass of the full sync, recorded on the worker's list.
    void uploadPass() {
        // The upload copies the ranges these counts give. Without recounting, the upload would use
        // stale ranges.
        workload.computeBufferCounts();
        workload.uploadDrawBuffers(worker.get(), &uploader);
        // The uploader's thread must finish its host copies before the copy commands are recorded.
        uploader.wait();
        worker->commandList->begin();
        uploader.commandListBeforeBarriers(worker.get());
        uploader.commandListCopyResources(worker.get());
        uploader.commandListAfterBarriers(worker.get());
        worker->commandList->end();
    }

    RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker =
        Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    Plix::BufferUploader uploader{&device};
    Workload workload;
};

using draw_data_upload = UploadOnTheDouble;

const RenderBufferFlags formatted = RenderBufferFlags::FORMATTED;
const RenderBufferFlags formattedStorage = RenderBufferFlags::FORMATTED | RenderBufferFlags::STORAGE;
const RenderBufferFlags storage = RenderBufferFlags::STORAGE;
const RenderBufferFlags vertex = RenderBufferFlags::VERTEX;

// A row describes one upload. fill sizes a DrawData array and returns its bytes, pair points to
// the member of DrawBuffers that receives it, stride is the bytes per element, and formats lists
// the formatted views expected in order.
struct UploadRow {
    const char* name;
    std::function<std::vector<std::uint8_t>(DrawData&, std::size_t, std::uint8_t)> fill;
    UploadBufferPair DrawBuffers::*pair;
    std::uint64_t stride;
    RenderBufferFlags flags;
    std::vector<RenderFormat> formats;
};

// A row for the upload of DrawData::*array into DrawBuffers::*pair.
template <auto array, auto pair>
UploadRow uploadRow(const char* name, std::uint64_t stride, RenderBufferFlags flags,
                    std::vector<RenderFormat> formats = {}) {
    // fill starts empty and is set below. The lambda needs array as a template argument, and since
    // it captures nothing it can convert to the std::function.
    UploadRow row{name, nullptr, pair, stride, flags, std::move(formats)};
    row.fill = [](DrawData& d, std::size_t n, std::uint8_t s) { return fillWith(d.*array, n, s); };
    return row;
}

// The twenty-three uploads, as the full sync makes them.
const std::vector<UploadRow>& uploadRows() {
    using D = DrawData;
    using B = DrawBuffers;
    using enum Tarvis::RenderFormat;
    // Built once and shared by every test. The row order must match the order of the requests,
    // because rows are matched to logged creations and copies by index.
    static const std::vector<UploadRow> rows = {
        uploadRow<&D::positions, &B::positions>("positions", 4, formatted, {R32_FLOAT}),
        uploadRow<&D::positionVelocities, &B::positionVelocities>("positionVelocities", 4, formatted, {R32_FLOAT}),
        uploadRow<&D::texcoords, &B::texcoords>("texcoords", 4, formatted, {R32_FLOAT}),
        uploadRow<&D::texcoordVelocities, &B::texcoordVelocities>("texcoordVelocities", 4, formatted, {R32_FLOAT}),
        uploadRow<&D::colors, &B::colors>("colors", 1, formattedStorage, {R8_UINT, R8_SINT}),
        uploadRow<&D::vertexViewProjIndices, &B::vertexViewProjIndices>("vertexViewProjIndices", 2, formattedStorage,
                                                                        {R16_UINT}),
        uploadRow<&D::vertexWorldIndices, &B::vertexWorldIndices>("vertexWorldIndices", 2, formattedStorage,
                                                                  {R16_UINT}),
        uploadRow<&D::vertexFogIndices, &B::vertexFogIndices>("vertexFogIndices", 2, formattedStorage, {R16_UINT}),
        uploadRow<&D::vertexLightIndices, &B::vertexLightIndices>("vertexLightIndices", 2, formattedStorage,
                                                                  {R16_UINT}),
        uploadRow<&D::vertexLightCounts, &B::vertexLightCounts>("vertexLightCounts", 1, formattedStorage, {R8_UINT}),
        uploadRow<&D::vertexLookAtValues, &B::vertexLookAtValues>("vertexLookAtValues", 2, formattedStorage,
                                                                  {R16_UINT}),
        uploadRow<&D::faceIndices, &B::faceIndices>("faceIndices", 4,
                                                    RenderBufferFlags::INDEX | RenderBufferFlags::STORAGE),
        uploadRow<&D::screenModifications, &B::screenModifications>("screenModifications", 4, formatted, {R32_UINT}),
        uploadRow<&D::drawCallColors, &B::drawCallColors>("drawCallColors", 128, storage),
        uploadRow<&D::shaderDescriptions, &B::shaderDescriptions>("shaderDescriptions", 20, storage),
        uploadRow<&D::tileParams, &B::tileParams>("tileParams", 64, storage),
        uploadRow<&D::rspViewports, &B::rspViewports>("rspViewports", 24, storage),
        uploadRow<&D::rspFogs, &B::rspFogs>("rspFogs", 8, storage),
        uploadRow<&D::rspLights, &B::rspLights>("rspLights", 48, storage),
        uploadRow<&D::lookAts, &B::lookAts>("lookAts", 24, storage),
        uploadRow<&D::rawPositions, &B::rawPositions>("rawPositions", 4, vertex),
        uploadRow<&D::rawTexcoords, &B::rawTexcoords>("rawTexcoords", 4, vertex),
        uploadRow<&D::rawColors, &B::rawColors>("rawColors", 4, vertex),
    };
    return rows;
}

TEST_F(draw_data_upload, sends_23_requests_in_order_with_their_formats_and_flags) {
    const std::vector<UploadRow>& rows = uploadRows();
    ASSERT_EQ(23u, rows.size());
    std::vector<std::vector<std::uint8_t>> sources;
    for (std::size_t i = 0; i < rows.size(); i++)
        sources.push_back(rows[i].fill(workload.drawData, i + 2, static_cast<std::uint8_t>(16 * i)));

    uploadPass();
    std::vector<Tarvis::RenderBufferDescription> deviceLocal;
    // Only buffers on the DEFAULT heap are kept. This drops the host-side upload buffers so that
    // one device-local buffer remains per row, in row order.
    for (const CreateBuffer& made : device.log().all<CreateBuffer>()) {
        if (made.description.heapType == Tarvis::RenderHeapType::DEFAULT) deviceLocal.push_back(made.description);
    }
    const std::vector<CopyBufferRegion> copies = device.log().all<CopyBufferRegion>();
    ASSERT_EQ(rows.size(), deviceLocal.size());
    ASSERT_EQ(rows.size(), copies.size());
    for (std::size_t i = 0; i < rows.size(); i++) {
        const UploadRow& row = rows[i];
        SCOPED_TRACE(row.name);
        const UploadBufferPair& pair = workload.drawBuffers.*row.pair;
        ASSERT_TRUE(pair.hasBuffers());
        EXPECT_EQ(row.flags, deviceLocal[i].flags);
        EXPECT_EQ(row.flags, static_cast<RecordingBuffer*>(pair.gpuBuffer.get())->description.flags);
        std::vector<RenderFormat> viewFormats;
        // Collects the formatted views made on this row's device buffer, in creation order. The
        // colours, for example, expect R8_UINT and then R8_SINT.
        for (const CreateBufferFormattedView& view : device.log().all<CreateBufferFormattedView>(pair.gpuBuffer.get()))
            viewFormats.push_back(view.format);
        EXPECT_EQ(row.formats, viewFormats);
        // Nothing was committed, so the whole array is copied. For example, drawCallColors at row
        // 13 has 15 elements of 128 bytes, which is 1920 bytes.
        const std::uint64_t bytes = (i + 2) * row.stride;
        // Without a commit every copy starts at offset 0 of the device buffer.
        EXPECT_EQ(Tarvis::RenderBufferReference(pair.gpuBuffer.get(), 0), copies[i].dstBuffer);
        EXPECT_EQ(bytes, copies[i].size);
        EXPECT_EQ(sources[i], hostBytes(pair, bytes));
    }
}

TEST_F(draw_data_upload, an_empty_frame_makes_every_buffer_and_copies_only_its_first_entries) {
    uploadPass();
    const std::vector<UploadRow>& rows = uploadRows();
    for (const UploadRow& row : rows) {
        SCOPED_TRACE(row.name);
        const UploadBufferPair& pair = workload.drawBuffers.*row.pair;
        EXPECT_TRUE(pair.hasBuffers());
        // Even an empty array gets a pair of 256 bytes.
        EXPECT_EQ(256u, pair.capacity);
    }
    // Of the uploaded arrays only the viewports start with an entry.
    const std::vector<CopyBufferRegion> copies = device.log().all<CopyBufferRegion>();
    // Empty ranges produce no copy, so only the single 24-byte viewport entry is copied.
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(workload.drawBuffers.rspViewports.gpuBuffer.get(), copies[0].dstBuffer.buffer);
    EXPECT_EQ(24u, copies[0].size);
    // The pairs the other uploaders fill are theirs to make.
    EXPECT_FALSE(workload.drawBuffers.worldTransforms.hasBuffers());
    EXPECT_FALSE(workload.drawBuffers.tileRecords.hasBuffers());
}

TEST_F(draw_data_upload, two_uploads_without_a_commit_copy_the_same_elements_twice) {
    std::vector<float>& positions = workload.drawData.positions;
    // Six floats are 24 bytes: the first copy is {0, 24}.
    positions.assign(6, 1.0f); // two vertices
    uploadPass();
    positions.insert(positions.end(), 3, 2.0f);
    // No commit has happened, so the range still starts at 0 and the nine floats are copied whole
    // as {0, 36}.
    uploadPass();
    workload.commitBufferCounts();
    positions.insert(positions.end(), 3, 3.0f);
    // The commit moved the start to float 9, so only the three new floats are copied, at byte
    // offset 36, 12 bytes.
    uploadPass();

    // Filtering on the final device buffer finds all three copies. That shows the 256-byte buffer
    // was never remade for these 48 bytes.
    const Tarvis::RenderBuffer* gpuBuffer = workload.drawBuffers.positions.gpuBuffer.get();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> copied; // offset, size in bytes
    for (const CopyBufferRegion& copy : device.log().all<CopyBufferRegion>()) {
        if (copy.dstBuffer.buffer == gpuBuffer) copied.push_back({copy.dstBuffer.offset, copy.size});
    }
    EXPECT_EQ((std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 24}, {0, 36}, {36, 12}}), copied);
    std::vector<float> uploaded(12);
    // All twelve floats, 48 bytes, end up in the host buffer across the three passes.
    std::memcpy(uploaded.data(), hostBytes(workload.drawBuffers.positions, 48).data(), 48);
    EXPECT_EQ(positions, uploaded);
}

TEST(draw_data_upload_raytracing, triangles_and_world_positions_feed_acceleration_structures_only_when_traceable) {
    const RenderBufferFlags input = RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT;
    const RenderBufferFlags written = RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS;
    struct Row {
        bool raytracing;
        RenderBufferFlags faceIndices;
        RenderBufferFlags worldPositions;
    };
    const Row rows[] = {
        {false, RenderBufferFlags::INDEX | RenderBufferFlags::STORAGE, written},
        {true, RenderBufferFlags::INDEX | RenderBufferFlags::STORAGE | input, written | input},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raytracing ? "raytracing" : "no raytracing");
        RecordingRenderDevice device;
        // The capability is set before the worker, uploader and workload are made from this
        // device.
        device.capabilities.raytracing = row.raytracing;
        auto worker = Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        Plix::BufferUploader uploader(&device);
        Workload workload;
        workload.drawData.vertexWorldIndices.assign(3, 0);
        // Three vertices and one triangle, so both the face indices and the vertex outputs are
        // non-empty.
        workload.drawData.faceIndices = {0, 1, 2};
        workload.computeBufferCounts();
        workload.uploadDrawBuffers(worker.get(), &uploader);
        uploader.wait();
        // Makes the vertex outputs after the upload. Their flags, like those of the face indices,
        // depend on the device's raytracing capability.
        workload.ensureBufferCapacity(&device);

        // Reads the flags recorded when the double created the buffer.
        const auto flagsOf = [](const std::unique_ptr<Tarvis::RenderBuffer>& buffer) {
            return static_cast<RecordingBuffer*>(buffer.get())->description.flags;
        };
        ASSERT_TRUE(workload.drawBuffers.faceIndices.hasBuffers());
        EXPECT_EQ(row.faceIndices, flagsOf(workload.drawBuffers.faceIndices.gpuBuffer));
        ASSERT_NE(nullptr, workload.vertexOutputBuffers.worldPositions.buffer);
        EXPECT_EQ(row.worldPositions, flagsOf(workload.vertexOutputBuffers.worldPositions.buffer));
        // The other outputs never feed one.
        EXPECT_EQ(written, flagsOf(workload.vertexOutputBuffers.worldNormals.buffer));
        EXPECT_EQ(RenderBufferFlags::VERTEX | written, flagsOf(workload.vertexOutputBuffers.screenPositions.buffer));
    }
}

} // namespace
