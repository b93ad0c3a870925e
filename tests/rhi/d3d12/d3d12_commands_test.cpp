// The Direct3D 12 command list, queue, fence, semaphore, framebuffer and
// query pool on vkd3d over lavapipe, under the validation layer: a clear
// read back through a barrier, the DXBC compute program bound through two
// descriptor sets, the DXBC pair drawing a triangle, timestamps, fence waits
// and the views a framebuffer makes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "d3d12_buffer.h"
#include "d3d12_command_list.h"
#include "d3d12_command_queue.h"
#include "d3d12_descriptor_set.h"
#include "d3d12_device_fixture.h"
#include "d3d12_fakes.h"
#include "d3d12_framebuffer.h"
#include "d3d12_pipeline.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_query_pool.h"
#include "d3d12_sync.h"
#include "d3d12_texture.h"
#include "rhi/render_descriptor_set.h"

namespace {

using namespace Tarvis;
using namespace std::chrono_literals;
using d3d12_test::downcast;
using F = RenderBufferFlags;
using H = RenderHeapType;

// Reads a fixture whole from the directory the DXBC_FIXTURES macro names. A file that cannot be
// opened yields an empty vector, which the compute test asserts against before building a shader.
std::vector<std::uint8_t> readFixture(const std::string& name) {
    std::ifstream file(std::string(DXBC_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Fields not set here keep the description's defaults.
RenderBufferDescription bufferDesc(std::uint64_t size, F flags, H heapType) {
    RenderBufferDescription desc;
    desc.size = size;
    desc.flags = flags;
    desc.heapType = heapType;
    return desc;
}

// A square, single-level, single-layer 2D texture. The sample count keeps the description's
// default; the resolve test raises it to 4 afterwards.
RenderTextureDescription targetDesc(RenderFormat format, std::uint32_t size, RenderTextureFlags flags) {
    RenderTextureDescription desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = size;
    desc.height = size;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// Gives each test a direct queue, one command list created from that queue, and a fence, all made
// from the base fixture's device.
class D3D12CommandsTest : public d3d12_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Stops when the base setup already failed fatally, so nothing is created from its device.
        if (HasFatalFailure()) return;
        queue = downcast<D3D12CommandQueue>(device->createCommandQueue(RenderCommandListType::DIRECT));
        ASSERT_TRUE(queue->isValid());
        list = downcast<D3D12CommandList>(queue->createCommandList());
        ASSERT_TRUE(list->isValid());
        fence = downcast<D3D12CommandFence>(device->createCommandFence());
        ASSERT_TRUE(fence->isValid());
    }

    // Releases the fence, list and queue in reverse order of creation, before the base fixture's
    // own teardown runs.
    void TearDown() override {
        fence.reset();
        list.reset();
        queue.reset();
        DeviceTest::TearDown();
    }

    // Submits the list, closed, and waits for it.
    void submitAndWait() {
        const RenderCommandList* lists[] = {list.get()};
        // Both semaphore arrays are empty, so only the fixture's fence is signalled;
        // waitForCommandFence then blocks until that fence completes.
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // Records a copy of a whole single-level texture into a read-back buffer
    // with rows of 256 bytes. The interface has no texture-to-buffer copy, so
    // it goes to the list's own command list, after a barrier of the list.
    void copyToReadback(D3D12Texture* texture, D3D12Buffer* readback) {
        const RenderTextureBarrier toSource(texture, RenderTextureLayout::COPY_SOURCE);
        // Recorded through the list, so the texture's tracked layout moves to COPY_SOURCE, which
        // the first test checks afterwards.
        list->barriers(RenderBarrierStages::COPY, nullptr, 0, &toSource, 1);
        // Bytes per texel. 256 / texel turns the 256-byte row into a width in texels, 64 for the
        // four-byte R8G8B8A8 format, so the texture can be at most that wide.
        const std::uint32_t texel = RenderFormatSize(texture->desc.format);
        const D3D12_TEXTURE_COPY_LOCATION dst = d3d12TextureCopyLocation(RenderTextureCopyLocation::PlacedFootprint(
            readback, texture->desc.format, texture->desc.width, texture->desc.height, 1, 256 / texel));
        const D3D12_TEXTURE_COPY_LOCATION src =
            d3d12TextureCopyLocation(RenderTextureCopyLocation::Subresource(texture));
        // A null source box copies the whole subresource to offset 0, 0, 0 of the footprint. The
        // buffer holds the data only once the submission has completed.
        list->d3d->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }

    // Created in SetUp in this order and released in reverse in TearDown; each test records on
    // list and submits through queue with fence.
    std::unique_ptr<D3D12CommandQueue> queue;
    std::unique_ptr<D3D12CommandList> list;
    std::unique_ptr<D3D12CommandFence> fence;
};

TEST_F(D3D12CommandsTest, d3d12_commands_clear_barrier_and_copy_read_back) {
    auto target = downcast<D3D12Texture>(
        device->createTexture(targetDesc(RenderFormat::R8G8B8A8_UNORM, 4, RenderTextureFlags::RENDER_TARGET)));
    // Four rows at the 256-byte pitch copyToReadback uses, one per texture row.
    auto readback = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(256 * 4, F::NONE, H::READBACK)));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);
    ASSERT_TRUE(framebuffer->isValid());
    // With one colour attachment, the framebuffer takes its size from that texture.
    EXPECT_EQ(framebuffer->getWidth(), 4u);
    EXPECT_EQ(framebuffer->getHeight(), 4u);

    list->begin();
    const RenderTextureBarrier toColor(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    // The barrier updates the texture's tracked state while recording, before anything is
    // submitted.
    EXPECT_EQ(target->resourceStates, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{0.25f, 0.5f, 0.75f, 1.0f}, nullptr, 0);
    copyToReadback(target.get(), readback.get());
    EXPECT_EQ(target->currentLayout, RenderTextureLayout::COPY_SOURCE);
    list->end();
    submitAndWait();

    // Mapped only after submitAndWait has returned, so the copy has completed.
    const auto* bytes = static_cast<const std::uint8_t*>(readback->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    // Each channel goes through UNORM rounding: 0.25 × 255 = 63.75 becomes 0x40, 0.5 × 255 = 127.5
    // becomes 0x80, 0.75 × 255 = 191.25 becomes 0xbf, and 1.0 becomes 0xff.
    for (std::uint32_t y = 0; y < 4; y++) {
        for (std::uint32_t x = 0; x < 4; x++) {
            // Row y starts y × 256 bytes in, and each texel takes four bytes.
            const std::uint8_t* texel = bytes + y * 256 + x * 4;
            EXPECT_EQ(texel[0], 0x40) << x << "," << y;
            EXPECT_EQ(texel[1], 0x80) << x << "," << y;
            EXPECT_EQ(texel[2], 0xbf) << x << "," << y;
            EXPECT_EQ(texel[3], 0xff) << x << "," << y;
        }
    }
    readback->unmap(0, nullptr);
}

// A cleared four-sample target resolved into a single-sampled one.
TEST_F(D3D12CommandsTest, d3d12_commands_resolve_of_a_cleared_multisampled_target) {
    RenderTextureDescription sourceDesc =
        targetDesc(RenderFormat::R8G8B8A8_UNORM, 4, RenderTextureFlags::RENDER_TARGET);
    sourceDesc.multisampling.sampleCount = 4;
    auto source = downcast<D3D12Texture>(device->createTexture(sourceDesc));
    auto resolved = downcast<D3D12Texture>(
        device->createTexture(targetDesc(RenderFormat::R8G8B8A8_UNORM, 4, RenderTextureFlags::NONE)));
    auto readback = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(256 * 4, F::NONE, H::READBACK)));
    const RenderTexture* attachments[] = {source.get()};
    RenderFramebufferDescription fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);

