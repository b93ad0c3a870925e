// The console's colour combiner: per cycle (A − B) × C + D on colour and on
// alpha, each operand chosen by a field of the combine words, and the wrap of
// the console's 9-bit intermediate values between cycles.
#ifndef RASTER_COMBINER_HLSLI
#define RASTER_COMBINER_HLSLI

#include "raster_words.hlsli"

struct CombinerInputs {
    float4 texel0;
    float4 texel1;
    float4 primitive;
    float4 shade;
    float4 environment;
    float3 keyCenter;
    float3 keyScale;
    float k4;
    float k5;
    float lodFraction;
    float primLodFraction;
    float noise;
};

// The fields of one cycle.
struct CombinerCycle {
    uint colorA, colorB, colorC, colorD;
    uint alphaA, alphaB, alphaC, alphaD;
};

CombinerCycle firstCycleOf(RenderParams rp) {
    CombinerCycle cycle;
    cycle.colorA = bitsOf(rp.ccL, 20u, 4u);
    cycle.colorB = bitsOf(rp.ccH, 28u, 4u);
    cycle.colorC = bitsOf(rp.ccL, 15u, 5u);
    cycle.colorD = bitsOf(rp.ccH, 15u, 3u);
    cycle.alphaA = bitsOf(rp.ccL, 12u, 3u);
    cycle.alphaB = bitsOf(rp.ccH, 12u, 3u);
    cycle.alphaC = bitsOf(rp.ccL, 9u, 3u);
    cycle.alphaD = bitsOf(rp.ccH, 9u, 3u);
    return cycle;
}

CombinerCycle secondCycleOf(RenderParams rp) {
    CombinerCycle cycle;
    cycle.colorA = bitsOf(rp.ccL, 5u, 4u);
    cycle.colorB = bitsOf(rp.ccH, 24u, 4u);
    cycle.colorC = bitsOf(rp.ccL, 0u, 5u);
    cycle.colorD = bitsOf(rp.ccH, 6u, 3u);
    cycle.alphaA = bitsOf(rp.ccH, 21u, 3u);
    cycle.alphaB = bitsOf(rp.ccH, 3u, 3u);
    cycle.alphaC = bitsOf(rp.ccH, 18u, 3u);
    cycle.alphaD = bitsOf(rp.ccH, 0u, 3u);
    return cycle;
}

// Inputs 0-5, shared by every colour operand; `fallback` for the others.
float3 sharedColorInput(uint select, float4 combined, CombinerInputs inputs, float3 fallback) {
    float3 value = fallback;
    if (select == 0u) {
        value = combined.rgb;
    } else if (select == 1u) {
        value = inputs.texel0.rgb;
    } else if (select == 2u) {
        value = inputs.texel1.rgb;
    } else if (select == 3u) {
        value = inputs.primitive.rgb;
    } else if (select == 4u) {
        value = inputs.shade.rgb;
    } else if (select == 5u) {
        value = inputs.environment.rgb;
    }
    return value;
}

float3 colorInputA(uint select, float4 combined, CombinerInputs inputs) {
    const float3 other = select == 6u ? float3(1.0, 1.0, 1.0) : select == 7u ? inputs.noise.xxx : float3(0.0, 0.0, 0.0);
    return sharedColorInput(select, combined, inputs, other);
}

float3 colorInputB(uint select, float4 combined, CombinerInputs inputs) {
    const float3 other = select == 6u ? inputs.keyCenter : select == 7u ? inputs.k4.xxx : float3(0.0, 0.0, 0.0);
    return sharedColorInput(select, combined, inputs, other);
}

float3 colorInputC(uint select, float4 combined, CombinerInputs inputs) {
    float scalar = 0.0;
    if (select == 7u) {
        scalar = combined.a;
    } else if (select == 8u) {
        scalar = inputs.texel0.a;
    } else if (select == 9u) {
        scalar = inputs.texel1.a;
    } else if (select == 10u) {
        scalar = inputs.primitive.a;
    } else if (select == 11u) {
        scalar = inputs.shade.a;
    } else if (select == 12u) {
        scalar = inputs.environment.a;
    } else if (select == 13u) {
        scalar = inputs.lodFraction;
    } else if (select == 14u) {
        scalar = inputs.primLodFraction;
    } else if (select == 15u) {
        scalar = inputs.k5;
    }
    const float3 other = select == 6u ? inputs.keyScale : scalar.xxx;
    return sharedColorInput(select, combined, inputs, other);
}

