/*
 * Decodes the colour-combiner and blender fields of RDP mode words into typed selectors. It
 * answers two questions the draw-call code asks of them: which texel inputs a combiner reads under
 * the current cycle type, and whether a blender setting can be reproduced by plain blending. The
 * raw field extractors feed the two input decoders, and the decoders feed the texel checks. The
 * blender analysis reads its selectors straight from the low other-mode word. No function keeps
 * state; each result depends only on the words passed in.
 */
#include "interpret/combiner.h"

namespace Plix {

// Takes count bits starting at bit first. For example, bits(0x00A00000, 20, 4) gives 0xA. Callers
// in this file ask for 2 to 5 bits.
static std::uint32_t bits(std::uint32_t word, std::uint32_t first, std::uint32_t count) {
    return (word >> first) & ((1u << count) - 1);
}

// Raw field of input A..D (0..3) in a cycle, positions as the combine command
// packs them.
static std::uint32_t colorField(const CombineWords& combine, std::uint32_t input, std::uint32_t cycle) {
    // Cycle 0 reads the first set of fields, and any other value is taken as the second cycle.
    // Only C is five bits wide; A and B are four and D is three, so D can hold at most eight
    // codes.
    const bool first = cycle == 0;
    switch (input) {
    case 0:
        return first ? bits(combine.word0, 20, 4) : bits(combine.word0, 5, 4);
    case 1:
        return first ? bits(combine.word1, 28, 4) : bits(combine.word1, 24, 4);
    case 2:
        return first ? bits(combine.word0, 15, 5) : bits(combine.word0, 0, 5);
    default:
        return first ? bits(combine.word1, 15, 3) : bits(combine.word1, 6, 3);
    }
}

// All eight alpha fields are three bits wide, so the decoder's eight-entry tables always cover the
// value. The second cycle's A and C alpha fields sit in word1, while the first cycle's sit in
// word0.
static std::uint32_t alphaField(const CombineWords& combine, std::uint32_t input, std::uint32_t cycle) {
    const bool first = cycle == 0;
    switch (input) {
    case 0:
        return first ? bits(combine.word0, 12, 3) : bits(combine.word1, 21, 3);
    case 1:
        return first ? bits(combine.word1, 12, 3) : bits(combine.word1, 3, 3);
    case 2:
        return first ? bits(combine.word0, 9, 3) : bits(combine.word1, 18, 3);
    default:
        return first ? bits(combine.word1, 9, 3) : bits(combine.word1, 0, 3);
    }
}

// Codes 0 to 5 pass straight through as the enum's first six values. Above that, each input has
// its own mapping, and any code the input cannot name decodes to Zero. For example, C with code 9
// yields inputC[3], Texel1Alpha; A with 7 yields Noise; B with 7 yields K4; D with 7 yields Zero.
CombinerInput combinerColorInput(const CombineWords& combine, std::uint32_t input, std::uint32_t cycle) {
    using In = CombinerInput;
    static constexpr In inputC[10] = {
        In::KeyScale,   In::CombinedAlpha, In::Texel0Alpha, In::Texel1Alpha,     In::PrimitiveAlpha,
        In::ShadeAlpha, In::EnvAlpha,      In::LODFraction, In::PrimLODFraction, In::K5};
    // An input index past D names no field, so it decodes to Zero without reading the words.
    if (input > 3) return In::Zero;
    const std::uint32_t v = colorField(combine, input, cycle);
    switch (input) {
    case 0:
        if (v < 6) return In(v);
        return v == 6 ? In::One : v == 7 ? In::Noise : In::Zero;
    case 1:
        if (v <= 6) return In(v); // 6 is the key centre
        return v == 7 ? In::K4 : In::Zero;
    case 2:
        if (v < 6) return In(v);
        // C's field is five bits: codes 6 to 15 index the table from its start, and 16 to 31
        // decode to Zero.
        return v < 16 ? inputC[v - 6] : In::Zero;
    default:
        if (v < 6) return In(v);
        return v == 6 ? In::One : In::Zero;
    }
}

// Both tables are indexed directly by the 3-bit field, so the index is always in range. C has its
// own table because its codes 0 and 6 name LOD fractions, where A, B and D name Combined and One.
CombinerAlphaInput combinerAlphaInput(const CombineWords& combine, std::uint32_t input, std::uint32_t cycle) {
    using In = CombinerAlphaInput;
    static constexpr In inputABD[8] = {In::Combined, In::Texel0,      In::Texel1, In::Primitive,
                                       In::Shade,    In::Environment, In::One,    In::Zero};
    static constexpr In inputC[8] = {In::LODFraction, In::Texel0,      In::Texel1,          In::Primitive,
                                     In::Shade,       In::Environment, In::PrimLODFraction, In::Zero};
    if (input > 3) return In::Zero;
    const std::uint32_t v = alphaField(combine, input, cycle);
    return input == 2 ? inputC[v] : inputABD[v];
}

static constexpr std::uint32_t cycleTypeShift = 20;
enum CycleType : std::uint32_t { OneCycle = 0, TwoCycle = 1, Copy = 2, Fill = 3 };

// The cycle type sits in bits 20 and 21 of the high other-mode word. For example, 0x00100000 gives
// TwoCycle and 0x00300000 gives Fill.
static std::uint32_t cycleType(std::uint32_t otherModeHigh) { return (otherModeHigh >> cycleTypeShift) & 3; }

// Whether one cycle reads texel input `wanted` (1 or 2, as the cycle names
// them) in any input, colour C also through its alpha.
static bool cycleReads(const CombineWords& combine, std::uint32_t cycle, std::uint32_t wanted) {
    // Colour C is left out of this loop and checked below, because for C a match on the texel's
    // alpha source also counts. Each input is compared by its enum value with wanted, so wanted 1
    // and 2 match the values Texel0 and Texel1 take when a field of 1 or 2 passes through.
    for (std::uint32_t input : {0u, 1u, 3u}) {
        if (std::uint32_t(combinerColorInput(combine, input, cycle)) == wanted) return true;
    }
    for (std::uint32_t input = 0; input < 4; input++) {
        if (std::uint32_t(combinerAlphaInput(combine, input, cycle)) == wanted) return true;
    }
    const std::uint32_t c = std::uint32_t(combinerColorInput(combine, 2, cycle));
    const std::uint32_t wantedAlpha =
        wanted == 1 ? std::uint32_t(CombinerInput::Texel0Alpha) : std::uint32_t(CombinerInput::Texel1Alpha);
    return c == wanted || c == wantedAlpha;
}

// texel is 0 or 1. Copy mode samples only texel 0, and Fill samples none. In one-cycle mode the
// default check is loose: texel 1 is never reported, and texel 0 is reported whenever the second
// cycle's fields name either texel in colour or alpha. Passing oneCycleExact makes the check ask
// cycleReads about that texel alone. In two-cycle mode, texel 0 counts when cycle 0 names Texel0
// or cycle 1 names Texel1.
bool combinerUsesTexel(const CombineWords& combine, const OtherModeWords& otherMode, std::uint32_t texel,
                       bool oneCycleExact) {
    const std::uint32_t type = cycleType(otherMode.high);
    if (type == Copy) return texel == 0;
    if (type == OneCycle && !oneCycleExact) {
        if (texel == 1) return false;
        for (std::uint32_t input = 0; input < 4; input++) {
            switch (combinerColorInput(combine, input, 1)) {
            case CombinerInput::Texel0:
            case CombinerInput::Texel1:
            case CombinerInput::Texel0Alpha:
            case CombinerInput::Texel1Alpha:
                return true;
            default:
                break;
            }
            const CombinerAlphaInput alpha = combinerAlphaInput(combine, input, 1);
            if (alpha == CombinerAlphaInput::Texel0 || alpha == CombinerAlphaInput::Texel1) return true;
        }
        return false;
    }
    if (type == Fill) return false;
    // One-cycle mode evaluates the fields that the combine words pack as the second cycle, index
    // 1.
    if (type == OneCycle) return cycleReads(combine, 1, texel + 1);
    // The second cycle sees the texels swapped.
    return cycleReads(combine, 0, texel + 1) || cycleReads(combine, 1, 2 - texel);
}

// One blender cycle: P x A + M x B with its P, A, M and B selectors.
static BlenderCycle analyzeBlenderCycle(std::uint32_t p, std::uint32_t a, std::uint32_t m, std::uint32_t b) {
    // These are the selector codes as this function reads them: 1 as P or M is the framebuffer
    // colour, 3 as A or B is zero, and 0 as B is one minus A. For example, p=0, a=0, m=1, b=2 is
    // not a passthrough; it can overflow and it reads the framebuffer.
    static constexpr std::uint32_t framebufferColor = 1;
    static constexpr std::uint32_t zero = 3;
    static constexpr std::uint32_t oneMinusA = 0;
    BlenderCycle cycle;
    cycle.passthrough = b == zero || a == zero || (p == m && b == oneMinusA);
    cycle.numeratorCanOverflow = !cycle.passthrough && b != oneMinusA;
    cycle.usesFramebufferColor = p == framebufferColor || m == framebufferColor;
    return cycle;
}

// The low word holds the blender selectors and the force-blend bit; the high word holds the cycle
// type. One-cycle mode analyses one cycle, two-cycle mode two, and copy and fill none. Without
// force blend one fewer cycle is analysed. So one-cycle without force blend returns simple
// emulation with nothing analysed, and two-cycle without it analyses only its first cycle.
BlenderAnalysis analyzeBlender(std::uint64_t otherMode) {
    static constexpr std::uint32_t forceBlendBit = 1u << 14;
    const std::uint32_t low = static_cast<std::uint32_t>(otherMode);
    const std::uint32_t high = static_cast<std::uint32_t>(otherMode >> 32);

    static constexpr std::int32_t cyclesByType[4] = {1, 2, 0, 0};
    std::int32_t cycles = cyclesByType[cycleType(high)];
    // Without force blend the last cycle is not blended.
    if (!(low & forceBlendBit) && cycles > 0) cycles--;

    BlenderAnalysis analysis;
    analysis.simpleEmulation = true;
    if (cycles == 0) return analysis;

    // Two bits each, interleaved: cycle 0's P, A, M and B start at bits 30, 26, 22 and 18, and
    // cycle 1's at 28, 24, 20 and 16.
    const std::uint32_t p0 = bits(low, 30, 2), a0 = bits(low, 26, 2), m0 = bits(low, 22, 2), b0 = bits(low, 18, 2);
    const std::uint32_t p1 = bits(low, 28, 2), a1 = bits(low, 24, 2), m1 = bits(low, 20, 2), b1 = bits(low, 16, 2);
    const BlenderCycle& first = analysis.cycles[0] = analyzeBlenderCycle(p0, a0, m0, b0);
    if (cycles == 2) analysis.cycles[1] = analyzeBlenderCycle(p1, a1, m1, b1);
    // When only one cycle is blended, this refers to a default-constructed cycles[1]. It is read
    // only under cycles == 2, which the condition below checks first.
    const BlenderCycle& second = analysis.cycles[1];

    // Simple emulation is ruled out when the first cycle reads the framebuffer and can overflow.
    // With two cycles it is also ruled out when the first cycle blends the framebuffer with B = 1
    // - A, or when the second cycle both overflows and reads the framebuffer.
    if (first.usesFramebufferColor && first.numeratorCanOverflow) analysis.simpleEmulation = false;
    if (cycles == 2 && ((!first.passthrough && b0 == 0 && first.usesFramebufferColor) ||
                        (second.numeratorCanOverflow && second.usesFramebufferColor))) {
        analysis.simpleEmulation = false;
    }
    if (!analysis.simpleEmulation && cycles == 2) {
        // 1: both cycles pixel x pixel alpha + framebuffer x (1 - alpha).
        // 2: the second cycle so, the first one blending anything but the
        // framebuffer over it.
        if ((low & 0xFFFF0000u) == 0x00500000u) {
            // A top half of 0x0050 sets M of both cycles to 1 and leaves P, A and B of both cycles
            // at 0, matching the first pattern in the comment above.
            analysis.approximation = 1;
        } else if ((low & 0xF30000u) == 0x500000u && p0 != 1 && b0 == 0 && p1 == 0) {
            // Mask 0xF30000 fixes M of both cycles at 1 and B of the second cycle at 0, and leaves
            // both A selectors free. The extra tests require B0 of 0, P1 of 0, and a P0 other than
            // the framebuffer. If neither pattern matches, approximation keeps its default.
            analysis.approximation = 2;
        }
    }
    return analysis;
}

// The names are indexed by colour-input code, from 0 (C_COMBINED) through 20 (C_ZERO). Any larger
// code returns C_UNKNOWN instead of indexing the table.
const char* combinerInputName(std::uint32_t input) {
    static constexpr const char* names[21] = {"C_COMBINED",
                                              "C_TEXEL0",
                                              "C_TEXEL1",
                                              "C_PRIMITIVE",
                                              "C_SHADE",
                                              "C_ENVIRONMENT",
                                              "C_KEY_CENTER",
                                              "C_KEY_SCALE",
                                              "C_COMBINED_ALPHA",
                                              "C_TEXEL0_ALPHA",
                                              "C_TEXEL1_ALPHA",
                                              "C_PRIMITIVE_ALPHA",
                                              "C_SHADE_ALPHA",
                                              "C_ENV_ALPHA",
                                              "C_LOD_FRACTION",
                                              "C_PRIM_LOD_FRAC",
                                              "C_NOISE",
                                              "C_K4",
                                              "C_K5",
                                              "C_ONE",
                                              "C_ZERO"};
    return input < 21 ? names[input] : "C_UNKNOWN";
}

} // namespace Plix
