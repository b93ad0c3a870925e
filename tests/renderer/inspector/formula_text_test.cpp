// The combiner formulas and draw-attribute names the inspector shows. Combine
// words are written out by hand from the RDP's field layout; the expected
// texts are the Part's.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "inspector_text/combiner_formula.h"
#include "inspector_text/draw_attribute_name.h"

namespace {

using namespace Plix;

std::string colorOf(std::uint32_t word0, std::uint32_t word1, std::uint32_t cycle) {
    return colorCombinerFormula(CombineWords{word0, word1}, cycle);
}

TEST(formula_text, the_worked_example_names_every_input_with_its_raw_value) {
    // Colour a 1 (bits 20-23), c 4 (bits 15-19) of the first word; b 15
    // (bits 28-31), d 7 (bits 15-17) of the second; opcode 0xFC on top.
    EXPECT_EQ(colorOf(0xFC120000, 0xF0038000, 0), "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");
}

TEST(formula_text, colour_inputs_beyond_their_names_read_as_zero_with_their_own_numbers) {
    for (std::uint32_t c = 16; c < 32; c++) {
        SCOPED_TRACE(c);
        const std::string expected =
            "(C_COMBINED(0) - C_COMBINED(0)) * C_ZERO(" + std::to_string(c) + ") + C_COMBINED(0)";
        EXPECT_EQ(colorOf(c << 15, 0, 0), expected);
        EXPECT_EQ(colorOf(c, 0, 1), expected);
    }
    for (std::uint32_t v = 8; v < 16; v++) {
        SCOPED_TRACE(v);
        const std::string n = std::to_string(v);
        const std::string expected = "(C_ZERO(" + n + ") - C_ZERO(" + n + ")) * C_COMBINED(0) + C_COMBINED(0)";
        EXPECT_EQ(colorOf(v << 20, v << 28, 0), expected);
        EXPECT_EQ(colorOf(v << 5, v << 24, 1), expected);
    }
}

TEST(formula_text, each_input_is_read_from_its_cycles_field) {
    struct Row {
        const char* name;
        std::uint32_t word0, word1, cycle;
        const char* color;
        const char* alpha;
    };
    const Row rows[] = {
        // Colour a 6, c 7; alpha a 1, c 2 of the first word (bits 12-14,
        // 9-11); colour b 7, d 6; alpha b 6, d 7 of the second (bits 12-14,
        // 9-11).
        {"cycle 0", 0x00639400, 0x70036E00, 0, "(C_ONE(6) - C_K4(7)) * C_COMBINED_ALPHA(7) + C_ONE(6)",
         "(A_TEXEL0(1) - A_ONE(6)) * A_TEXEL1(2) + A_ZERO(7)"},
        // Cycle 1: colour a 5 (bits 5-8), c 15 (bits 0-4) of the first word,
        // b 6 (bits 24-27), d 3 (bits 6-8) of the second; alpha a 5 (bits
        // 21-23), b 4 (bits 3-5), c 6 (bits 18-20), d 3 (bits 0-2), all of
        // the second word, while the first word's alpha a and c fields hold
        // 1 and 2.
        {"cycle 1", 0x000014AF, 0x06B800E3, 1, "(C_ENVIRONMENT(5) - C_KEY_CENTER(6)) * C_K5(15) + C_PRIMITIVE(3)",
         "(A_ENVIRONMENT(5) - A_SHADE(4)) * A_PRIM_LOD_FRAC(6) + A_PRIMITIVE(3)"},
        {"a selector whose low byte is 0", 0x000014AF, 0x06B800E3, 0x100,
         "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_TEXEL0(1) - A_COMBINED(0)) * A_TEXEL1(2) + A_COMBINED(0)"},
        {"any other selector", 0x000014AF, 0x06B800E3, 0x80000002,
         "(C_ENVIRONMENT(5) - C_KEY_CENTER(6)) * C_K5(15) + C_PRIMITIVE(3)",
         "(A_ENVIRONMENT(5) - A_SHADE(4)) * A_PRIM_LOD_FRAC(6) + A_PRIMITIVE(3)"},
        // Alpha c 0 is the LOD fraction, unlike a, b and d.
        {"alpha zeros", 0, 0, 0, "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(colorCombinerFormula({row.word0, row.word1}, row.cycle), row.color);
        EXPECT_EQ(alphaCombinerFormula({row.word0, row.word1}, row.cycle), row.alpha);
    }
}

TEST(formula_text, draw_attributes_are_named_by_number) {
    struct Row {
        std::uint32_t number;
        const char* name;
    };
    const Row rows[] = {
        {0, "Zero"},      {1, "UID"},        {2, "Tris"},          {5, "Scissor"},    {7, "Combine"},
        {8, "Texture"},   {9, "OtherMode"},  {11, "GeometryMode"}, {12, "PrimColor"}, {13, "EnvColor"},
        {14, "FogColor"}, {15, "FillColor"}, {16, "BlendColor"},   {18, "Lights"},    {26, "Extended"},
        {3, "Unknown"},   {4, "Unknown"},    {6, "Unknown"},       {10, "Unknown"},   {17, "Unknown"},
        {19, "Unknown"},  {20, "Unknown"},   {21, "Unknown"},      {22, "Unknown"},   {23, "Unknown"},
        {24, "Unknown"},  {25, "Unknown"},   {27, "Unknown"},      {64, "Unknown"},   {0xFFFFFFFF, "Unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_STREQ(drawAttributeName(row.number), row.name);
    }
}

} // namespace
