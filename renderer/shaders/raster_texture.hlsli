// The texels of a raster pixel: the tile coordinate, the mip levels, the
// taps (through the native samplers, or addressed by the program with the
// console's clamp, mask and mirror and decoded from TMEM where asked), and
// the console's filters.
//
// Nothing here loops: the specializable modules must come out of spirv-opt
// without a loop, which the specializer refuses.
#ifndef RASTER_TEXTURE_HLSLI
#define RASTER_TEXTURE_HLSLI

#include "raster_words.hlsli"

uint tmemReadByte(uint source, uint address) {
    return gTMEM[source].Load(int2(address & 0xFFFu, 0)) & 0xFFu;
}

#include "tmem_decode.hlsli"

// What one texel of a pixel needs besides its tile.
struct TexelInputs {
    RenderParams rp;
    float2 uv;     // TEXCOORD
    float2 uvGrid; // TEXCOORD on the native pixel grid
    float2 uvDx;   // derivatives of TEXCOORD
    float2 uvDy;
};

// A tile's addressing: the S and T clamp-and-mirror modes (bit 0 mirror,
// bit 1 clamp) and its native sampler code (0 none, 1-9).
struct TileModes {
    uint s;
    uint t;
    uint nativeSampler;
};

// Codes above 9 read as the last entry, clamp-clamp.
float4 sampleLinear(uint code, uint textureIndex, float2 coord, float2 gradX, float2 gradY) {
    float4 result;
    if (code == 1u) {
        result = gTextures[textureIndex].SampleGrad(gLinearWrapWrapSampler, coord, gradX, gradY);
    } else if (code == 2u) {
        result = gTextures[textureIndex].SampleGrad(gLinearWrapMirrorSampler, coord, gradX, gradY);
    } else if (code == 3u) {
        result = gTextures[textureIndex].SampleGrad(gLinearWrapClampSampler, coord, gradX, gradY);
    } else if (code == 4u) {
        result = gTextures[textureIndex].SampleGrad(gLinearMirrorWrapSampler, coord, gradX, gradY);
    } else if (code == 5u) {
        result = gTextures[textureIndex].SampleGrad(gLinearMirrorMirrorSampler, coord, gradX, gradY);
    } else if (code == 6u) {
        result = gTextures[textureIndex].SampleGrad(gLinearMirrorClampSampler, coord, gradX, gradY);
    } else if (code == 7u) {
        result = gTextures[textureIndex].SampleGrad(gLinearClampWrapSampler, coord, gradX, gradY);
    } else if (code == 8u) {
        result = gTextures[textureIndex].SampleGrad(gLinearClampMirrorSampler, coord, gradX, gradY);
    } else {
        result = gTextures[textureIndex].SampleGrad(gLinearClampClampSampler, coord, gradX, gradY);
    }
    return result;
}

float4 sampleNearest(uint code, uint textureIndex, float2 coord) {
    float4 result;
    if (code == 1u) {
        result = gTextures[textureIndex].SampleLevel(gNearestWrapWrapSampler, coord, 0.0);
    } else if (code == 2u) {
        result = gTextures[textureIndex].SampleLevel(gNearestWrapMirrorSampler, coord, 0.0);
    } else if (code == 3u) {
        result = gTextures[textureIndex].SampleLevel(gNearestWrapClampSampler, coord, 0.0);
    } else if (code == 4u) {
        result = gTextures[textureIndex].SampleLevel(gNearestMirrorWrapSampler, coord, 0.0);
    } else if (code == 5u) {
        result = gTextures[textureIndex].SampleLevel(gNearestMirrorMirrorSampler, coord, 0.0);
    } else if (code == 6u) {
        result = gTextures[textureIndex].SampleLevel(gNearestMirrorClampSampler, coord, 0.0);
    } else if (code == 7u) {
        result = gTextures[textureIndex].SampleLevel(gNearestClampWrapSampler, coord, 0.0);
    } else if (code == 8u) {
        result = gTextures[textureIndex].SampleLevel(gNearestClampMirrorSampler, coord, 0.0);
    } else {
        result = gTextures[textureIndex].SampleLevel(gNearestClampClampSampler, coord, 0.0);
    }
    return result;
}