float3 colorInputD(uint select, float4 combined, CombinerInputs inputs) {
    const float3 other = select == 6u ? float3(1.0, 1.0, 1.0) : float3(0.0, 0.0, 0.0);
    return sharedColorInput(select, combined, inputs, other);
}

// Alpha operands A, B and D.
float alphaInput(uint select, float4 combined, CombinerInputs inputs) {
    float value = 0.0;
    if (select == 0u) {
        value = combined.a;
    } else if (select == 1u) {
        value = inputs.texel0.a;
    } else if (select == 2u) {
        value = inputs.texel1.a;
    } else if (select == 3u) {
        value = inputs.primitive.a;
    } else if (select == 4u) {
        value = inputs.shade.a;
    } else if (select == 5u) {
        value = inputs.environment.a;
    } else if (select == 6u) {
        value = 1.0;
    }
    return value;
}

float alphaInputC(uint select, float4 combined, CombinerInputs inputs) {
    float value;
    if (select == 0u) {
        value = inputs.lodFraction;
    } else if (select == 6u) {
        value = inputs.primLodFraction;
    } else {
        value = alphaInput(select, combined, inputs); // 7 reads zero
    }
    return value;
}

float4 combineCycle(CombinerCycle cycle, float4 combined, CombinerInputs inputs) {
    const float3 color = (colorInputA(cycle.colorA, combined, inputs) - colorInputB(cycle.colorB, combined, inputs)) *
                             colorInputC(cycle.colorC, combined, inputs) +
                         colorInputD(cycle.colorD, combined, inputs);
    const float alpha = (alphaInput(cycle.alphaA, combined, inputs) - alphaInput(cycle.alphaB, combined, inputs)) *
                            alphaInputC(cycle.alphaC, combined, inputs) +
                        alphaInput(cycle.alphaD, combined, inputs);
    return float4(color, alpha);
}

// The console keeps combined values in 9 bits: what leaves the range the
// thresholds bound comes back from the other side.
static const float kWrapSpan = 512.0 / 255.0;
static const float kWrapLow = -0.5039216;
static const float kWrapHigh = 1.5039216;
static const float kWrapLowMultiplied = -1.0039216;
static const float kWrapHighMultiplied = 1.0039216;

float wrapChannel(float value, float low, float high) {
    float wrapped = value;
    if (wrapped <= low) {
        wrapped += kWrapSpan;
    }
    if (wrapped >= high) {
        wrapped -= kWrapSpan;
    }
    return wrapped;
}

// Colour channels at `low` and `high`; alpha always at the plain thresholds,
// as no alpha operand multiplies by the combined colour.
float4 wrapCombined(float4 value, float low, float high) {
    return float4(wrapChannel(value.r, low, high), wrapChannel(value.g, low, high), wrapChannel(value.b, low, high),
                  wrapChannel(value.a, kWrapLow, kWrapHigh));
}

float4 wrapCombinedPlain(float4 value) {
    return wrapCombined(value, kWrapLow, kWrapHigh);
}

// What the combiner gives a pixel: the combined colour and alpha, and the
// alpha of the first cycle that the alpha compare judges.
struct CombinerResult {
    float4 combined;
    float compareAlpha;
};

CombinerResult runCombiner(RenderParams rp, CombinerInputs inputs) {
    const uint cycleType = cycleTypeOf(rp);
    const float4 zero = float4(0.0, 0.0, 0.0, 0.0);
    float4 first;
    float4 last;
    if (cycleType == kCycleCopy) {
        first = inputs.texel0;
        last = first;
    } else if (cycleType == kCycleTwo) {
        first = combineCycle(firstCycleOf(rp), zero, inputs);
        const CombinerCycle second = secondCycleOf(rp);
        // Wrapped once for the whole second cycle; a cycle that multiplies
        // by the combined colour wraps it at the narrower thresholds.
        const bool multiplied = second.colorC == 0u;
        const float low = multiplied ? kWrapLowMultiplied : kWrapLow;
        const float high = multiplied ? kWrapHighMultiplied : kWrapHigh;
        const float4 combined = wrapCombined(first, low, high);
        last = combineCycle(second, combined, inputs);
    } else {
        first = combineCycle(secondCycleOf(rp), zero, inputs);
        last = first;
    }
    CombinerResult result;
    result.combined = saturate(wrapCombinedPlain(last));
    result.compareAlpha = saturate(wrapCombinedPlain(first).a);
    return result;
}

#endif
