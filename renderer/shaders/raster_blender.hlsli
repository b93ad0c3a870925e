// The console's blender, as far as a pixel program can take it: the program
// cannot read the framebuffer, so it works out a colour and the share of the
// final pixel that colour takes, and the pipeline's dual-source blend mixes
// it with the framebuffer by that share.
#ifndef RASTER_BLENDER_HLSLI
#define RASTER_BLENDER_HLSLI

#include "raster_words.hlsli"

// The selectors of one blender cycle: P and M pick colours (0 the base, 1
// the framebuffer, 2 the blend colour, 3 the fog colour), A and B alphas.
struct BlenderCycle {
    uint p, a, m, b;
};

BlenderCycle firstBlenderCycleOf(RenderParams rp) {
    BlenderCycle cycle;
    cycle.p = bitsOf(rp.omL, 30u, 2u);
    cycle.a = bitsOf(rp.omL, 26u, 2u);
    cycle.m = bitsOf(rp.omL, 22u, 2u);
    cycle.b = bitsOf(rp.omL, 18u, 2u);
    return cycle;
}

BlenderCycle secondBlenderCycleOf(RenderParams rp) {
    BlenderCycle cycle;
    cycle.p = bitsOf(rp.omL, 28u, 2u);
    cycle.a = bitsOf(rp.omL, 24u, 2u);
    cycle.m = bitsOf(rp.omL, 20u, 2u);
    cycle.b = bitsOf(rp.omL, 16u, 2u);
    return cycle;
}

struct BlenderInputs {
    float4 combined;
    float shadeAlpha;
    float4 blendColor;
    float4 fogColor;
};

// Colour a P or M selector reads over the base colour; the framebuffer
// colour, out of reach, reads as white.
float3 blenderColor(uint select, float3 base, BlenderInputs inputs) {
    float3 color = float3(1.0, 1.0, 1.0);
    if (select == 0u) {
        color = base;
    } else if (select == 2u) {
        color = inputs.blendColor.rgb;
    } else if (select == 3u) {
        color = inputs.fogColor.rgb;
    }
    return color;
}

float blenderAlphaA(uint select, BlenderInputs inputs) {
    float alpha = 0.0;
    if (select == 0u) {
        alpha = inputs.combined.a;
    } else if (select == 1u) {
        alpha = inputs.fogColor.a;
    } else if (select == 2u) {
        alpha = inputs.shadeAlpha;
    }
    return alpha;
}

// B with the A value `a`; the framebuffer alpha reads as 1.
float blenderAlphaB(uint select, float a) {
    return select == 0u ? 1.0 - a : select == 3u ? 0.0 : 1.0;
}

bool blenderCycleTrivial(BlenderCycle cycle) {
    return cycle.a == 3u || cycle.b == 3u || (cycle.p == cycle.m && cycle.b == 0u);
}

uint blenderSurvivor(BlenderCycle cycle) {
    return cycle.a == 3u ? cycle.m : cycle.p;
}

bool blenderNamesFramebuffer(BlenderCycle cycle) {
    return cycle.p == 1u || cycle.m == 1u;
}

// Whether the console's cycle would read the framebuffer.
bool blenderReadsFramebuffer(BlenderCycle cycle) {
    return (cycle.p == 1u && cycle.a != 3u) || (cycle.m == 1u && cycle.b != 3u);
}

struct BlenderResult {
    float3 color;
    float factor;
};

BlenderResult blenderResult(float3 color, float factor) {
    BlenderResult result;
    result.color = color;
    result.factor = factor;
    return result;
}

// The full evaluation of a cycle over `base`, with whether it is trivial and
// names the framebuffer decided by the caller.
BlenderResult evaluateBlenderCycle(BlenderCycle cycle, bool trivial, bool namesFramebuffer, float3 base,
                                   BlenderInputs inputs) {
    const float a = blenderAlphaA(cycle.a, inputs);
    const float b = blenderAlphaB(cycle.b, a);
    BlenderResult result;
    if (trivial && namesFramebuffer) {
        result = blenderResult(float3(0.0, 0.0, 0.0), 0.0);
    } else if (trivial) {
        result = blenderResult(blenderColor(blenderSurvivor(cycle), base, inputs), 1.0);
    } else if (cycle.p == 1u) {
        result = blenderResult(blenderColor(cycle.m, base, inputs), 1.0 - a);
    } else if (cycle.m == 1u) {
        result = blenderResult(blenderColor(cycle.p, base, inputs), a);
    } else {
        // The console's sum overflows its range back into it; fmod keeps the
        // sign of the dividend.
        const float3 sum = blenderColor(cycle.p, base, inputs) * a + blenderColor(cycle.m, base, inputs) * b;
        result = blenderResult(fmod(sum, 263.0 / 255.0) / max(a + b, 1.0 / 255.0), 1.0);
    }
    return result;
}

