#pragma once
// What the colour combiner and the blender of a draw call do, read from its
// combine and other-mode words: which texels the combiner samples (how many
// texture tiles the draw call carries), each combiner input in one common
// vocabulary, and whether the shaders can reproduce the blender directly.
// Pure functions of the words.

#include <cstdint>

#include "interpret/draw_call.h"

namespace Plix {

// The inspector prints these as "C_COMBINED" and so on.
enum class CombinerInput : std::uint32_t {
    Combined = 0,
    Texel0 = 1,
    Texel1 = 2,
    Primitive = 3,
    Shade = 4,
    Environment = 5,
    KeyCenter = 6,
    KeyScale = 7,
    CombinedAlpha = 8,
    Texel0Alpha = 9,
    Texel1Alpha = 10,
    PrimitiveAlpha = 11,
    ShadeAlpha = 12,
    EnvAlpha = 13,
    LODFraction = 14,
    PrimLODFraction = 15,
    Noise = 16,
    K4 = 17,
    K5 = 18,
    One = 19,
    Zero = 20,
};

// The inspector's name of an input; "C_UNKNOWN" for any other value.
const char* combinerInputName(std::uint32_t input);

enum class CombinerAlphaInput : std::uint32_t {
    Combined = 0,
    Texel0 = 1,
    Texel1 = 2,
    Primitive = 3,
    Shade = 4,
    Environment = 5,
    LODFraction = 6,
    PrimLODFraction = 7,
    One = 8,
    Zero = 9,
};

struct BlenderCycle {
    bool passthrough = false; // the cycle leaves the pixel as it is
    bool numeratorCanOverflow = false;
    bool usesFramebufferColor = false;
};

struct BlenderAnalysis {
    BlenderCycle cycles[2];
    // The shaders reproduce the blender without reading the framebuffer.
    bool simpleEmulation = false;
    // 0 none, 1 or 2: the approximation of a two-cycle blend that reads the
    // framebuffer.
    std::uint32_t approximation = 0;
};

// Input A, B, C or D (0..3) of the colour combiner in cycle 0 or 1; any other
// input number gives Zero.
CombinerInput combinerColorInput(const CombineWords& combine, std::uint32_t input, std::uint32_t cycle);
// The same for the alpha combiner; any other input number gives Zero.
CombinerAlphaInput combinerAlphaInput(const CombineWords& combine, std::uint32_t input, std::uint32_t cycle);
// Whether texel 0 or 1 is sampled. In one-cycle mode the cycle-1 fields are
// in effect; without `oneCycleExact` a one-cycle combiner samples texel 0
// whenever it reads any texel and never texel 1.
bool combinerUsesTexel(const CombineWords& combine, const OtherModeWords& otherMode, std::uint32_t texel,
                       bool oneCycleExact);
// The blender of the other-mode words, low word in the low half.
BlenderAnalysis analyzeBlender(std::uint64_t otherMode);

} // namespace Plix
