// The harness's draw path and the full-screen vertex program under it: a
// pixel program of the test's own writes the interpolated texture
// coordinate, which must run from (0, 0) at the top left to (1, 1) at the
// bottom right of the target, sampled at pixel centres.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fixed_program_harness.h"
#include "shaders/harness_coordinates.ps.spv.h"

namespace {

using namespace Tarvis;

Plix::FixedProgram coordinatesProgram() {
    Plix::FixedProgram program;
    program.module = "harness_coordinates.ps";
    program.stage = RenderShaderStageFlags::PIXEL;
    program.spirv = harness_coordinates_psSPIRV;
    program.target = Plix::FixedTarget::Color;
    return program;
}

class FixedProgramHarnessTest : public vulkan_test::FixedProgramTest {};

TEST_F(FixedProgramHarnessTest, full_screen_triangle_covers_the_target_top_left_first) {
    constexpr std::uint32_t kSize = 4;
    // With HDR the target keeps 16 bits a channel, plenty for eighths.
    vulkan_test::FixedPipelineOptions options;
    options.usesHDR = true;
    const Plix::FixedProgram program = coordinatesProgram();
    vulkan_test::FixedProgramRun& run = makeProgram(program, options);
    auto target = device->createTexture(
        vulkan_test::texture2D(Plix::fixedColorFormat(true), kSize, kSize, RenderTextureFlags::RENDER_TARGET));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription framebufferDescription;
    framebufferDescription.colorAttachments = attachments;
    framebufferDescription.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDescription);

    list->begin();
    const RenderTextureBarrier toTarget(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toTarget, 1);
    recordDraw(run, framebuffer.get(), nullptr, kSize, kSize);
    list->end();
    submitAndWait();

    const std::vector<std::uint8_t> bytes = readImage(target.get(), kSize, kSize, kSize * kSize * 8);
    std::vector<std::uint16_t> channels(kSize * kSize * 4);
    std::memcpy(channels.data(), bytes.data(), bytes.size());
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            const std::uint16_t* texel = &channels[(y * kSize + x) * 4];
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_NEAR(texel[0] / 65535.0, (x + 0.5) / kSize, 1e-3);
            EXPECT_NEAR(texel[1] / 65535.0, (y + 0.5) / kSize, 1e-3);
            EXPECT_EQ(texel[2], 0);
            EXPECT_EQ(texel[3], 65535);
        }
    }
}

} // namespace
