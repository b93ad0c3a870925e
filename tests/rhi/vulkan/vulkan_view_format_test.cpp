// Views in another format than their texture's: a typeless texture written
// through one view and read through another, every typeless family viewed
// as each of its members under the validation layer (which knows Vulkan's
// compatibility classes), and a view outside its texture's family refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_descriptor_set.h"
#include "shaders/view_format_read.cs.spv.h"
#include "shaders/view_format_write.cs.spv.h"
#include "vulkan_readback.h"
#include "vulkan_translate.h"

namespace {

using namespace Tarvis;
using vulkan_test::bufferOf;
using vulkan_test::texture2D;

RenderTextureViewDescription view2D(RenderFormat format) {
    RenderTextureViewDescription view;
    view.format = format;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    return view;
}

class VulkanViewFormatTest : public vulkan_test::ReadbackTest {};

// The write shader stores the bits of floats as integers through R32_UINT;
// the read shader loads them as floats through R32_FLOAT. Every bit must
// come through, which only the same memory seen in both formats gives.
TEST_F(VulkanViewFormatTest, view_format_r32_typeless_written_as_uint_read_as_float) {
    constexpr std::uint32_t kSize = 16;
    auto texture = device->createTexture(texture2D(RenderFormat::R32_TYPELESS, kSize, kSize,
                                                   RenderTextureFlags::STORAGE | RenderTextureFlags::UNORDERED_ACCESS));
    auto asUint = texture->createTextureView(view2D(RenderFormat::R32_UINT));
    auto asFloat = texture->createTextureView(view2D(RenderFormat::R32_FLOAT));
    ASSERT_NE(static_cast<VulkanTextureView*>(asUint.get())->vk, VK_NULL_HANDLE);
    ASSERT_NE(static_cast<VulkanTextureView*>(asFloat.get())->vk, VK_NULL_HANDLE);

    constexpr std::uint64_t kBytes = kSize * kSize * sizeof(float);
    auto output = device->createBuffer(bufferOf(kBytes, RenderHeapType::DEFAULT, RenderBufferFlags::STORAGE));
    auto readback = device->createBuffer(bufferOf(kBytes, RenderHeapType::READBACK, RenderBufferFlags::NONE));

    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 2, nullptr},
    };
    const RenderDescriptorSetDescription setDescription{ranges, 3, false, 0};
    RenderPipelineLayoutDescription layoutDescription;
    layoutDescription.descriptorSetDescs = &setDescription;
    layoutDescription.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutDescription);
    auto writeShader = device->createShader(view_format_write_csSPIRV, sizeof(view_format_write_csSPIRV), "CSMain",
                                            RenderShaderFormat::SPIRV);
    auto readShader = device->createShader(view_format_read_csSPIRV, sizeof(view_format_read_csSPIRV), "CSMain",
                                           RenderShaderFormat::SPIRV);
    RenderComputePipelineDescription pipelineDescription;
    pipelineDescription.pipelineLayout = layout.get();
    pipelineDescription.computeShader = writeShader.get();
    auto writePipeline = device->createComputePipeline(pipelineDescription);
    pipelineDescription.computeShader = readShader.get();
    auto readPipeline = device->createComputePipeline(pipelineDescription);

    auto set = device->createDescriptorSet(setDescription);
    set->setTexture(0, texture.get(), RenderTextureLayout::GENERAL, asUint.get());
    set->setTexture(1, texture.get(), RenderTextureLayout::SHADER_READ, asFloat.get());
    const RenderBufferStructuredView structured{sizeof(float), 0};
    set->setBuffer(2, output.get(), 0, &structured, nullptr);

    list->begin();
    const RenderTextureBarrier toGeneral(texture.get(), RenderTextureLayout::GENERAL);
    list->barriers(RenderBarrierStages::COMPUTE, nullptr, 0, &toGeneral, 1);
    list->setComputePipelineLayout(layout.get());
    list->setPipeline(writePipeline.get());
    list->setComputeDescriptorSet(set.get(), 0);
    list->dispatch(kSize / 8, kSize / 8, 1);
    const RenderTextureBarrier toRead(texture.get(), RenderTextureLayout::SHADER_READ);
    const RenderBufferBarrier outputWrite(output.get(), RenderBufferAccess::WRITE);
    list->barriers(RenderBarrierStages::COMPUTE, &outputWrite, 1, &toRead, 1);
    list->setPipeline(readPipeline.get());
    list->setComputeDescriptorSet(set.get(), 0);
    list->dispatch(kSize / 8, kSize / 8, 1);
    const RenderBufferBarrier copyBarriers[] = {{output.get(), RenderBufferAccess::READ},
                                                {readback.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStages::COPY, copyBarriers, 2, nullptr, 0);
    list->copyBufferRegion(readback.get(), output.get(), kBytes);
    list->barriers(RenderBarrierStages::COPY, &copyBarriers[1], 1, nullptr, 0);
    list->end();
    submitAndWait();

    const std::vector<std::uint32_t> bits = readBuffer<std::uint32_t>(readback.get(), kSize * kSize);
    for (std::uint32_t i = 0; i < kSize * kSize; i++) {
        ASSERT_EQ(bits[i], 0x3F800000u + i * 0x1000u) << "texel " << i % kSize << "," << i / kSize;
    }
}

