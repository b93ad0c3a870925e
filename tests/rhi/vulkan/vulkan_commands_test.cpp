// Command lists, queues, framebuffers and query pools on Mesa's software
// driver, under the validation layer with synchronization validation on.
// Results are read back and compared with values worked out here.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "rhi/render_descriptor_set.h"
#include "rhi/render_vulkan.h"
#include "shaders/commands_fill.cs.spv.h"
#include "shaders/commands_triangle.ps.spv.h"
#include "shaders/commands_triangle.vs.spv.h"
#include "vulkan_buffer.h"
#include "vulkan_command_list.h"
#include "vulkan_command_queue.h"
#include "vulkan_device_choice.h"
#include "vulkan_dependency_recorder.h"
#include "vulkan_device.h"
#include "vulkan_query_pool.h"
#include "vulkan_sync.h"
#include "vulkan_texture.h"
#include "vulkan_device_fixture.h"
#include "vulkan_readback.h"

namespace {

using namespace Tarvis;

// Four one-byte channels in the order an R8G8B8A8 texel stores them, so readPixels can copy the
// read-back bytes straight into a vector of these.
struct Rgba8 {
    std::uint8_t r, g, b, a;
};

// A colour as an R8G8B8A8_UNORM target stores it; the test colours are
// multiples of 1/255, so there is no rounding to argue about.
Rgba8 unorm8(const RenderColor& color) {
    // Rounds to the nearest byte by adding 0.5 before truncating: 0.2f * 255 may come out as
    // 50.99998, and adding 0.5 and truncating still gives 51; 0.6 gives 153. Inputs are taken to
    // lie in 0..1.
    auto channel = [](float value) { return static_cast<std::uint8_t>(value * 255.0f + 0.5f); };
    return {channel(color.r), channel(color.g), channel(color.b), channel(color.a)};
}

// An exact match on all four channels, with no tolerance, because every test colour is a whole
// multiple of 1/255 and clears or averages of equal samples reproduce it exactly.
bool sameColor(const Rgba8& a, const Rgba8& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// One mip level, one array layer and depth 1; sampleCount stays 1 except for the multisampled
// resolve source, which passes 4.
RenderTextureDescription texture2D(RenderFormat format, std::uint32_t width, std::uint32_t height,
                                   RenderTextureFlags flags, std::uint32_t sampleCount = 1) {
    RenderTextureDescription description;
    description.dimension = RenderTextureDimension::TEXTURE_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.mipLevels = 1;
    description.arraySize = 1;
    description.multisampling.sampleCount = sampleCount;
    description.format = format;
    description.flags = flags;
    return description;
}

// Only size, heap and usage flags are set; every other field keeps its default.
RenderBufferDescription bufferOf(std::uint64_t size, RenderHeapType heap, RenderBufferFlags flags) {
    RenderBufferDescription description;
    description.size = size;
    description.heapType = heap;
    description.flags = flags;
    return description;
}

// The tests use device, list, queue, fence, vulkanDevice, commandBuffer() and submitAndWait from
// the ReadbackTest base; this fixture only adds the two read-back helpers.
class VulkanCommandsTest : public vulkan_test::ReadbackTest {
protected:
    // A thin forward to readImage. bytes is the number of bytes the caller expects back, aspect
    // picks depth or stencil from a combined format, and rowLength is passed through unchanged;
    // the BC1 test passes a width rounded up to whole blocks.
    std::vector<std::uint8_t> readBack(RenderTexture* texture, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t bytes, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT,
                                       std::uint32_t rowLength = 0) {
        return readImage(texture, width, height, bytes, aspect, rowLength);
    }

    // Reads 4 bytes per texel and copies them into Rgba8 values row by row, so pixel (x, y) is at
    // y * width + x.
    std::vector<Rgba8> readPixels(RenderTexture* texture, std::uint32_t width, std::uint32_t height) {
        const std::vector<std::uint8_t> bytes = readBack(texture, width, height, width * height * 4);
        std::vector<Rgba8> pixels(width * height);
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return pixels;
    }
};

// ---- Drawing ----------------------------------------------------------------

struct DrawConstants {
    // The push-constant block for both shader stages; its whole size is the range in the layout.
    // The expected triangles add offset to each vertex in normalized device coordinates, so the
    // vertex shader is taken to do the same.
    RenderColor color;
    float offset[2];
    // Set to zero by the {} in the test constants; it only fills out the range.
    float padding[2];
};

// Signed distance in pixels of a point from the line a->b, positive on the
// inner side of a triangle wound like the test's.
struct Point {
    // Pixel coordinates, with y growing downwards as in the read-back image.
    double x, y;
};

// The 2D cross product of (b - a) and (p - a) is the parallelogram area, and dividing by |ab|
// leaves the perpendicular distance. Example: a = (0, 0), b = (10, 0), p = (3, 2) gives cross 20
// and distance 2.
double edgeDistance(Point a, Point b, Point p) {
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return cross / std::hypot(b.x - a.x, b.y - a.y);
}

// Positive inside, negative outside: the smallest edge distance.
double insideBy(const std::array<Point, 3>& triangle, Point p) {
    // Starts far above any real distance so the first edge always becomes the minimum. Inside, the
    // result is the distance to the nearest edge; a value below -1 means the point lies more than
    // a pixel outside one edge's line, and so more than a pixel from the triangle.
    double distance = 1e9;
    for (int i = 0; i < 3; i++) {
        // (i + 1) % 3 closes the triangle with the edge from the third vertex back to the first.
        const double edge = edgeDistance(triangle[i], triangle[(i + 1) % 3], p);
        distance = std::min(distance, edge);
    }
    return distance;
}

// Clears, draws a triangle, ends the pass with a barrier and draws it again
// elsewhere: the second pass must load what the first one stored.
// Counts the render passes begun and the pipeline barriers recorded while it
// lives, by standing in for volk's process-wide entry points (one counter at
// a time, on one thread).
class RecordingCounter {
public:
    // The real pointers must be saved before the hooks are installed; otherwise realBegin would
    // point at begin itself and every call would recurse. current is a single static, so only one
    // counter may exist at a time.
    RecordingCounter() {
        current = this;
        realBegin = vkCmdBeginRenderPass;
        realBarrier = vkCmdPipelineBarrier;
        vkCmdBeginRenderPass = begin;
        vkCmdPipelineBarrier = barrier;
    }
    // Restores the volk pointers. Without this, later recording would still go through the hooks,
    // which dereference current after it has been set to null.
    ~RecordingCounter() {
        vkCmdBeginRenderPass = realBegin;
        vkCmdPipelineBarrier = realBarrier;
        current = nullptr;
    }
    // A copy's destructor would restore the pointers and clear current while the original still
    // expects to count, so copying is disabled.
    RecordingCounter(const RecordingCounter&) = delete;
    RecordingCounter& operator=(const RecordingCounter&) = delete;

    int renderPasses = 0;
    int barriers = 0;

private:
    // Counts the call and forwards the unchanged arguments to the saved entry point, so the
    // command buffer records exactly what it would without the counter.
    static VKAPI_ATTR void VKAPI_CALL begin(VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo* info,
                                            VkSubpassContents contents) {
        current->renderPasses++;
        current->realBegin(commandBuffer, info, contents);
    }
    // Counts each vkCmdPipelineBarrier call, not the barriers inside it, so one call carrying
    // several image barriers counts once.
    static VKAPI_ATTR void VKAPI_CALL barrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStages,
                                              VkPipelineStageFlags dstStages, VkDependencyFlags flags,
                                              std::uint32_t memoryCount, const VkMemoryBarrier* memory,
                                              std::uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                              std::uint32_t imageCount, const VkImageMemoryBarrier* images) {
        current->barriers++;
        current->realBarrier(commandBuffer, srcStages, dstStages, flags, memoryCount, memory, bufferCount, buffers,
                             imageCount, images);
    }

    // The hooks are plain function pointers with no context argument, so they reach the live
    // counter through this static.
    static inline RecordingCounter* current = nullptr;
    PFN_vkCmdBeginRenderPass realBegin = nullptr;
    PFN_vkCmdPipelineBarrier realBarrier = nullptr;
};

TEST_F(VulkanCommandsTest, vulkan_commands_draw_triangles_across_passes) {
    constexpr std::uint32_t kSize = 64;
    // The framebuffer takes its size from this attachment, as the asserts below check: 64 x 64.
    auto target =
        device->createTexture(texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize, RenderTextureFlags::RENDER_TARGET));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription framebufferDescription;
    framebufferDescription.colorAttachments = attachments;
    framebufferDescription.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDescription);
    ASSERT_EQ(framebuffer->getWidth(), kSize);
    ASSERT_EQ(framebuffer->getHeight(), kSize);

    // Both shaders come from embedded SPIR-V, with the entry point named explicitly.
    auto vertexShader = device->createShader(commands_triangle_vsSPIRV, sizeof(commands_triangle_vsSPIRV), "VSMain",
                                             RenderShaderFormat::SPIRV);
    auto pixelShader = device->createShader(commands_triangle_psSPIRV, sizeof(commands_triangle_psSPIRV), "PSMain",
                                            RenderShaderFormat::SPIRV);
    // One range the size of DrawConstants, visible to the vertex and pixel stages, since both
    // offset and color are pushed together.
    RenderPushConstantRange range;
    range.size = sizeof(DrawConstants);
    range.stageFlags = RenderShaderStageFlags::VERTEX | RenderShaderStageFlags::PIXEL;
    RenderPipelineLayoutDescription layoutDescription;
    layoutDescription.pushConstantRanges = &range;
    layoutDescription.pushConstantRangesCount = 1;
    auto layout = device->createPipelineLayout(layoutDescription);

    // Binding 0 with an 8-byte stride, matching the two floats of each vertex and the R32G32_FLOAT
    // POSITION element at location 0.
    const RenderInputSlot slot{0, 2 * sizeof(float), RenderInputSlotClassification::PER_VERTEX};
    RenderInputElement element;
    element.semanticName = "POSITION";
    element.location = 0;
    element.format = RenderFormat::R32G32_FLOAT;
    RenderGraphicsPipelineDescription pipelineDescription;
    pipelineDescription.pipelineLayout = layout.get();
    pipelineDescription.vertexShader = vertexShader.get();
    pipelineDescription.pixelShader = pixelShader.get();
    // Must match the target's format for the pipeline to be usable with this framebuffer.
    pipelineDescription.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDescription.renderTargetCount = 1;
    pipelineDescription.inputSlots = &slot;
    pipelineDescription.inputSlotsCount = 1;
    pipelineDescription.inputElements = &element;
    pipelineDescription.inputElementsCount = 1;
    auto pipeline = device->createGraphicsPipeline(pipelineDescription);

    // Normalized device coordinates; y grows downwards in Vulkan.
    const float vertices[] = {0.0f, -0.5f, 0.4f, 0.5f, -0.4f, 0.5f};
    // An UPLOAD-heap buffer can be mapped, so the six floats are written directly with no staging
    // copy.
    auto vertexBuffer =
        device->createBuffer(bufferOf(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlags::VERTEX));
    std::memcpy(vertexBuffer->map(0, nullptr), vertices, sizeof(vertices));
    vertexBuffer->unmap(0, nullptr);

    // All channels are multiples of 1/255: 0.2, 0.4 and 0.6 become 51, 102 and 153.
    const RenderColor background{0.2f, 0.4f, 0.6f, 1.0f};
    const RenderColor corner{1.0f, 1.0f, 0.0f, 1.0f};
    // Rectangles are given as left, top, right, bottom, so this covers pixels with x < 8 and y <
    // 8, which is what the outside check treats as the corner.
    const RenderRect cornerRect{0, 0, 8, 8};
    // Shifting by half a unit in NDC moves each triangle a quarter of the target, 16 pixels, to
    // the left or the right, so the two never overlap: x 3.2..28.8 and 35.2..60.8.
    const DrawConstants left{{1.0f, 0.0f, 0.0f, 1.0f}, {-0.5f, 0.0f}, {}};
    const DrawConstants right{{0.0f, 1.0f, 0.0f, 1.0f}, {0.5f, 0.0f}, {}};

    // The counts are read right after end(), before submitAndWait and the read-back record
    // anything more.
    RecordingCounter counter;
    list->begin();
    // The target has to be in the colour-write layout before the framebuffer is bound and cleared.
    const RenderTextureBarrier toColor(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const RenderViewport viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor{0, 0, int(kSize), int(kSize)};
    list->setScissors(&scissor, 1);
    const RenderVertexBufferView view{RenderBufferReference(vertexBuffer.get()), sizeof(vertices)};
    list->setVertexBuffers(0, &view, 1, &slot);
    // The whole-target clear comes first so that the corner clear overwrites the top-left 8 x 8
    // square of it.
    list->clearColor(0, background, nullptr, 0);
    list->clearColor(0, corner, &cornerRect, 1);
    list->setGraphicsPushConstants(0, &left);
    list->drawInstanced(3, 1, 0, 0);
    // A barrier call without barriers records nothing and leaves the pass
    // open: the second draw of the same triangle shares it.
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, nullptr, 0);
    list->drawInstanced(3, 1, 0, 0);
    // The same layout again still orders the draws; it also ends the pass.
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setGraphicsPushConstants(0, &right);
    list->drawInstanced(3, 1, 0, 0);
    list->end();
    // Expected passes: one opened for the clears and the first two draws, and one reopened for the
    // right draw after the barrier closed the first. Expected barriers: the initial transition and
    // the repeated COLOR_WRITE one; the empty call in between records none.
    EXPECT_EQ(counter.renderPasses, 2) << "clears and the first two draws share one pass";
    EXPECT_EQ(counter.barriers, 2);
    submitAndWait();

    const std::vector<Rgba8> pixels = readPixels(target.get(), kSize, kSize);
    // NDC to pixels: (v + offset + 1) * 32. The left triangle's top vertex (0, -0.5) with offset
    // -0.5 lands at (16, 16).
    auto toPixels = [&](float x, float y, const float offset[2]) {
        return Point{(x + offset[0] + 1.0) * kSize / 2.0, (y + offset[1] + 1.0) * kSize / 2.0};
    };
    std::array<std::array<Point, 3>, 2> triangles;
    for (int i = 0; i < 3; i++) {
        triangles[0][i] = toPixels(vertices[2 * i], vertices[2 * i + 1], left.offset);
        triangles[1][i] = toPixels(vertices[2 * i], vertices[2 * i + 1], right.offset);
    }
    int checkedInside[2] = {0, 0};
    int checkedOutside = 0;
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            // Sampling at pixel centres matches where the rasterizer tests coverage.
            const Point centre{x + 0.5, y + 0.5};
            const Rgba8 pixel = pixels[y * kSize + x];
            const double inLeft = insideBy(triangles[0], centre);
            const double inRight = insideBy(triangles[1], centre);
            // Centres within a pixel of any edge are skipped, so the edge rules of the rasterizer
            // cannot fail the test. Only the two triangles and the clearly outside area are
            // checked.
            if (inLeft > 1.0) {
                checkedInside[0]++;
                EXPECT_TRUE(sameColor(pixel, unorm8(left.color))) << "left triangle at " << x << "," << y;
            } else if (inRight > 1.0) {
                checkedInside[1]++;
                EXPECT_TRUE(sameColor(pixel, unorm8(right.color))) << "right triangle at " << x << "," << y;
            } else if (inLeft < -1.0 && inRight < -1.0) {
                checkedOutside++;
                // Matches cornerRect: the corner clear must survive both passes, which shows the
                // second pass loaded what the first one stored.
                const bool inCorner = x < 8 && y < 8;
                EXPECT_TRUE(sameColor(pixel, unorm8(inCorner ? corner : background))) << "outside at " << x << "," << y;
            }
        }
    }
    // Each triangle covers about 0.8 x 1.0 of a quarter of the target.
    EXPECT_GT(checkedInside[0], 150);
    // Each triangle has a 25.6-pixel base and is 32 pixels tall, about 410 pixels in area;
    // shrinking it by one pixel from every edge still leaves about 320 centres.
    EXPECT_GT(checkedInside[1], 150);
    // Growing each triangle by a pixel takes about 510 pixels, so roughly 3000 of the 4096 centres
    // stay clearly outside.
    EXPECT_GT(checkedOutside, 2000);
}

