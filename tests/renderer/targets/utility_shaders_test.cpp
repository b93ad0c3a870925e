// The utility programs run on lavapipe through the fixed-program harness:
// the copies between colour and depth targets through the console's depth
// words, the multisampled copies and the resolve, the VI output, the
// downsample, the RAM-change draws, the textured copy and the two small
// compute programs. Expected values are the formats' worked examples or are
// derived beside each row from the conversions' formulas.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "program_test_textures.h"
#include "shaders/per_sample.ps.spv.h"
#include "targets/descriptor_set_record.h"
#include "targets/fixed_programs.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/sampler_library.h"
#include "targets/texture_descriptor_sets.h"

namespace {

using Plix::FixedProgramId;
using Tarvis::RenderBarrierStages;
using Tarvis::RenderFormat;
using Tarvis::RenderTextureFlags;
using Tarvis::RenderTextureLayout;

using program_test::rgba16AsBytes;
using program_test::rgba8;

// The 16-bit word an R8G8B8A8 texel of an RGBA16 colour stands for.
constexpr std::uint32_t bytesAsRgba16(std::uint32_t texel) {
    return (((texel & 0xFF) >> 3) << 11) | ((((texel >> 8) & 0xFF) >> 3) << 6) | ((((texel >> 16) & 0xFF) >> 3) << 1) |
           ((texel >> 24) >= 128 ? 1 : 0);
}

const Plix::FixedProgram kPerSample = program_test::perSampleProgram(per_sample_psSPIRV);

constexpr std::array<float, 4> unorm(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

class UtilityShadersTest : public program_test::ProgramTextureTest {
protected:
    static constexpr auto kColorTarget = RenderTextureFlags::RENDER_TARGET;
    static constexpr auto kDepthTarget = RenderTextureFlags::DEPTH_TARGET;

    // A texture-only record bound to `texture` in the shader-read layout.
    void bindInput(vulkan_test::FixedProgramRun& run, Tarvis::RenderTexture* texture) {
        auto& set = run.set<Plix::TextureDescriptorSet>(0);
        set.descriptorSet->setTexture(set.gInput, texture, RenderTextureLayout::SHADER_READ, nullptr);
    }

    // Draws `run` over width × height into a colour target and, when given,
    // a depth target, both cleared first; the inputs must be in SHADER_READ.
    void recordDrawInto(vulkan_test::FixedProgramRun& run, Tarvis::RenderTexture* color, Tarvis::RenderTexture* depth,
                        const void* constants, std::uint32_t width, std::uint32_t height,
                        Tarvis::RenderColor clear = {}) {
        recordBarrier(RenderBarrierStages::GRAPHICS, color, RenderTextureLayout::COLOR_WRITE);
        if (depth != nullptr) recordBarrier(RenderBarrierStages::GRAPHICS, depth, RenderTextureLayout::DEPTH_WRITE);
        Tarvis::RenderFramebuffer* framebuffer = makeFramebuffer(color, depth);
        list->setFramebuffer(framebuffer);
        list->clearColor(0, clear, nullptr, 0);
        if (depth != nullptr) list->clearDepth(true, false, 1.0f, 0, nullptr, 0);
        recordDraw(run, framebuffer, constants, width, height);
    }

    // Averages the four samples of `color` into a single-sampled R8G8B8A8
    // texture, read back; a target whose samples are all alike reads as
    // that value.
    std::vector<std::uint32_t> resolveAndRead(Tarvis::RenderTexture* color, std::uint32_t width, std::uint32_t height) {
        vulkan_test::FixedProgramRun& resolve = makeProgram(FixedProgramId::ResolveMs4);
        bindInput(resolve, color);
        Tarvis::RenderTexture* resolved = makeTexture(RenderFormat::R8G8B8A8_UNORM, width, height, kColorTarget);
        list->begin();
        recordBarrier(RenderBarrierStages::GRAPHICS, color, RenderTextureLayout::SHADER_READ);
        const float copy[4] = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
        recordDrawInto(resolve, resolved, nullptr, copy, width, height);
        list->end();
        submitAndWait();
        return readTexels(resolved);
    }
};

// Every console depth word whose two low bits are 0 comes back unchanged
// from colour to depth to colour: the two conversions invert each other on
// those words. The 16384 words fill a 128 × 128 target, one RGBA16 colour
// each.
TEST_F(UtilityShadersTest, depth_words_survive_colour_to_depth_to_colour) {
    constexpr std::uint32_t kSide = 128;
    std::vector<std::uint32_t> source(kSide * kSide);
    for (std::uint32_t i = 0; i < source.size(); i++)
        source[i] = rgba16AsBytes(i << 2);
    Tarvis::RenderTexture* colors = makeTexture(RenderFormat::R8G8B8A8_UNORM, kSide, kSide, RenderTextureFlags::NONE);
    Tarvis::RenderTexture* dummy = makeTexture(RenderFormat::R8G8B8A8_UNORM, kSide, kSide, kColorTarget);
    Tarvis::RenderTexture* depth = makeTexture(RenderFormat::D32_FLOAT, kSide, kSide, kDepthTarget);
    Tarvis::RenderTexture* back = makeTexture(RenderFormat::R8G8B8A8_UNORM, kSide, kSide, kColorTarget);
    vulkan_test::FixedProgramRun& toDepth = makeProgram(FixedProgramId::ColorToDepth);
    vulkan_test::FixedProgramRun& toColor = makeProgram(FixedProgramId::DepthToColor);
    bindInput(toDepth, colors);
    bindInput(toColor, depth);
    const std::uint32_t usesHDR = 0;

    list->begin();
    recordUpload(colors, source);
    recordBarrier(RenderBarrierStages::GRAPHICS, colors, RenderTextureLayout::SHADER_READ);
    recordDrawInto(toDepth, dummy, depth, &usesHDR, kSide, kSide);
    recordBarrier(RenderBarrierStages::GRAPHICS, depth, RenderTextureLayout::SHADER_READ);
    recordDrawInto(toColor, back, nullptr, &usesHDR, kSide, kSide);
    list->end();
    submitAndWait();

    const std::vector<std::uint32_t> texels = readTexels(back);
    for (std::uint32_t i = 0; i < texels.size(); i++) {
        ASSERT_EQ(bytesAsRgba16(texels[i]), i << 2) << std::hex << "word 0x" << (i << 2);
    }

    // The depths in between, for the words worked out by hand.
    const std::vector<std::uint8_t> bytes =
        readImage(depth, kSide, kSide, kSide * kSide * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
    const auto depthOf = [&](std::uint32_t word) {
        float value;
        std::memcpy(&value, bytes.data() + (word >> 2) * 4, 4);
        return value;
    };
    EXPECT_EQ(depthOf(0x0000), 0.0f);
    EXPECT_EQ(depthOf(0xFFFC), 1.0f); // exponent 7, mantissa 0x7FF: z = 0x3FFFF
    EXPECT_FLOAT_EQ(depthOf(0x2000), 131072.0f / 262143.0f);
}

// Four samples of one pixel with different depths and colours: both
// multisampled depth copies keep the nearest depth, the resolve averages.
// The samples' colours are the RGBA16 colours of the words 0xFFFC, 0x4000,
// 0x2000 and 0xE000, their depths 1.0, 0.75, 131072 / 262143 (the depth of
// 0x2000) and 1.0. The nearest is 0x2000 either way, read back as its
// RGBA16 colour (4 << 3 | 4 >> 2 = 33, 0, 0, 0).
TEST_F(UtilityShadersTest, multisampled_copies_keep_the_nearest_depth_and_the_resolve_averages) {
    const std::uint32_t kWords[4] = {0xFFFC, 0x4000, 0x2000, 0xE000};
    program_test::PerSampleCB perSample{};
    for (int s = 0; s < 4; s++) {
        const std::uint32_t bytes = rgba16AsBytes(kWords[s]);
        perSample.colors[s] = unorm(bytes & 0xFF, (bytes >> 8) & 0xFF, (bytes >> 16) & 0xFF, bytes >> 24);
    }
    perSample.depths = {1.0f, 0.75f, 131072.0f / 262143.0f, 1.0f};
    Tarvis::RenderTexture* color = makeTexture(RenderFormat::R8G8B8A8_UNORM, 1, 1, kColorTarget, 4);
    Tarvis::RenderTexture* depth = makeTexture(RenderFormat::D32_FLOAT, 1, 1, kDepthTarget, 4);
    drawPerSample(kPerSample, color, depth, perSample);

    // The resolve: the samples' bytes are (255, 255, 247, 0), (66, 0, 0, 0),
    // (33, 0, 0, 0) and (231, 0, 0, 0); red (255 + 66 + 33 + 231) / 4 =
    // 146.25, green 255 / 4 = 63.75, blue 247 / 4 = 61.75.
    EXPECT_EQ(resolveAndRead(color, 1, 1)[0], rgba8(146, 64, 62, 0));

    // Depth into colour: the nearest sample's depth, as the colour of its word.
    const std::uint32_t usesHDR = 0;
    vulkan_test::FixedProgramRun& depthToColor =
        makeProgram(FixedProgramId::DepthToColorMs4, {.multisampling = samples(4)});
    bindInput(depthToColor, depth);
    Tarvis::RenderTexture* fromDepth = makeTexture(RenderFormat::R8G8B8A8_UNORM, 1, 1, kColorTarget, 4);
    list->begin();
    recordBarrier(RenderBarrierStages::GRAPHICS, depth, RenderTextureLayout::SHADER_READ);
    recordDrawInto(depthToColor, fromDepth, nullptr, &usesHDR, 1, 1);
    list->end();
    submitAndWait();
    EXPECT_EQ(resolveAndRead(fromDepth, 1, 1)[0], rgba8(33, 0, 0, 0));

    // Colour into depth: the nearest of the samples' words, read back through
    // the depth-into-colour copy.
    vulkan_test::FixedProgramRun& colorToDepth =
        makeProgram(FixedProgramId::ColorToDepthMs4, {.multisampling = samples(4)});
    bindInput(colorToDepth, color);
    Tarvis::RenderTexture* dummy = makeTexture(RenderFormat::R8G8B8A8_UNORM, 1, 1, kColorTarget, 4);
    Tarvis::RenderTexture* toDepth = makeTexture(RenderFormat::D32_FLOAT, 1, 1, kDepthTarget, 4);
    vulkan_test::FixedProgramRun& readDepth =
        makeProgram(FixedProgramId::DepthToColorMs4, {.multisampling = samples(4)});
    bindInput(readDepth, toDepth);
    Tarvis::RenderTexture* roundTrip = makeTexture(RenderFormat::R8G8B8A8_UNORM, 1, 1, kColorTarget, 4);
    list->begin();
    recordDrawInto(colorToDepth, dummy, toDepth, &usesHDR, 1, 1);
    recordBarrier(RenderBarrierStages::GRAPHICS, toDepth, RenderTextureLayout::SHADER_READ);
    recordDrawInto(readDepth, roundTrip, nullptr, &usesHDR, 1, 1);
    list->end();
    submitAndWait();
    EXPECT_EQ(resolveAndRead(roundTrip, 1, 1)[0], rgba8(33, 0, 0, 0));
}

// The VI output of a 4 × 4 texture of grey 128 shown at a video size of
// 8 × 8 in an 8 × 8 target: the texture covers the top-left quarter, the
// rest lies beyond the video size and is black with alpha 1. Inside, the
// grey is raised to the gamma: (128 / 255)^2 × 255 = 64.25.
struct VideoRow {
    const char* name;
    FixedProgramId program;
    float gamma;
    std::uint32_t inside;
};

const VideoRow kVideoRows[] = {
    {"plain, gamma 1", FixedProgramId::VideoInterface, 1.0f, rgba8(128, 128, 128, 255)},
    {"plain, gamma 2", FixedProgramId::VideoInterface, 2.0f, rgba8(64, 64, 64, 255)},
    {"pixel scaling, gamma 1", FixedProgramId::VideoInterfacePixelScaling, 1.0f, rgba8(128, 128, 128, 255)},
};

TEST_F(UtilityShadersTest, video_output_is_black_with_alpha_1_beyond_the_video_size) {
    Plix::SamplerLibrary samplers;
    samplers.setupLinear(*device);
    for (const VideoRow& row : kVideoRows) {
        SCOPED_TRACE(row.name);
        Tarvis::RenderTexture* frame = makeTexture(RenderFormat::R8G8B8A8_UNORM, 4, 4, RenderTextureFlags::NONE);
        Tarvis::RenderTexture* swapChain = makeTexture(RenderFormat::B8G8R8A8_UNORM, 8, 8, kColorTarget);
        vulkan_test::FixedProgramRun& run =
            makeProgram(row.program, {.multisampling = {}, .sampler = samplers.borderBorder.get()});
        auto& set = run.set<Plix::TextureSamplerDescriptorSet>(0);
        set.descriptorSet->setTexture(set.gInput, frame, RenderTextureLayout::SHADER_READ, nullptr);
        const float constants[5] = {8.0f, 8.0f, 4.0f, 4.0f, row.gamma};
        list->begin();
        recordUpload(frame, std::vector<std::uint32_t>(16, rgba8(128, 128, 128, 128)));
        recordBarrier(RenderBarrierStages::GRAPHICS, frame, RenderTextureLayout::SHADER_READ);
        recordDrawInto(run, swapChain, nullptr, constants, 8, 8, {0.5f, 0.5f, 0.5f, 0.5f});
        list->end();
        submitAndWait();
        const std::vector<std::uint32_t> texels = readTexels(swapChain);
        for (std::uint32_t y = 0; y < 8; y++) {
            for (std::uint32_t x = 0; x < 8; x++) {
                // B8G8R8A8 swaps red and blue, which the greys do not show.
                const std::uint32_t expected = x < 4 && y < 4 ? row.inside : rgba8(0, 0, 0, 255);
                EXPECT_EQ(texels[y * 8 + x], expected) << "pixel " << x << "," << y;
            }
        }
    }
    runs.clear(); // the layouts hold the sampler
}

// A 4 × 2 target shrunk by 2 × 2: each output texel averages its box; a
// misalignment of one column moves the boxes right, and the box past the
// last column repeats it.
TEST_F(UtilityShadersTest, downsample_averages_boxes_moved_by_the_misalignment) {
    const std::uint32_t kReds[8] = {0, 40, 80, 120, 160, 200, 240, 240};
    struct Row {
        std::uint32_t misalignment;
        std::uint32_t reds[2];
    };
    // (0 + 40 + 160 + 200) / 4, (80 + 120 + 240 + 240) / 4;
    // (40 + 80 + 200 + 240) / 4, (120 + 120 + 240 + 240) / 4.
    const Row kRows[] = {{0, {100, 170}}, {1, {140, 180}}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.misalignment);
        std::vector<std::uint32_t> input;
        for (std::uint32_t red : kReds)
            input.push_back(rgba8(red, 0, 0, 255));
        Tarvis::RenderTexture* source = makeTexture(RenderFormat::R8G8B8A8_UNORM, 4, 2, RenderTextureFlags::NONE);
        Tarvis::RenderTexture* output = makeTexture(RenderFormat::R8G8B8A8_UNORM, 2, 1, RenderTextureFlags::STORAGE);
        vulkan_test::FixedProgramRun& run = makeProgram(FixedProgramId::Downsample);
        auto& set = run.set<Plix::TextureCopyDescriptorSet>(0);
        set.descriptorSet->setTexture(set.gInput, source, RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gOutput, output, RenderTextureLayout::GENERAL, nullptr);
        const std::uint32_t constants[6] = {4, 2, 2, 2, row.misalignment, 0};
        list->begin();
        recordUpload(source, input);
        recordBarrier(RenderBarrierStages::COMPUTE, source, RenderTextureLayout::SHADER_READ);
        recordBarrier(RenderBarrierStages::COMPUTE, output, RenderTextureLayout::GENERAL);
        recordDispatchOver(run, constants, 2, 1);
        list->end();
        submitAndWait();
        EXPECT_TRUE(vulkan_test::samePicture(readTexels(output),
                                             {rgba8(row.reds[0], 0, 0, 255), rgba8(row.reds[1], 0, 0, 255)}, 2));
    }
}

// The change draws write only the pixels whose boolean is set; the others
// keep the target's clear colour or depth.
TEST_F(UtilityShadersTest, ram_change_draws_write_only_changed_pixels) {
    const std::vector<std::uint32_t> changed = {1, 0, 1, 0};
    const std::vector<std::array<float, 4>> colors = {
        {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    const std::vector<float> depths = {0.25f, 0.5f, 0.75f, 0.125f};
    Tarvis::RenderTexture* colorChanges = makeTexture(RenderFormat::R32G32B32A32_FLOAT, 4, 1, RenderTextureFlags::NONE);
    Tarvis::RenderTexture* depthChanges = makeTexture(RenderFormat::R32_FLOAT, 4, 1, RenderTextureFlags::NONE);
    Tarvis::RenderTexture* booleans = makeTexture(RenderFormat::R32_UINT, 4, 1, RenderTextureFlags::NONE);
    Tarvis::RenderTexture* colorTarget = makeTexture(RenderFormat::R8G8B8A8_UNORM, 4, 1, kColorTarget);
    Tarvis::RenderTexture* dummy = makeTexture(RenderFormat::R8G8B8A8_UNORM, 4, 1, kColorTarget);
    Tarvis::RenderTexture* depthTarget = makeTexture(RenderFormat::D32_FLOAT, 4, 1, kDepthTarget);
    vulkan_test::FixedProgramRun& toColor = makeProgram(FixedProgramId::RamToColor);
    vulkan_test::FixedProgramRun& toDepth = makeProgram(FixedProgramId::RamToDepth);
    for (vulkan_test::FixedProgramRun* run : {&toColor, &toDepth}) {
        auto& set = run->set<Plix::FramebufferChangesDrawDescriptorSet>(0);
        set.descriptorSet->setTexture(set.gColor, colorChanges, RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gDepth, depthChanges, RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gBoolean, booleans, RenderTextureLayout::SHADER_READ, nullptr);
    }
    const std::uint32_t resolution[2] = {4, 1};
    list->begin();
    recordUpload(colorChanges, colors);
    recordUpload(depthChanges, depths);
    recordUpload(booleans, changed);
    for (Tarvis::RenderTexture* input : {colorChanges, depthChanges, booleans}) {
        recordBarrier(RenderBarrierStages::GRAPHICS, input, RenderTextureLayout::SHADER_READ);
    }
    recordDrawInto(toColor, colorTarget, nullptr, resolution, 4, 1, {0.0f, 0.0f, 0.0f, 0.0f});
    recordDrawInto(toDepth, dummy, depthTarget, resolution, 4, 1);
    list->end();
    submitAndWait();

    EXPECT_TRUE(
        vulkan_test::samePicture(readTexels(colorTarget), {rgba8(255, 0, 0, 255), 0, rgba8(0, 0, 255, 255), 0}, 4));
    const std::vector<std::uint8_t> bytes = readImage(depthTarget, 4, 1, 16, VK_IMAGE_ASPECT_DEPTH_BIT);
    std::array<float, 4> written;
    std::memcpy(written.data(), bytes.data(), 16);
    EXPECT_EQ(written, (std::array<float, 4>{0.25f, 1.0f, 0.75f, 1.0f}));
}

// The textured copy maps the target's pixels onto texels by uvScale and
// uvScroll: t = floor(TEXCOORD0 × uvScale + uvScroll), TEXCOORD0 at pixel
// centres ((x + 0.5) / 4 on a 4-wide target).
TEST_F(UtilityShadersTest, textured_copy_scales_and_scrolls_texel_coordinates) {
    struct Row {
        const char* name;
        float constants[4];     // uvScroll, uvScale
        std::uint32_t texel[4]; // the source column of target columns 0-3
        std::uint32_t line[4];  // the source row of target rows 0-3
    };
    // Scale 2 over 4 pixels: (x + 0.5) / 2 = 0.25, 0.75, 1.25, 1.75.
    const Row kRows[] = {{"one to one, scrolled by (2, 3)", {2.0f, 3.0f, 4.0f, 4.0f}, {2, 3, 4, 5}, {3, 4, 5, 6}},
                         {"doubled", {0.0f, 0.0f, 2.0f, 2.0f}, {0, 0, 1, 1}, {0, 0, 1, 1}}};
    std::vector<std::uint32_t> source;
    for (std::uint32_t y = 0; y < 8; y++) {
        for (std::uint32_t x = 0; x < 8; x++)
            source.push_back(rgba8(x * 16, y * 16, 0, 255));
    }
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Tarvis::RenderTexture* input = makeTexture(RenderFormat::R8G8B8A8_UNORM, 8, 8, RenderTextureFlags::NONE);
        Tarvis::RenderTexture* target = makeTexture(RenderFormat::R8G8B8A8_UNORM, 4, 4, kColorTarget);
        vulkan_test::FixedProgramRun& run = makeProgram(FixedProgramId::TileCopy);
        bindInput(run, input);
        list->begin();
        recordUpload(input, source);
        recordBarrier(RenderBarrierStages::GRAPHICS, input, RenderTextureLayout::SHADER_READ);
        recordDrawInto(run, target, nullptr, row.constants, 4, 4);
        list->end();
        submitAndWait();
        std::vector<std::uint32_t> expected;
        for (std::uint32_t y = 0; y < 4; y++) {
            for (std::uint32_t x = 0; x < 4; x++)
                expected.push_back(rgba8(row.texel[x] * 16, row.line[y] * 16, 0, 255));
        }
        EXPECT_TRUE(vulkan_test::samePicture(readTexels(target), expected, 4));
    }
}

// The counter reset clears the first count only; the idle program runs
// without touching anything.
TEST_F(UtilityShadersTest, counter_reset_clears_the_first_count_and_idle_runs) {
    Tarvis::RenderBuffer* counts = makeStructuredBuffer({0xDEADBEEF, 0x12345678});
    vulkan_test::FixedProgramRun& reset = makeProgram(FixedProgramId::ChangeCountReset);
    vulkan_test::FixedProgramRun& idle = makeProgram(FixedProgramId::Idle);
    auto& set = reset.set<Plix::ChangeCountDescriptorSet>(0);
    const Tarvis::RenderBufferStructuredView words{4, 0};
    set.descriptorSet->setBuffer(set.gOutputCount, counts, 0, &words, nullptr);
    list->begin();
    recordDispatch(idle, nullptr, 1, 1);
    recordDispatch(reset, nullptr, 1, 1);
    recordHostReadBarrier(counts);
    list->end();
    submitAndWait();
    EXPECT_EQ(readBuffer<std::uint32_t>(counts, 2), (std::vector<std::uint32_t>{0, 0x12345678}));
}

} // namespace
