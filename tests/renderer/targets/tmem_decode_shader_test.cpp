// The TMEM decode program run on lavapipe through the fixed-program harness:
// a 4 KB TMEM with a few bytes set, one dispatch over an 8 × 4 output, and
// the texels that matter compared as 8-bit channels. Rows without a worked
// example give their derivation from the decode table beside them.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixed_program_harness.h"
#include "targets/texture_descriptor_sets.h"

namespace {

using namespace Tarvis;

struct TextureDecodeCB {
    std::uint32_t resolution[2];
    std::uint32_t fmt;
    std::uint32_t siz;
    std::uint32_t address;
    std::uint32_t stride;
    std::uint32_t tlut;
    std::uint32_t palette;
};
static_assert(sizeof(TextureDecodeCB) == 32);

constexpr std::uint32_t kWidth = 8;
constexpr std::uint32_t kHeight = 4;
constexpr std::uint32_t kTmemBytes = 4096;
// What the output holds before the dispatch: no decode gives a negative channel.
constexpr float kUntouched = -1.0f;

enum : std::uint32_t { RGBA = 0, YUV = 1, CI = 2, IA = 3, I = 4 };
enum : std::uint32_t { Bits4 = 0, Bits8 = 1, Bits16 = 2, Bits32 = 3 };

using Rgba8 = std::array<int, 4>;

struct Texel {
    std::uint32_t x, y;
    Rgba8 expected; // 8-bit channels; -1 for a texel left untouched
};

struct Case {
    const char* name;
    TextureDecodeCB constants;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> tmem; // address, byte; the rest is 0
    std::vector<Texel> texels;
};

constexpr Rgba8 kLeft = {-1, -1, -1, -1};

class TmemDecodeShaderTest : public vulkan_test::FixedProgramTest {
protected:
    std::vector<std::array<float, 4>> decode(const Case& c) {
        std::vector<std::uint8_t> bytes(kTmemBytes, 0);
        for (const auto& [address, value] : c.tmem) bytes.at(address) = value;
        const std::vector<std::array<float, 4>> untouched(kWidth * kHeight,
                                                          {kUntouched, kUntouched, kUntouched, kUntouched});

        RenderTextureDescription tmemDescription =
            vulkan_test::texture2D(RenderFormat::R8_UINT, kTmemBytes, 1, RenderTextureFlags::NONE);
        tmemDescription.dimension = RenderTextureDimension::TEXTURE_1D;
        auto tmem = device->createTexture(tmemDescription);
        auto output = device->createTexture(vulkan_test::texture2D(
            RenderFormat::R32G32B32A32_FLOAT, kWidth, kHeight,
            RenderTextureFlags::STORAGE | RenderTextureFlags::UNORDERED_ACCESS));

        vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::TextureDecode);
        auto& records = run.set<Plix::TextureCopyDescriptorSet>(0);
        records.descriptorSet->setTexture(records.gInput, tmem.get(), RenderTextureLayout::SHADER_READ, nullptr);
        records.descriptorSet->setTexture(records.gOutput, output.get(), RenderTextureLayout::GENERAL, nullptr);

        list->begin();
        const RenderTextureBarrier toCopy[] = {{tmem.get(), RenderTextureLayout::COPY_DEST},
                                               {output.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(RenderBarrierStages::COPY, nullptr, 0, toCopy, 2);
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(tmem.get()),
                                RenderTextureCopyLocation::PlacedFootprint(upload(bytes.data(), bytes.size()),
                                                                           RenderFormat::R8_UINT, kTmemBytes, 1, 1,
                                                                           kTmemBytes),
                                0, 0, 0, nullptr);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(output.get()),
            RenderTextureCopyLocation::PlacedFootprint(upload(untouched.data(), untouched.size() * 16),
                                                       RenderFormat::R32G32B32A32_FLOAT, kWidth, kHeight, 1, kWidth),
            0, 0, 0, nullptr);
        const RenderTextureBarrier toShaders[] = {{tmem.get(), RenderTextureLayout::SHADER_READ},
                                                  {output.get(), RenderTextureLayout::GENERAL}};
        list->barriers(RenderBarrierStages::COMPUTE, nullptr, 0, toShaders, 2);
        recordDispatchOver(run, &c.constants, kWidth, kHeight);
        list->end();
        submitAndWait();
        return readFloat4Texels(output.get());
    }

    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        const std::vector<std::array<float, 4>> texels = decode(c);
        for (const Texel& texel : c.texels) {
            const std::array<float, 4>& found = texels.at(texel.y * kWidth + texel.x);
            for (int channel = 0; channel < 4; channel++) {
                const float expected =
                    texel.expected[channel] < 0 ? kUntouched : static_cast<float>(texel.expected[channel]) / 255.0f;
                EXPECT_NEAR(found[channel], expected, 1e-6f)
                    << "texel " << texel.x << "," << texel.y << " channel " << channel;
            }
        }
    }
};