// ---- Compute ------------------------------------------------------------------

TEST_F(VulkanCommandsTest, vulkan_commands_dispatch_fills_a_buffer) {
    constexpr std::uint32_t kCount = 256;
    // The shader writes into a DEFAULT-heap storage buffer; a separate READBACK buffer is needed
    // for the host to map the result.
    auto storage = device->createBuffer(
        bufferOf(kCount * sizeof(std::uint32_t), RenderHeapType::DEFAULT, RenderBufferFlags::STORAGE));
    auto readback = device->createBuffer(
        bufferOf(kCount * sizeof(std::uint32_t), RenderHeapType::READBACK, RenderBufferFlags::NONE));

    // One read-write structured buffer at binding 0, in a set that the layout also lists beside
    // the 8-byte push range.
    const RenderDescriptorRange descriptorRange{RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
    RenderDescriptorSetDescription setDescription;
    setDescription.ranges = &descriptorRange;
    setDescription.rangeCount = 1;
    RenderPushConstantRange pushRange;
    pushRange.size = 2 * sizeof(std::uint32_t);
    pushRange.stageFlags = RenderShaderStageFlags::COMPUTE;
    RenderPipelineLayoutDescription layoutDescription;
    layoutDescription.pushConstantRanges = &pushRange;
    layoutDescription.pushConstantRangesCount = 1;
    layoutDescription.descriptorSetDescs = &setDescription;
    layoutDescription.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutDescription);
    auto shader =
        device->createShader(commands_fill_csSPIRV, sizeof(commands_fill_csSPIRV), "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDescription pipelineDescription;
    pipelineDescription.pipelineLayout = layout.get();
    pipelineDescription.computeShader = shader.get();
    auto pipeline = device->createComputePipeline(pipelineDescription);
    auto set = device->createDescriptorSet(setDescription);
    // A 4-byte element stride starting at element 0, so the shader indexes the buffer word by
    // word.
    const RenderBufferStructuredView structured{sizeof(std::uint32_t), 0};
    set->setBuffer(0, storage.get(), 0, &structured, nullptr);

    // The expected values 1000 + i * 7 rely on the second, partial push replacing the 3 while
    // keeping 1000. Both extra arguments there are 4: the size of one word and the offset of the
    // second word.
    const std::uint32_t constants[2] = {1000, 3};
    const std::uint32_t step = 7; // replaces the second word alone

    list->begin();
    const RenderBufferBarrier toWrite(storage.get(), RenderBufferAccess::WRITE);
    list->barriers(RenderBarrierStages::COMPUTE, &toWrite, 1, nullptr, 0);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.get(), 0);
    list->setComputePushConstants(0, constants);
    list->setComputePushConstants(0, &step, sizeof(std::uint32_t), sizeof(std::uint32_t));
    // Four groups for 256 elements; with every element checked, the shader's groups are taken to
    // be 64 wide.
    list->dispatch(kCount / 64, 1, 1);
    // Before the copy, the storage buffer moves from the shader's write to a copy read, and the
    // read-back buffer becomes a copy destination.
    const RenderBufferBarrier copyBarriers[] = {{storage.get(), RenderBufferAccess::READ},
                                                {readback.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStages::COPY, copyBarriers, 2, nullptr, 0);
    list->copyBufferRegion(readback.get(), storage.get(), kCount * sizeof(std::uint32_t));
    list->barriers(RenderBarrierStages::COPY, &copyBarriers[1], 1, nullptr, 0);
    list->end();
    submitAndWait();

    const auto* values = static_cast<const std::uint32_t*>(readback->map(0, nullptr));
    // Element 5, for example, must hold 1000 + 5 * 7 = 1035.
    for (std::uint32_t i = 0; i < kCount; i++)
        ASSERT_EQ(values[i], 1000 + i * step) << "element " << i;
    readback->unmap(0, nullptr);
}

// ---- Copies -------------------------------------------------------------------

struct FootprintCase {
    // width and height are in texels, rowWidth is the footprint's row length in texels, and offset
    // is the byte offset of the first block in the buffer.
    const char* name;
    std::uint32_t width, height, rowWidth;
    std::uint64_t offset;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FootprintCase& c, std::ostream* out) { *out << c.name; }

class VulkanFootprintTest : public VulkanCommandsTest, public ::testing::WithParamInterface<FootprintCase> {};

// A 5 x 5 BC1 texture is 2 x 2 blocks of 8 bytes. The footprint's rows of
// blocks are (rowWidth + 3) / 4 blocks apart; whatever lies between them
// must not reach the texture.
TEST_P(VulkanFootprintTest, vulkan_commands_buffer_to_bc1_texture) {
    const FootprintCase& c = GetParam();
    constexpr std::uint32_t kBlockBytes = 8;
    const std::uint32_t blocksWide = (c.width + 3) / 4;
    const std::uint32_t blocksHigh = (c.height + 3) / 4;
    // Worked for wide_rows: 13 texels round up to 4 blocks, so the pitch is 32 bytes; with offset
    // 16 and 2 block rows the buffer holds 80 bytes, and each row's last 16 bytes are filler.
    const std::uint64_t rowPitch = (c.rowWidth + 3) / 4 * kBlockBytes;
    const std::uint64_t total = c.offset + rowPitch * blocksHigh;

    // Filler and offset bytes stay 0xEE. The block bytes run from 1 to at most 64 + 16 + 7 + 1 =
    // 88, so any filler copied into the texture fails the comparison.
    std::vector<std::uint8_t> source(total, 0xEE);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t row = 0; row < blocksHigh; row++) {
        for (std::uint32_t column = 0; column < blocksWide; column++) {
            for (std::uint32_t byte = 0; byte < kBlockBytes; byte++) {
                // Every byte of every block differs, so a block placed in the wrong row or column
                // shows up as well.
                const auto value = static_cast<std::uint8_t>(row * 64 + column * 16 + byte + 1);
                source[c.offset + row * rowPitch + column * kBlockBytes + byte] = value;
                // Built in row-major block order with no gaps, the layout the read-back returns
                // for rows exactly blocksWide * 4 texels long.
                expected.push_back(value);
            }
        }
    }
    auto upload = device->createBuffer(bufferOf(total, RenderHeapType::UPLOAD, RenderBufferFlags::NONE));
    std::memcpy(upload->map(0, nullptr), source.data(), total);
    upload->unmap(0, nullptr);
    auto texture =
        device->createTexture(texture2D(RenderFormat::BC1_UNORM, c.width, c.height, RenderTextureFlags::NONE));

    list->begin();
    const RenderTextureBarrier toCopy(texture.get(), RenderTextureLayout::COPY_DEST);
    list->barriers(RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
    // The destination is subresource 0 at the origin, and a null box copies the whole footprint.
    // The test's rowPitch is the stride the copy is expected to step by.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::BC1_UNORM, c.width,
                                                                       c.height, 1, c.rowWidth, c.offset),
                            0, 0, 0, nullptr);
    list->end();
    submitAndWait();

    // The tight and wide_rows cases are 2 x 2 blocks, 32 bytes; whole_blocks is 8 x 4 texels, 2 x
    // 1 blocks, 16 bytes.
    const std::vector<std::uint8_t> blocks =
        readBack(texture.get(), c.width, c.height, static_cast<std::uint32_t>(expected.size()),
                 VK_IMAGE_ASPECT_COLOR_BIT, blocksWide * 4);
    EXPECT_EQ(blocks, expected);
}

