// The draws a renderer makes first, judged by what they leave in their
// targets: a draw into two colour targets after setting one viewport, and
// indexed draws with 32-, 16- and 8-bit indices. The quads have their edges
// on pixel boundaries, so which pixels they cover is exact, and the expected
// pictures are painted here from the rectangles alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rhi/render_command_list.h"
#include "shaders/paths_color.ps.spv.h"
#include "shaders/paths_quad.vs.spv.h"
#include "shaders/paths_two_targets.ps.spv.h"
#include "vulkan_readback.h"

namespace {

using namespace Tarvis;
using vulkan_test::bufferOf;
using vulkan_test::samePicture;
using vulkan_test::texture2D;

constexpr std::uint32_t kSize = 32;

// Right and bottom exclusive, in pixels.
struct PixelRect {
    std::uint32_t left, top, right, bottom;
};

// Four corners in normalized device coordinates (y grows downwards in
// Vulkan): top left, top right, bottom left, bottom right.
void appendQuad(std::vector<float>& vertices, const PixelRect& rect) {
    auto ndc = [](std::uint32_t pixel) { return 2.0f * float(pixel) / float(kSize) - 1.0f; };
    const float corners[] = {ndc(rect.left), ndc(rect.top),    ndc(rect.right), ndc(rect.top),
                             ndc(rect.left), ndc(rect.bottom), ndc(rect.right), ndc(rect.bottom)};
    vertices.insert(vertices.end(), std::begin(corners), std::end(corners));
}

// A colour whose channels are multiples of 0.2, which R8G8B8A8_UNORM stores
// without rounding questions (0.2 is 51 of 255).
std::uint32_t packed(const RenderColor& color) {
    auto channel = [](float value) { return static_cast<std::uint32_t>(value * 255.0f + 0.5f); };
    return channel(color.r) | channel(color.g) << 8 | channel(color.b) << 16 | channel(color.a) << 24;
}

std::vector<std::uint32_t> paint(const RenderColor& background, const PixelRect& rect, const RenderColor& inside) {
    std::vector<std::uint32_t> picture(kSize * kSize, packed(background));
    for (std::uint32_t y = rect.top; y < rect.bottom; y++) {
        for (std::uint32_t x = rect.left; x < rect.right; x++) {
            picture[y * kSize + x] = packed(inside);
        }
    }
    return picture;
}

struct TargetColors {
    RenderColor first;
    RenderColor second;
};

class VulkanDrawPathsTest : public vulkan_test::ReadbackTest {
protected:
    void SetUp() override {
        ReadbackTest::SetUp();
        if (HasFatalFailure()) return;
        vertexShader =
            device->createShader(paths_quad_vsSPIRV, sizeof(paths_quad_vsSPIRV), "VSMain", RenderShaderFormat::SPIRV);
        RenderPushConstantRange range;
        range.size = sizeof(TargetColors);
        range.stageFlags = RenderShaderStageFlags::PIXEL;
        RenderPipelineLayoutDescription layoutDescription;
        layoutDescription.pushConstantRanges = &range;
        layoutDescription.pushConstantRangesCount = 1;
        layout = device->createPipelineLayout(layoutDescription);
    }

    void TearDown() override {
        framebuffer.reset();
        targets.clear();
        pipeline.reset();
        pixelShader.reset();
        layout.reset();
        vertexShader.reset();
        ReadbackTest::TearDown();
    }

    // RGBA8 targets, a framebuffer of them and a pipeline writing all of them.
    void makeTargets(std::uint32_t count, const std::uint32_t* pixelSpirv, std::size_t pixelSpirvBytes) {
        RenderGraphicsPipelineDescription description;
        std::vector<const RenderTexture*> attachments;
        for (std::uint32_t i = 0; i < count; i++) {
            targets.push_back(device->createTexture(
                texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize, RenderTextureFlags::RENDER_TARGET)));
            attachments.push_back(targets.back().get());
            description.renderTargetFormat[i] = RenderFormat::R8G8B8A8_UNORM;
        }
        RenderFramebufferDescription framebufferDescription;
        framebufferDescription.colorAttachments = attachments.data();
        framebufferDescription.colorAttachmentsCount = count;
        framebuffer = device->createFramebuffer(framebufferDescription);