// Modulo rounding towards negative infinity.
int floorMod(int value, int divisor) {
    const int remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

// One axis of a tap the program addresses itself: clamp to the tile, then
// wrap or mirror within the mask. `k` is the axis' texture scale at the
// level; `lower` and `upper` are the tile's corners in 10.2 units.
int addressAxis(int q, float k, float lower, float upper, int mask, uint mode) {
    int address = q;
    if ((mode & 2u) != 0u) {
        const float limit = round(k * upper) * 0.25 - round(k * lower) * 0.25 + round(k - 1.0);
        address = int(clamp(float(address), 0.0, limit));
    }
    const int width = int(round(float(mask) * k));
    if (width > 0) {
        const int wrapped = floorMod(address, width);
        const bool mirrored = (mode & 1u) != 0u && floorMod(address, 2 * width) >= width;
        address = mirrored ? width - 1 - wrapped : wrapped;
    }
    return address;
}

float4 fetchTap(TexelInputs inputs, RDPTile tile, GPUTile gpuTile, TileModes modes, uint level, int2 q) {
    const bool tmemDecoding = bitOf(inputs.rp.flags, 8u) && bitOf(gpuTile.flags, 3u);
    const float2 dimensions = float2(gpuTile.textureDimensions[0], gpuTile.textureDimensions[1]);
    float4 texel;
    if (modes.nativeSampler != 0u && !tmemDecoding) {
        texel = sampleNearest(modes.nativeSampler, gpuTile.textureIndex, (float2(q) + 0.5) / dimensions);
    } else {
        const float2 k = float2(gpuTile.tcScale[0], gpuTile.tcScale[1]) / exp2(float(level));
        const int s = addressAxis(q.x, k.x, tile.uls, tile.lrs, tile.masks, modes.s);
        const int t = addressAxis(q.y, k.y, tile.ult, tile.lrt, tile.maskt, modes.t);
        const uint2 address = (uint2(s, t) & uint2(gpuTile.texelMask[0], gpuTile.texelMask[1])) +
                              uint2(gpuTile.texelShift[0], gpuTile.texelShift[1]);
        if (tmemDecoding) {
            TmemTile tmemTile;
            tmemTile.fmt = uint(tile.fmt);
            tmemTile.siz = uint(tile.siz);
            tmemTile.address = uint(tile.address);
            tmemTile.stride = uint(tile.stride);
            tmemTile.tlut = inputs.rp.omH & 0xC000u;
            tmemTile.palette = uint(tile.palette);
            texel = decodeTmemTexel(gpuTile.textureIndex, tmemTile, address.x, address.y);
        } else {
            texel = gTextures[gpuTile.textureIndex].Load(int3(address, level));
        }
    }
    return texel;
}

// The taps at one level and the console's filter over them.
float4 filteredTaps(TexelInputs inputs, RDPTile tile, GPUTile gpuTile, TileModes modes, float2 t, uint level) {
    const uint filter = bitsOf(inputs.rp.omH, 12u, 2u);
    const bool copy = cycleTypeOf(inputs.rp) == kCycleCopy;
    const bool bilinear = bitOf(inputs.rp.flags, 4u);
    const float2 p = t / exp2(float(level));
    const float2 q0 = floor(p);
    const int2 q = int2(q0);
    const float4 t00 = fetchTap(inputs, tile, gpuTile, modes, level, q);
    float4 result = t00;
    if ((filter != 0u && !copy) || bilinear) {
        const float4 t01 = fetchTap(inputs, tile, gpuTile, modes, level, q + int2(0, 1));
        const float4 t10 = fetchTap(inputs, tile, gpuTile, modes, level, q + int2(1, 0));
        const float4 t11 = fetchTap(inputs, tile, gpuTile, modes, level, q + int2(1, 1));
        const float2 f = p - q0;
        if (bilinear) {
            result = lerp(lerp(t00, t10, f.x), lerp(t01, t11, f.x), f.y);
        } else if (filter == 3u && abs(f.x - 0.5) <= 1.0 / 128.0 && abs(f.y - 0.5) <= 1.0 / 128.0) {
            result = (t00 + t01 + t10 + t11) * 0.25;
        } else if (f.x + f.y >= 1.0) {
            result = t11 + (t01 - t11) * (1.0 - f.x) + (t10 - t11) * (1.0 - f.y);
        } else {
            result = t00 + (t10 - t00) * f.x + (t01 - t00) * f.y;
        }
    }
    return result;
}

// Texel `texelNumber` (0 or 1) of the pixel from the draw's tile at
// `tileIndex`.
float4 sampleTexel(TexelInputs inputs, uint tileIndex, uint texelNumber) {
    const RenderParams rp = inputs.rp;
    const RDPTile tile = RDPTiles[tileIndex];
    const GPUTile gpuTile = GPUTiles[tileIndex];
    const uint cycleType = cycleTypeOf(rp);
    const bool oneCycle = cycleType == kCycleOne;

    TileModes modes;
    if (bitOf(rp.flags, 7u)) {
        modes.s = uint(tile.cms);
        modes.t = uint(tile.cmt);
        modes.nativeSampler = tile.nativeSampler;
    } else {
        const bool second = texelNumber == 1u && !oneCycle;
        modes.s = bitsOf(rp.flags, second ? 13u : 9u, 2u);
        modes.t = bitsOf(rp.flags, second ? 15u : 11u, 2u);
        modes.nativeSampler = bitsOf(rp.flags, second ? 23u : 19u, 4u);
    }

    // The tile coordinate.
    const bool replaced = bitOf(gpuTile.flags, 1u);
    const float2 tcScale = float2(gpuTile.tcScale[0], gpuTile.tcScale[1]);
    const float perspective = (!bitOf(rp.omH, 19u) && !bitOf(rp.flags, 0u)) ? 0.5 : 1.0;
    float2 c = (replaced ? inputs.uv : inputs.uvGrid) * perspective * float2(tile.shifts, tile.shiftt);
    if (!replaced) {
        c = round(c * 128.0) / 128.0;
    }
    if (texelNumber == 1u && oneCycle && bitOf(rp.flags, 0u)) {
        c.x += 1.0;
    }
    if (bitOf(gpuTile.flags, 5u)) {
        c += 0.5;
    }
    float2 t = c * tcScale - float2(tile.uls, tile.ult) * float2(gpuTile.ulScale[0], gpuTile.ulScale[1]) * 0.25;
    const uint filter = bitsOf(rp.omH, 12u, 2u);
    if (replaced && (filter == 0u || cycleType == kCycleCopy) && !bitOf(rp.flags, 4u)) {
        t = round(t * 8.0) / 8.0;
    }

    const float2 dimensions = float2(gpuTile.textureDimensions[0], gpuTile.textureDimensions[1]);
    const float2 gradX = inputs.uvDx * tcScale;
    const float2 gradY = inputs.uvDy * tcScale;
    float4 texel;
    if (bitOf(gpuTile.flags, 4u) && modes.nativeSampler != 0u) {
        texel = sampleLinear(modes.nativeSampler, gpuTile.textureIndex, t / dimensions, gradX / dimensions,
                             gradY / dimensions);
    } else {
        // Without mip levels there is one level, 0. A magnified texture
        // reads level 0 for both levels.
        const bool mipLevels = bitOf(gpuTile.flags, 4u);
        const float lambda = 0.5 * log2(max(dot(gradX, gradX), dot(gradY, gradY))) - 0.25;
        const float lastLevel = max(gpuTile.textureDimensions[2] - 1.0, 0.0);
        const float base = floor(lambda);
        const uint level0 = mipLevels ? uint(clamp(base, 0.0, lastLevel)) : 0u;
        texel = filteredTaps(inputs, tile, gpuTile, modes, t, level0);
        if (mipLevels) {
            const uint level1 = uint(clamp(base + 1.0, 0.0, lastLevel));
            texel = lerp(texel, filteredTaps(inputs, tile, gpuTile, modes, t, level1), lambda - base);
        }
    }

    // Framebuffer tile copies keep the console's coverage bit in the alpha.
    if (bitOf(gpuTile.flags, 0u)) {
        const float scale = bitOf(rp.flags, 29u) ? 65535.0 : 255.0;
        const uint coverage = uint(round(texel.a * scale));
        texel.a = ((coverage % 8u) & 4u) != 0u ? 1.0 : 0.0;
    }
    return texel;
}

#endif