// Names feed gtest's test names and so may hold only letters, digits and underscores. whole_blocks
// uses a size that is already a whole number of blocks, with an 8-byte offset.
INSTANTIATE_TEST_SUITE_P(Footprints, VulkanFootprintTest,
                         ::testing::Values(FootprintCase{"tight", 5, 5, 5, 0}, FootprintCase{"wide_rows", 5, 5, 13, 16},
                                           FootprintCase{"whole_blocks", 8, 4, 8, 8}),
                         [](const ::testing::TestParamInfo<FootprintCase>& info) { return info.param.name; });

// ---- Resolves -----------------------------------------------------------------

// A 4-sample target cleared in two halves, resolved whole, then its right
// half resolved again over the left half of the destination.
TEST_F(VulkanCommandsTest, vulkan_commands_resolve_whole_and_region) {
    constexpr std::uint32_t kSize = 16;
    // Four samples per pixel; the destination below has one, as a resolve needs.
    auto multisampled = device->createTexture(
        texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize, RenderTextureFlags::RENDER_TARGET, 4));
    auto resolved =
        device->createTexture(texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize, RenderTextureFlags::RENDER_TARGET));
    const RenderTexture* attachments[] = {multisampled.get()};
    RenderFramebufferDescription framebufferDescription;
    framebufferDescription.colorAttachments = attachments;
    framebufferDescription.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDescription);

    // Bytes 255, 51, 0 and 0, 153, 102. Both halves are cleared with all samples equal, so
    // averaging the samples returns the colour exactly.
    const RenderColor leftColor{1.0f, 0.2f, 0.0f, 1.0f};
    const RenderColor rightColor{0.0f, 0.6f, 0.4f, 1.0f};
    // Left, top, right, bottom: the left half is x 0..7 and the right half x 8..15, over the full
    // height.
    const RenderRect leftHalf{0, 0, kSize / 2, kSize};
    const RenderRect rightHalf{kSize / 2, 0, kSize, kSize};

    list->begin();
    const RenderTextureBarrier toColor(multisampled.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, leftColor, &leftHalf, 1);
    list->clearColor(0, rightColor, &rightHalf, 1);
    // Both textures need their resolve layouts before resolveTexture; the source was last in
    // COLOR_WRITE for the clears.
    const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                              {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    list->barriers(RenderBarrierStages::COPY, nullptr, 0, toResolve, 2);
    list->resolveTexture(resolved.get(), multisampled.get());
    list->end();
    submitAndWait();

    std::vector<Rgba8> pixels = readPixels(resolved.get(), kSize, kSize);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            const RenderColor& color = x < kSize / 2 ? leftColor : rightColor;
            ASSERT_TRUE(sameColor(pixels[y * kSize + x], unorm8(color))) << x << "," << y;
        }
    }

    // The multisampled source is still in RESOLVE_SOURCE from the first list, so only the
    // destination is transitioned again.
    list->begin();
    const RenderTextureBarrier backToResolve(resolved.get(), RenderTextureLayout::RESOLVE_DEST);
    list->barriers(RenderBarrierStages::COPY, nullptr, 0, &backToResolve, 1);
    // Source x 8..15, y 4..15 lands at destination x 0..7, y 4..15, so those pixels turn to the
    // right colour while the top four rows of the left half keep the left colour.
    const RenderRect source{kSize / 2, 4, kSize, kSize};
    list->resolveTextureRegion(resolved.get(), 0, 4, multisampled.get(), &source, RenderResolveMode::AVERAGE);
    list->end();
    submitAndWait();

    pixels = readPixels(resolved.get(), kSize, kSize);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            const bool moved = x < kSize / 2 && y >= 4;
            const RenderColor& color = moved || x >= kSize / 2 ? rightColor : leftColor;
            ASSERT_TRUE(sameColor(pixels[y * kSize + x], unorm8(color))) << x << "," << y;
        }
    }
}