    list->begin();
    const RenderTextureBarrier toColor(source.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{0.25f, 0.5f, 0.75f, 1.0f}, nullptr, 0);
    // One barrier call moves both textures: the source to be read by the resolve and the
    // destination to be written.
    const RenderTextureBarrier toResolve[] = {{source.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                              {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    list->barriers(RenderBarrierStages::COPY, nullptr, 0, toResolve, 2);
    // Resolving a uniform clear gives the clear colour back, so the same bytes as in the first
    // test are expected.
    list->resolveTexture(resolved.get(), source.get());
    copyToReadback(resolved.get(), readback.get());
    list->end();
    submitAndWait();

    const auto* bytes = static_cast<const std::uint8_t*>(readback->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0x40);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[2], 0xbf);
    EXPECT_EQ(bytes[3], 0xff);
    // The blue byte of the last texel, at 3 × 256 + 3 × 4 + 2 = 782, shows the resolve reached the
    // far corner too.
    EXPECT_EQ(bytes[3 * 256 + 3 * 4 + 2], 0xbf);
    readback->unmap(0, nullptr);
}

// A copy queue takes no barriers, but its lists still track the states the
// next list on another queue starts from.
TEST_F(D3D12CommandsTest, d3d12_commands_copy_queue_tracks_without_barriers) {
    // A copy queue with its own list; the fixture's fence is reused to wait for it.
    auto copyQueue = downcast<D3D12CommandQueue>(device->createCommandQueue(RenderCommandListType::COPY));
    ASSERT_TRUE(copyQueue->isValid());
    auto copyList = copyQueue->createCommandList();
    ASSERT_TRUE(copyList->isValid());
    auto texture = downcast<D3D12Texture>(
        device->createTexture(targetDesc(RenderFormat::R8G8B8A8_UNORM, 4, RenderTextureFlags::NONE)));
    auto buffer = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(256, F::NONE, H::DEFAULT)));
    copyList->begin();
    const RenderTextureBarrier toDest(texture.get(), RenderTextureLayout::COPY_DEST);
    const RenderBufferBarrier toSource(buffer.get(), RenderBufferAccess::READ);
    // The buffer read at the COPY stage maps to COPY_SOURCE, and the texture becomes COPY_DEST.
    copyList->barriers(RenderBarrierStages::COPY, &toSource, 1, &toDest, 1);
    copyList->end();
    // Checked after end and before any submission. The copy list recorded no barrier, yet the
    // tracked states moved as on a direct queue, matching the copy-queue rows of the barrier-kind
    // table.
    EXPECT_EQ(texture->resourceStates, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(texture->currentLayout, RenderTextureLayout::COPY_DEST);
    EXPECT_EQ(buffer->resourceStates, D3D12_RESOURCE_STATE_COPY_SOURCE);
    const RenderCommandList* lists[] = {copyList.get()};
    // The list, holding no commands, is still submitted on the copy queue and waited on through
    // the fixture's fence.
    copyQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    copyQueue->waitForCommandFence(fence.get());
}

// The constant buffer in set 0, the raw buffer in set 1: each set's table
// reaches the program through the layout's root parameters.
TEST_F(D3D12CommandsTest, d3d12_commands_compute_through_two_descriptor_sets) {
    // The shader-model 5.1 form of the program: a set index is a register
    // space, which shader model 5.0 knows only as space 0.
    const std::vector<std::uint8_t> code = readFixture("copy_constant_spaces.cs.dxbc");
    ASSERT_FALSE(code.empty());
    // Each range holds one descriptor at register 0. The two sets tell them apart only by their
    // set index, which is the register space.
    const RenderDescriptorRange constantRange[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0}};
    const RenderDescriptorRange bufferRange[] = {{RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0}};
    const RenderDescriptorSetDescription sets[] = {{constantRange, 1, false, 0}, {bufferRange, 1, false, 0}};
    RenderPipelineLayoutDescription layoutDesc;
    layoutDesc.descriptorSetDescs = sets;
    layoutDesc.descriptorSetDescsCount = 2;
    auto layout = device->createPipelineLayout(layoutDesc);
    ASSERT_TRUE(layout->isValid());
    auto shader = device->createShader(code.data(), code.size(), "main", RenderShaderFormat::DXIL);
    RenderComputePipelineDescription pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    auto pipeline = device->createComputePipeline(pipelineDesc);
    ASSERT_TRUE(pipeline->isValid());

