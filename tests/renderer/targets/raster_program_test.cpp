// The raster programs drawn on lavapipe through the ubershader's programs,
// one table per group of stages. Expected colours are the console's known
// results for these cases or are derived from the stages' rules, as the
// comment beside each row says; none comes from running the programs. A discarded pixel keeps the colour the target
// was cleared to.

#include "raster_program_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

using vulkan_test::RasterDraw;
using vulkan_test::RasterPixels;
using vulkan_test::RasterTexture;

// The target holds 16-bit unorm channels; the programs compute in floats.
constexpr float kTolerance = 1.0f / 1024.0f;

// ---- Building the five words -------------------------------------------------------------

// The operands of one combiner cycle, by the combiner's field values. The
// defaults select zero everywhere.
struct Cycle {
    std::uint32_t colorA = 8, colorB = 8, colorC = 16, colorD = 7;
    std::uint32_t alphaA = 7, alphaB = 7, alphaC = 7, alphaD = 7;
};

// Colour and alpha inputs the rows name.
constexpr std::uint32_t kCombined = 0, kTexel0 = 1, kTexel1 = 2, kPrimitive = 3, kShade = 4, kEnvironment = 5;
constexpr std::uint32_t kColorOne = 6;        // colour A and D
constexpr std::uint32_t kKeyScale = 6;        // colour C
constexpr std::uint32_t kCombinedAlpha = 7;   // colour C
constexpr std::uint32_t kPrimitiveAlpha = 10; // colour C
constexpr std::uint32_t kLodFraction = 13;    // colour C
constexpr std::uint32_t kAlphaOne = 6;        // alpha A, B and D
constexpr std::uint32_t kPrimLodFraction = 6; // alpha C

// The combine words from the fields of both cycles (bit positions of the
// combine command).
void setCombiner(Plix::ShaderDescription& params, const Cycle& first, const Cycle& second) {
    params.ccL = first.colorA << 20 | first.colorC << 15 | first.alphaA << 12 | first.alphaC << 9 | second.colorA << 5 |
                 second.colorC;
    params.ccH = first.colorB << 28 | second.colorB << 24 | second.alphaA << 21 | second.alphaC << 18 |
                 first.colorD << 15 | first.alphaB << 12 | first.alphaD << 9 | second.colorD << 6 | second.alphaB << 3 |
                 second.alphaD;
}

// A cycle that passes one colour input and one alpha input through D.
Cycle passing(std::uint32_t color, std::uint32_t alpha) {
    Cycle cycle;
    cycle.colorD = color;
    cycle.alphaD = alpha;
    return cycle;
}

constexpr std::uint32_t kOneCycle = 0u << 20, kTwoCycle = 1u << 20;
constexpr std::uint32_t kPerspective = 1u << 19; // omH: the tile coordinate's factor h is 1
constexpr std::uint32_t kForceBlend = 1u << 14;

// The blender selectors of omL: first cycle P, A, M, B, then the second's.
constexpr std::uint32_t blender(std::uint32_t p1, std::uint32_t a1, std::uint32_t m1, std::uint32_t b1,
                                std::uint32_t p2, std::uint32_t a2, std::uint32_t m2, std::uint32_t b2) {
    return p1 << 30 | a1 << 26 | m1 << 22 | b1 << 18 | p2 << 28 | a2 << 24 | m2 << 20 | b2 << 16;
}

constexpr std::uint32_t kTexel0Used = 1u << 17, kTexel1Used = 1u << 18;
constexpr std::uint32_t kKeepSubpixel = 1u << 27;

// An R8G8B8A8 texel, red in the low byte.
constexpr std::uint32_t rgba8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

constexpr std::array<float, 4> kFramebuffer{0.25f, 0.5f, 0.75f, 1.0f};
constexpr std::array<float, 4> kEnvColor{0.3f, 0.6f, 0.9f, 1.0f};

// A draw of the whole target at depth 0.5 whose one-cycle combiner gives
// the environment colour; rows change what they test.
RasterDraw baseDraw() {
    RasterDraw draw;
    draw.params.omH = kOneCycle;
    setCombiner(draw.params, Cycle{}, passing(kEnvironment, kAlphaOne));
    draw.rdp.envColor = {kEnvColor[0], kEnvColor[1], kEnvColor[2], kEnvColor[3]};
    draw.vertices = vulkan_test::flatQuad(4, 4, 0.5f, {1, 1, 1, 1});
    draw.framebufferColor = kFramebuffer;
    return draw;
}

// A tile of `texture` slot 0 read by the program itself: texture scale 1,
// no mask, wrap.
void addTile(RasterDraw& draw, std::uint32_t width, std::uint32_t height, std::uint32_t slot = 0) {
    Plix::DrawCallTileParams tile;
    tile.shifts = 1.0f;
    tile.shiftt = 1.0f;
    draw.tiles.push_back(tile);
    Plix::GPUTile gpuTile;
    gpuTile.ulScale = {1.0f, 1.0f};
    gpuTile.tcScale = {1.0f, 1.0f};
    gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    gpuTile.textureIndex = slot;
    gpuTile.textureDimensions = {static_cast<float>(width), static_cast<float>(height), 1.0f};
    draw.gpuTiles.push_back(gpuTile);
    draw.rdpTileCount = static_cast<std::uint32_t>(draw.tiles.size());
}