// ---- Depth ----------------------------------------------------------------------

// A combined depth-stencil target needs both aspects in its attachment view
// and in its barriers; one clear writes both.
TEST_F(VulkanCommandsTest, vulkan_commands_clear_depth_and_stencil) {
    constexpr std::uint32_t kSize = 8;
    // A combined format: depth is 4 bytes per texel and stencil 1 byte, read back separately by
    // aspect.
    auto depth = device->createTexture(
        texture2D(RenderFormat::D32_FLOAT_S8_UINT, kSize, kSize, RenderTextureFlags::DEPTH_TARGET));
    RenderFramebufferDescription framebufferDescription;
    framebufferDescription.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(framebufferDescription);
    EXPECT_EQ(framebuffer->getWidth(), kSize);
    EXPECT_EQ(framebuffer->getHeight(), kSize);

    list->begin();
    const RenderTextureBarrier toDepth(depth.get(), RenderTextureLayout::DEPTH_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toDepth, 1);
    list->setFramebuffer(framebuffer.get());
    // Clears depth to 0.25 and stencil to 7 over the whole target in one call.
    list->clearDepth(true, true, 0.25f, 7, nullptr, 0);
    const RenderRect corner{0, 0, 2, 2};
    // Only stencil is cleared here, so the 0.0 depth value must not reach the texture; the depth
    // check below proves it.
    list->clearDepth(false, true, 0.0f, 9, &corner, 1);
    list->end();
    submitAndWait();

    const std::vector<std::uint8_t> depthBytes =
        readBack(depth.get(), kSize, kSize, kSize * kSize * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
    for (std::uint32_t i = 0; i < kSize * kSize; i++) {
        float value;
        std::memcpy(&value, &depthBytes[i * 4], 4);
        // An exact comparison works because 0.25 is exactly representable in a 32-bit float.
        ASSERT_EQ(value, 0.25f) << "texel " << i;
    }
    const std::vector<std::uint8_t> stencil =
        readBack(depth.get(), kSize, kSize, kSize * kSize, VK_IMAGE_ASPECT_STENCIL_BIT);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            // The 2 x 2 corner was cleared to 9 afterwards; every other texel keeps 7.
            ASSERT_EQ(stencil[y * kSize + x], x < 2 && y < 2 ? 9 : 7) << x << "," << y;
        }
    }
}

