// The console's pixel formats and the renderer's float colours: 16-bit RGBA
// (5 bits a channel and one coverage bit), 32-bit RGBA and 8-bit intensity,
// and the byte order of pixels in RDRAM (big-endian in each element).
#ifndef PIXEL_FORMATS_HLSLI
#define PIXEL_FORMATS_HLSLI

// roundEven: HLSL's round() rounds halfway cases to even.
uint FloatToUINT8(float value) {
    return uint(round(clamp(value, 0.0, 1.0) * 255.0));
}

float Expand5To8(uint value) {
    return float((value << 3) | (value >> 2)) / 255.0;
}

float4 RGBA16ToFloat4(uint value) {
    return float4(Expand5To8((value >> 11) & 0x1Fu), Expand5To8((value >> 6) & 0x1Fu), Expand5To8((value >> 1) & 0x1Fu),
                  (value & 1u) != 0u ? 1.0 : 0.0);
}

float4 RGBA32ToFloat4(uint value) {
    return float4((value >> 24) & 0xFFu, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu, value & 0xFFu) / 255.0;
}

float4 I8ToFloat4(uint value) {
    return float4(value, value, value, value) / 255.0;
}

// The coverage bit is bit 2 of the 8-bit (16-bit with HDR targets) alpha,
// which holds the coverage the console kept there. Alpha is clamped like the
// colour: a unorm target never holds anything else.
uint CoverageBit(float alpha, bool usesHDR) {
    const uint coverage = uint(round(clamp(alpha, 0.0, 1.0) * (usesHDR ? 65535.0 : 255.0)));
    return (coverage & 4u) != 0u ? 1u : 0u; // bit 2 of coverage modulo 8
}

uint Float4ToRGBA16(float4 color, uint dither, bool usesHDR) {
    const uint3 channels = uint3(round(clamp(color.rgb * 255.0, 0.0, 255.0)));
    const uint3 dithered = min(channels + dither, 255u) >> 3;
    return (dithered.r << 11) | (dithered.g << 6) | (dithered.b << 1) | CoverageBit(color.a, usesHDR);
}

uint Float4ToRGBA32(float4 color) {
    return (FloatToUINT8(color.r) << 24) | (FloatToUINT8(color.g) << 16) | (FloatToUINT8(color.b) << 8) |
           FloatToUINT8(color.a);
}

// siz: 0-3 for 4, 8, 16 and 32 bits; fmt: 0 RGBA, 2 CI, 4 I. An 8-bit
// framebuffer keeps two of its pixels in one render-target texel: the even
// column in red, the odd one in green.
uint Float4ToUINT(float4 color, uint siz, uint fmt, bool oddColumn, uint dither, bool usesHDR) {
    if (siz == 1u && (fmt == 2u || fmt == 4u)) {
        return FloatToUINT8(oddColumn ? color.g : color.r);
    } else if (siz == 2u && fmt == 0u) {
        return Float4ToRGBA16(color, dither, usesHDR);
    } else if (siz == 3u && fmt == 0u) {
        return Float4ToRGBA32(color);
    }
    return 0u;
}

float4 UINTToFloat4(uint value, uint siz, uint fmt) {
    if (siz == 1u) {
        return I8ToFloat4(value);
    } else if (siz == 2u && fmt == 0u) {
        return RGBA16ToFloat4(value);
    } else if (siz == 3u && fmt == 0u) {
        return RGBA32ToFloat4(value);
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

uint EndianSwapUINT(uint value, uint siz) {
    if (siz == 0u || siz == 1u) {
        return value;
    } else if (siz == 2u) {
        return ((value << 8) & 0xFF00u) | ((value >> 8) & 0xFFu);
    } else if (siz == 3u) {
        return (value << 24) | ((value << 8) & 0xFF0000u) | ((value >> 8) & 0xFF00u) | (value >> 24);
    }
    return 0u;
}

#endif
