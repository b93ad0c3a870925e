// Specialized raster shaders on the recording device: the pipeline state a
// description gives (copy mode, the dual-source rule as a table), what the
// SPIR-V path hands the device, builds that make no pipeline, and the
// entry-point texts of the DXIL path byte for byte.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "recording_render_device.h"
#include "spirv_test_module.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/shader_compiler.h"
#include "targets/shader_description.h"
#include "targets/spirv_module_set.h"

namespace {

using Plix::RasterShader;
using Plix::ShaderDescription;
using render_double::CreateGraphicsPipeline;
using render_double::CreateShader;

// The cycle type is the field of omH from bit 20 up: 0 is one cycle, 1 two cycle, 2 copy and 3
// fill. For example, kCopy is 2 << 20 = 0x200000.
constexpr std::uint32_t kOneCycle = 0u << 20, kTwoCycle = 1u << 20, kCopy = 2u << 20, kFill = 3u << 20;
// Force blend is bit 14 of omL.
constexpr std::uint32_t kForceBlend = 1u << 14;

// The blender selectors of omL: first cycle P, A, M, B, then the second's.
constexpr std::uint32_t blender(std::uint32_t p1, std::uint32_t a1, std::uint32_t m1, std::uint32_t b1,
                                std::uint32_t p2, std::uint32_t a2, std::uint32_t m2, std::uint32_t b2) {
    // Each selector is two bits wide. The first cycle's P, A, M and B sit at bits 30, 26, 22 and
    // 18, and the second cycle's at 28, 24, 20 and 16, so the two cycles interleave. For example,
    // blender(1,0,1,0,0,0,0,0) = 1 << 30 | 1 << 22 = 0x40400000. Any value above 3 spills into the
    // neighbouring field.
    return p1 << 30 | a1 << 26 | m1 << 22 | b1 << 18 | p2 << 28 | a2 << 24 | m2 << 20 | b2 << 16;
}

// Only sampleCount is set; the other fields keep their defaults.
Tarvis::RenderMultisampling samples(std::uint32_t count) {
    Tarvis::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

class SpecializedShaderTest : public ::testing::Test {
protected:
    // The fixture is built for every test, but modules is static, so parsing happens once per
    // binary. A failed prepare leaves prepared false, so the next test tries again.
    SpecializedShaderTest() {
        if (!modules.isPrepared()) modules.prepare(Plix::specializableRasterModules());
    }

    // Builds a RasterShader on the recording device with the fixture's layout, one sample and the
    // compiler. A set passed in replaces the shared modules, which lets a test supply an unparsed
    // set.
    std::unique_ptr<RasterShader> build(const ShaderDescription& description,
                                        Tarvis::RenderShaderFormat format = Tarvis::RenderShaderFormat::SPIRV,
                                        const Plix::SpirvModuleSet* set = nullptr) {
        return std::make_unique<RasterShader>(device, description, layout.get(), format, samples(1), compiler,
                                              set != nullptr ? *set : modules.set);
    }

    // Parsed once for the binary: the pixel modules are large.
    struct Modules {
        Plix::SpirvModuleSet set;
        bool prepared = false;
        bool isPrepared() const { return prepared; }
        // prepared records what set.prepare returned, so tests check isPrepared before they rely
        // on the modules.
        void prepare(const std::array<Plix::SpirvModuleSet::EmbeddedModule, 6>& embedded) {
            prepared = set.prepare(embedded);
        }
    };
    static Modules modules;

    render_double::RecordingRenderDevice device;
    // device is declared before layout, so it is constructed first and can make the layout. The
    // pipeline test later compares the pipeline's layout pointer with this one.
    std::unique_ptr<Tarvis::RenderPipelineLayout> layout =
        device.createPipelineLayout(Tarvis::RenderPipelineLayoutDescription{});
    Plix::ShaderCompiler compiler;
};

// The single definition of the static member that all tests in this fixture share.
SpecializedShaderTest::Modules SpecializedShaderTest::modules;

TEST(SpecializedShaderRules, specialized_shader_copy_mode_drops_depth_culling_and_dual_source) {
    // Everything else asks for them: depth compare and update, front-face
    // culling, a one-cycle-style P = 1 with force blend, depth clamp and HDR.
    ShaderDescription description;
    description.omH = kCopy;
    // omL sets bits 4, 5 and 8, force blend, and P = M = 1 in both cycles.
    description.omL = 1u << 4 | 1u << 5 | 1u << 8 | kForceBlend | blender(1, 0, 1, 0, 1, 0, 1, 0);
    // flags sets bits 1, 2 and 29.
    description.flags = 1u << 1 | 1u << 2 | 1u << 29;
    // pipelineCreation is static and depends only on the description, so no device is needed.
    const Plix::RasterPipelineCreation creation = RasterShader::pipelineCreation(description);
    EXPECT_FALSE(creation.depthTest);
    EXPECT_FALSE(creation.depthWrite);
    EXPECT_FALSE(creation.cullFront);
    EXPECT_FALSE(creation.dualSourceBlending);
    EXPECT_TRUE(creation.alphaAccumulate); // omL bit 8
    EXPECT_TRUE(creation.depthClamp);
    EXPECT_TRUE(creation.usesHDR);
    // No specialization constants are passed to the pipeline.
    EXPECT_TRUE(creation.specConstants.empty());

    // The same words in one-cycle mode keep all of it; decal depth drops the
    // test but not the write.
    description.omH = kOneCycle;
    // Only omH has changed; omL and flags still hold the values set above.
    Plix::RasterPipelineCreation oneCycle = RasterShader::pipelineCreation(description);
    EXPECT_TRUE(oneCycle.depthTest);
    EXPECT_TRUE(oneCycle.depthWrite);
    EXPECT_TRUE(oneCycle.cullFront);
    EXPECT_TRUE(oneCycle.dualSourceBlending);
    // 3 << 10 fills the two-bit field at bits 10 and 11 with the value 3. The test is then
    // expected to drop while the write stays.
    description.omL |= 3u << 10;
    oneCycle = RasterShader::pipelineCreation(description);
    EXPECT_FALSE(oneCycle.depthTest);
    EXPECT_TRUE(oneCycle.depthWrite);
}

TEST(SpecializedShaderRules, specialized_shader_dual_source_rule) {
    struct Row {
        const char* name;
        std::uint32_t cycle;
        std::uint32_t omL;
        bool dualSource;
    };
    // Each row gives the cycle type and the full omL word, and states whether dual-source blending
    // is expected. Copy and fill expect false even with every selector set.
    const Row rows[] = {
        {"one_cycle_p1_without_force_blend", kOneCycle, blender(1, 0, 0, 0, 0, 0, 0, 0), true},
        {"one_cycle_p0_without_force_blend", kOneCycle, blender(0, 0, 0, 0, 0, 0, 0, 0), false},
        // Without force blend only P counts: M = 1 does not.
        {"one_cycle_m1_without_force_blend", kOneCycle, blender(0, 0, 1, 0, 0, 0, 0, 0), false},
        {"one_cycle_p1_force_blend_reads_memory", kOneCycle, kForceBlend | blender(1, 0, 0, 0, 0, 0, 0, 0), true},
        // P = 1 times A = zero reads nothing.
        {"one_cycle_p1_a3_force_blend", kOneCycle, kForceBlend | blender(1, 3, 0, 0, 0, 0, 0, 0), false},
        {"one_cycle_m1_force_blend_reads_memory", kOneCycle, kForceBlend | blender(0, 0, 1, 0, 0, 0, 0, 0), true},
        {"one_cycle_m1_b3_force_blend", kOneCycle, kForceBlend | blender(0, 0, 1, 3, 0, 0, 0, 0), false},
        {"one_cycle_p0_force_blend", kOneCycle, kForceBlend | blender(0, 0, 0, 0, 0, 0, 0, 0), false},
        {"two_cycle_second_p1_without_force_blend", kTwoCycle, blender(0, 0, 0, 0, 1, 3, 0, 0), true},
        {"two_cycle_second_p1_a3_force_blend", kTwoCycle, kForceBlend | blender(0, 0, 0, 0, 1, 3, 0, 0), false},
        {"two_cycle_second_m1_force_blend", kTwoCycle, kForceBlend | blender(0, 0, 0, 0, 0, 0, 1, 0), true},
        {"two_cycle_first_reads_memory", kTwoCycle, blender(0, 0, 1, 0, 0, 0, 0, 0), true},
        {"two_cycle_nothing_reads_memory", kTwoCycle, kForceBlend | blender(0, 0, 2, 0, 0, 0, 3, 0), false},
        {"fill_never", kFill, kForceBlend | blender(1, 0, 1, 0, 1, 0, 1, 0), false},
        {"copy_never", kCopy, kForceBlend | blender(1, 0, 1, 0, 1, 0, 1, 0), false},
    };
    for (const Row& row : rows) {
        ShaderDescription description;
        description.omH = row.cycle;
        description.omL = row.omL;
        // The static predicate and the field that pipelineCreation fills are checked against the
        // same row, so the two must agree on every case.
        EXPECT_EQ(RasterShader::usesDualSourceBlending(description), row.dualSource) << row.name;
        EXPECT_EQ(RasterShader::pipelineCreation(description).dualSourceBlending, row.dualSource) << row.name;
    }
}

TEST(SpecializedShaderText, specialized_shader_render_params_text_is_unsigned_decimal) {
    // The fields are given in the order ccL, ccH, omL, omH, flags. The text writes them as omL,
    // omH, ccL, ccH, flags.
    const ShaderDescription description{1, 0x80000000u, 0xFFFFFFFFu, 42, 0xFFFFFFFFu};
    // The four words are unsigned decimals with a U suffix, so 0x80000000 prints as 2147483648U
    // rather than as a negative number. flags carries no suffix, so 0xFFFFFFFF prints as a bare
    // 4294967295.
    EXPECT_EQ(description.writeRenderParamsText(),
              "RenderParams rp;rp.omL = 4294967295U;rp.omH = 42U;rp.ccL = 1U;rp.ccH = 2147483648U;"
              "rp.flags = 4294967295;");
}

// The texts as the DXIL path's compiler would be given them, written out in
// full: the prelude, getRenderParams, then the entry points.
const std::string kPrelude = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                             "    return select(cond, val1, val2);\n"
                             "}\n"
                             "int select_int(bool cond, int val1, int val2) {\n"
                             "    return select(cond, val1, val2);\n"
                             "}\n"
                             " typedef uint RenderFlags;\n"
                             "    struct RenderParams {\n"
                             "        uint ccL;\n"
                             "        uint ccH;\n"
                             "        uint omL;\n"
                             "        uint omH;\n"
                             "        RenderFlags flags;\n"
                             "    };\n"
                             "\n";

TEST(SpecializedShaderText, specialized_shader_text_with_the_flat_colour) {
    // flags is 0x20000000, bit 29 alone, so the vertex shader outputs COLOR1 and the pixel shader
    // reads it as nointerpolation.
    const ShaderDescription description{10, 20, 30, 40, 0x20000000u};
    const Plix::RasterShaderText text = RasterShader::generateShaderText(description);
    // The doubled ";;" is expected: the params text ends with its own ';' and the wrapper adds
    // another before the return. 536870912 is 0x20000000 in decimal.
    const std::string params = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 30U;rp.omH = 40U;rp.ccL = "
                               "10U;rp.ccH = 20U;rp.flags = 536870912;; return rp; }";
    // The comparison is exact, so any change of spacing or punctuation in the generated text
    // fails.
    EXPECT_EQ(text.vertexText,
              kPrelude + params +
                  "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                  "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
                  "float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out "
                  "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   "
                  "RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    EXPECT_EQ(text.pixelText,
              kPrelude + params +
                  "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
                  "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
                  "vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0, nointerpolation in float4 "
                  "vertexFlatColor : COLOR1, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : "
                  "SV_TARGET1) {   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), "
                  "vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) "
                  "discard;   pixelColor = resultColor;   pixelAlpha = resultAlpha;}");
}

TEST(SpecializedShaderText, specialized_shader_text_without_the_flat_colour) {
    // With flags 8, the vertex shader declares oFlatColor as a local, and the pixel shader copies
    // the smooth colour into vertexFlatColor. RasterVS and RasterPS keep the same signatures
    // either way.
    const ShaderDescription description{0, 0, 0, 0, 8};
    const Plix::RasterShaderText text = RasterShader::generateShaderText(description);
    const std::string params = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = "
                               "0U;rp.ccH = 0U;rp.flags = 8;; return rp; }";
    EXPECT_EQ(text.vertexText,
              kPrelude + params +
                  "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                  "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
                  "float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out "
                  "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0) { float4 oFlatColor;   "
                  "RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    EXPECT_EQ(text.pixelText,
              kPrelude + params +
                  "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
                  "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
                  "vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : SV_TARGET0, "
                  "out float4 pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 "
                  "resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
                  "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = "
                  "resultColor;   pixelAlpha = resultAlpha;}");
}

TEST_F(SpecializedShaderTest, specialized_shader_hands_the_device_specialized_spirv_and_its_pipeline) {
    ASSERT_TRUE(modules.isPrepared());
    // The words are given in the same field order as the text tests: omL sets bits 4 and 8, the
    // cycle is one cycle, and flags sets bit 29.
    ShaderDescription description{0xFC121824u, 0xFF33FFFFu, 1u << 4 | 1u << 8, kOneCycle, 1u << 29};
    const auto shader = build(description);
    ASSERT_NE(shader->pipeline, nullptr);
    // The shader keeps a copy of the description it was built from.
    EXPECT_EQ(shader->description, description);

    const auto shaders = device.log().all<CreateShader>();
    // Exactly two shaders are expected, the vertex shader first and then the pixel shader.
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(shaders[0].entryPointName, "VSMain");
    EXPECT_EQ(shaders[1].entryPointName, "PSMain");
    for (const CreateShader& created : shaders) {
        EXPECT_EQ(created.format, Tarvis::RenderShaderFormat::SPIRV);
        // SPIR-V is a stream of 32-bit words, so the byte size must divide by 4. Copying into the
        // word vector avoids reading the byte buffer through an unaligned uint32 pointer.
        ASSERT_EQ(created.code.size() % 4, 0u);
        spirv_test::Words words(created.code.size() / 4);
        std::memcpy(words.data(), created.code.data(), created.code.size());
        const spirv_test::Module module(words);
        EXPECT_EQ(module.count(50), 0u) << created.entryPointName; // OpSpecConstant: all fixed
        EXPECT_EQ(module.count(5), 0u) << created.entryPointName;  // OpName: dropped
    }

    const auto pipelines = device.log().all<CreateGraphicsPipeline>();
    ASSERT_EQ(pipelines.size(), 1u);
    const CreateGraphicsPipeline& pipeline = pipelines[0];
    // The constants are fixed inside the code, so none are passed to the pipeline.
    EXPECT_TRUE(pipeline.specConstants.empty());
    EXPECT_EQ(pipeline.description.pipelineLayout, layout.get());
    EXPECT_EQ(pipeline.description.renderTargetFormat[0], Tarvis::RenderFormat::R16G16B16A16_UNORM); // flags bit 29
    EXPECT_EQ(pipeline.description.depthFunction, Tarvis::RenderCompareFunction::LESS);
    EXPECT_EQ(pipeline.description.renderTargetBlend[0].dstBlendAlpha, Tarvis::RenderBlendFactor::ONE);
    // The vertex and pixel shaders go once the pipeline exists.
    EXPECT_EQ(device.log().count("~RenderShader"), 2u);
}

TEST_F(SpecializedShaderTest, specialized_shader_failed_specialization_reaches_no_device) {
    // A default-constructed set was never prepared, so specialization fails before any device
    // call. The captured stderr is thrown away to keep the test output quiet.
    const Plix::SpirvModuleSet unparsed;
    ::testing::internal::CaptureStderr();
    const auto shader = build(ShaderDescription{}, Tarvis::RenderShaderFormat::SPIRV, &unparsed);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader->pipeline, nullptr);
    EXPECT_EQ(device.log().count(CreateShader::operation), 0u);
    EXPECT_EQ(device.log().count(CreateGraphicsPipeline::operation), 0u);
}

TEST_F(SpecializedShaderTest, specialized_shader_keeps_no_pipeline_the_device_failed) {
    ASSERT_TRUE(modules.isPrepared());
    // The device is told to fail pipeline creation; the shader must then hold null rather than any
    // pipeline.
    device.failCreation(CreateGraphicsPipeline::operation);
    EXPECT_EQ(build(ShaderDescription{})->pipeline, nullptr);

    // A shader the device failed: no pipeline is asked for.
    device.log().clear();
    // The log was cleared just before, so the count below covers only this build.
    device.failCreation(CreateShader::operation);
    EXPECT_EQ(build(ShaderDescription{})->pipeline, nullptr);
    // With shader creation failed, no request for a pipeline reaches the device at all.
    EXPECT_EQ(device.log().count(CreateGraphicsPipeline::operation), 0u);
}

TEST_F(SpecializedShaderTest, specialized_shader_dxil_device_gets_no_pipeline) {
    ::testing::internal::CaptureStderr();
    // Only the format is changed from the default, so the DXIL path runs with the shared modules.
    const auto shader = build(ShaderDescription{}, Tarvis::RenderShaderFormat::DXIL);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader->pipeline, nullptr);
    EXPECT_EQ(device.log().count(CreateShader::operation), 0u);
    // The only check on the message is that it contains "not available".
    EXPECT_NE(messages.find("not available"), std::string::npos) << messages;
}

} // namespace