// A read-only depth attachment stays in the depth-read layout while a pass
// on its framebuffer runs, and keeps what it held.
TEST_F(VulkanCommandsTest, vulkan_commands_read_only_depth_keeps_its_contents) {
    constexpr std::uint32_t kSize = 8;
    // A depth-only format, so the depth aspect alone is read back.
    auto depth =
        device->createTexture(texture2D(RenderFormat::D32_FLOAT, kSize, kSize, RenderTextureFlags::DEPTH_TARGET));
    auto color =
        device->createTexture(texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize, RenderTextureFlags::RENDER_TARGET));
    RenderFramebufferDescription writable;
    writable.depthAttachment = depth.get();
    auto depthFramebuffer = device->createFramebuffer(writable);
    const RenderTexture* attachments[] = {color.get()};
    RenderFramebufferDescription readOnly;
    readOnly.colorAttachments = attachments;
    readOnly.colorAttachmentsCount = 1;
    readOnly.depthAttachment = depth.get();
    // With this flag the pass must neither clear nor write the attachment. The earlier transition
    // to DEPTH_READ has to match the layout the pass keeps it in.
    readOnly.depthAttachmentReadOnly = true;
    auto readOnlyFramebuffer = device->createFramebuffer(readOnly);

    list->begin();
    const RenderTextureBarrier toDepth(depth.get(), RenderTextureLayout::DEPTH_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toDepth, 1);
    list->setFramebuffer(depthFramebuffer.get());
    list->clearDepth(true, false, 0.75f, 0, nullptr, 0);
    const RenderTextureBarrier toRead[] = {{depth.get(), RenderTextureLayout::DEPTH_READ},
                                           {color.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, toRead, 2);
    list->setFramebuffer(readOnlyFramebuffer.get());
    // Clearing colour starts a pass on the read-only framebuffer; the 0.75 written before it must
    // come through unchanged.
    list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f}, nullptr, 0);
    list->end();
    submitAndWait();

    const std::vector<std::uint8_t> bytes =
        readBack(depth.get(), kSize, kSize, kSize * kSize * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
    for (std::uint32_t i = 0; i < kSize * kSize; i++) {
        float value;
        std::memcpy(&value, &bytes[i * 4], 4);
        ASSERT_EQ(value, 0.75f) << "texel " << i;
    }
}