// Every typeless format the device can sample, as each member of its family:
// the image and every view are made, and the layer has nothing to say about
// mutability or the format list.
TEST_F(VulkanViewFormatTest, view_format_every_typeless_family_member) {
    int families = 0;
    for (std::uint32_t value = 0; value < kRenderFormatCount; value++) {
        const auto format = static_cast<RenderFormat>(value);
        if (!RenderFormatIsTypeless(format)) continue;
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(vulkanDevice->physicalDevice, toVkFormat(format), &properties);
        if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) continue;
        SCOPED_TRACE(RenderFormatName(format));
        families++;
        auto texture = device->createTexture(texture2D(format, 8, 8, RenderTextureFlags::NONE));
        ASSERT_NE(static_cast<VulkanTexture*>(texture.get())->vk, VK_NULL_HANDLE);
        const RenderViewFormats members = RenderFormatViewFormats(format);
        EXPECT_GE(members.count, 2u);
        for (std::uint32_t i = 0; i < members.count; i++) {
            auto view = texture->createTextureView(view2D(members.formats[i]));
            EXPECT_NE(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE)
                << RenderFormatName(members.formats[i]);
        }
    }
    // The plain families at least; lavapipe samples the block formats too.
    EXPECT_GE(families, 10);
}

// A typed texture may only be viewed as itself, and a typeless one only
// within its family: anything else is refused before Vulkan sees it.
TEST_F(VulkanViewFormatTest, view_format_outside_the_family_refused) {
    struct Case {
        RenderFormat texture;
        RenderFormat view;
    };
    const Case cases[] = {
        {RenderFormat::R32_FLOAT, RenderFormat::R32_UINT},
        {RenderFormat::R8G8B8A8_UNORM, RenderFormat::R8G8B8A8_TYPELESS},
        {RenderFormat::R8G8B8A8_TYPELESS, RenderFormat::B8G8R8A8_UNORM},
        {RenderFormat::R32_TYPELESS, RenderFormat::R16G16_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RenderFormatName(c.texture)) + " as " + RenderFormatName(c.view));
        auto texture = device->createTexture(texture2D(c.texture, 8, 8, RenderTextureFlags::NONE));
        ASSERT_NE(static_cast<VulkanTexture*>(texture.get())->vk, VK_NULL_HANDLE);
        ::testing::internal::CaptureStderr();
        auto view = texture->createTextureView(view2D(c.view));
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);
        EXPECT_EQ(printed, "Unable to create a texture view: a texture of " + std::string(RenderFormatName(c.texture)) +
                               " cannot be viewed as " + RenderFormatName(c.view) + ".\n");
    }
}

} // namespace