::testing::AssertionResult colorIs(const std::array<float, 4>& pixel, const std::array<float, 3>& expected) {
    for (std::size_t channel = 0; channel < 3; channel++) {
        if (std::abs(pixel[channel] - expected[channel]) > kTolerance) {
            return ::testing::AssertionFailure()
                   << "(" << pixel[0] << ", " << pixel[1] << ", " << pixel[2] << "), expected (" << expected[0] << ", "
                   << expected[1] << ", " << expected[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

std::array<float, 3> rgbOf(const std::array<float, 4>& color) { return {color[0], color[1], color[2]}; }

class RasterProgramTest : public vulkan_test::RasterProgramTest {
protected:
    void SetUp() override {
        vulkan_test::RasterProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ubershader = makePipeline(Plix::RasterProgramId::UbershaderPixel);
    }

    RasterPixels draw(const RasterDraw& rasterDraw) { return drawRaster(ubershader, rasterDraw); }

    // A pipeline of the specializable modules (with or without the flat
    // colour) given the draw's words as the five specialization constants
    // (ids 0-4: omL, omH, ccL, ccH, flags). The words in DynamicRenderParams
    // are zeroed, so that only the constants can give the expected colour.
    Tarvis::RenderPipeline* specializedPipeline(RasterDraw& rasterDraw, bool flatColor) {
        using Plix::RasterProgramId;
        const Plix::ShaderDescription words = rasterDraw.params;
        rasterDraw.params = {};
        return makePipeline(
            flatColor ? RasterProgramId::SpecializedPixel : RasterProgramId::SpecializedPixelNoFlat,
            {.vertexProgram = flatColor ? RasterProgramId::SpecializedVertex : RasterProgramId::SpecializedVertexNoFlat,
             .dualSource = true,
             .specConstants = {{0, words.omL}, {1, words.omH}, {2, words.ccL}, {3, words.ccH}, {4, words.flags}}});
    }

    Tarvis::RenderPipeline* ubershader = nullptr;
};

// ---- Combiner ----------------------------------------------------------------------------

struct CombinerRow {
    const char* name;
    std::uint32_t cycleType;
    Cycle first;
    Cycle second;
    float expected; // every colour channel
};

// Inputs: primitive (0.5, 0.5, 0.5, 0.5), environment 0.3, key scale 1.2.
// Two-cycle rows make 1.2 in the first cycle as (one − zero) × key scale +
// zero.
const Cycle kMakes1p2 = [] {
    Cycle cycle;
    cycle.colorA = kColorOne;
    cycle.colorC = kKeyScale;
    cycle.alphaD = kAlphaOne;
    return cycle;
}();

const CombinerRow kCombinerRows[] = {
    // C = primitive alpha: combined reads 1.2, (1.2 − 0.5) × 0.5 + 0.3.
    {"wrap_keeps_1.2_when_c_is_not_combined", kTwoCycle, kMakes1p2,
     [] {
         Cycle c;
         c.colorA = kCombined;
         c.colorB = kPrimitive;
         c.colorC = kPrimitiveAlpha;
         c.colorD = kEnvironment;
         c.alphaD = kAlphaOne;
         return c;
     }(),
     (1.2f - 0.5f) * 0.5f + 0.3f},
    // C = combined: 1.2 reads 1.2 − 512/255; (0 − 0.5) × that + 0.3.
    {"wrap_reads_1.2_minus_512_over_255_when_c_is_combined", kTwoCycle, kMakes1p2,
     [] {
         Cycle c;
         c.colorB = kPrimitive;
         c.colorC = kCombined;
         c.colorD = kEnvironment;
         c.alphaD = kAlphaOne;
         return c;
     }(),
     -0.5f * (1.2f - 512.0f / 255.0f) + 0.3f},
    // One cycle: combined is (0, 0, 0, 0), so (one − zero) × 0 + 0.3.
    {"one_cycle_c_combined_alpha_reads_0", kOneCycle, Cycle{},
     [] {
         Cycle c;
         c.colorA = kColorOne;
         c.colorC = kCombinedAlpha;
         c.colorD = kEnvironment;
         c.alphaD = kAlphaOne;
         return c;
     }(),
     0.3f},
};

RasterDraw combinerDraw(const CombinerRow& row) {
    RasterDraw rasterDraw = baseDraw();
    rasterDraw.params.omH = row.cycleType;
    setCombiner(rasterDraw.params, row.first, row.second);
    rasterDraw.rdp.primColor = {0.5f, 0.5f, 0.5f, 0.5f};
    rasterDraw.rdp.envColor = {0.3f, 0.3f, 0.3f, 1.0f};
    rasterDraw.rdp.keyScale = {1.2f, 1.2f, 1.2f};
    return rasterDraw;
}

TEST_F(RasterProgramTest, raster_program_combiner) {
    for (const CombinerRow& row : kCombinerRows) {
        SCOPED_TRACE(row.name);
        const RasterPixels pixels = draw(combinerDraw(row));
        EXPECT_TRUE(colorIs(pixels.at(1, 1), {row.expected, row.expected, row.expected}));
    }
}

// ---- Vertex program ----------------------------------------------------------------------

struct VertexRow {
    const char* name;
    std::uint32_t flags;
    std::uint32_t omL;
    std::array<float, 4> topLeft;     // the quad's corners, as given to the program
    std::array<float, 4> bottomRight; // (x, y, z, w)
    float primitiveDepth;
    std::array<float, 2> screenOffset;
    // Pixels (x, y) of the 4 × 4 target the draw must cover and must not.
    std::array<std::uint32_t, 2> covered;
    std::array<std::uint32_t, 2> uncovered;
};

const VertexRow kVertexRows[] = {
    // Native pixels: (0, 0) to (2, 4) is the left half.
    {"native_pixels_map_to_the_target", 0, 0, {0, 0, 0.5f, 1}, {2, 4, 0.5f, 1}, 0, {0, 0}, {1, 2}, {2, 2}},
    // The screen offset moves clip x by 1 × w: half the target, 2 pixels.
    {"screen_offset_moves_by_clip_units", 0, 0, {0, 0, 0.5f, 1}, {2, 4, 0.5f, 1}, 0, {1, 0}, {2, 2}, {1, 2}},
    // flags bit 0: the positions are clip positions; x from −1 to 0 with
    // y from 1 to −1 is the left half of the target (y up in clip space).
    {"flags_bit_0_takes_clip_positions", 1u, 0, {-1, 1, 0.5f, 1}, {0, -1, 0.5f, 1}, 0, {0, 0}, {1, 2}, {2, 2}},
    // omL bit 2: the primitive depth 0.5 replaces z; the vertex z of −0.5
    // would be discarded below 0, as the next row shows.
    {"primitive_depth_replaces_z", 0, 1u << 2, {0, 0, -0.5f, 1}, {4, 4, -0.5f, 1}, 0.5f, {0, 0}, {1, 1}, {9, 9}},
    {"vertex_depth_below_0_is_discarded", 0, 0, {0, 0, -0.5f, 1}, {4, 4, -0.5f, 1}, 0.5f, {0, 0}, {9, 9}, {1, 1}},
    // omL bit 2 also lifts the depth clip's limit from 0.998046875 to 1.0.
    {"primitive_depth_0.999_is_drawn", 0, 1u << 2, {0, 0, 0.5f, 1}, {4, 4, 0.5f, 1}, 0.999f, {0, 0}, {1, 1}, {9, 9}},
    {"vertex_depth_0.999_is_clipped", 0, 0, {0, 0, 0.999f, 1}, {4, 4, 0.999f, 1}, 0.5f, {0, 0}, {9, 9}, {1, 1}},
};

TEST_F(RasterProgramTest, raster_program_vertex) {
    for (const VertexRow& row : kVertexRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.params.flags = row.flags;
        rasterDraw.params.omL = row.omL;
        rasterDraw.rdp.primDepth = {row.primitiveDepth, 0.0f};
        rasterDraw.screenOffset = row.screenOffset;
        const auto corner = [&](float x, float y, float z, float w) {
            return vulkan_test::RasterVertex{{x, y, z, w}, {}, {1, 1, 1, 1}};
        };
        const auto& a = row.topLeft;
        const auto& b = row.bottomRight;
        rasterDraw.vertices = {corner(a[0], a[1], a[2], a[3]), corner(b[0], a[1], a[2], a[3]),
                               corner(a[0], b[1], a[2], a[3]), corner(b[0], a[1], a[2], a[3]),
                               corner(b[0], b[1], b[2], b[3]), corner(a[0], b[1], b[2], b[3])};
        const RasterPixels pixels = draw(rasterDraw);
        // (9, 9) names no pixel: that half of the row has nothing to check.
        if (row.covered[0] < 4) {
            EXPECT_TRUE(colorIs(pixels.at(row.covered[0], row.covered[1]), rgbOf(kEnvColor)));
        }
        if (row.uncovered[0] < 4) {
            EXPECT_TRUE(colorIs(pixels.at(row.uncovered[0], row.uncovered[1]), rgbOf(kFramebuffer)));
        }
    }
}

// ---- Shade colour and cycle types --------------------------------------------------------

struct ShadeRow {
    const char* name;
    std::uint32_t omH;
    std::uint32_t flags;
    Cycle second;   // the cycle of one-cycle and fill modes
    float expected; // red
};

// One triangle over pixel (0, 0) whose first (provoking) vertex is red 0.2
// and the others red 0.8; texture slot 0 is one texel of red 0.6.
const ShadeRow kShadeRows[] = {
    // Flat: the provoking vertex's colour, 0.2, wherever the pixel lies.
    {"flat_colour_is_the_provoking_vertex", kOneCycle, 0, passing(kShade, kAlphaOne), 0.2f},
    // flags bit 3: the smooth colour, between 0.2 and 0.8 at the pixel:
    // barycentric weights (0.875, 0.0625, 0.0625) at its centre (0.5, 0.5)
    // of the triangle (0, 0), (8, 0), (0, 8).
    {"flags_bit_3_takes_the_smooth_colour", kOneCycle, 1u << 3, passing(kShade, kAlphaOne),
     0.2f * 0.875f + 0.8f * 0.125f},
    // Copy mode: texel 0, whatever the combiner says.
    {"copy_mode_draws_texel_0", 2u << 20, kTexel0Used, passing(kShade, kAlphaOne), 0.6f},
    // Fill mode: the combined colour with the factor 1.0.
    {"fill_mode_draws_the_combined_colour", 3u << 20, 0, passing(kEnvironment, kAlphaOne), kEnvColor[0]},
};

TEST_F(RasterProgramTest, raster_program_shade_and_cycles) {
    for (const ShadeRow& row : kShadeRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.params.omH = row.omH;
        rasterDraw.params.flags = row.flags;
        setCombiner(rasterDraw.params, Cycle{}, row.second);
        addTile(rasterDraw, 1, 1);
        rasterDraw.textures = {{1, 1, {rgba8(153, 0, 0)}}};
        rasterDraw.vertices = {{{0, 0, 0.5f, 1}, {}, {0.2f, 0, 0, 1}},
                               {{8, 0, 0.5f, 1}, {}, {0.8f, 0, 0, 1}},
                               {{0, 8, 0.5f, 1}, {}, {0.8f, 0, 0, 1}}};
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_NEAR(pixels.at(0, 0)[0], row.expected, kTolerance);
    }
}

// ---- Depth clip, alpha compare, coverage ------------------------------------------------

struct DiscardRow {
    const char* name;
    std::uint32_t omL;
    float firstCycleAlpha; // primitive alpha, the first cycle's alpha
    float depth;
    bool discarded;
};

// Two cycles: the first's alpha is the primitive alpha × the primitive LOD
// fraction (1.0), the second's alpha is one unless coverage is tested,
// where the only cycle's alpha is the primitive alpha.
const DiscardRow kDiscardRows[] = {
    // Alpha compare 1 against a blend alpha of 0.5, on the first cycle.
    {"first_cycle_alpha_0.49_below_blend_alpha_discards", 1u, 0.49f, 0.5f, true},
    {"first_cycle_alpha_0.51_passes", 1u, 0.51f, 0.5f, false},
    {"no_alpha_compare_passes", 0u, 0.49f, 0.5f, false},
    // Alpha compare 3 against noise in [0, 1): alpha 1.0 always passes,
    // alpha 0.0 fails wherever the noise is above 0.
    {"alpha_1_passes_the_noise_compare", 3u, 1.0f, 0.5f, false},
    {"alpha_0_fails_the_noise_compare", 3u, 0.0f, 0.5f, true},
    // Coverage × alpha with 8-bit colour: 8/255 × a below 1/255 for a < 1/8.
    {"coverage_times_alpha_0.12_discards", 1u << 12, 0.12f, 0.5f, true},
    {"coverage_times_alpha_0.13_passes", 1u << 12, 0.13f, 0.5f, false},
    // Depth clamp off, flags bit 0 and omL bit 2 clear: zmax 0.998046875.
    {"depth_0.999_discards", 0u, 1.0f, 0.999f, true},
    {"depth_exactly_0.998046875_passes", 0u, 1.0f, 0.998046875f, false},
};

TEST_F(RasterProgramTest, raster_program_discards) {
    for (const DiscardRow& row : kDiscardRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.params.omL = row.omL;
        const bool coverage = (row.omL & (1u << 12)) != 0;
        Cycle first = passing(kEnvironment, kPrimitive);
        first.alphaA = kPrimitive;
        first.alphaC = kPrimLodFraction;
        first.alphaD = 7;
        if (coverage) {
            rasterDraw.params.omH = kOneCycle;
            setCombiner(rasterDraw.params, Cycle{}, passing(kEnvironment, kPrimitive));
        } else {
            rasterDraw.params.omH = kTwoCycle;
            setCombiner(rasterDraw.params, first, passing(kCombined, kAlphaOne));
        }
        rasterDraw.rdp.primColor = {0, 0, 0, row.firstCycleAlpha};
        rasterDraw.rdp.primLOD = {1.0f, 0.0f};
        rasterDraw.rdp.blendColor = {0, 0, 0, 0.5f};
        rasterDraw.vertices = vulkan_test::flatQuad(4, 4, row.depth, {1, 1, 1, 1});
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(2, 1), row.discarded ? rgbOf(kFramebuffer) : rgbOf(kEnvColor)));
    }
}

// ---- Textures ----------------------------------------------------------------------------

// A one-cycle draw whose colour is texel 0, at texture coordinate `uv`
// everywhere, keeping the coordinate as given.
RasterDraw texelDraw(std::array<float, 2> uv) {
    RasterDraw draw = baseDraw();
    draw.params.omH = kOneCycle | kPerspective;
    draw.params.flags = kTexel0Used | kKeepSubpixel;
    setCombiner(draw.params, Cycle{}, passing(kTexel0, kAlphaOne));
    draw.vertices = vulkan_test::flatQuad(4, 4, 0.5f, {1, 1, 1, 1}, uv);
    return draw;
}

float red(std::uint32_t value) { return static_cast<float>(value) / 255.0f; }

// LOD on with one tile: both texels read tile 0, and L >= 0 = m gives a
// LOD fraction of 1.0. The texture coordinate is 1.5 × the pixel position,
// so lod = 1.5 and L = 0, where lod / 2^0 − 1 would be 0.5.
TEST_F(RasterProgramTest, raster_program_texture_lod) {
    RasterDraw rasterDraw = texelDraw({0, 0});
    rasterDraw.params.omH = kTwoCycle | kPerspective | 1u << 16;
    rasterDraw.params.flags |= kTexel1Used;
    // Cycle 1: texel 0. Cycle 2: (texel 1 − zero) × LOD fraction + combined.
    Cycle second;
    second.colorA = kTexel1;
    second.colorC = kLodFraction;
    second.colorD = kCombined;
    second.alphaD = kAlphaOne;
    setCombiner(rasterDraw.params, passing(kTexel0, kAlphaOne), second);
    // Tile 0 is a texture of 51, the tile after it (not the draw's) of 153.
    addTile(rasterDraw, 4, 4, 0);
    addTile(rasterDraw, 4, 4, 1);
    rasterDraw.rdpTileCount = 1;
    for (Plix::DrawCallTileParams& tile : rasterDraw.tiles) {
        tile.masks = 4;
        tile.maskt = 4;
    }
    rasterDraw.textures = {{4, 4, std::vector<std::uint32_t>(16, rgba8(51, 51, 51))},
                           {4, 4, std::vector<std::uint32_t>(16, rgba8(153, 153, 153))}};
    rasterDraw.vertices.clear();
    for (const auto& [x, y] : {std::array<float, 2>{0, 0}, {4, 0}, {0, 4}, {4, 0}, {4, 4}, {0, 4}}) {
        rasterDraw.vertices.push_back({{x, y, 0.5f, 1.0f}, {1.5f * x, 1.5f * y}, {1, 1, 1, 1}});
    }
    const RasterPixels pixels = draw(rasterDraw);
    // 51/255 × 1.0 + 51/255.
    const float expected = red(51) * 1.0f + red(51);
    EXPECT_TRUE(colorIs(pixels.at(1, 1), {expected, expected, expected}));
}

struct MipRow {
    const char* name;
    std::uint32_t nativeSampler; // flags bits 19-22
    float expected;              // red
    float tolerance;
};

// A texture of two levels, red 51 throughout level 0 and 153 throughout
// level 1, read at twice the pixel position: gradients of 2 texels a pixel.
const MipRow kMipRows[] = {
    // Without a native sampler: λ = 0.5 × log2(max(|ddx × tcScale|²,
    // |ddy × tcScale|²)) − 0.25 = 0.5 × log2(4) − 0.25 = 0.75, so levels 0
    // and 1 mixed by 0.75.
    {"program_mixes_levels_by_the_fraction_of_lambda", 0, (51 + (153 - 51) * 0.75f) / 255.0f, kTolerance},
    // Native sampler 9 (clamp, clamp): the linear sampler with gradients of
    // 2 texels, level log2(2) = 1 less the samplers' LOD bias of 0.25, so
    // the device mixes the same two levels by the same 0.75, to the 8 bits
    // of the texture.
    {"native_sampler_samples_with_the_gradients", 9, (51 + (153 - 51) * 0.75f) / 255.0f, 1.0f / 255.0f},
};

TEST_F(RasterProgramTest, raster_program_mip_levels) {
    for (const MipRow& row : kMipRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = texelDraw({0, 0});
        rasterDraw.params.flags |= row.nativeSampler << 19;
        addTile(rasterDraw, 8, 8);
        rasterDraw.gpuTiles[0].flags = 1u << 4; // mip levels
        rasterDraw.gpuTiles[0].textureDimensions = {8.0f, 8.0f, 2.0f};
        rasterDraw.textures = {{8,
                                8,
                                std::vector<std::uint32_t>(64, rgba8(51, 0, 0)),
                                {std::vector<std::uint32_t>(16, rgba8(153, 0, 0))}}};
        rasterDraw.vertices.clear();
        for (const auto& [x, y] : {std::array<float, 2>{0, 0}, {4, 0}, {0, 4}, {4, 0}, {4, 4}, {0, 4}}) {
            rasterDraw.vertices.push_back({{x, y, 0.5f, 1.0f}, {2 * x, 2 * y}, {1, 1, 1, 1}});
        }
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_NEAR(pixels.at(1, 1)[0], row.expected, row.tolerance);
    }
}

struct TapRow {
    const char* name;
    float u;           // the tap's integer position is floor(u)
    std::uint32_t cms; // S mode from the flags: bit 0 mirror
    std::uint32_t position;
};

// Mask width 4 on S over a row of 8 texels whose red is 30 × position.
const TapRow kTapRows[] = {
    {"mirror_5_reads_2", 5.5f, 1, 2},
    {"mirror_minus_1_reads_0", -0.5f, 1, 0},
    {"no_mirror_minus_1_reads_3", -0.5f, 0, 3},
    // 5 mod 4 = 1 without the mirror.
    {"no_mirror_5_reads_1", 5.5f, 0, 1},
};

TEST_F(RasterProgramTest, raster_program_taps) {
    for (const TapRow& row : kTapRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = texelDraw({row.u, 0.5f});
        rasterDraw.params.flags |= row.cms << 9;
        addTile(rasterDraw, 8, 1);
        rasterDraw.tiles[0].masks = 4;
        RasterTexture texture{8, 1, {}};
        for (std::uint32_t i = 0; i < 8; i++)
            texture.texels.push_back(rgba8(30 * i, 0, 0));
        rasterDraw.textures = {texture};
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(1, 1), {red(30 * row.position), 0, 0}));
    }
}