// ---- Timestamps ---------------------------------------------------------------

// 52.08 ns per tick, as a 32-bit float, is 3413115 in 48.16 fixed point;
// the expected products were worked out in Python.
TEST(VulkanTimestampScale, vulkan_commands_timestamp_conversion) {
    // A period of 1.0 ns per tick gives exactly 1 << 16, so converting ticks returns them
    // unchanged.
    EXPECT_EQ(vulkanTimestampScale(1.0f), 65536u);
    EXPECT_EQ(vulkanTicksToNanoseconds(123456789, vulkanTimestampScale(1.0f)), 123456789u);
    EXPECT_EQ(vulkanTimestampScale(52.08f), 3413115u);
    // 1000 * 3413115 = 3413115000, and dividing by 65536 gives 52080 with a remainder of 120.
    EXPECT_EQ(vulkanTicksToNanoseconds(1000, 3413115), 52080u);
    // The product needs more than 64 bits.
    EXPECT_EQ(vulkanTicksToNanoseconds(std::uint64_t{1} << 60, 3413115), 4703921849858260992u);
}

TEST_F(VulkanCommandsTest, vulkan_commands_timestamps_around_work) {
    // 64 MiB is large enough that the copy between the two timestamps is measurable.
    constexpr std::uint64_t kBytes = 64ull << 20;
    auto source = device->createBuffer(bufferOf(kBytes, RenderHeapType::DEFAULT, RenderBufferFlags::NONE));
    auto destination = device->createBuffer(bufferOf(kBytes, RenderHeapType::DEFAULT, RenderBufferFlags::NONE));
    auto pool = device->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);

    list->begin();
    // Timestamp queries have to be reset before they are written, and the reset is recorded in the
    // same list ahead of them.
    list->resetQueryPool(pool.get(), 0, 2);
    const RenderBufferBarrier barriers[] = {{source.get(), RenderBufferAccess::READ},
                                            {destination.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStages::COPY, barriers, 2, nullptr, 0);
    list->writeTimestamp(pool.get(), 0);
    list->copyBuffer(destination.get(), source.get());
    list->writeTimestamp(pool.get(), 1);
    list->end();
    // The host times the whole submit and wait, so it bounds the GPU interval from above.
    const auto hostBefore = std::chrono::steady_clock::now();
    submitAndWait();
    const auto hostAfter = std::chrono::steady_clock::now();

    pool->queryResults();
    const std::uint64_t* results = pool->getResults();
    // Also keeps the unsigned subtraction below from wrapping. The results are treated as
    // nanoseconds.
    ASSERT_GT(results[1], results[0]);
    const std::uint64_t gpuNanoseconds = results[1] - results[0];
    const auto hostNanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(hostAfter - hostBefore).count());
    // Copying 64 MiB takes more than 10 microseconds, and the GPU cannot
    // take longer than the host waited for it.
    EXPECT_GT(gpuNanoseconds, 10000u);
    EXPECT_LE(gpuNanoseconds, hostNanoseconds);
}