        pixelShader = device->createShader(pixelSpirv, pixelSpirvBytes, "PSMain", RenderShaderFormat::SPIRV);
        description.pipelineLayout = layout.get();
        description.vertexShader = vertexShader.get();
        description.pixelShader = pixelShader.get();
        description.renderTargetCount = count;
        description.inputSlots = &slot;
        description.inputSlotsCount = 1;
        description.inputElements = &element;
        description.inputElementsCount = 1;
        pipeline = device->createGraphicsPipeline(description);
    }

    // Targets into COLOR_WRITE, each cleared to its colour, and the draw
    // state the renderer sets: one viewport and one scissor for the whole
    // framebuffer.
    void recordPassStart(const std::vector<RenderColor>& clearColors, RenderBuffer* vertices) {
        std::vector<RenderTextureBarrier> toColor;
        for (const auto& target : targets) {
            toColor.emplace_back(target.get(), RenderTextureLayout::COLOR_WRITE);
        }
        list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, toColor.data(),
                       static_cast<std::uint32_t>(toColor.size()));
        list->setFramebuffer(framebuffer.get());
        for (std::uint32_t i = 0; i < clearColors.size(); i++) {
            list->clearColor(i, clearColors[i], nullptr, 0);
        }
        list->setPipeline(pipeline.get());
        list->setGraphicsPipelineLayout(layout.get());
        const RenderViewport viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const RenderRect scissor{0, 0, int(kSize), int(kSize)};
        list->setScissors(&scissor, 1);
        const RenderVertexBufferView view{RenderBufferReference(vertices), 0};
        list->setVertexBuffers(0, &view, 1, &slot);
    }

    const RenderInputSlot slot{0, 2 * sizeof(float), RenderInputSlotClassification::PER_VERTEX};
    const RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    std::vector<std::unique_ptr<RenderTexture>> targets;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// ---- Two colour targets -------------------------------------------------------