struct FilterRow {
    const char* name;
    std::uint32_t filter; // omH bits 12-13
    float u, v;           // the filter fractions (fx, fy)
    float expected;       // red
};

// A replaced 2 × 2 texture (its coordinate is not rounded) whose red is
// T00 = 51, T10 = 153, T01 = 102, T11 = 255.
constexpr float kT00 = 51, kT10 = 153, kT01 = 102, kT11 = 255;
const FilterRow kFilterRows[] = {
    // fx + fy = 1: the upper triangle, T11 + (T01 − T11) × 0.5 + (T10 − T11) × 0.5.
    {"three_point_at_half_half_takes_the_upper_triangle", 2, 0.5f, 0.5f,
     (kT11 + (kT01 - kT11) * 0.5f + (kT10 - kT11) * 0.5f) / 255.0f},
    {"filter_3_at_half_half_averages_the_four_taps", 3, 0.5f, 0.5f, (kT00 + kT01 + kT10 + kT11) / 4.0f / 255.0f},
    // |0.51 − 0.5| > 1/128: three-point again, upper triangle.
    {"filter_3_at_half_0.51_is_three_point", 3, 0.5f, 0.51f,
     (kT11 + (kT01 - kT11) * 0.5f + (kT10 - kT11) * (1.0f - 0.51f)) / 255.0f},
    // fx + fy < 1: T00 + (T10 − T00) × fx + (T01 − T00) × fy.
    {"three_point_lower_triangle", 2, 0.25f, 0.5f, (kT00 + (kT10 - kT00) * 0.25f + (kT01 - kT00) * 0.5f) / 255.0f},
};