// ---- Queues and fences -------------------------------------------------------------

TEST_F(VulkanCommandsTest, vulkan_commands_fence_is_unsignalled_after_its_wait) {
    // Reaches past the abstract fence to its Vulkan handle to query the status directly.
    const VkFence handle = static_cast<VulkanCommandFence*>(fence.get())->vk;
    for (int round = 0; round < 2; round++) {
        list->begin();
        list->end();
        submitAndWait();
        // VK_NOT_READY after the wait means the wait reset the fence; the second round shows the
        // reset fence can be submitted and waited on again.
        EXPECT_EQ(vkGetFenceStatus(vulkanDevice->vk, handle), VK_NOT_READY) << "round " << round;
    }
}

// Command queues of one family share its queue: the least used one, whose
// mutex the first of them makes and which outlives them.
TEST_F(VulkanCommandsTest, vulkan_commands_queues_share_the_least_used_queue) {
    auto* first = static_cast<VulkanCommandQueue*>(queue.get());
    ASSERT_NE(first->queue, nullptr);
    EXPECT_TRUE(first->queue->mutex != nullptr);
    // Index 2 of queueFamilyIndices is where the copy family is expected.
    auto secondQueue = device->createCommandQueue(RenderCommandListType::COPY);
    auto* second = static_cast<VulkanCommandQueue*>(secondQueue.get());
    EXPECT_EQ(second->familyIndex, vulkanDevice->queueFamilyIndices[2]);
    // Sharing can only be checked when both command queues fall in one family that has a single
    // queue.
    if (second->familyIndex == first->familyIndex &&
        vulkanDevice->queueFamilies[first->familyIndex].queues.size() == 1) {
        EXPECT_EQ(second->queue, first->queue);
        EXPECT_EQ(first->queue->virtualQueues.size(), 2u);
    }

    // Records of two, one and one users: the first of the least used.
    std::vector<VulkanQueue> records(3);
    records[0].virtualQueues = {first, second};
    records[1].virtualQueues = {first};
    records[2].virtualQueues = {second};
    EXPECT_EQ(vulkanLeastUsedQueue(records), 1u);
    records[0].virtualQueues.clear();
    EXPECT_EQ(vulkanLeastUsedQueue(records), 0u);

    // Destroying the second command queue removes it from the shared record, but the mutex made by
    // the first stays in place.
    secondQueue.reset();
    EXPECT_EQ(first->queue->virtualQueues.size(), 1u);
    EXPECT_TRUE(first->queue->mutex != nullptr);
}

