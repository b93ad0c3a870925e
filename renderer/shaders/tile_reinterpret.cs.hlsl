// Reads a framebuffer tile drawn in one pixel size and format as the game
// reads its bytes in another: 16-bit colours as 8-bit palette indices,
// 8-bit pixels as intensity or intensity-alpha, RGBA16 as IA16. Every other
// pairing copies the colour.
#include "dither.hlsli"
#include "pixel_formats.hlsli"
#include "random.hlsli"

struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat; // 0 without a palette, else the palette type + 1
    uint ditherPattern;
    uint ditherRandomSeed;
    int2 ditherOffset;
    uint usesHDR;
};

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor : register(t1);
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT : register(t2);
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput : register(u3);

static const uint kTlutRGBA16 = 0x8000u;
static const uint kTlutIA16 = 0xC000u;

uint PaletteByte(uint address) {
    return gInputTLUT.Load(int2(address & 0xFFFu, 0));
}

float4 PaletteColor(uint index) {
    const uint address = 0x800u + index * 8u;
    const uint entry = (PaletteByte(address) << 8) | PaletteByte(address + 1u);
    const uint tlut = gConstants.tlutFormat - 1u;
    if (tlut == kTlutRGBA16) {
        return RGBA16ToFloat4(entry);
    } else if (tlut == kTlutIA16) {
        const float intensity = float(entry >> 8) / 255.0;
        return float4(intensity, intensity, intensity, float(entry & 0xFFu) / 255.0);
    }
    return float4(0.0, 0.0, 0.0, 1.0);
}

// An 8-bit framebuffer keeps its even columns in red and its odd ones in
// green.
uint Pixel8(float4 color, uint column) {
    return FloatToUINT8((column & 1u) != 0u ? color.g : color.r);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    const uint2 source = uint2(uint(floor(id.x * gConstants.sampleScale)), id.y);
    const float4 color = gInputColor.Load(int3(source, 0));
    const uint srcSiz = gConstants.srcSiz;
    const uint srcFmt = gConstants.srcFmt;
    const uint dstSiz = gConstants.dstSiz;
    const uint dstFmt = gConstants.dstFmt;
    float4 result = color;
    if (srcFmt == 0u && srcSiz == 2u && dstSiz == 1u && gConstants.tlutFormat > 0u) {
        const uint2 ditherPosition = uint2(int2(source) + gConstants.ditherOffset);
        const uint seed = initRand(gConstants.ditherRandomSeed,
                                   ditherPosition.y * gConstants.resolution.x + ditherPosition.x, 16);
        const uint dither = DitherPatternValue(gConstants.ditherPattern, ditherPosition, seed);
        const uint value = Float4ToRGBA16(color, dither, gConstants.usesHDR != 0u);
        const uint index = (id.x & 1u) != 0u ? (value & 0xFFu) : (value >> 8);
        result = PaletteColor(index);
    } else if (srcSiz == 1u && (dstFmt == 2u || dstFmt == 4u) && dstSiz == 1u) {
        const float intensity = float(Pixel8(color, source.x)) / 255.0;
        result = float4(intensity, intensity, intensity, intensity);
    } else if (srcSiz == 1u && dstFmt == 3u && dstSiz == 1u) {
        const uint value = Pixel8(color, source.x);
        const float intensity = float((value >> 4) * 17u) / 255.0;
        result = float4(intensity, intensity, intensity, float((value & 0xFu) * 17u) / 255.0);
    } else if (srcFmt == 0u && srcSiz == 2u && dstFmt == 3u && dstSiz == 2u) {
        const uint4 c = uint4(round(clamp(color * 1023.0, 0.0, 1023.0)));
        const uint packed = (c.r << 22) | (c.g << 12) | (c.b << 2) | (c.a > 0u ? 3u : 0u);
        result = float4(packed >> 16, packed >> 16, packed >> 16, packed & 0xFFFFu) * (1.0 / 65535.0);
    }
    gOutput[id.xy] = result;
}