TEST_F(RasterProgramTest, raster_program_filters) {
    for (const FilterRow& row : kFilterRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = texelDraw({row.u, row.v});
        rasterDraw.params.omH |= row.filter << 12;
        addTile(rasterDraw, 2, 2);
        rasterDraw.gpuTiles[0].flags = 1u << 1; // replaced
        rasterDraw.textures = {{2,
                                2,
                                {rgba8(51, 0, 0), rgba8(153, 0, 0),     // T00, T10
                                 rgba8(102, 0, 0), rgba8(255, 0, 0)}}}; // T01, T11
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_NEAR(pixels.at(1, 1)[0], row.expected, kTolerance);
    }
}

struct NativeSamplerRow {
    const char* name;
    bool decodeTmem; // flags bit 8
    std::array<float, 3> expected;
};

// A tile with native sampler 1 (wrap, wrap) whose GPUTile asks for TMEM
// decoding, read at (0, 0) with a texel shift of (1, 0). TMEM holds the
// 16-bit RGBA texels 0x07C1 and 0xF801 (red: 0xF800 is red with
// alpha 0); the texture holds blue and white.
const NativeSamplerRow kNativeSamplerRows[] = {
    // Addressed by the program: 0 + shift 1 = texel 1 of TMEM, red.
    {"flags_bit_8_decodes_from_tmem", true, {1, 0, 0}},
    // The nearest sampler at (0.5 / 2, 0.5): texel 0 of the texture, blue.
    {"without_bit_8_reads_the_texture_through_the_sampler", false, {0, 0, 1}},
};