BlenderResult evaluateBlenderCycle(BlenderCycle cycle, float3 base, BlenderInputs inputs) {
    return evaluateBlenderCycle(cycle, blenderCycleTrivial(cycle), blenderNamesFramebuffer(cycle), base, inputs);
}

// The blender by the emulation mode (`flags` bits 5-6) and cycle type. Not
// used in copy mode, where the combined colour passes on.
BlenderResult runBlender(RenderParams rp, BlenderInputs inputs) {
    const BlenderCycle first = firstBlenderCycleOf(rp);
    const BlenderCycle second = secondBlenderCycleOf(rp);
    const uint mode = bitsOf(rp.flags, 5u, 2u);
    const uint cycleType = cycleTypeOf(rp);
    const bool forceBlend = bitOf(rp.omL, 14u);
    const float3 combined = inputs.combined.rgb;
    BlenderResult result;
    if (mode == 1u) {
        result = blenderResult(combined, inputs.combined.a * inputs.combined.a);
    } else if (mode == 2u) {
        result = blenderResult(blenderColor(first.p, combined, inputs),
                               blenderAlphaA(first.a, inputs) * blenderAlphaA(second.a, inputs));
    } else if (mode == 3u) {
        result = blenderResult(float3(0.0, 0.0, 0.0), 0.0);
    } else if (cycleType == kCycleFill) {
        result = blenderResult(combined, 1.0);
    } else if (cycleType == kCycleOne) {
        if (forceBlend) {
            result = evaluateBlenderCycle(first, combined, inputs);
        } else if (first.p == 1u) {
            result = blenderResult(float3(0.0, 0.0, 0.0), 0.0);
        } else {
            result = blenderResult(blenderColor(first.p, combined, inputs), 1.0);
        }
    } else {
        // Two cycles. A trivial first cycle is deferred: it leaves its
        // surviving selector for the second to take in.
        const bool deferred = blenderCycleTrivial(first);
        const uint survivor = blenderSurvivor(first);
        BlenderResult firstResult = blenderResult(float3(0.0, 0.0, 0.0), 0.0);
        if (!deferred) {
            firstResult = evaluateBlenderCycle(first, combined, inputs);
        }
        const float3 base = deferred ? combined : firstResult.color;
        if (!forceBlend) {
            if (second.p == 1u) {
                result = blenderResult(firstResult.color, 0.0);
            } else {
                result = blenderResult(blenderColor(second.p, base, inputs), 1.0);
            }
        } else {
            BlenderCycle merged = second;
            if (deferred) {
                if (second.p == 0u) {
                    merged.p = survivor;
                } else if (second.m == 0u) {
                    merged.m = survivor;
                }
            }
            const bool trivial = blenderCycleTrivial(second);
            const bool namesFramebuffer = blenderNamesFramebuffer(merged);
            if (trivial && namesFramebuffer) {
                result = blenderResult(firstResult.color, 0.0);
            } else {
                result = evaluateBlenderCycle(merged, trivial, namesFramebuffer, base, inputs);
            }
        }
    }
    return result;
}

// Whether the pipeline blends target 0 with the framebuffer by the second
// output: the rule by which a specialized pipeline turns dual-source
// blending on, whatever the emulation mode.
bool dualSourceCondition(RenderParams rp) {
    const BlenderCycle first = firstBlenderCycleOf(rp);
    const BlenderCycle second = secondBlenderCycleOf(rp);
    const bool forceBlend = bitOf(rp.omL, 14u);
    const uint cycleType = cycleTypeOf(rp);
    bool condition = false;
    if (cycleType == kCycleOne) {
        condition = forceBlend ? blenderReadsFramebuffer(first) : first.p == 1u;
    } else if (cycleType == kCycleTwo) {
        condition = (forceBlend ? blenderReadsFramebuffer(second) : second.p == 1u) || blenderReadsFramebuffer(first);
    }
    return condition;
}

#endif