    auto constants = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(16, F::CONSTANT, H::UPLOAD)));
    auto output = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(16, F::UNORDERED_ACCESS, H::DEFAULT)));
    auto readback = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(16, F::NONE, H::READBACK)));
    // Only the first of the four constant words is written; the program is expected to copy it
    // into the output's first word.
    auto* word = static_cast<std::uint32_t*>(constants->map(0, nullptr));
    ASSERT_NE(word, nullptr);
    *word = 0x5EEDF00Du;
    constants->unmap(0, nullptr);
    // Each set is made from the same description the layout was built with, so its table matches
    // the layout's entry for that index.
    auto constantSet = device->createDescriptorSet(sets[0]);
    auto bufferSet = device->createDescriptorSet(sets[1]);
    // Each buffer is bound at offset 0 into slot 0 of its set.
    constantSet->setBuffer(0, constants.get(), 0, nullptr, nullptr);
    bufferSet->setBuffer(0, output.get(), 0, nullptr, nullptr);

    list->begin();
    // The layout is set before the sets, because each set's table reaches the program through the
    // layout's root parameters.
    list->setComputePipelineLayout(layout.get());
    list->setPipeline(pipeline.get());
    list->setComputeDescriptorSet(constantSet.get(), 0);
    list->setComputeDescriptorSet(bufferSet.get(), 1);
    const RenderBufferBarrier toWrite(output.get(), RenderBufferAccess::WRITE);
    // A write at COMPUTE on an unordered-access buffer takes the UNORDERED_ACCESS state, as in the
    // barrier-state table.
    list->barriers(RenderBarrierStages::COMPUTE, &toWrite, 1, nullptr, 0);
    EXPECT_EQ(output->resourceStates, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    list->dispatch(1, 1, 1);
    const RenderBufferBarrier toRead(output.get(), RenderBufferAccess::READ);
    // After the dispatch, a read at COPY moves the output to COPY_SOURCE for the buffer copy.
    list->barriers(RenderBarrierStages::COPY, &toRead, 1, nullptr, 0);
    EXPECT_EQ(output->resourceStates, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->copyBufferRegion(readback.get(), output.get(), 16);
    list->end();
    submitAndWait();

    const auto* result = static_cast<const std::uint32_t*>(readback->map(0, nullptr));
    ASSERT_NE(result, nullptr);
    // The second word reads back zero, so only the first word is expected to change.
    EXPECT_EQ(result[0], 0x5EEDF00Du);
    EXPECT_EQ(result[1], 0u);
    readback->unmap(0, nullptr);
}

// Which pixel centres lie inside a triangle given in pixels, by the signs
// of its three edge functions; also how close the nearest centre comes to
// an edge, so that the test can keep clear of the rasteriser's tie rules.
struct Coverage {
    // One flag per pixel, row by row, at y × size + x.
    std::vector<bool> inside;
    // The smallest distance from any pixel centre to the line through any edge. It starts large,
    // so the first distance replaces it.
    double nearest = 1e9;
};

// Each edge a → b gives a cross product whose sign tells which side of the edge a centre lies on.
// A centre with all three signs equal is inside, whichever way the corners wind. A value of
// exactly zero counts as negative, which is why the test requires nearest to stay above zero.
Coverage coverage(const double (&px)[3][2], std::uint32_t size) {
    Coverage result;
    result.inside.resize(size * size);
    for (std::uint32_t y = 0; y < size; y++) {
        for (std::uint32_t x = 0; x < size; x++) {
            const double cx = x + 0.5;
            const double cy = y + 0.5;
            int positive = 0;
            int negative = 0;
            for (int e = 0; e < 3; e++) {
                const double* a = px[e];
                const double* b = px[(e + 1) % 3];
                // The 2D cross product of the edge with the vector from a to the centre; divided
                // by the edge length, its magnitude is the centre's distance from the edge's line.
                const double edge = (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]);
                const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
                result.nearest = std::min(result.nearest, std::abs(edge) / length);
                (edge > 0 ? positive : negative)++;
            }
            result.inside[y * size + x] = positive == 3 || negative == 3;
        }
    }
    return result;
}