TEST_F(RasterProgramTest, raster_program_native_sampler) {
    for (const NativeSamplerRow& row : kNativeSamplerRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = texelDraw({0.5f, 0.5f});
        rasterDraw.params.flags |= 1u << 19 | (row.decodeTmem ? 1u << 8 : 0u);
        addTile(rasterDraw, 2, 1);
        rasterDraw.tiles[0].fmt = 0;
        rasterDraw.tiles[0].siz = 2;
        rasterDraw.tiles[0].stride = 8;
        rasterDraw.gpuTiles[0].flags = 1u << 3;
        rasterDraw.gpuTiles[0].texelShift = {1, 0};
        std::vector<std::uint8_t> tmem(4096, 0);
        tmem[0] = 0x07;
        tmem[1] = 0xC1;
        tmem[2] = 0xF8;
        tmem[3] = 0x01;
        rasterDraw.tmem = {tmem};
        rasterDraw.textures = {{2, 1, {rgba8(0, 0, 255), rgba8(255, 255, 255)}}};
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(1, 1), row.expected));
    }
}

struct TileCopyAlphaRow {
    const char* name;
    std::uint32_t alpha; // of the texel, out of 255
    float expected;
};

// A framebuffer tile copy (GPUTile flags bit 0): the texel's alpha becomes
// bit 2 of round(alpha × 255) mod 8. Colour = (one − zero) × texel 0 alpha.
const TileCopyAlphaRow kTileCopyAlphaRows[] = {
    {"alpha_4_has_bit_2", 4, 1.0f},
    {"alpha_3_lacks_it", 3, 0.0f},
    {"alpha_255_is_7_mod_8", 255, 1.0f},
    {"alpha_251_is_3_mod_8", 251, 0.0f},
};

