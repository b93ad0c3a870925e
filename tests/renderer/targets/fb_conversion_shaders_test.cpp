// The framebuffer conversions run on lavapipe through the fixed-program
// harness: RAM words into the change textures (with and without the
// comparison), colour and depth targets back into RAM words, and tile
// reinterpretation. Expected values are the formats' worked examples or are
// derived beside each row from the conversions' formulas.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "program_test_textures.h"
#include "shaders/per_sample_fb.ps.spv.h"
#include "targets/fixed_programs.h"
#include "targets/framebuffer_descriptor_sets.h"

namespace {

using Plix::FixedProgramId;
using Tarvis::RenderBarrierStages;
using Tarvis::RenderFormat;
using Tarvis::RenderTextureFlags;
using Tarvis::RenderTextureLayout;
using Float4 = std::array<float, 4>;

const Plix::FixedProgram kPerSample = program_test::perSampleProgram(per_sample_fb_psSPIRV);

struct FbCommonCB {
    std::int32_t offset[2];
    std::int32_t resolution[2];
    std::int32_t fmt;
    std::int32_t siz;
    std::int32_t ditherPattern;
    std::int32_t ditherRandomSeed;
    std::int32_t usesHDR;
};
static_assert(sizeof(FbCommonCB) == 36);

struct FbReinterpretCB {
    std::uint32_t resolution[2];
    float sampleScale;
    std::uint32_t srcSiz;
    std::uint32_t srcFmt;
    std::uint32_t dstSiz;
    std::uint32_t dstFmt;
    std::uint32_t tlutFormat;
    std::uint32_t ditherPattern;
    std::uint32_t ditherRandomSeed;
    std::int32_t ditherOffset[2];
    std::uint32_t usesHDR;
};
static_assert(sizeof(FbReinterpretCB) == 52);

constexpr Float4 unorm8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

constexpr Float4 grey(float value, float alpha) { return {value, value, value, alpha}; }

// Channels are compared within a millionth: the programs divide where the
// expectations multiply.
::testing::AssertionResult nearColor(const Float4& actual, const Float4& expected) {
    for (int c = 0; c < 4; c++) {
        if (!(std::abs(actual[c] - expected[c]) <= 1e-6f)) {
            return ::testing::AssertionFailure()
                   << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3] << "), expected ("
                   << expected[0] << ", " << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

class FbConversionShadersTest : public program_test::ProgramTextureTest {};

// RAM words into the change textures of a 4 × 2 framebuffer. The textures
// start as sentinels (colour -1, depth 0.5, boolean 7), so a pixel the
// program leaves alone shows them.
constexpr Float4 kColorSentinel = {-1.0f, -1.0f, -1.0f, -1.0f};
constexpr float kDepthSentinel = 0.5f;
constexpr std::uint32_t kBooleanSentinel = 7;
constexpr float kDepth2000 = 131072.0f / 262143.0f; // 0x2000: exponent 1, z = 0x40000 - 0x20000

struct WriteRow {
    const char* name;
    FixedProgramId program;
    std::int32_t fmt;
    std::int32_t siz;
    std::int32_t offset[2];
    std::vector<std::uint32_t> newWords; // one row of pixels, as RDRAM holds them
    std::vector<std::uint32_t> curWords;
    // Per pixel of the 4 × 2 textures, row after row.
    std::vector<std::uint32_t> booleans;
    std::vector<Float4> colors;
    std::vector<float> depths;
    std::uint32_t count;
};

const Float4 S = kColorSentinel;
const float D = kDepthSentinel;
const std::uint32_t B = kBooleanSentinel;

// clang-format off
const WriteRow kWriteRows[] = {
    // 0xFFFF is white with alpha, 0x0001 (stored 0x0100) black with alpha,
    // 0xF800 (stored 0x00F8) red without; the unchanged first pixel is left
    // alone and not counted.
    {"RGBA16 compared",
     FixedProgramId::FbWriteCompare, 0, 2, {0, 0},
     {0x01F8, 0xFFFF, 0x0100, 0x00F8}, {0x01F8, 0x0000, 0x0000, 0x0000},
     {0, 1, 1, 1, B, B, B, B},
     {S, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 0}, S, S, S, S},
     {D, D, D, D, D, D, D, D}, 3},
    // The same words written whole: 0x01F8 is the pixel 0xF801, red with alpha.
    {"RGBA16 written whole",
     FixedProgramId::FbWrite, 0, 2, {0, 0},
     {0x01F8, 0xFFFF, 0x0100, 0x00F8}, {0x01F8, 0x0000, 0x0000, 0x0000},
     {1, 1, 1, 1, B, B, B, B},
     {{1, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 0}, S, S, S, S},
     {D, D, D, D, D, D, D, D}, 0},
    // Depth words: stored 0xFCFF is 0xFFFC, depth 1.0; 0x0020 is 0x2000.
    {"depth compared",
     FixedProgramId::FbWriteCompare, 5, 2, {0, 0},
     {0xFCFF, 0x0000, 0x0020, 0x0000}, {0x0000, 0x0000, 0x0000, 0x0000},
     {1, 0, 1, 0, B, B, B, B},
     {S, S, S, S, S, S, S, S},
     {1.0f, D, kDepth2000, D, D, D, D, D}, 2},
    // A 32-bit pixel's bytes are reversed: stored 0x44332211 is 0x11223344.
    {"RGBA32",
     FixedProgramId::FbWrite, 0, 3, {0, 0},
     {0x44332211}, {0},
     {1, B, B, B, B, B, B, B},
     {unorm8(0x11, 0x22, 0x33, 0x44), S, S, S, S, S, S, S},
     {D, D, D, D, D, D, D, D}, 0},
    // 8-bit pixels are not swapped: 0x80 is 128 / 255 in all four channels.
    {"I8",
     FixedProgramId::FbWrite, 4, 1, {0, 0},
     {0x80}, {0},
     {1, B, B, B, B, B, B, B},
     {unorm8(128, 128, 128, 128), S, S, S, S, S, S, S},
     {D, D, D, D, D, D, D, D}, 0},
    {"placed by the offset",
     FixedProgramId::FbWrite, 0, 2, {1, 1},
     {0x01F8}, {0},
     {B, B, B, B, B, 1, B, B},
     {S, S, S, S, S, {1, 0, 0, 1}, S, S},
     {D, D, D, D, D, D, D, D}, 0},
};
// clang-format on

TEST_F(FbConversionShadersTest, ram_words_become_change_textures) {
    for (const WriteRow& row : kWriteRows) {
        SCOPED_TRACE(row.name);
        const std::uint32_t width = static_cast<std::uint32_t>(row.newWords.size());
        Tarvis::RenderBuffer* newWords = makeWordBuffer(row.newWords, false);
        Tarvis::RenderBuffer* curWords = makeWordBuffer(row.curWords, false);
        Tarvis::RenderBuffer* count = makeStructuredBuffer({0});
        Tarvis::RenderTexture* colors =
            makeTexture(RenderFormat::R32G32B32A32_FLOAT, 4, 2, RenderTextureFlags::STORAGE);
        Tarvis::RenderTexture* depths = makeTexture(RenderFormat::R32_FLOAT, 4, 2, RenderTextureFlags::STORAGE);
        Tarvis::RenderTexture* booleans = makeTexture(RenderFormat::R32_UINT, 4, 2, RenderTextureFlags::STORAGE);
        vulkan_test::FixedProgramRun& run = makeProgram(row.program);
        auto& input = run.set<Plix::FramebufferWriteDescriptorSet>(0);
        const Tarvis::RenderBufferStructuredView counts{4, 0};
        input.descriptorSet->setBuffer(input.gNewInput, newWords, 0, nullptr, wordView(newWords));
        input.descriptorSet->setBuffer(input.gCurInput, curWords, 0, nullptr, wordView(curWords));
        input.descriptorSet->setBuffer(input.gOutputCount, count, 0, &counts, nullptr);
        auto& output = run.set<Plix::FramebufferChangesDescriptorSet>(1);
        output.descriptorSet->setTexture(output.gOutputChangeColor, colors, RenderTextureLayout::GENERAL, nullptr);
        output.descriptorSet->setTexture(output.gOutputChangeDepth, depths, RenderTextureLayout::GENERAL, nullptr);
        output.descriptorSet->setTexture(output.gOutputChangeBoolean, booleans, RenderTextureLayout::GENERAL, nullptr);
        const FbCommonCB constants = {
            {row.offset[0], row.offset[1]}, {static_cast<std::int32_t>(width), 1}, row.fmt, row.siz, 0, 0, 0};
        list->begin();
        recordUpload(colors, std::vector<Float4>(8, kColorSentinel));
        recordUpload(depths, std::vector<float>(8, kDepthSentinel));
        recordUpload(booleans, std::vector<std::uint32_t>(8, kBooleanSentinel));
        for (Tarvis::RenderTexture* texture : {colors, depths, booleans}) {
            recordBarrier(RenderBarrierStages::COMPUTE, texture, RenderTextureLayout::GENERAL);
        }
        recordDispatchOver(run, &constants, width, 1);
        recordHostReadBarrier(count);
        list->end();
        submitAndWait();

        EXPECT_TRUE(vulkan_test::samePicture(readTexels(booleans), row.booleans, 4));
        const std::vector<Float4> writtenColors = readFloat4Texels(colors);
        const std::vector<std::uint8_t> depthBytes = readImage(depths, 4, 2, 32);
        for (std::size_t i = 0; i < 8; i++) {
            EXPECT_TRUE(nearColor(writtenColors[i], row.colors[i])) << "pixel " << i % 4 << "," << i / 4;
            float depth;
            std::memcpy(&depth, depthBytes.data() + i * 4, 4);
            EXPECT_FLOAT_EQ(depth, row.depths[i]) << "pixel " << i % 4 << "," << i / 4;
        }
        EXPECT_EQ(readBuffer<std::uint32_t>(count, 1)[0], row.count);
    }
}

// A colour target into RAM words. Dither values by column on line 0: magic
// square 0, 6, 1, 7; Bayer 0, 4, 1, 5. A channel of 130 / 255 becomes 16 or,
// with 6 or 7 added (136 or 137), 17: the words 0x8421 and 0x8C63 (stored
// 0x2184 and 0x638C), alpha bit set by a coverage of 255 (255 mod 8 = 7).
struct ReadRow {
    const char* name;
    std::int32_t fmt;
    std::int32_t siz;
    std::int32_t ditherPattern;
    std::int32_t usesHDR;
    std::int32_t offset[2];
    std::int32_t resolution[2];
    std::uint32_t textureWidth;
    std::vector<Float4> texels;       // textureWidth a row
    std::vector<std::uint32_t> words; // the whole buffer afterwards
};

constexpr std::uint32_t kWordSentinel = 0xAAAAAAAA;
constexpr Float4 kDitherGrey = {130 / 255.0f, 130 / 255.0f, 130 / 255.0f, 1.0f};

// clang-format off
const ReadRow kReadRows[] = {
    // The worked example: each channel 127.5 rounds to 128, 16 after the
    // shift; 0x8421, stored 0x2184.
    {"RGBA16 grey without dither", 0, 2, 3, 0, {0, 0}, {1, 1}, 1, {grey(0.5f, 1.0f)}, {0x2184}},
    {"RGBA16 magic square", 0, 2, 0, 0, {0, 0}, {4, 1}, 4, {kDitherGrey, kDitherGrey, kDitherGrey, kDitherGrey},
     {0x2184, 0x638C, 0x2184, 0x638C}},
    {"RGBA16 Bayer", 0, 2, 1, 0, {0, 0}, {4, 1}, 4, {kDitherGrey, kDitherGrey, kDitherGrey, kDitherGrey},
     {0x2184, 0x2184, 0x2184, 0x2184}},
    // The coverage bit: round(alpha × 65535) with HDR, 4 has bit 2, 3 not;
    // without, 255 has it and 128 (127.5 rounded to even) not. Black with the
    // bit is 0x0001, stored 0x0100.
    {"coverage with HDR", 0, 2, 3, 1, {0, 0}, {2, 1}, 2, {{0, 0, 0, 4 / 65535.0f}, {0, 0, 0, 3 / 65535.0f}},
     {0x0100, 0x0000}},
    {"coverage without HDR", 0, 2, 3, 0, {0, 0}, {2, 1}, 2, {{0, 0, 0, 1.0f}, {0, 0, 0, 0.5f}}, {0x0100, 0x0000}},
    // (255, 0, 128, 255) is 0xFF0080FF, its bytes reversed in RAM.
    {"RGBA32", 0, 3, 3, 0, {0, 0}, {1, 1}, 1, {{1.0f, 0.0f, 0.5f, 1.0f}}, {0xFF8000FF}},
    // An 8-bit framebuffer keeps the even column in red, the odd in green.
    {"I8 from red and green", 4, 1, 3, 0, {0, 0}, {2, 1}, 2,
     {unorm8(0x40, 0x99, 0, 255), unorm8(0x11, 0x80, 0, 255)}, {0x40, 0x80}},
    // Rows from the offset on, indexed in the whole buffer; threads past the
    // resolution (the third line) write nothing.
    {"offset and resolution", 0, 2, 3, 0, {0, 1}, {2, 1}, 2,
     {grey(0, 1), grey(0, 1), grey(0.5f, 1), grey(0.5f, 1), grey(0, 1), grey(0, 1)},
     {kWordSentinel, kWordSentinel, 0x2184, 0x2184, kWordSentinel, kWordSentinel}},
};
// clang-format on

TEST_F(FbConversionShadersTest, colour_targets_become_ram_words) {
    for (const ReadRow& row : kReadRows) {
        SCOPED_TRACE(row.name);
        const std::uint32_t height = static_cast<std::uint32_t>(row.texels.size()) / row.textureWidth;
        Tarvis::RenderTexture* source =
            makeTexture(RenderFormat::R32G32B32A32_FLOAT, row.textureWidth, height, RenderTextureFlags::NONE);
        Tarvis::RenderBuffer* words = makeWordBuffer(std::vector<std::uint32_t>(row.words.size(), kWordSentinel), true);
        vulkan_test::FixedProgramRun& run = makeProgram(FixedProgramId::FbReadColor);
        auto& output = run.set<Plix::FramebufferReadBufferDescriptorSet>(0);
        output.descriptorSet->setBuffer(output.gOutput, words, 0, nullptr, wordView(words));
        auto& input = run.set<Plix::FramebufferReadTextureDescriptorSet>(1);
        input.descriptorSet->setTexture(input.gInput, source, RenderTextureLayout::SHADER_READ, nullptr);
        const FbCommonCB constants = {{row.offset[0], row.offset[1]},
                                      {row.resolution[0], row.resolution[1]},
                                      row.fmt,
                                      row.siz,
                                      row.ditherPattern,
                                      0,
                                      row.usesHDR};
        list->begin();
        recordUpload(source, row.texels);
        recordBarrier(RenderBarrierStages::COMPUTE, source, RenderTextureLayout::SHADER_READ);
        recordDispatchOver(run, &constants, row.resolution[0], row.resolution[1]);
        recordHostReadBarrier(words);
        list->end();
        submitAndWait();
        EXPECT_TRUE(vulkan_test::samePicture(readBuffer<std::uint32_t>(words, row.words.size()), row.words,
                                             static_cast<std::uint32_t>(row.words.size())));
    }
}

// A depth target into RAM words: 1.0 is 0xFFFC (stored 0xFCFF), 0 is 0,
// 131072 / 262143 is 0x2000 (stored 0x0020); depths beyond 0-1 are clamped.
TEST_F(FbConversionShadersTest, depth_targets_become_ram_words) {
    const std::vector<float> depths = {1.0f, 0.0f, kDepth2000, 1.5f, -0.5f};
    Tarvis::RenderTexture* source = makeTexture(RenderFormat::R32_FLOAT, 5, 1, RenderTextureFlags::NONE);
    Tarvis::RenderBuffer* words = makeWordBuffer(std::vector<std::uint32_t>(5, kWordSentinel), true);
    vulkan_test::FixedProgramRun& run = makeProgram(FixedProgramId::FbReadDepth);
    auto& output = run.set<Plix::FramebufferReadBufferDescriptorSet>(0);
    output.descriptorSet->setBuffer(output.gOutput, words, 0, nullptr, wordView(words));
    auto& input = run.set<Plix::FramebufferReadTextureDescriptorSet>(1);
    input.descriptorSet->setTexture(input.gInput, source, RenderTextureLayout::SHADER_READ, nullptr);
    const FbCommonCB constants = {{0, 0}, {5, 1}, 5, 2, 0, 0, 0};
    list->begin();
    recordUpload(source, depths);
    recordBarrier(RenderBarrierStages::COMPUTE, source, RenderTextureLayout::SHADER_READ);
    recordDispatchOver(run, &constants, 5, 1);
    recordHostReadBarrier(words);
    list->end();
    submitAndWait();
    EXPECT_EQ(readBuffer<std::uint32_t>(words, 5),
              (std::vector<std::uint32_t>{0xFCFF, 0x0000, 0x0020, 0xFCFF, 0x0000}));
}

// The multisampled depth read takes sample 0 (0x2000's depth), not the
// nearest sample (0).
TEST_F(FbConversionShadersTest, multisampled_depth_read_takes_sample_0) {
    Tarvis::RenderTexture* color =
        makeTexture(RenderFormat::R8G8B8A8_UNORM, 1, 1, RenderTextureFlags::RENDER_TARGET, 4);
    Tarvis::RenderTexture* depth = makeTexture(RenderFormat::D32_FLOAT, 1, 1, RenderTextureFlags::DEPTH_TARGET, 4);
    program_test::PerSampleCB perSample{};
    perSample.depths = {kDepth2000, 0.0f, 0.0f, 0.0f};
    drawPerSample(kPerSample, color, depth, perSample);

    Tarvis::RenderBuffer* words = makeWordBuffer({kWordSentinel}, true);
    vulkan_test::FixedProgramRun& run = makeProgram(FixedProgramId::FbReadDepthMultisampled);
    auto& output = run.set<Plix::FramebufferReadBufferDescriptorSet>(0);
    output.descriptorSet->setBuffer(output.gOutput, words, 0, nullptr, wordView(words));
    auto& input = run.set<Plix::FramebufferReadTextureDescriptorSet>(1);
    input.descriptorSet->setTexture(input.gInput, depth, RenderTextureLayout::SHADER_READ, nullptr);
    const FbCommonCB constants = {{0, 0}, {1, 1}, 5, 2, 0, 0, 0};
    list->begin();
    recordBarrier(RenderBarrierStages::COMPUTE, depth, RenderTextureLayout::SHADER_READ);
    recordDispatchOver(run, &constants, 1, 1);
    recordHostReadBarrier(words);
    list->end();
    submitAndWait();
    EXPECT_EQ(readBuffer<std::uint32_t>(words, 1)[0], 0x0020u);
}

// Reinterpretation of a tile into a 4 × 1 output whose last two texels lie
// past the resolution (2, 1) and keep their sentinel.
struct ReinterpretRow {
    const char* name;
    FbReinterpretCB constants;
    std::vector<Float4> source;                    // one line
    std::map<std::uint32_t, std::uint8_t> palette; // TMEM bytes; the rest 0xFF
    Float4 expected[2];
};

// An RGBA16 pixel of red 0, green 12, blue 2 and the coverage bit (from
// (0, 96, 16, 255)) is 0x0305: the even column reads index 3, the odd one
// index 5, whose entries lie at 0x800 + 3 × 8 = 0x818 and 0x828.
constexpr Float4 kIndexPair = {0.0f, 96 / 255.0f, 16 / 255.0f, 1.0f};

// clang-format off
const ReinterpretRow kReinterpretRows[] = {
    // Entries 0xF801 (red with alpha) and 0x07C1 (green with alpha).
    {"RGBA16 as CI8, RGBA16 palette",
     {{2, 1}, 0.5f, 2, 0, 1, 2, 0x8001, 3, 0, {0, 0}, 0},
     {kIndexPair},
     {{0x818, 0xF8}, {0x819, 0x01}, {0x828, 0x07}, {0x829, 0xC1}},
     {{1, 0, 0, 1}, {0, 1, 0, 1}}},
    // Entries 0x80FF and 0x40C0: intensity from the high byte, alpha from the low.
    {"RGBA16 as CI8, IA16 palette",
     {{2, 1}, 0.5f, 2, 0, 1, 2, 0xC001, 3, 0, {0, 0}, 0},
     {kIndexPair},
     {{0x818, 0x80}, {0x819, 0xFF}, {0x828, 0x40}, {0x829, 0xC0}},
     {unorm8(128, 128, 128, 255), unorm8(64, 64, 64, 192)}},
    // Without a palette the colour passes unchanged; the palette's 0xFFFF
    // entries would give white.
    {"RGBA16 as CI8 without a palette",
     {{2, 1}, 0.5f, 2, 0, 1, 2, 0, 3, 0, {0, 0}, 0},
     {kIndexPair},
     {},
     {kIndexPair, kIndexPair}},
    // Even columns from red, odd from green.
    {"8-bit as I",
     {{2, 1}, 1.0f, 1, 4, 1, 4, 0, 3, 0, {0, 0}, 0},
     {unorm8(0x40, 0x99, 0, 255), unorm8(0x11, 0x80, 0, 255)},
     {},
     {unorm8(0x40, 0x40, 0x40, 0x40), unorm8(0x80, 0x80, 0x80, 0x80)}},
    // 0xA5: intensity 0xA × 17 = 170, alpha 5 × 17 = 85.
    {"8-bit as IA",
     {{2, 1}, 0.5f, 1, 4, 1, 3, 0, 3, 0, {0, 0}, 0},
     {unorm8(0xA5, 0, 0, 255)},
     {},
     {unorm8(170, 170, 170, 85), unorm8(170, 170, 170, 85)}},
    // Red with alpha: channels (1023, 0, 0, 1023) pack into 0xFFC00003, high
    // half 0xFFC0 as intensity, low half 3 as alpha; black packs into 0.
    {"RGBA16 as IA16",
     {{2, 1}, 1.0f, 2, 0, 2, 3, 0, 3, 0, {0, 0}, 0},
     {{1, 0, 0, 1}, {0, 0, 0, 0}},
     {},
     {{0xFFC0 / 65535.0f, 0xFFC0 / 65535.0f, 0xFFC0 / 65535.0f, 3 / 65535.0f}, {0, 0, 0, 0}}},
};
// clang-format on

TEST_F(FbConversionShadersTest, tiles_are_reinterpreted_by_their_pixel_formats) {
    for (const ReinterpretRow& row : kReinterpretRows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> tmem(4096, 0xFF);
        for (const auto& [address, value] : row.palette)
            tmem[address] = value;
        Tarvis::RenderTexture* source =
            makeTexture(RenderFormat::R32G32B32A32_FLOAT, static_cast<std::uint32_t>(row.source.size()), 1,
                        RenderTextureFlags::NONE);
        Tarvis::RenderTexture* palette = makeTexture(RenderFormat::R8_UINT, 4096, 1, RenderTextureFlags::NONE, 1,
                                                     Tarvis::RenderTextureDimension::TEXTURE_1D);
        Tarvis::RenderTexture* output =
            makeTexture(RenderFormat::R32G32B32A32_FLOAT, 4, 1, RenderTextureFlags::STORAGE);
        vulkan_test::FixedProgramRun& run = makeProgram(FixedProgramId::TileReinterpret);
        auto& set = run.set<Plix::FramebufferReinterpretDescriptorSet>(0);
        set.descriptorSet->setTexture(set.gInputColor, source, RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gInputTLUT, palette, RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gOutput, output, RenderTextureLayout::GENERAL, nullptr);
        list->begin();
        recordUpload(source, row.source);
        recordUpload(palette, tmem);
        recordUpload(output, std::vector<Float4>(4, kColorSentinel));
        recordBarrier(RenderBarrierStages::COMPUTE, source, RenderTextureLayout::SHADER_READ);
        recordBarrier(RenderBarrierStages::COMPUTE, palette, RenderTextureLayout::SHADER_READ);
        recordBarrier(RenderBarrierStages::COMPUTE, output, RenderTextureLayout::GENERAL);
        recordDispatchOver(run, &row.constants, 2, 1);
        list->end();
        submitAndWait();
        const std::vector<Float4> texels = readFloat4Texels(output);
        EXPECT_TRUE(nearColor(texels[0], row.expected[0]));
        EXPECT_TRUE(nearColor(texels[1], row.expected[1]));
        EXPECT_TRUE(nearColor(texels[2], kColorSentinel));
        EXPECT_TRUE(nearColor(texels[3], kColorSentinel));
    }
}

} // namespace