// One viewport set, two targets drawn: the pipeline must not ask for one
// viewport per target, or the draw reads viewports never set.
TEST_F(VulkanDrawPathsTest, multi_target_draw_after_one_viewport_fills_both_targets) {
    makeTargets(2, paths_two_targets_psSPIRV, sizeof(paths_two_targets_psSPIRV));
    const PixelRect rect{8, 4, 24, 20};
    std::vector<float> vertices;
    appendQuad(vertices, rect);
    RenderBuffer* vertexBuffer = upload(vertices.data(), vertices.size() * sizeof(float), RenderBufferFlags::VERTEX);

    const std::vector<RenderColor> clears = {{0.2f, 0.4f, 0.6f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    const TargetColors colors{{1.0f, 0.0f, 0.2f, 1.0f}, {0.0f, 0.8f, 1.0f, 0.4f}};
    list->begin();
    recordPassStart(clears, vertexBuffer);
    list->setGraphicsPushConstants(0, &colors);
    // The quad's two triangles: corners 0, 1, 2 and corners 1, 2, 3.
    list->drawInstanced(3, 1, 0, 0);
    list->drawInstanced(3, 1, 1, 0);
    list->end();
    submitAndWait();

    EXPECT_TRUE(samePicture(readTexels(targets[0].get()), paint(clears[0], rect, colors.first), kSize));
    EXPECT_TRUE(samePicture(readTexels(targets[1].get()), paint(clears[1], rect, colors.second), kSize));
}

// ---- Index formats ------------------------------------------------------------------

// Two quads' vertices and twelve indices, the second six of which name the
// second quad: drawing six indices from index 6 paints that quad alone, and
// an index size read wrongly lands elsewhere.
struct IndexFormatCase {
    const char* name;
    RenderFormat format;
    std::uint32_t bytes;
};

void PrintTo(const IndexFormatCase& c, std::ostream* out) { *out << c.name; }

class VulkanIndexFormatsTest : public VulkanDrawPathsTest, public ::testing::WithParamInterface<IndexFormatCase> {};

std::vector<std::uint8_t> indexBytes(const IndexFormatCase& c, std::uint32_t leadingBytes) {
    const std::uint32_t indices[] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    std::vector<std::uint8_t> bytes(leadingBytes, 0xCD);
    for (const std::uint32_t index : indices) {
        const std::uint8_t* little = reinterpret_cast<const std::uint8_t*>(&index);
        bytes.insert(bytes.end(), little, little + c.bytes);
    }
    return bytes;
}

TEST_P(VulkanIndexFormatsTest, index_formats_draw_the_quad_its_indices_name) {
    const IndexFormatCase& c = GetParam();
    if (c.format == RenderFormat::R8_UINT) {
        ASSERT_TRUE(device->getCapabilities().indexTypeUint8) << "lavapipe offers 8-bit indices";
    }
    makeTargets(1, paths_color_psSPIRV, sizeof(paths_color_psSPIRV));
    const PixelRect first{2, 2, 10, 10};
    const PixelRect second{12, 16, 30, 28};
    std::vector<float> vertices;
    appendQuad(vertices, first);
    appendQuad(vertices, second);
    RenderBuffer* vertexBuffer = upload(vertices.data(), vertices.size() * sizeof(float), RenderBufferFlags::VERTEX);
    // The view starts 8 bytes into its buffer, a multiple of every index size.
    constexpr std::uint32_t kViewOffset = 8;
    const std::vector<std::uint8_t> bytes = indexBytes(c, kViewOffset);
    RenderBuffer* indexBuffer = upload(bytes.data(), bytes.size(), RenderBufferFlags::INDEX);

    const RenderColor clear{0.0f, 0.2f, 0.0f, 1.0f};
    const TargetColors colors{{0.8f, 0.6f, 0.4f, 1.0f}, {}};
    list->begin();
    recordPassStart({clear}, vertexBuffer);
    const RenderIndexBufferView view{RenderBufferReference(indexBuffer, kViewOffset),
                                     static_cast<std::uint32_t>(bytes.size() - kViewOffset), c.format};
    list->setIndexBuffer(&view);
    list->setGraphicsPushConstants(0, &colors);
    list->drawIndexedInstanced(6, 1, 6, 0, 0);
    list->end();
    submitAndWait();

    EXPECT_TRUE(samePicture(readTexels(targets[0].get()), paint(clear, second, colors.first), kSize));
}

INSTANTIATE_TEST_SUITE_P(Formats, VulkanIndexFormatsTest,
                         ::testing::Values(IndexFormatCase{"uint32", RenderFormat::R32_UINT, 4},
                                           IndexFormatCase{"uint16", RenderFormat::R16_UINT, 2},
                                           IndexFormatCase{"uint8", RenderFormat::R8_UINT, 1}),
                         [](const ::testing::TestParamInfo<IndexFormatCase>& info) { return info.param.name; });

// Counts the index buffers bound while it lives, by standing in for volk's
// process-wide entry point (one at a time, on one thread).
class IndexBindCounter {
public:
    IndexBindCounter() : real(vkCmdBindIndexBuffer) {
        current = this;
        vkCmdBindIndexBuffer = bind;
    }
    ~IndexBindCounter() {
        vkCmdBindIndexBuffer = real;
        current = nullptr;
    }
    IndexBindCounter(const IndexBindCounter&) = delete;
    IndexBindCounter& operator=(const IndexBindCounter&) = delete;

    std::vector<VkIndexType> types;

private:
    static VKAPI_ATTR void VKAPI_CALL bind(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                           VkIndexType type) {
        current->types.push_back(type);
        current->real(commandBuffer, buffer, offset, type);
    }

    static inline IndexBindCounter* current = nullptr;
    PFN_vkCmdBindIndexBuffer real;
};

// A device without 8-bit indices (here one that has them, told otherwise)
// refuses such a view with a message and records no bind, which Vulkan
// would reject; the other sizes still bind.
TEST_F(VulkanDrawPathsTest, index_formats_uint8_refused_where_not_offered) {
    vulkanDevice->capabilities.indexTypeUint8 = false;
    const std::uint8_t bytes[8] = {};
    RenderBuffer* indexBuffer = upload(bytes, sizeof(bytes), RenderBufferFlags::INDEX);
    const RenderIndexBufferView eightBit{RenderBufferReference(indexBuffer), sizeof(bytes), RenderFormat::R8_UINT};
    const RenderIndexBufferView sixteenBit{RenderBufferReference(indexBuffer), sizeof(bytes), RenderFormat::R16_UINT};

    IndexBindCounter counter;
    list->begin();
    ::testing::internal::CaptureStderr();
    list->setIndexBuffer(&eightBit);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    list->setIndexBuffer(&sixteenBit);
    list->end();
    submitAndWait();

    EXPECT_EQ(printed, "setIndexBuffer refused: the device lacks 8-bit indices.\n");
    EXPECT_EQ(counter.types, (std::vector<VkIndexType>{VK_INDEX_TYPE_UINT16}));
}

} // namespace
