// The raster pixel program: one pixel of one draw, stage by stage in the
// console's order. RasterPS returns false for a pixel that writes nothing.
#ifndef RASTER_PIXEL_HLSLI
#define RASTER_PIXEL_HLSLI

#include "console_depth.hlsli"
#include "random.hlsli"
#include "raster_blender.hlsli"
#include "raster_combiner.hlsli"
#include "raster_words.hlsli"
#include "raster_texture.hlsli"

// The exponent of a depth value as a console depth word (bits 13-15).
uint depthExponent(float depth) {
    return FloatToDepth16(depth) >> 13;
}

float backgroundDepth(int2 pixel, RenderParams rp) {
#if MULTISAMPLE
    // The sample count comes from the flags: a sample-count query of a
    // multisampled texture is beyond the specializer.
    const uint count = 1u << bitsOf(rp.flags, 30u, 2u);
    float sum = 0.0;
    [unroll] for (uint i = 0u; i < 8u; i++) {
        if (i < count) {
            sum += gBackgroundDepth.Load(pixel, int(i));
        }
    }
    return sum / float(count);
#else
    return gBackgroundDepth.Load(int3(pixel, 0));
#endif
}

float floorModFloat(float value, float divisor) {
    return value - divisor * floor(value / divisor);
}

float4 unpackRGBA8(uint packed) {
    return float4((packed >> 24) & 0xFFu, (packed >> 16) & 0xFFu, (packed >> 8) & 0xFFu, packed & 0xFFu) / 255.0;
}

// The LOD fraction and the two tiles, relative to the draw's first tile.
struct LodChoice {
    float fraction;
    uint tile0;
    uint tile1;
};

LodChoice chooseLod(RenderParams rp, RenderIndices indices, RDPParams rdp, float2 uvDx, float2 uvDy) {
    LodChoice choice;
    choice.fraction = 1.0;
    choice.tile0 = 0u;
    choice.tile1 = 1u;
    if (bitOf(rp.omH, 16u)) {
        const bool detail = bitOf(rp.omH, 17u);
        const bool sharpen = bitOf(rp.omH, 18u);
        // A draw without tiles reads tile 0 like a draw with one.
        const int lastTile = max(int(indices.rdpTileCount) - 1, 0);
        const float scale = bitOf(rp.flags, 28u) ? 1.0 : FbParams.resolutionScale.y;
        const float2 extent = max(abs(uvDx), abs(uvDy));
        float lod = max(extent.x, extent.y) * scale;
        if (detail || sharpen) {
            lod = max(lod, rdp.primLOD[1]);
        }
        // A LOD of 0 has no logarithm; any level far below 0 acts the same.
        const int lodLevel = int(floor(max(log2(lod), -64.0)));
        float fraction = lod / exp2(float(max(lodLevel, 0))) - 1.0;
        if (detail && lod < 1.0) {
            fraction = lod - 1.0;
        }
        int level = lodLevel;
        if (sharpen) {
            level = lodLevel + 1;
            if (fraction < 0.0) {
                fraction = lod;
            }
        } else if (lodLevel >= lastTile) {
            fraction = 1.0;
        }
        if (detail || sharpen) {
            level = max(level, 0);
        } else {
            fraction = max(fraction, 0.0);
        }
        choice.fraction = fraction;
        choice.tile0 = uint(clamp(level, 0, lastTile));
        choice.tile1 = uint(clamp(level + 1, 0, lastTile));
    }
    return choice;
}

