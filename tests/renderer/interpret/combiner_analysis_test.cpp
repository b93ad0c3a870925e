// Combiner input decoding, texel use and blender analysis. The combine and
// other-mode words come from tests/fixtures/combiner_analysis/gen.py, which
// packs them field by field from the command's field tables.

#include <gtest/gtest.h>

#include <cstdint>

#include "interpret/combiner.h"

namespace {

using Plix::CombinerAlphaInput;
using Plix::CombinerInput;
using Plix::CombineWords;
using Plix::OtherModeWords;

namespace words {
// words.inc supplies X-macro lists, and each entry expands through these two macros into a named
// constexpr inside namespace words, so the rows below can use the fixture constants by name.
#define CV_COMBINE_CONSTANT(name, word0, word1) constexpr CombineWords name{word0, word1};
#define CV_BLENDER_CONSTANT(name, low) constexpr std::uint32_t name = low;
#include "combiner_analysis/words.inc"
// Combine entries become CombineWords pairs. Blender entries give only an other-mode low word; the
// high word comes from each row's cycle-type constant.
CV_COMBINE_WORDS(CV_COMBINE_CONSTANT)
CV_BLENDER_WORDS(CV_BLENDER_CONSTANT)
#undef CV_COMBINE_CONSTANT
#undef CV_BLENDER_CONSTANT
} // namespace words

// Other-mode high words by cycle type (bits 20-21).
constexpr std::uint32_t oneCycle = 0u << 20;
// Each cycle type is a two-bit value shifted to bit 20, so twoCycle is 0x00100000. oneCycle is
// zero, so it sets no bits at all.
constexpr std::uint32_t twoCycle = 1u << 20;
constexpr std::uint32_t copyMode = 2u << 20;
constexpr std::uint32_t fillMode = 3u << 20;

// Table-driven: each row decodes one colour input field of one cycle and compares it against the
// shared CombinerInput vocabulary.
TEST(combiner_analysis, colour_inputs_decode_into_the_common_vocabulary) {
    struct Row {
        const char* name;
        CombineWords combine;
        std::uint32_t input; // A, B, C, D as 0..3
        // Which cycle's fields are read, 0 or 1.
        std::uint32_t cycle;
        CombinerInput expected;
    };
    // The rows can be static constexpr only because every CombineWords constant from words.inc is
    // itself constexpr.
    static constexpr Row rows[] = {
        {"C 15 is K5", words::colorC0_15, 2, 0, CombinerInput::K5},
        {"C 16 is zero", words::colorC0_16, 2, 0, CombinerInput::Zero},
        {"C 6 is the key scale", words::colorC1_6, 2, 1, CombinerInput::KeyScale},
        {"C 8 is texel 0 alpha", words::texel0_alpha_in_colorC1, 2, 1, CombinerInput::Texel0Alpha},
        {"A 6 is one", words::colorA1_6, 0, 1, CombinerInput::One},
        {"A 7 is noise", words::colorA1_7, 0, 1, CombinerInput::Noise},
        {"A 2 is texel 1", words::texel1_in_colorA1, 0, 1, CombinerInput::Texel1},
        {"B 6 is the key centre", words::colorB0_6, 1, 0, CombinerInput::KeyCenter},
        {"B 7 is K4", words::colorB0_7, 1, 0, CombinerInput::K4},
        {"B 8 is zero", words::colorB0_8, 1, 0, CombinerInput::Zero},
        {"D 6 is one", words::colorD0_6, 3, 0, CombinerInput::One},
        {"D 7 is zero", words::colorD1_7, 3, 1, CombinerInput::Zero},
        {"the other cycle's field is not read", words::colorC0_15, 2, 1, CombinerInput::Combined},
        {"an input number above D is zero", words::nothing_textured, 4, 0, CombinerInput::Zero},
    };
    for (const Row& row : rows) {
        // Attaches the row's name to any failure inside this iteration, since all rows share one
        // EXPECT.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Plix::combinerColorInput(row.combine, row.input, row.cycle), row.expected);
    }
}

// Alpha fields share input numbers with the colour fields but map through their own table, so the
// same C number means something else here. For example, alpha C 0 is the LOD fraction.
TEST(combiner_analysis, alpha_inputs_decode_with_their_own_c_table) {
    struct Row {
        const char* name;
        CombineWords combine;
        std::uint32_t input;
        std::uint32_t cycle;
        CombinerAlphaInput expected;
    };
    // The last row asks for input 7 in cycle 1 and expects Zero, so any index past D falls back to
    // Zero rather than failing.
    static constexpr Row rows[] = {
        {"C 0 is the LOD fraction", words::alphaC0_0, 2, 0, CombinerAlphaInput::LODFraction},
        {"C 6 is the primitive LOD fraction", words::alphaC1_6, 2, 1, CombinerAlphaInput::PrimLODFraction},
        {"A 6 is one", words::alphaA1_6, 0, 1, CombinerAlphaInput::One},
        {"D 7 is zero", words::alphaD0_7, 3, 0, CombinerAlphaInput::Zero},
        {"B 1 is texel 0", words::texel0_in_alphaB0, 1, 0, CombinerAlphaInput::Texel0},
        {"A 0 is combined", words::nothing_textured, 0, 0, CombinerAlphaInput::Combined},
        {"an input number above D is zero", words::nothing_textured, 7, 1, CombinerAlphaInput::Zero},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Plix::combinerAlphaInput(row.combine, row.input, row.cycle), row.expected);
    }
}