TEST_F(RasterProgramTest, raster_program_tile_copy_alpha) {
    for (const TileCopyAlphaRow& row : kTileCopyAlphaRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = texelDraw({0.5f, 0.5f});
        Cycle cycle;
        cycle.colorA = kColorOne;
        cycle.colorC = 8; // texel 0 alpha
        cycle.alphaD = kAlphaOne;
        setCombiner(rasterDraw.params, Cycle{}, cycle);
        addTile(rasterDraw, 1, 1);
        rasterDraw.gpuTiles[0].flags = 1u << 0;
        rasterDraw.textures = {{1, 1, {rgba8(0, 0, 0, row.alpha)}}};
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_NEAR(pixels.at(1, 1)[0], row.expected, kTolerance);
    }
}

// ---- Blender -----------------------------------------------------------------------------

struct BlenderRow {
    const char* name;
    std::uint32_t cycleType;
    std::uint32_t omL;
    std::uint32_t mode; // flags bits 5-6
    std::array<float, 3> expected;
};

// Combined colour: the environment colour; combined alpha: the primitive
// alpha, a = 0.25. Blend colour (0.8, 0.4, 0.2); fog colour (0.8, 0.8, 0.8)
// with alpha 0.5; the framebuffer F as cleared. Where the dual-source
// condition holds, the target is colour × factor + F × (1 − factor).
constexpr float kCombinedAlphaValue = 0.25f;
constexpr std::array<float, 3> kBlendColor{0.8f, 0.4f, 0.2f};
constexpr float kFog = 0.8f;

// colour × factor + F × (1 − factor), per channel.
constexpr std::array<float, 3> mixedWithFramebuffer(std::array<float, 3> color, float factor) {
    return {color[0] * factor + kFramebuffer[0] * (1 - factor), color[1] * factor + kFramebuffer[1] * (1 - factor),
            color[2] * factor + kFramebuffer[2] * (1 - factor)};
}

// The console's sum wraps at 263/255 (the remainder keeps the dividend's
// sign) before the division by a + b.
constexpr float wrapped263(float sum) { return sum >= 263.0f / 255.0f ? sum - 263.0f / 255.0f : sum; }