// `frontFacing` is whether the primitive faces the viewer; the ubershader's
// pipelines cull nothing, so the program culls.
bool RasterPS(RenderParams rp, float4 position, float2 uv, float4 smoothColor, float4 flatColor, bool frontFacing,
              out float4 resultColor, out float4 resultAlpha) {
    // Derivatives first, while every pixel of the quad is still running.
    const float2 uvDx = ddx(uv);
    const float2 uvDy = ddy(uv);
    const float depthSlope = abs(ddx(position.z)) + abs(ddy(position.z));

    const RenderIndices indices = getRenderIndices();
    const RDPParams rdp = instanceRDPParams[indices.instanceIndex];
    const uint cycleType = cycleTypeOf(rp);
    const uint x = uint(floor(position.x));
    const uint y = uint(floor(position.y));
    resultColor = float4(0.0, 0.0, 0.0, 0.0);
    resultAlpha = float4(1.0, 1.0, 1.0, 1.0);

    // 1. Cull.
    bool keep = !(cycleType != kCycleCopy && bitOf(rp.flags, 2u) && frontFacing);

    // 2. Shade colour.
    const float4 shade = bitOf(rp.flags, 3u) ? smoothColor : float4(flatColor.rgb, smoothColor.a);

    // 3. Noise.
    const uint seed = initRand(FrParams.frameCount, indices.instanceIndex * y * x, 16);
    const uint noiseState1 = seed * 1664525u + 1013904223u;
    const uint noiseState2 = noiseState1 * 1664525u + 1013904223u;
    const float combinerNoise = float(noiseState1 & 0xFFFFFFu) * (1.0 / 16777216.0);
    const float compareNoise = float(noiseState2 & 0xFFFFFFu) * (1.0 / 16777216.0);

    // 4. Depth clip. Draws in native pixels with depths of their own stop at
    // 1 − 1/512, short of the far plane.
    const bool depthClamp = bitOf(rp.flags, 1u);
    const bool primitiveDepth = bitOf(rp.omL, 2u);
    const float depth = position.z;
    const float maxDepth = (!bitOf(rp.flags, 0u) && !primitiveDepth) ? 0.998046875 : 1.0;
    if (depthClamp) {
        keep = keep && !(depth > maxDepth);
    } else {
        keep = keep && !(depth < 0.0 || depth > maxDepth);
    }

    // 5. Decal test against the background depth.
    if (keep && bitsOf(rp.omL, 10u, 2u) == 3u) {
        const float background = backgroundDepth(int2(x, y), rp);
        const float slope = primitiveDepth ? rdp.primDepth[1] : depthSlope * FbParams.resolutionScale.y;
        const float tolerance = max(0.0005 / exp2(float(min(depthExponent(background), 3u))), slope);
        const float decalDepth = depthClamp ? max(depth, 0.0) : depth;
        keep = abs(decalDepth - background) <= tolerance;
    }

    float4 color = float4(0.0, 0.0, 0.0, 0.0);
    float factor = 1.0;
    float coverage = 0.0;
    const float coverageScale = bitOf(rp.flags, 29u) ? 65535.0 : 255.0;
    if (keep) {
        // 6. Texture coordinates on the native pixel grid: every target
        // pixel of one native pixel samples the same coordinate.
        float2 uvGrid = uv;
        if (!bitOf(rp.flags, 27u)) {
            const float scale = FbParams.resolutionScale.y;
            const float2 offset = float2(floorModFloat(float(x) + FbParams.horizontalMisalignment, scale),
                                         floorModFloat(float(y), scale));
            uvGrid = uv - offset * float2(uvDx.x, uvDy.y);
        }

        // 7. LOD and tiles.
        const LodChoice lod = chooseLod(rp, indices, rdp, uvDx, uvDy);

        // 8. Texels.
        TexelInputs texelInputs;
        texelInputs.rp = rp;
        texelInputs.uv = uv;
        texelInputs.uvGrid = uvGrid;
        texelInputs.uvDx = uvDx;
        texelInputs.uvDy = uvDy;
        CombinerInputs inputs;
        inputs.texel0 = float4(0.0, 0.0, 0.0, 1.0);
        inputs.texel1 = float4(0.0, 0.0, 0.0, 1.0);
        if (bitOf(rp.flags, 17u)) {
            inputs.texel0 = sampleTexel(texelInputs, indices.rdpTileIndex + lod.tile0, 0u);
        }
        if (bitOf(rp.flags, 18u)) {
            const uint tile = cycleType == kCycleOne ? lod.tile0 : lod.tile1;
            inputs.texel1 = sampleTexel(texelInputs, indices.rdpTileIndex + tile, 1u);
        }

        // 9-10. Colour combiner.
        inputs.primitive = float4Of(rdp.primColor);
        inputs.shade = shade;
        inputs.environment = float4Of(rdp.envColor);
        inputs.keyCenter = float3(rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
        inputs.keyScale = float3(rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
        inputs.k4 = float(rdp.convertK[4]) / 255.0;
        inputs.k5 = float(rdp.convertK[5]) / 255.0;
        inputs.lodFraction = lod.fraction;
        inputs.primLodFraction = rdp.primLOD[0];
        inputs.noise = combinerNoise;
        const CombinerResult combiner = runCombiner(rp, inputs);
        const float4 blendColor = float4Of(rdp.blendColor);

        // 11. Alpha compare, against the first cycle's alpha.
        const uint alphaCompare = bitsOf(rp.omL, 0u, 2u);
        if (alphaCompare == 1u) {
            keep = !(combiner.compareAlpha < blendColor.a);
        } else if (alphaCompare == 3u) {
            keep = !(combiner.compareAlpha < compareNoise);
        }

        // 12. Coverage.
        coverage = 8.0 / coverageScale;
        if (bitOf(rp.omL, 12u)) {
            coverage *= combiner.combined.a;
        }
        keep = keep && !(coverage < 1.0 / coverageScale);

        // 13. Blender set-up.
        color = combiner.combined;
        if (cycleType != kCycleCopy) {
            BlenderInputs blender;
            blender.combined = combiner.combined;
            blender.shadeAlpha = shade.a;
            blender.blendColor = blendColor;
            blender.fogColor = float4Of(rdp.fogColor);
            const BlenderResult blended = runBlender(rp, blender);
            color.rgb = blended.color;
            factor = blended.factor;
        }
    }

    // 14. Output alpha by the coverage destination mode.
    const uint coverageDestination = bitsOf(rp.omL, 8u, 2u);
    const float fullCoverage = 7.0 / coverageScale;
    if (coverageDestination == 3u) {
        color.a = 0.0;
    } else if (coverageDestination == 2u) {
        color.a = fullCoverage;
    } else if (coverageDestination == 0u) {
        color.a = min(coverage, fullCoverage);
    } else {
        color.a = coverage;
    }

    // 15. Highlight.
    if (indices.highlightColor != 0u) {
        const float4 highlight = unpackRGBA8(indices.highlightColor);
        color = lerp(color, highlight, highlight.a);
    }

#if DYNAMIC_RENDER_PARAMS
    // 16. What the ubershader draws shows red when asked.
    if (FrParams.viewUbershaders != 0u) {
        color.rgb = lerp(color.rgb, float3(1.0, 0.0, 0.0), 0.5);
    }
#endif

    // 17. Outputs.
    resultColor = color;
    if (cycleType != kCycleCopy && dualSourceCondition(rp)) {
        resultAlpha = float4(1.0, 1.0, 1.0, factor);
    }
    return keep;
}

#endif