TEST_F(D3D12CommandsTest, d3d12_commands_draw_changes_exactly_the_covered_pixels) {
    const std::vector<std::uint8_t> vsCode = readFixture("position.vs.dxbc");
    const std::vector<std::uint8_t> psCode = readFixture("red.ps.dxbc");
    RenderPipelineLayoutDescription layoutDesc;
    layoutDesc.allowInputLayout = true;
    auto layout = device->createPipelineLayout(layoutDesc);
    auto vs = device->createShader(vsCode.data(), vsCode.size(), "main", RenderShaderFormat::DXIL);
    auto ps = device->createShader(psCode.data(), psCode.size(), "main", RenderShaderFormat::DXIL);
    // Stride 16 is one vertex of four floats, matching the R32G32B32A32_FLOAT position at offset
    // 0.
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX};
    const RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0};
    RenderGraphicsPipelineDescription pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vs.get();
    pipelineDesc.pixelShader = ps.get();
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.inputSlots = &slot;
    pipelineDesc.inputSlotsCount = 1;
    pipelineDesc.inputElements = &element;
    pipelineDesc.inputElementsCount = 1;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_TRUE(pipeline->isValid());

    constexpr std::uint32_t kSize = 16;
    // Corners in clip space with w = 1, so they pass through the vertex stage's division
    // unchanged.
    const float corners[3][4] = {{-0.8f, -0.7f, 0.0f, 1.0f}, {0.88f, -0.3f, 0.0f, 1.0f}, {-0.2f, 0.8f, 0.0f, 1.0f}};
    double pixels[3][2];
    for (int i = 0; i < 3; i++) {
        // Clip space to pixels: x goes from −1..1 to 0..16, and y is flipped because pixel rows
        // grow downward. The first corner, (−0.8, −0.7), lands at (0.2 / 2 × 16, 1.7 / 2 × 16) =
        // (1.6, 13.6).
        pixels[i][0] = (double(corners[i][0]) + 1.0) / 2.0 * kSize;
        pixels[i][1] = (1.0 - double(corners[i][1])) / 2.0 * kSize;
    }
    const Coverage expected = coverage(pixels, kSize);
    // With every centre at least 0.01 pixel from each edge line, no expected pixel depends on how
    // the rasteriser settles a centre on an edge.
    ASSERT_GT(expected.nearest, 0.01) << "a pixel centre lies on an edge";

    auto target = downcast<D3D12Texture>(
        device->createTexture(targetDesc(RenderFormat::R8G8B8A8_UNORM, kSize, RenderTextureFlags::RENDER_TARGET)));
    auto vertices = device->createBuffer(bufferDesc(sizeof(corners), F::VERTEX, H::UPLOAD));
    std::memcpy(vertices->map(0, nullptr), corners, sizeof(corners));
    vertices->unmap(0, nullptr);
    auto readback = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(256 * kSize, F::NONE, H::READBACK)));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);

    list->begin();
    const RenderTextureBarrier toColor(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    // An empty colour clears to zero, the value every uncovered pixel is expected to keep.
    list->clearColor(0, RenderColor{}, nullptr, 0);
    list->setGraphicsPipelineLayout(layout.get());
    list->setPipeline(pipeline.get());
    const RenderViewport viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
    const RenderRect scissor{0, 0, std::int32_t(kSize), std::int32_t(kSize)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    const RenderVertexBufferView view{vertices.get(), sizeof(corners)};
    list->setVertexBuffers(0, &view, 1, &slot);
    list->drawInstanced(3, 1, 0, 0);
    // The draw sets the list's topology to a triangle list, and end resets it to UNDEFINED.
    EXPECT_EQ(list->activeTopology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    copyToReadback(target.get(), readback.get());
    list->end();
    EXPECT_EQ(list->activeTopology, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
    submitAndWait();

    const auto* bytes = static_cast<const std::uint8_t*>(readback->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    int covered = 0;
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            const std::uint8_t* texel = bytes + y * 256 + x * 4;
            const bool inside = expected.inside[y * kSize + x];
            covered += inside;
            // Bytes are packed as R, G, B, A from high to low: a covered pixel is opaque red,
            // 0xFF0000FF, and any other keeps the cleared zero.
            const std::uint32_t got = texel[0] << 24 | texel[1] << 16 | texel[2] << 8 | texel[3];
            EXPECT_EQ(got, inside ? 0xFF0000FFu : 0u) << x << "," << y;
        }
    }
    // More than 20 pixels are covered and more than 20 are not, so the check cannot pass on a
    // target left empty or filled entirely.
    EXPECT_GT(covered, 20);
    EXPECT_LT(covered, int(kSize * kSize) - 20);
    readback->unmap(0, nullptr);
}

// vkd3d counts timestamps at 1 GHz, so nanoseconds are the ticks themselves.
TEST_F(D3D12CommandsTest, d3d12_commands_timestamps_around_work_in_nanoseconds) {
    EXPECT_EQ(device->timestampFrequency, 1000000000u);
    auto pool = downcast<D3D12QueryPool>(device->createQueryPool(2));
    ASSERT_TRUE(pool->isValid());
    EXPECT_EQ(pool->getCount(), 2u);
    auto target = downcast<D3D12Texture>(
        device->createTexture(targetDesc(RenderFormat::R8G8B8A8_UNORM, 64, RenderTextureFlags::RENDER_TARGET)));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);

    list->begin();
    // Both queries of the pool are reset before either is written.
    list->resetQueryPool(pool.get(), 0, 2);
    // Timestamp 0 goes before the barrier and clear, timestamp 1 after them.
    list->writeTimestamp(pool.get(), 0);
    const RenderTextureBarrier toColor(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    list->writeTimestamp(pool.get(), 1);
    list->end();
    submitAndWait();

    std::uint64_t ticks[2];
    // The raw ticks come straight from the pool's readback buffer. queryResults then fills the
    // results that getResults returns.
    const void* mapped = pool->readbackBuffer->map(0, nullptr);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(ticks, mapped, sizeof(ticks));
    pool->readbackBuffer->unmap(0, nullptr);
    pool->queryResults();
    const std::uint64_t* results = pool->getResults();
    EXPECT_GT(ticks[0], 0u);
    // The second timestamp cannot come before the first.
    EXPECT_LE(ticks[0], ticks[1]);
    // Through a double and truncated: a nanosecond below at most.
    for (int i = 0; i < 2; i++) {
        // results[i] ≤ ticks[i] rules out rounding up, and results[i] + 1 ≥ ticks[i] bounds the
        // loss to one nanosecond.
        EXPECT_LE(results[i], ticks[i]) << i;
        EXPECT_GE(results[i] + 1, ticks[i]) << i;
    }
}

// On a device that answers, a wait sees its fence complete without a line;
// it takes the signal of the event the submission armed.
TEST_F(D3D12CommandsTest, d3d12_commands_fence_wait_returns_once_and_then_blocks) {
    // An empty list is enough, since only the fence is under test.
    list->begin();
    list->end();
    ::testing::internal::CaptureStderr();
    // The submission signals value 1 and arms the fence's event for it; fenceValue then holds the
    // next value, 2.
    submitAndWait();
    EXPECT_EQ(fence->fenceValue, 2u);
    EXPECT_EQ(fence->target.value, 1u);
    EXPECT_TRUE(fence->target.eventArmed);
    EXPECT_EQ(fence->d3d->GetCompletedValue(), 1u);
    // No new submission: the auto-reset event stays unsignalled.
    EXPECT_FALSE(fence->fenceEvent.waitFor(300ms));
    // A second submission and wait still complete, advancing fenceValue to 3.
    submitAndWait();
    EXPECT_EQ(fence->fenceValue, 3u);
    // No stderr line at all: neither submission nor wait printed anything.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A queue that refuses every wait and signal, as that of a removed device
// does: each refusal prints its line, a semaphore keeps its value so that
// its next wait pairs with a signal that happened, and the fence is left
// with no event to wait for.
TEST_F(D3D12CommandsTest, d3d12_commands_refused_waits_and_signals_print_their_lines) {
    auto semaphore = downcast<D3D12CommandSemaphore>(device->createCommandSemaphore());
    list->begin();
    list->end();
    // A fake queue whose Signal and Wait both return the kDeviceRemoved code.
    d3d12_test::FakeQueue refusing;
    refusing.signalResult = d3d12_test::kDeviceRemoved;
    refusing.waitResult = d3d12_test::kDeviceRemoved;
    // From here the fixture's queue submits into the fake.
    queue->d3d = D3D12Ref<ID3D12CommandQueue>(&refusing);
    const RenderCommandList* lists[] = {list.get()};
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    ::testing::internal::CaptureStderr();
    // One semaphore is both waited on and signalled, and the fence is signalled too. The captured
    // output is one refused wait followed by two refused signals, one for the semaphore and one
    // for the fence, each with the code in hex.
    queue->executeCommandLists(lists, 1, semaphores, 1, semaphores, 1, fence.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Wait failed with error code 0x887A0005.\n"
                                                        "Signal failed with error code 0x887A0005.\n"
                                                        "Signal failed with error code 0x887A0005.\n");
    // Drops the queue's reference to the fake while the stack object still lives, before the
    // fixture's teardown releases the queue.
    queue->d3d.reset();
    // The refused signal left semaphoreValue at 1, where a signal makes it 2, as the semaphore
    // test shows.
    EXPECT_EQ(semaphore->semaphoreValue, 1u);
    // fenceValue and target.value advanced as in a successful submission; only eventArmed differs.
    EXPECT_EQ(fence->fenceValue, 2u);
    EXPECT_EQ(fence->target.value, 1u);
    EXPECT_FALSE(fence->target.eventArmed);
}

// A semaphore is a counted fence: a wait before any signal passes, and each
// wait pairs with the latest signal.
TEST_F(D3D12CommandsTest, d3d12_commands_semaphores_count_their_signals) {
    auto semaphore = downcast<D3D12CommandSemaphore>(device->createCommandSemaphore());
    ASSERT_TRUE(semaphore->isValid());
    // A new semaphore already reports 1 completed, so a wait on its current value passes with no
    // signal.
    EXPECT_EQ(semaphore->d3d->GetCompletedValue(), 1u);
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    list->begin();
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    // Waits on the semaphore, which passes at once, and signals the fixture's fence.
    queue->executeCommandLists(lists, 1, semaphores, 1, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    // Signals the semaphore with no fence; semaphoreValue moves from 1 to 2, the value the next
    // wait pairs with.
    queue->executeCommandLists(lists, 1, nullptr, 0, semaphores, 1, nullptr);
    EXPECT_EQ(semaphore->semaphoreValue, 2u);
    // The first list may still be executing: the wait goes with another.
    auto second = queue->createCommandList();
    second->begin();
    second->end();
    const RenderCommandList* secondLists[] = {second.get()};
    // This wait pairs with the signal just submitted, so the fence it carries completes only after
    // that signal.
    queue->executeCommandLists(secondLists, 1, semaphores, 1, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    // The translation layer publishes each fence's completed value from a
    // worker thread of its own, so this fence's value may trail the other's.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls in 1 ms steps for at most 10 seconds; a timeout then shows up as a mismatch in the
    // check below.
    while (semaphore->d3d->GetCompletedValue() < 2u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(semaphore->d3d->GetCompletedValue(), 2u);
}

TEST_F(D3D12CommandsTest, d3d12_commands_depth_framebuffer_views) {
    const struct {
        RenderFormat format;
        bool readOnly;
        DXGI_FORMAT viewFormat;
        // A read-only attachment sets only the read-only-depth flag, never a stencil flag; a
        // writeable one gets no flag.
        D3D12_DSV_FLAGS flags;
    } rows[] = {
        {RenderFormat::D32_FLOAT_S8_UINT, true, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, D3D12_DSV_FLAG_READ_ONLY_DEPTH},
        {RenderFormat::D32_FLOAT_S8_UINT, false, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, D3D12_DSV_FLAG_NONE},
        {RenderFormat::D32_FLOAT, true, DXGI_FORMAT_D32_FLOAT, D3D12_DSV_FLAG_READ_ONLY_DEPTH},
        {RenderFormat::D16_UNORM, false, DXGI_FORMAT_D16_UNORM, D3D12_DSV_FLAG_NONE},
    };
    for (const auto& row : rows) {
        // An 8 × 8 depth-only target; with no colour attachment, the framebuffer's width comes
        // from the depth texture.
        auto depth = device->createTexture(targetDesc(row.format, 8, RenderTextureFlags::DEPTH_TARGET));
        RenderFramebufferDescription fbDesc;
        fbDesc.depthAttachment = depth.get();
        fbDesc.depthAttachmentReadOnly = row.readOnly;
        auto framebuffer = downcast<D3D12Framebuffer>(device->createFramebuffer(fbDesc));
        ASSERT_TRUE(framebuffer->isValid());
        EXPECT_EQ(framebuffer->getWidth(), 8u);
        EXPECT_EQ(framebuffer->depthViewDesc.Format, row.viewFormat) << static_cast<int>(row.format);
        EXPECT_EQ(framebuffer->depthViewDesc.Flags, row.flags) << static_cast<int>(row.format);
        EXPECT_EQ(framebuffer->depthViewDesc.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2D);
    }
    // Pins the numeric value of the combined depth-stencil DXGI enumerator.
    EXPECT_EQ(static_cast<int>(DXGI_FORMAT_D32_FLOAT_S8X24_UINT), 20);
}

// The render-target view of each texture shape.
TEST(D3D12CommandsViews, d3d12_commands_render_target_view_dimensions) {
    RenderTextureDescription texture = targetDesc(RenderFormat::R8G8B8A8_UNORM, 8, RenderTextureFlags::RENDER_TARGET);
    EXPECT_EQ(d3d12RenderTargetViewDesc(texture, nullptr).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2D);
    texture.multisampling.sampleCount = 4;
    // Four samples turn the plain 2D view into a multisampled one.
    EXPECT_EQ(d3d12RenderTargetViewDesc(texture, nullptr).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DMS);
    texture.arraySize = 3;
    // With three layers as well, the view covers all of them as a multisampled array.
    const D3D12_RENDER_TARGET_VIEW_DESC msArray = d3d12RenderTargetViewDesc(texture, nullptr);
    EXPECT_EQ(msArray.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY);
    EXPECT_EQ(msArray.Texture2DMSArray.ArraySize, 3u);
    texture.multisampling.sampleCount = 1;
    RenderTextureViewDescription view;
    view.format = RenderFormat::R8G8B8A8_UNORM;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 0;
    view.arrayIndex = 1;
    view.arraySize = 2;
    // Back at one sample, an explicit TEXTURE_2D view over a layered texture still becomes an
    // array view, with its first slice and count, 1 and 2, taken from the view.
    const D3D12_RENDER_TARGET_VIEW_DESC array = d3d12RenderTargetViewDesc(texture, &view);
    EXPECT_EQ(array.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(array.Texture2DArray.FirstArraySlice, 1u);
    EXPECT_EQ(array.Texture2DArray.ArraySize, 2u);
    texture.dimension = RenderTextureDimension::TEXTURE_3D;
    texture.arraySize = 1;
    // A 3D texture with no view gives the 3D dimension.
    EXPECT_EQ(d3d12RenderTargetViewDesc(texture, nullptr).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE3D);
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    // A cube view has no render-target dimension and yields UNKNOWN.
    EXPECT_EQ(d3d12RenderTargetViewDesc(texture, &view).ViewDimension, D3D12_RTV_DIMENSION_UNKNOWN);
}

TEST_F(D3D12CommandsTest, d3d12_commands_refusals_record_nothing) {
    ::testing::internal::CaptureStderr();
    // Called before begin, while the list is not recording.
    list->clearColor(0, RenderColor{}, nullptr, 0);
    list->begin();
    // Inside the recording, a draw with no framebuffer and push constants with no compute layout
    // are both refused.
    list->drawInstanced(3, 1, 0, 0);
    list->setComputePushConstants(0, nullptr, 0, 0);
    list->end();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "clearColor refused: the list is not recording.\n"
              "drawInstanced refused: no framebuffer is selected.\n"
              "setComputePushConstants refused: no pipeline layout of its kind is set.\n");
    // The ended list, which the refusals left empty, still submits and completes.
    submitAndWait();
}

// Direct3D 12 has no 8-bit index type: such a view is refused with the line
// Vulkan prints on a device without them, and a 16-bit view still binds.
TEST_F(D3D12CommandsTest, d3d12_commands_eight_bit_index_buffer_is_refused) {
    // The refusal line expected below depends on the device reporting no 8-bit index support.
    ASSERT_FALSE(device->getCapabilities().indexTypeUint8);
    std::unique_ptr<RenderBuffer> indexBuffer = device->createBuffer(bufferDesc(8, F::INDEX, H::UPLOAD));
    // Both views cover the buffer's 8 bytes and differ only in index format.
    const RenderIndexBufferView eightBit{RenderBufferReference(indexBuffer.get()), 8, RenderFormat::R8_UINT};
    const RenderIndexBufferView sixteenBit{RenderBufferReference(indexBuffer.get()), 8, RenderFormat::R16_UINT};
    list->begin();
    ::testing::internal::CaptureStderr();
    list->setIndexBuffer(&eightBit);
    list->setIndexBuffer(&sixteenBit);
    // Only the eight-bit view prints a line; the sixteen-bit one binds with no output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "setIndexBuffer refused: the device lacks 8-bit indices.\n");
    list->end();
    submitAndWait();
}

} // namespace