const BlenderRow kBlenderRows[] = {
    // Factor 0.0 under the dual-source condition: the framebuffer stays.
    {"one_cycle_p_1_keeps_the_framebuffer", kOneCycle, blender(1, 0, 0, 0, 0, 0, 0, 0), 0, rgbOf(kFramebuffer)},
    // P = 0: (the combined colour, 1.0), and no dual-source condition.
    {"one_cycle_p_0_draws_the_combined_colour", kOneCycle, blender(0, 0, 0, 0, 0, 0, 0, 0), 0, rgbOf(kEnvColor)},
    // The deferred first cycle's selector 2 replaces the second's P: the
    // blend colour, mixed by the fixed-function blend as
    // blendColor × a + framebuffer × (1 − a).
    {"two_cycle_force_blend_deferred_first_cycle", kTwoCycle, blender(0, 3, 2, 0, 0, 0, 1, 0) | kForceBlend, 0,
     mixedWithFramebuffer(kBlendColor, kCombinedAlphaValue)},
    // Force blend, P = 2, A = 0, M = 3, B = 0, nothing of the framebuffer:
    // (blend × a + fog × (1 − a)) / (a + 1 − a), factor 1.0.
    {"one_cycle_force_blend_full_evaluation",
     kOneCycle,
     blender(2, 0, 3, 0, 0, 0, 0, 0) | kForceBlend,
     0,
     {kBlendColor[0] * 0.25f + kFog * 0.75f, kBlendColor[1] * 0.25f + kFog * 0.75f,
      kBlendColor[2] * 0.25f + kFog * 0.75f}},
    // P = 2, A = 1 (fog alpha 0.5), M = 3, B = 2 (1.0): blend × 0.5 + fog,
    // red 1.2 wrapping at 263/255, all divided by 0.5 + 1.0.
    {"full_evaluation_wraps_at_263_over_255",
     kOneCycle,
     blender(2, 1, 3, 2, 0, 0, 0, 0) | kForceBlend,
     0,
     {wrapped263(kBlendColor[0] * 0.5f + kFog) / 1.5f, wrapped263(kBlendColor[1] * 0.5f + kFog) / 1.5f,
      wrapped263(kBlendColor[2] * 0.5f + kFog) / 1.5f}},
    // Mode 1: (the combined colour, a²), mixed as P = 1 asks.
    {"mode_1_mixes_by_alpha_squared", kOneCycle, blender(1, 0, 0, 0, 0, 0, 0, 0), 1,
     mixedWithFramebuffer(rgbOf(kEnvColor), kCombinedAlphaValue* kCombinedAlphaValue)},
    // Mode 2: (P = 1 over the combined colour: white, A1 × A2 = a × a).
    {"mode_2_takes_the_first_p_and_both_a", kOneCycle, blender(1, 0, 0, 0, 0, 0, 0, 0), 2,
     mixedWithFramebuffer({1, 1, 1}, kCombinedAlphaValue* kCombinedAlphaValue)},
    // Mode 3: ((0, 0, 0), 0.0): the deferred case keeps the framebuffer.
    {"mode_3_leaves_the_framebuffer", kTwoCycle, blender(0, 3, 2, 0, 0, 0, 1, 0) | kForceBlend, 3, rgbOf(kFramebuffer)},
};

RasterDraw blenderDraw(const BlenderRow& row) {
    RasterDraw rasterDraw = baseDraw();
    rasterDraw.params.omH = row.cycleType;
    rasterDraw.params.omL = row.omL;
    rasterDraw.params.flags = row.mode << 5;
    setCombiner(rasterDraw.params, passing(kEnvironment, kPrimitive), passing(kEnvironment, kPrimitive));
    rasterDraw.rdp.primColor = {0, 0, 0, kCombinedAlphaValue};
    rasterDraw.rdp.blendColor = {kBlendColor[0], kBlendColor[1], kBlendColor[2], 1.0f};
    rasterDraw.rdp.fogColor = {kFog, kFog, kFog, 0.5f};
    return rasterDraw;
}

TEST_F(RasterProgramTest, raster_program_blender) {
    for (const BlenderRow& row : kBlenderRows) {
        SCOPED_TRACE(row.name);
        const RasterPixels pixels = draw(blenderDraw(row));
        EXPECT_TRUE(colorIs(pixels.at(1, 2), row.expected));
    }
}

// ---- Cull --------------------------------------------------------------------------------

struct CullRow {
    const char* name;
    bool cullFront; // flags bit 2
    bool clockwise; // on the screen, y down: the pipelines' front face
    bool discarded;
};

const CullRow kCullRows[] = {
    {"front_facing_triangle_is_discarded", true, true, true},
    {"the_same_triangle_wound_the_other_way_is_drawn", true, false, false},
    {"without_bit_2_the_front_face_is_drawn", false, true, false},
};

TEST_F(RasterProgramTest, raster_program_cull) {
    for (const CullRow& row : kCullRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.params.flags = row.cullFront ? 1u << 2 : 0u;
        // (0, 0) → (4, 0) → (0, 4) turns clockwise with y down.
        const vulkan_test::RasterVertex a{{0, 0, 0.5f, 1}, {}, {1, 1, 1, 1}};
        const vulkan_test::RasterVertex b{{4, 0, 0.5f, 1}, {}, {1, 1, 1, 1}};
        const vulkan_test::RasterVertex c{{0, 4, 0.5f, 1}, {}, {1, 1, 1, 1}};
        rasterDraw.vertices = row.clockwise ? std::vector{a, b, c} : std::vector{a, c, b};
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(0, 0), row.discarded ? rgbOf(kFramebuffer) : rgbOf(kEnvColor)));
    }
}

// ---- Highlight and ubershader view -------------------------------------------------------

struct OutputRow {
    const char* name;
    std::uint32_t highlightColor;
    std::uint32_t viewUbershaders;
    std::array<float, 3> expected;
};

const OutputRow kOutputRows[] = {
    // Mixed towards the highlight by its alpha, 1.0: the highlight itself.
    {"opaque_highlight_replaces_the_colour", 0x00FF00FFu, 0, {0, 1, 0}},
    // Alpha 0x80: mix(env, (1, 0, 0), 128/255).
    {"half_highlight_mixes_by_its_alpha",
     0xFF000080u,
     0,
     {kEnvColor[0] + (1 - kEnvColor[0]) * 128 / 255.0f, kEnvColor[1] * (1 - 128 / 255.0f),
      kEnvColor[2] * (1 - 128 / 255.0f)}},
    // Half-way towards (1, 0, 0).
    {"view_ubershaders_mixes_half_way_to_red", 0, 1, {(kEnvColor[0] + 1) / 2, kEnvColor[1] / 2, kEnvColor[2] / 2}},
};

TEST_F(RasterProgramTest, raster_program_highlight_and_view) {
    for (const OutputRow& row : kOutputRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.highlightColor = row.highlightColor;
        rasterDraw.viewUbershaders = row.viewUbershaders;
        const RasterPixels pixels = draw(rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(3, 3), row.expected));
    }
}

// ---- Decal test -------------------------------------------------------------------------

struct DecalRow {
    const char* name;
    float background;
    float depth;
    bool discarded;
};