// Concurrent sharing over the distinct families once queues of more than one
// family are in use; lavapipe has one family, so the other cases are made up.
TEST(VulkanQueueFamilySharing, vulkan_commands_sharing_over_distinct_families) {
    const std::uint32_t one[3] = {0, 0, 0};
    // Three family indices, one per list type; when they are all the same, exclusive sharing with
    // a single family is enough.
    VulkanQueueFamilySharing sharing = vulkanQueueFamilySharing(one);
    EXPECT_EQ(sharing.mode, VK_SHARING_MODE_EXCLUSIVE);
    EXPECT_EQ(sharing.familyCount, 1u);

    const std::uint32_t two[3] = {0, 2, 2};
    // Each distinct family appears once in the order first seen: 0, then 2.
    sharing = vulkanQueueFamilySharing(two);
    EXPECT_EQ(sharing.mode, VK_SHARING_MODE_CONCURRENT);
    ASSERT_EQ(sharing.familyCount, 2u);
    EXPECT_EQ(sharing.families[0], 0u);
    EXPECT_EQ(sharing.families[1], 2u);

    const std::uint32_t three[3] = {3, 1, 0};
    sharing = vulkanQueueFamilySharing(three);
    // Three distinct families: all three take part in the concurrent sharing.
    EXPECT_EQ(sharing.mode, VK_SHARING_MODE_CONCURRENT);
    EXPECT_EQ(sharing.familyCount, 3u);
}

// A copy queue uploads, the direct queue copies the upload on after waiting
// on a semaphore, so the second copy reads what the first one wrote. On
// hardware the queues may differ, and then only the semaphore orders the
// two: its wait must hold back the copy's barrier, not only colour output.
TEST_F(VulkanCommandsTest, vulkan_commands_semaphore_orders_queues) {
    constexpr std::uint32_t kBytes = 4096;
    // Records the submits made while it lives, so the two executeCommandLists calls below are
    // submits 0 and 1.
    vulkan_test::DependencyRecorder recorder;
    auto copyQueue = device->createCommandQueue(RenderCommandListType::COPY);
    auto copyList = copyQueue->createCommandList();
    auto semaphore = device->createCommandSemaphore();
    auto upload = device->createBuffer(bufferOf(kBytes, RenderHeapType::UPLOAD, RenderBufferFlags::NONE));
    auto middle = device->createBuffer(bufferOf(kBytes, RenderHeapType::DEFAULT, RenderBufferFlags::NONE));
    auto readback = device->createBuffer(bufferOf(kBytes, RenderHeapType::READBACK, RenderBufferFlags::NONE));
    std::vector<std::uint8_t> data(kBytes);
    // i * 13 + 5 wraps at 256; because 13 is odd, every 256 consecutive bytes take each value
    // once, for example 5, 18 and, at i = 20, 265 - 256 = 9.
    for (std::uint32_t i = 0; i < kBytes; i++)
        data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    std::memcpy(upload->map(0, nullptr), data.data(), kBytes);
    upload->unmap(0, nullptr);

    copyList->begin();
    const RenderBufferBarrier toWrite(middle.get(), RenderBufferAccess::WRITE);
    copyList->barriers(RenderBarrierStages::COPY, &toWrite, 1, nullptr, 0);
    copyList->copyBuffer(middle.get(), upload.get());
    copyList->end();

    list->begin();
    const RenderBufferBarrier readBarriers[] = {{middle.get(), RenderBufferAccess::READ},
                                                {readback.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStages::COPY, readBarriers, 2, nullptr, 0);
    list->copyBufferRegion(readback.get(), middle.get(), kBytes);
    list->barriers(RenderBarrierStages::COPY, &readBarriers[1], 1, nullptr, 0);
    list->end();

    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    const RenderCommandList* uploadLists[] = {copyList.get()};
    // The copy queue signals the semaphore and the direct queue waits on it; only the second
    // submit has a fence, and the semaphore orders the upload before it.
    copyQueue->executeCommandLists(uploadLists, 1, nullptr, 0, semaphores, 1, nullptr);
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, semaphores, 1, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());

    ASSERT_EQ(recorder.submits.size(), 2u);
    // One wait stage mask for the one semaphore waited on.
    ASSERT_EQ(recorder.submits[1].waitStages.size(), 1u);
    // The source stages of the first barrier that touches the middle buffer in the direct list.
    // Under Vulkan's rules, that barrier extends the semaphore wait only when its source stages
    // are part of the wait's stage mask, which is what the helper is given to check.
    const VkPipelineStageFlags firstUse =
        recorder.firstBarrierSource(commandBuffer(), static_cast<VulkanBuffer*>(middle.get())->vk);
    EXPECT_TRUE(vulkan_test::waitChainsWithBarrier(recorder.submits[1].waitStages[0], firstUse))
        << std::hex << "wait stages 0x" << recorder.submits[1].waitStages[0] << ", barrier source 0x" << firstUse;
    // Matches only if the direct queue's copy read the middle buffer after the copy queue had
    // written it.
    EXPECT_EQ(std::memcmp(readback->map(0, nullptr), data.data(), kBytes), 0);
    readback->unmap(0, nullptr);
}

} // namespace
