// Copies between a colour and a depth target through the console's pixel
// formats, as the game sees one buffer reused as the other: a colour pixel
// becomes the RGBA16 word the console holds, read as a depth word
// (COLOR_TO_DEPTH), or a depth becomes its depth word, read as an RGBA16
// colour. SAMPLE_COUNT above 1 reads a multisampled source and keeps the
// nearest depth of its samples.
#include "console_depth.hlsli"
#include "pixel_formats.hlsli"

#ifndef SAMPLE_COUNT
#define SAMPLE_COUNT 1
#endif

struct RenderTargetCopyCB {
    uint usesHDR;
};

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;

#if COLOR_TO_DEPTH
#define SOURCE_TEXEL float4
#else
#define SOURCE_TEXEL float
#endif

#if SAMPLE_COUNT > 1
[[vk::binding(1, 0)]] Texture2DMS<SOURCE_TEXEL, SAMPLE_COUNT> gInput : register(t1);
SOURCE_TEXEL LoadSample(int2 texel, int sample) {
    return gInput.Load(texel, sample);
}
#else
[[vk::binding(1, 0)]] Texture2D<SOURCE_TEXEL> gInput : register(t1);
SOURCE_TEXEL LoadSample(int2 texel, int sample) {
    return gInput.Load(int3(texel, 0));
}
#endif

struct PixelOutput {
    float4 color : SV_Target0;
#if COLOR_TO_DEPTH
    float depth : SV_Depth;
#endif
};

PixelOutput PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    // The copy places pixels by their screen position. TEXCOORD0 is read only
    // so that this program takes the full-screen vertex program's output (an
    // unread input is dropped, leaving that output unmatched); it never
    // exceeds 1 inside the viewport, so nothing is discarded.
    if (any(uv > 1.0)) {
        discard;
    }
    const int2 texel = int2(position.xy);
    float depth = 1.0;
    PixelOutput output;
#if COLOR_TO_DEPTH
    for (int s = 0; s < SAMPLE_COUNT; s++) {
        const uint word = Float4ToRGBA16(LoadSample(texel, s), 0u, gConstants.usesHDR != 0u);
        depth = min(depth, Depth16ToFloat(word));
    }
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = depth;
#else
    for (int s = 0; s < SAMPLE_COUNT; s++) {
        depth = min(depth, LoadSample(texel, s));
    }
    output.color = RGBA16ToFloat4(FloatToDepth16(depth));
#endif
    return output;
}
