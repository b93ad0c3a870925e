// The raster vertex and pixel programs of every draw call, compiled by
// defines into the ubershader's modules (DYNAMIC_RENDER_PARAMS=1: the draw's
// five words read at run time) and the specializable ones (the words as
// specialization constants). MULTISAMPLE=1 reads a multisampled background
// depth; NO_FLAT_COLOR=1 drops the separate flat colour (COLOR1).
//
// The stages live in raster_vertex.hlsli and raster_pixel.hlsli. The pixel
// program writes the colour to target 0 and the blender's factor to target
// 1, the second source of the pipeline's blend.
#include "raster_pixel.hlsli"
#include "raster_resources.hlsli"
#include "raster_vertex.hlsli"

struct VertexInput {
    [[vk::location(0)]] float4 position : POSITION;
    [[vk::location(1)]] float2 uv : TEXCOORD;
    [[vk::location(2)]] float4 color : COLOR;
};

struct VertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD;
    [[vk::location(1)]] float4 smoothColor : COLOR0;
#if !NO_FLAT_COLOR
    [[vk::location(2)]] nointerpolation float4 flatColor : COLOR1;
#endif
};

struct PixelOutput {
    float4 color : SV_Target0;
    float4 blend : SV_Target1;
};

VertexOutput VSMain(VertexInput input) {
    const RenderParams rp = getRenderParams(getRenderIndices().instanceIndex);
    VertexOutput output;
    float4 flatColor;
    RasterVS(rp, input.position, input.uv, input.color, output.position, output.uv, output.smoothColor, flatColor);
#if !NO_FLAT_COLOR
    output.flatColor = flatColor;
#endif
    return output;
}

PixelOutput PSMain(VertexOutput input, bool isFrontFace : SV_IsFrontFace) {
    const RenderParams rp = getRenderParams(getRenderIndices().instanceIndex);
#if NO_FLAT_COLOR
    const float4 flatColor = input.smoothColor;
#else
    const float4 flatColor = input.flatColor;
#endif
    PixelOutput output;
    if (!RasterPS(rp, input.position, input.uv, input.smoothColor, flatColor, isFrontFace, output.color,
                  output.blend)) {
        discard;
    }
    return output;
}