// Resolution, fmt, siz, address, stride, tlut, palette.
constexpr TextureDecodeCB constants(std::uint32_t fmt, std::uint32_t siz, std::uint32_t stride,
                                    std::uint32_t address = 0, std::uint32_t tlut = 0, std::uint32_t palette = 0) {
    return {{kWidth, kHeight}, fmt, siz, address, stride, tlut, palette};
}

TEST_F(TmemDecodeShaderTest, tmem_decode_shader_worked_examples) {
    const Case cases[] = {
        {"RGBA16 0xFFFF", constants(RGBA, Bits16, 16), {{0, 0xFF}, {1, 0xFF}}, {{0, 0, {255, 255, 255, 255}}}},
        {"RGBA16 0x0001", constants(RGBA, Bits16, 16), {{0, 0x00}, {1, 0x01}}, {{0, 0, {0, 0, 0, 255}}}},
        {"RGBA16 0xF800", constants(RGBA, Bits16, 16), {{0, 0xF8}, {1, 0x00}}, {{0, 0, {255, 0, 0, 0}}}},
        // The even texel takes the high nibble 0xA (170 = 0xA × 17), the odd one the low nibble 3 (51).
        {"I4 nibbles",
         constants(I, Bits4, 16),
         {{0, 0xA3}},
         {{0, 0, {170, 170, 170, 170}}, {1, 0, {51, 51, 51, 51}}}},
        // Line 1 starts at byte 16; its texel at offset 0 is read from offset 4
        // (bytes 20, 21) and its texel at offset 4 from offset 0 (bytes 16, 17);
        // line 0 is read in place.
        {"odd-line word swap",
         constants(RGBA, Bits16, 16),
         {{0, 0x00}, {1, 0x01}, {16, 0xF8}, {17, 0x00}, {20, 0xFF}, {21, 0xFF}},
         {{0, 0, {0, 0, 0, 255}}, {0, 1, {255, 255, 255, 255}}, {2, 1, {255, 0, 0, 0}}}},
        // Red and green from bytes 2 and 3, blue and alpha from 0x802 and 0x803.
        {"RGBA32 at x = 1",
         constants(RGBA, Bits32, 16),
         {{2, 0x11}, {3, 0x22}, {4, 0x77}, {5, 0x77}, {0x802, 0x33}, {0x803, 0x44}},
         {{1, 0, {0x11, 0x22, 0x33, 0x44}}}},
        // Index 3 reads the entry at 0x800 + 24: intensity 0x80 three times, alpha 0x40.
        {"CI8 IA16 palette",
         constants(CI, Bits8, 16, 0, 0xC000),
         {{0, 3}, {0x803, 0x55}, {0x818, 0x80}, {0x819, 0x40}},
         {{0, 0, {0x80, 0x80, 0x80, 0x40}}}},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(TmemDecodeShaderTest, tmem_decode_shader_threads_outside_resolution_write_nothing) {
    TextureDecodeCB small = constants(I, Bits8, 16);
    small.resolution[0] = 3;
    small.resolution[1] = 2;
    check({"3 × 2 of 8 × 4",
           small,
           {{2, 0x10}, {16 + 4 + 2, 0x20}},
           {{2, 0, {0x10, 0x10, 0x10, 0x10}},
            {2, 1, {0x20, 0x20, 0x20, 0x20}}, // odd line: offset 18 is read at 22
            {3, 0, kLeft},
            {7, 0, kLeft},
            {0, 2, kLeft},
            {7, 3, kLeft}}});
}

// The rest of the decode table, each row derived from it.
TEST_F(TmemDecodeShaderTest, tmem_decode_shader_every_format_and_size) {
    const Case cases[] = {
        // n = 7: i = 6, (6 << 4) | (6 << 1) | (6 >> 2) = 109, n odd: alpha 255;
        // n = 0xC: i = 12, 192 | 24 | 3 = 219, n even: alpha 0.
        {"IA4", constants(IA, Bits4, 16), {{0, 0x7C}}, {{0, 0, {109, 109, 109, 255}}, {1, 0, {219, 219, 219, 0}}}},
        // RGBA4 reads like I4: 0xF × 17 = 255, 0 × 17.
        {"RGBA4", constants(RGBA, Bits4, 16), {{0, 0xF0}}, {{0, 0, {255, 255, 255, 255}}, {1, 0, {0, 0, 0, 0}}}},
        // (palette << 4) | n = 0x5A without a palette mode.
        {"CI4 without palette", constants(CI, Bits4, 16, 0, 0, 5), {{0, 0xA0}}, {{0, 0, {0x5A, 0x5A, 0x5A, 0x5A}}}},
        // hi = 5, lo = 0xC: (85, 85, 85, 204).
        {"IA8", constants(IA, Bits8, 16), {{0, 0x5C}}, {{0, 0, {85, 85, 85, 204}}}},
        {"I8", constants(I, Bits8, 16), {{1, 0x42}}, {{1, 0, {0x42, 0x42, 0x42, 0x42}}}},
        {"RGBA8", constants(RGBA, Bits8, 16), {{1, 0x42}}, {{1, 0, {0x42, 0x42, 0x42, 0x42}}}},
        {"CI8 without palette", constants(CI, Bits8, 16), {{1, 0x42}}, {{1, 0, {0x42, 0x42, 0x42, 0x42}}}},
        {"IA16", constants(IA, Bits16, 16), {{2, 0x12}, {3, 0x34}}, {{1, 0, {0x12, 0x12, 0x12, 0x34}}}},
        {"I16", constants(I, Bits16, 16), {{2, 0x12}, {3, 0x34}}, {{1, 0, {0x12, 0x34, 0x12, 0x34}}}},
        {"CI16 without palette", constants(CI, Bits16, 16), {{2, 0x12}, {3, 0x34}}, {{1, 0, {0x12, 0x34, 0x12, 0x34}}}},
        // s = 3: x = 1 starts at byte 4 and reads bytes 4, 5; x = 0 reads bytes 2, 3 (c = b + 2).
        {"IA32",
         constants(IA, Bits32, 32),
         {{2, 0x22}, {3, 0x33}, {4, 0x44}, {5, 0x55}},
         {{0, 0, {0x22, 0x33, 0x22, 0x33}}, {1, 0, {0x44, 0x55, 0x44, 0x55}}}},
        {"YUV16", constants(YUV, Bits16, 16), {{0, 0xFF}, {1, 0xFF}}, {{0, 0, {0, 0, 0, 255}}}},
        {"format 7", constants(7, Bits8, 16), {{0, 0xFF}}, {{0, 0, {0, 0, 0, 255}}}},
        {"size 4", constants(I, 4, 16), {{0, 0xFF}}, {{0, 0, {0, 0, 0, 255}}}},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(TmemDecodeShaderTest, tmem_decode_shader_palettes_and_address_folding) {
    const Case cases[] = {
        // x = 1 takes the low nibble 1: entry 0x800 + 2 × 128 + 1 × 8 = 0x908, v = 0xF801.
        {"CI4 RGBA16 palette 2",
         constants(CI, Bits4, 16, 0, 0x8000, 2),
         {{0, 0x01}, {0x908, 0xF8}, {0x909, 0x01}},
         {{1, 0, {255, 0, 0, 255}}}},
        // IA16 entry of index 0: 0x800.
        {"CI4 IA16 palette 0",
         constants(CI, Bits4, 16, 0, 0xC000, 0),
         {{0, 0x00}, {0x800, 0x7F}, {0x801, 0x01}},
         {{0, 0, {0x7F, 0x7F, 0x7F, 0x01}}}},
        // Index 0xFF: 0x800 + 0x7F8 = 0xFF8.
        {"CI8 last entry",
         constants(CI, Bits8, 16, 0, 0x8000),
         {{0, 0xFF}, {0xFF8, 0xFF}, {0xFF9, 0xFF}},
         {{0, 0, {255, 255, 255, 255}}}},
        {"unknown palette mode", constants(CI, Bits8, 16, 0, 0x4000), {{0, 0x01}}, {{0, 0, {0, 0, 0, 255}}}},
        // A paletted texel's index comes from the lower half: address 0x800 folds to 0.
        {"paletted index in the lower half",
         constants(CI, Bits8, 16, 0x800, 0x8000),
         {{0, 0x02}, {0x800, 0x09}, {0x810, 0x00}, {0x811, 0x01}},
         {{0, 0, {0, 0, 0, 255}}}},
        // Without a palette the whole 4 KB is addressed: 0xFFE + 2 wraps to 0.
        {"RGBA16 wraps at 4 KB",
         constants(RGBA, Bits16, 16, 0xFFE),
         {{0xFFE, 0xF8}, {0xFFF, 0x00}, {0, 0xFF}, {1, 0xFF}},
         {{0, 0, {255, 0, 0, 0}}, {1, 0, {255, 255, 255, 255}}}},
        // RGBA32 keeps its first half below 0x800: 0x7FE + 2 folds to 0, the
        // second half at 0x800 + 0.
        {"RGBA32 folds into the lower half",
         constants(RGBA, Bits32, 16, 0x7FE),
         {{0, 0x11}, {1, 0x22}, {0x800, 0x33}, {0x801, 0x44}},
         {{1, 0, {0x11, 0x22, 0x33, 0x44}}}},
    };
    for (const Case& c : cases) check(c);
}

} // namespace
