// The descriptor-set records and sampler libraries made on lavapipe under
// the validation layer: every set, both libraries, the raster pipeline
// layout from records built without a device, and a device without
// descriptor indexing.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rhi/render_builders.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/raster_descriptor_set.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/sampler_library.h"
#include "targets/texture_descriptor_sets.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Plix;

class DescriptorSetsVulkanTest : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        linear = std::make_unique<SamplerLibrary>();
        nearest = std::make_unique<SamplerLibrary>();
        linear->setupLinear(*device);
        nearest->setupNearest(*device);
        for (std::uint32_t i = 0; i < SamplerLibrary::kSamplerCount; i++) {
            ASSERT_NE(linear->sampler(i), nullptr);
            ASSERT_TRUE(linear->sampler(i)->isValid()) << i;
            ASSERT_TRUE(nearest->sampler(i)->isValid()) << i;
        }
    }

    void TearDown() override {
        nearest.reset();
        linear.reset();
        DeviceTest::TearDown();
    }

    std::unique_ptr<Tarvis::RenderTexture> createTexture() {
        Tarvis::RenderTextureDescription desc;
        desc.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
        desc.width = 4;
        desc.height = 4;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
        return device->createTexture(desc);
    }

    std::unique_ptr<SamplerLibrary> linear;
    std::unique_ptr<SamplerLibrary> nearest;
};

TEST_F(DescriptorSetsVulkanTest, descriptor_sets_every_record_created) {
    ASSERT_TRUE(TextureArrayDescriptorSet::deviceRefusal(device->getCapabilities()).empty());
    const bool raytracing = device->getCapabilities().raytracing;
    {
        const std::unique_ptr<DescriptorSetRecord> records[] = {
            std::make_unique<TextureCopyDescriptorSet>(device.get()),
            std::make_unique<TextureDescriptorSet>(device.get()),
            std::make_unique<TextureSamplerDescriptorSet>(linear->clampClamp.get(), device.get()),
            std::make_unique<ChangeCountDescriptorSet>(device.get()),
            std::make_unique<FramebufferWriteDescriptorSet>(device.get()),
            std::make_unique<FramebufferChangesDescriptorSet>(device.get()),
            std::make_unique<FramebufferChangesDrawDescriptorSet>(device.get()),
            std::make_unique<FramebufferReinterpretDescriptorSet>(device.get()),
            std::make_unique<FramebufferReadBufferDescriptorSet>(device.get()),
            std::make_unique<FramebufferReadTextureDescriptorSet>(device.get()),
            std::make_unique<RSPModifyDescriptorSet>(device.get()),
            std::make_unique<RSPProcessDescriptorSet>(device.get()),
            std::make_unique<RSPWorldDescriptorSet>(device.get()),
            std::make_unique<VertexTestZDescriptorSet>(device.get()),
            std::make_unique<FramebufferParamsDescriptorSet>(device.get()),
            std::make_unique<TextureArrayDescriptorSet>(device.get(), 0),
            std::make_unique<TextureArrayDescriptorSet>(device.get(), 1024),
            std::make_unique<RasterDescriptorSet>(*linear, *nearest, raytracing, device.get()),
        };
        for (std::size_t i = 0; i < std::size(records); i++) {
            ASSERT_NE(records[i]->descriptorSet, nullptr) << i;
            EXPECT_TRUE(records[i]->descriptorSet->isValid()) << i;
        }
    }

    // Writes land at the records' indices: a texture at the last slot of a
    // texture array's capacity, and at the last binding of the raster set.
    const std::unique_ptr<Tarvis::RenderTexture> texture = createTexture();
    const TextureArrayDescriptorSet textures(device.get(), 16);
    textures.descriptorSet->setTexture(textures.gTextures + 15, texture.get(), Tarvis::RenderTextureLayout::SHADER_READ,
                                       nullptr);
    const RasterDescriptorSet raster(*linear, *nearest, raytracing, device.get());
    raster.descriptorSet->setTexture(raster.reservedTexture, texture.get(), Tarvis::RenderTextureLayout::SHADER_READ,
                                     nullptr);
}

// The raster layout of the ubershader, made from records built without a
// device: raster set, texture array twice, framebuffer parameters.
TEST_F(DescriptorSetsVulkanTest, descriptor_sets_raster_layout_from_descriptions) {
    const RasterDescriptorSet raster(*linear, *nearest, device->getCapabilities().raytracing, nullptr);
    const TextureArrayDescriptorSet textures(nullptr, 0);
    const FramebufferParamsDescriptorSet params(nullptr);
    EXPECT_EQ(raster.descriptorSet, nullptr);
    EXPECT_EQ(textures.descriptorSet, nullptr);
    EXPECT_EQ(params.descriptorSet, nullptr);

    Tarvis::RenderPipelineLayoutBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addDescriptorSet(raster.description()), 0u);
    EXPECT_EQ(builder.addDescriptorSet(textures.description()), 1u);
    EXPECT_EQ(builder.addDescriptorSet(textures.description()), 2u);
    EXPECT_EQ(builder.addDescriptorSet(params.description()), 3u);
    builder.end();
    const std::unique_ptr<Tarvis::RenderPipelineLayout> layout = builder.create(*device);
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->isValid());
}

// Without descriptor indexing the device is refused with one line, and a
// texture array built on it all the same makes no set (so none can be
// bound) and prints nothing of its own; the other records are made.
TEST_F(DescriptorSetsVulkanTest, descriptor_sets_without_descriptor_indexing) {
    vulkanDevice->capabilities.descriptorIndexing = false;
    EXPECT_EQ(TextureArrayDescriptorSet::deviceRefusal(device->getCapabilities()),
              "The graphics device lacks descriptor indexing, which the renderer's texture arrays need.");

    ::testing::internal::CaptureStderr();
    const TextureArrayDescriptorSet textures(device.get(), 64);
    const RasterDescriptorSet raster(*linear, *nearest, false, device.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(textures.descriptorSet, nullptr);
    EXPECT_TRUE(textures.description().lastRangeBoundless);
    ASSERT_NE(raster.descriptorSet, nullptr);
    EXPECT_TRUE(raster.descriptorSet->isValid());
    vulkanDevice->capabilities.descriptorIndexing = true;
}

} // namespace
