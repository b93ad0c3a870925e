// Specialized raster shaders on lavapipe, through the raster program
// harness: for a table of descriptions, a draw with the specialized shader's
// pipeline, with the ubershader's pipeline (the words read at run time) and
// with the unspecialized modules specialized by the driver (the words as
// the pipeline's specialization constants) gives the same pixels. The
// validation layer is on; any message fails the case.

#include "raster_program_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "targets/shader_compiler.h"
#include "targets/spirv_module_set.h"

namespace {

using Plix::RasterProgramId;
using vulkan_test::RasterDraw;
using vulkan_test::RasterPixels;

// The harness draws into a 16-bit target: flags bit 29 says so to the
// programs and to the specialized pipeline alike. Bit 1 asks for the depth
// clamp the harness's other pipelines use.
constexpr std::uint32_t kHDR = 1u << 29;
constexpr std::uint32_t kDepthClamp = 1u << 1;
constexpr std::uint32_t kNoFlat = 1u << 3;

struct DrawRow {
    const char* name;
    Plix::ShaderDescription description; // ccL, ccH, omL, omH, flags
};

// Combiner fields (first cycle; second cycle): colour A 20-23; 5-8 of ccL,
// C 15-19; 0-4 of ccL, alpha A 12-14 of ccL; 21-23 of ccH, alpha C 9-11 of
// ccL; 18-20 of ccH; colour B 28-31; 24-27, D 15-17; 6-8, alpha B 12-14;
// 3-5 and alpha D 9-11; 0-2 of ccH.
const DrawRow kRows[] = {
    // One cycle: (environment − primitive) × shade alpha + shade, alpha one;
    // blender without force blend, first P = 1: the framebuffer shows.
    {"one_cycle_combiner_blend_p1",
     {5u << 5 | 11u, 3u << 24 | 4u << 6 | 7u << 3 | 6u, 1u << 30, 0u << 20, kHDR | kDepthClamp}},
    // The same combiner with alpha = shade alpha, force blend and the
    // blender mixing it over the framebuffer by that alpha (P = combined,
    // A = combined alpha, M = framebuffer, B = 1 − A).
    {"one_cycle_combiner_force_blend_over_memory",
     {5u << 5 | 11u, 3u << 24 | 7u << 21 | 7u << 18 | 4u << 6 | 7u << 3 | 4u, 1u << 14 | 1u << 22 | 1u << 20, 0u << 20,
      kHDR | kDepthClamp}},
    // Two cycles: texel-free shade × primitive, then combined + environment;
    // force blend with the blend colour over the combined alpha.
    {"two_cycle_force_blend",
     {4u << 20 | 3u << 15 | 7u << 12 | 7u << 9 | 0u << 5 | 6u,
      8u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 7u << 15 | 7u << 12 | 7u << 9 | 5u << 6 | 7u << 3 | 6u,
      1u << 14 | 2u << 30 | 0u << 26 | 1u << 22 | 0u << 18 | 2u << 28 | 0u << 24 | 1u << 20, 1u << 20,
      kHDR | kDepthClamp}},
    // Without the flat colour: the shade passes through, no blending.
    {"no_flat_shade", {0u, 4u << 6 | 6u, 0u, 0u, kHDR | kDepthClamp | kNoFlat}},
    // Fill mode takes the combiner's result as it is.
    {"fill_environment", {0u, 5u << 6 | 6u, 0u, 3u << 20, kHDR | kDepthClamp}},
};

class SpecializedShaderVulkanTest : public vulkan_test::RasterProgramTest {
protected:
    void SetUp() override {
        vulkan_test::RasterProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(modules.prepare(Plix::specializableRasterModules()));
    }

    RasterDraw drawOf(const Plix::ShaderDescription& description) const {
        RasterDraw draw;
        draw.params = description;
        draw.rdp.primColor = {0.5f, 0.25f, 0.75f, 0.5f};
        draw.rdp.envColor = {0.3f, 0.6f, 0.9f, 1.0f};
        draw.rdp.blendColor = {0.2f, 0.4f, 0.1f, 0.5f};
        draw.framebufferColor = {0.25f, 0.5f, 0.75f, 1.0f};
        // Colours that differ per vertex, so shading shows.
        draw.vertices = vulkan_test::flatQuad(4, 4, 0.5f, {0.2f, 0.4f, 0.6f, 0.8f});
        draw.vertices[1].color = {0.9f, 0.1f, 0.3f, 0.4f};
        draw.vertices[3].color = {0.9f, 0.1f, 0.3f, 0.4f};
        return draw;
    }

    Plix::SpirvModuleSet modules;
    Plix::ShaderCompiler compiler;
};

TEST_F(SpecializedShaderVulkanTest, specialized_shader_draws_as_the_ubershader_and_the_driver) {
    Tarvis::RenderMultisampling multisampling;
    multisampling.sampleCount = 1;
    for (const DrawRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const bool flat = (row.description.flags & kNoFlat) == 0;

        const Plix::RasterShader shader(*device, row.description, pipelineLayout(), Tarvis::RenderShaderFormat::SPIRV,
                                        multisampling, compiler, modules);
        ASSERT_NE(shader.pipeline, nullptr);
        ASSERT_TRUE(shader.pipeline->isValid());

        // The fixed words alone must give the result: the run-time words
        // are zero for the specialized draws.
        RasterDraw fixed = drawOf(row.description);
        fixed.params = {};
        const RasterPixels specialized = drawRaster(shader.pipeline.get(), fixed);

        const RasterPixels ubershader =
            drawRaster(makePipeline(RasterProgramId::UbershaderPixel), drawOf(row.description));

        const Plix::ShaderDescription& d = row.description;
        const RasterPixels driver =
            drawRaster(makePipeline(flat ? RasterProgramId::SpecializedPixel : RasterProgramId::SpecializedPixelNoFlat,
                                    {.vertexProgram = flat ? RasterProgramId::SpecializedVertex
                                                           : RasterProgramId::SpecializedVertexNoFlat,
                                     .dualSource = true,
                                     .specConstants = {{0, d.omL}, {1, d.omH}, {2, d.ccL}, {3, d.ccH}, {4, d.flags}}}),
                       fixed);

        for (std::size_t texel = 0; texel < specialized.texels.size(); texel++) {
            EXPECT_EQ(specialized.texels[texel], ubershader.texels[texel]) << "texel " << texel;
            EXPECT_EQ(specialized.texels[texel], driver.texels[texel]) << "texel " << texel;
        }
    }
}

} // namespace