// Checks which texels the combiner reads, given the combine words, the cycle type in the
// other-mode high word, and whether one-cycle reads are reported exactly.
TEST(combiner_analysis, texel_use_by_cycle_type) {
    struct Row {
        const char* name;
        CombineWords combine;
        std::uint32_t otherModeHigh;
        // When false, a one-cycle read of either texel is reported as texel 0. When true, the
        // texel is reported as read.
        bool oneCycleExact;
        bool usesTexel0;
        bool usesTexel1;
    };
    // In one cycle only the cycle-1 fields count. In two cycles a second-cycle TEXEL0 reports
    // texel 1 and a TEXEL1 reports texel 0. Copy mode reports texel 0 whatever the combine words
    // say, and fill mode reports none.
    static constexpr Row rows[] = {
        {"one cycle: any texel read counts as texel 0", words::texel1_in_colorA1, oneCycle, false, true, false},
        {"one cycle, exact: texel 1 as read", words::texel1_in_colorA1, oneCycle, true, false, true},
        {"one cycle: a cycle-0 field is not in effect", words::texel0_in_alphaB0, oneCycle, false, false, false},
        {"one cycle: colour C through a texel alpha", words::texel0_alpha_in_colorC1, oneCycle, false, true, false},
        {"two cycles: TEXEL0 in the second cycle is texel 1", words::texel0_in_colorA1, twoCycle, false, false, true},
        {"two cycles: TEXEL0 alpha in the second cycle is texel 1", words::texel0_alpha_in_colorC1, twoCycle, false,
         false, true},
        {"two cycles: TEXEL1 in the second cycle is texel 0", words::texel1_in_colorA1, twoCycle, false, true, false},
        {"two cycles: alpha B of the first cycle", words::texel0_in_alphaB0, twoCycle, false, true, false},
        {"two cycles: nothing textured", words::nothing_textured, twoCycle, false, false, false},
        {"copy mode: texel 0 only", words::nothing_textured, copyMode, false, true, false},
        {"fill mode: none", words::texel0_in_colorA1, fillMode, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The low word is zero, so only the cycle-type bits of the high word are set.
        const OtherModeWords otherMode{0, row.otherModeHigh};
        // Each row is queried for texel 0 and texel 1 separately, so both the swap and the absence
        // of a texel are checked.
        EXPECT_EQ(Plix::combinerUsesTexel(row.combine, otherMode, 0, row.oneCycleExact), row.usesTexel0);
        EXPECT_EQ(Plix::combinerUsesTexel(row.combine, otherMode, 1, row.oneCycleExact), row.usesTexel1);
    }
}

// Checks analyzeBlender on whole other-mode values. In these rows, a nonzero approximation or a
// numerator that can overflow comes with simpleEmulation false.
TEST(combiner_analysis, blender_cycles_simple_emulation_and_approximation) {
    struct Row {
        const char* name;
        std::uint32_t low;
        std::uint32_t high;
        bool simpleEmulation;
        std::uint32_t approximation;
        Plix::BlenderCycle first;
        // The rows give each cycle as {passthrough, numeratorCanOverflow, usesFramebufferColor}.
        // An empty {} means all three are false.
        Plix::BlenderCycle second;
    };
    static constexpr Row rows[] = {
        {"one cycle without force blend blends nothing", words::fb_blend_both_unforced, oneCycle, true, 0, {}, {}},
        {"copy mode blends nothing", words::fb_blend_both_forced, copyMode, true, 0, {}, {}},
        {"two cycles over the framebuffer, forced: approximation 1",
         words::fb_blend_both_forced,
         twoCycle,
         false,
         1,
         {false, false, true},
         {false, false, true}},
        {"two cycles without force blend: only the first is blended",
         words::fb_blend_both_unforced,
         twoCycle,
         true,
         0,
         {false, false, true},
         {}},
        {"blend colour then framebuffer: approximation 2",
         words::blend_color_then_fb_forced,
         twoCycle,
         false,
         2,
         {false, false, true},
         {false, false, true}},
        {"one cycle adding the framebuffer can overflow",
         words::fb_add_forced,
         oneCycle,
         false,
         0,
         {false, true, true},
         {}},
        {"two cycles adding the framebuffer, then a passthrough",
         words::fb_add_forced,
         twoCycle,
         false,
         0,
         {false, true, true},
         {true, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The high word is widened to 64 bits before the shift, so it lands in bits 32-63, and the
        // low word is ORed beneath it.
        const Plix::BlenderAnalysis analysis = Plix::analyzeBlender(std::uint64_t(row.high) << 32 | row.low);
        EXPECT_EQ(analysis.simpleEmulation, row.simpleEmulation);
        EXPECT_EQ(analysis.approximation, row.approximation);
        // Both cycles are compared in every row, so a cycle the row leaves blank must come back
        // with all three flags false.
        for (int cycle = 0; cycle < 2; cycle++) {
            const Plix::BlenderCycle& expected = cycle == 0 ? row.first : row.second;
            // The cycle number is streamed into the message because SCOPED_TRACE names only the
            // row.
            EXPECT_EQ(analysis.cycles[cycle].passthrough, expected.passthrough) << "cycle " << cycle;
            EXPECT_EQ(analysis.cycles[cycle].numeratorCanOverflow, expected.numeratorCanOverflow) << "cycle " << cycle;
            EXPECT_EQ(analysis.cycles[cycle].usesFramebufferColor, expected.usesFramebufferColor) << "cycle " << cycle;
        }
    }
}

// Names are looked up by input index: 0 through 20 have names, and index 21 already falls back to
// C_UNKNOWN.
TEST(combiner_analysis, inspector_names_of_the_inputs) {
    EXPECT_STREQ(Plix::combinerInputName(0), "C_COMBINED");
    EXPECT_STREQ(Plix::combinerInputName(9), "C_TEXEL0_ALPHA");
    EXPECT_STREQ(Plix::combinerInputName(15), "C_PRIM_LOD_FRAC");
    EXPECT_STREQ(Plix::combinerInputName(20), "C_ZERO");
    EXPECT_STREQ(Plix::combinerInputName(21), "C_UNKNOWN");
}

} // namespace