// A flat draw (no depth slope) in decal mode: the tolerance is
// 0.0005 / 2^min(e, 3), e the leading ones of roundEven(b × 262143) as 18
// bits. b = 0.5: 131072 = 0b100000000000000000, e = 1, tolerance 0.00025.
// b = 0.9: 235929 = 0b111001100110011001, e = 3, tolerance 0.0000625.
const DecalRow kDecalRows[] = {
    {"depth_on_the_background_is_drawn", 0.5f, 0.5f, false},
    {"within_0.00025_of_0.5_is_drawn", 0.5f, 0.5002f, false},
    {"beyond_0.00025_of_0.5_is_discarded", 0.5f, 0.5003f, true},
    {"within_0.0000625_of_0.9_is_drawn", 0.9f, 0.90005f, false},
    {"beyond_0.0000625_of_0.9_is_discarded", 0.9f, 0.9001f, true},
};

// The multisample pixel program averages samples 0 to n − 1 of the
// background depth, n = 1 << (flags bits 30-31); the samples here all hold
// the background depth, so the rows hold as for one sample.
TEST_F(RasterProgramTest, raster_program_decal) {
    Tarvis::RenderPipeline* multisample = makePipeline(Plix::RasterProgramId::UbershaderPixelMultisample);
    for (const std::uint32_t samples : {1u, 4u}) {
        for (const DecalRow& row : kDecalRows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(samples);
            RasterDraw rasterDraw = baseDraw();
            rasterDraw.params.omL = 3u << 10;
            rasterDraw.params.flags = samples == 4 ? 2u << 30 : 0u;
            rasterDraw.backgroundDepth = row.background;
            rasterDraw.backgroundSamples = samples;
            rasterDraw.vertices = vulkan_test::flatQuad(4, 4, row.depth, {1, 1, 1, 1});
            const RasterPixels pixels = samples == 4 ? drawRaster(multisample, rasterDraw) : draw(rasterDraw);
            EXPECT_TRUE(colorIs(pixels.at(2, 2), row.discarded ? rgbOf(kFramebuffer) : rgbOf(kEnvColor)));
        }
    }
}

// ---- Specialized modules -----------------------------------------------------------------

TEST_F(RasterProgramTest, raster_program_specialized_modules) {
    for (const CombinerRow& row : kCombinerRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = combinerDraw(row);
        Tarvis::RenderPipeline* pipeline = specializedPipeline(rasterDraw, true);
        const RasterPixels pixels = drawRaster(pipeline, rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(1, 1), {row.expected, row.expected, row.expected}));
    }
    for (const BlenderRow& row : kBlenderRows) {
        SCOPED_TRACE(row.name);
        RasterDraw rasterDraw = blenderDraw(row);
        Tarvis::RenderPipeline* pipeline = specializedPipeline(rasterDraw, true);
        const RasterPixels pixels = drawRaster(pipeline, rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(1, 2), row.expected));
    }
    {
        // Without the flat colour (flags bit 3) the shade is the smooth
        // vertex colour, passed through by the combiner.
        SCOPED_TRACE("no_flat_colour_modules_shade_with_the_vertex_colour");
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.params.flags = 1u << 3;
        setCombiner(rasterDraw.params, Cycle{}, passing(kShade, kAlphaOne));
        rasterDraw.vertices = vulkan_test::flatQuad(4, 4, 0.5f, {0.2f, 0.4f, 0.6f, 1.0f});
        Tarvis::RenderPipeline* pipeline = specializedPipeline(rasterDraw, false);
        const RasterPixels pixels = drawRaster(pipeline, rasterDraw);
        EXPECT_TRUE(colorIs(pixels.at(0, 3), {0.2f, 0.4f, 0.6f}));
    }
}

// ---- Post-blend noise --------------------------------------------------------------------

struct NoiseRow {
    const char* name;
    Plix::RasterProgramId program;
    float strength;
    float upper; // the largest output: d × 3.5/255 or d × 7/255
};

// n is uniform in [0, d × 7/255): the first program keeps what lies above
// d × 3.5/255, the second what lies below, the third all of it, reversed.
const NoiseRow kNoiseRows[] = {
    {"add_lies_in_0_to_3.5_levels", Plix::RasterProgramId::PostBlendNoiseAdd, 1.0f, 3.5f / 255.0f},
    {"sub_lies_in_0_to_3.5_levels", Plix::RasterProgramId::PostBlendNoiseSub, 1.0f, 3.5f / 255.0f},
    {"sub_full_lies_in_0_to_7_levels", Plix::RasterProgramId::PostBlendNoiseSubFull, 1.0f, 7.0f / 255.0f},
    {"strength_2_doubles_the_range", Plix::RasterProgramId::PostBlendNoiseSubFull, 2.0f, 14.0f / 255.0f},
};

TEST_F(RasterProgramTest, raster_program_post_blend_noise) {
    for (const NoiseRow& row : kNoiseRows) {
        SCOPED_TRACE(row.name);
        // Blending off: the target takes the program's output as it is.
        Tarvis::RenderPipeline* pipeline = makePipeline(
            row.program,
            {.vertexProgram = Plix::RasterProgramId::UbershaderVertex, .dualSource = false, .specConstants = {}});
        RasterDraw rasterDraw = baseDraw();
        rasterDraw.ditherNoiseStrength = row.strength;
        rasterDraw.frameCount = 7;
        rasterDraw.renderIndex = 3;
        const RasterPixels pixels = drawRaster(pipeline, rasterDraw);
        float largest = 0.0f;
        for (const auto& texel : pixels.texels) {
            for (std::size_t channel = 0; channel < 3; channel++) {
                EXPECT_GE(texel[channel], 0.0f);
                EXPECT_LE(texel[channel], row.upper + kTolerance / 16);
                largest = std::max(largest, texel[channel]);
            }
            EXPECT_EQ(texel[3], 0.0f);
        }
        // 48 uniform draws: the largest lies in the top half of the range.
        EXPECT_GT(largest, row.upper / 2);
    }
}

} // namespace
