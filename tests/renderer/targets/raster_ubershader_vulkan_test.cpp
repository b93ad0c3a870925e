// The ubershader made on lavapipe at one and four samples, with and without
// HDR: all eight variants and the three noise pipelines valid, and the
// validation layer silent (the fixture fails the case otherwise).

#include <gtest/gtest.h>

#include <cstdint>

#include "targets/raster_ubershader.h"
#include "targets/shader_library.h"
#include "vulkan_device_fixture.h"

namespace {

class RasterUbershaderVulkanTest : public vulkan_test::DeviceTest {};

TEST_F(RasterUbershaderVulkanTest, ubershader_builds_every_pipeline_at_one_and_four_samples) {
    for (const bool usesHDR : {false, true}) {
        Plix::ShaderLibrary library(usesHDR, false);
        library.linearSamplers.setupLinear(*device);
        library.nearestSamplers.setupNearest(*device);
        for (const std::uint32_t count : {1u, 4u}) {
            SCOPED_TRACE(::testing::Message() << count << " samples, HDR " << usesHDR);
            Tarvis::RenderMultisampling multisampling;
            multisampling.sampleCount = count;
            Plix::RasterUbershader ubershader(*device, Tarvis::RenderShaderFormat::SPIRV, multisampling, library, 4);
            ubershader.waitForPipelineCreation();
            ASSERT_NE(ubershader.pipelineLayout, nullptr);
            EXPECT_TRUE(ubershader.pipelineLayout->isValid());
            for (std::uint32_t i = 0; i < 8; i++) {
                const Tarvis::RenderPipeline* pipeline = ubershader.getPipeline(i & 1, (i >> 1) & 1, i >> 2);
                ASSERT_NE(pipeline, nullptr) << "variant " << i;
                EXPECT_TRUE(pipeline->isValid()) << "variant " << i;
            }
            for (const auto& noise : ubershader.noisePipelines) {
                ASSERT_NE(noise, nullptr);
                EXPECT_TRUE(noise->isValid());
            }
        }
    }
}

} // namespace
