/*
 * Turns the RDP's packed combine command into the readable formula strings declared in the header.
 * colorInputs or alphaInputs cuts the requested cycle's four raw fields out of the two command
 * words. Each field then indexes a name table sized to its bit width, and named and formula join
 * the names and raw values into one string.
 */
#include "inspector_text/combiner_formula.h"

#include <array>

namespace Plix {

namespace {

// The raw fields of one cycle's equation.
struct Inputs {
    // The raw values of inputs a to d of the equation, each already cut to its field width.
    std::uint32_t a, b, c, d;
};

// Keeps `width` bits starting at bit `low`. width must stay below 32, and the callers here use 3
// to 5. For example, bits(0x00100000, 20, 4) is 1.
std::uint32_t bits(std::uint32_t word, unsigned low, unsigned width) { return (word >> low) & ((1u << width) - 1); }

// Only the low byte selects the cycle. So 0x100 still reads as the first cycle, while 1 or 0xFF
// reads as the second.
bool secondCycle(std::uint32_t cycle) { return (cycle & 0xFF) != 0; }

// Word 0 is the command's upper half, word 1 its lower half.
Inputs colorInputs(const CombineWords& words, std::uint32_t cycle) {
    // The second cycle's fields sit in the lower bits of each word, and the first cycle's fields
    // sit above them. Colour a and b are 4 bits, c is 5 and d is 3, matching the sizes of the name
    // tables below.
    if (secondCycle(cycle)) {
        return {bits(words.word0, 5, 4), bits(words.word1, 24, 4), bits(words.word0, 0, 5), bits(words.word1, 6, 3)};
    }
    return {bits(words.word0, 20, 4), bits(words.word1, 28, 4), bits(words.word0, 15, 5), bits(words.word1, 15, 3)};
}

// The second cycle's alpha a and c lie in word 1, unlike the first cycle's.
Inputs alphaInputs(const CombineWords& words, std::uint32_t cycle) {
    // Every alpha field is 3 bits wide, so any value indexes the 8-entry alpha tables.
    if (secondCycle(cycle)) {
        return {bits(words.word1, 21, 3), bits(words.word1, 3, 3), bits(words.word1, 18, 3), bits(words.word1, 0, 3)};
    }
    return {bits(words.word0, 12, 3), bits(words.word1, 12, 3), bits(words.word0, 9, 3), bits(words.word1, 9, 3)};
}

// Colour a and b (4 bits): 8 and above read as zero.
constexpr std::array<const char*, 16> colorA = {
    "C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT", "C_ONE",  "C_NOISE",
    "C_ZERO",     "C_ZERO",   "C_ZERO",   "C_ZERO",      "C_ZERO",  "C_ZERO",        "C_ZERO", "C_ZERO"};
// Differs from colorA only at entries 6 and 7. Like colorA it has 16 entries, so any 4-bit field
// stays inside the array.
constexpr std::array<const char*, 16> colorB = {
    "C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT", "C_KEY_CENTER", "C_K4",
    "C_ZERO",     "C_ZERO",   "C_ZERO",   "C_ZERO",      "C_ZERO",  "C_ZERO",        "C_ZERO",       "C_ZERO"};
// Colour c (5 bits): 16 and above read as zero.
// clang-format off
constexpr std::array<const char*, 32> colorC = {
    "C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT", "C_KEY_SCALE", "C_COMBINED_ALPHA",
    "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA", "C_SHADE_ALPHA", "C_ENV_ALPHA", "C_LOD_FRACTION",
    "C_PRIM_LOD_FRAC", "C_K5",
    "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO",
    "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO", "C_ZERO"};
// clang-format on
constexpr std::array<const char*, 8> colorD = {"C_COMBINED", "C_TEXEL0",      "C_TEXEL1", "C_PRIMITIVE",
                                               "C_SHADE",    "C_ENVIRONMENT", "C_ONE",    "C_ZERO"};

// One table serves alpha a, b and d, which share a set of inputs. Alpha c differs from it only at
// entries 0 and 6.
constexpr std::array<const char*, 8> alphaABD = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                                 "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
constexpr std::array<const char*, 8> alphaC = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                               "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

// Appends the raw value in brackets; for example, named("C_SHADE", 4) gives "C_SHADE(4)".
std::string named(const char* name, std::uint32_t value) {
    return std::string(name) + "(" + std::to_string(value) + ")";
}

std::string formula(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return "(" + a + " - " + b + ") * " + c + " + " + d;
}

} // namespace

// The raw fields index the tables directly. A colour a of 9 shows as "C_ZERO(9)", which keeps the
// raw value visible where several values share one name.
std::string colorCombinerFormula(const CombineWords& combine, std::uint32_t cycle) {
    const Inputs in = colorInputs(combine, cycle);
    return formula(named(colorA[in.a], in.a), named(colorB[in.b], in.b), named(colorC[in.c], in.c),
                   named(colorD[in.d], in.d));
}

std::string alphaCombinerFormula(const CombineWords& combine, std::uint32_t cycle) {
    const Inputs in = alphaInputs(combine, cycle);
    return formula(named(alphaABD[in.a], in.a), named(alphaABD[in.b], in.b), named(alphaC[in.c], in.c),
                   named(alphaABD[in.d], in.d));
}

} // namespace Plix
