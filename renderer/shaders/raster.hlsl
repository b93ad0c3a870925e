// The raster vertex and pixel programs of every draw call, compiled by
// defines into the ubershader's modules (DYNAMIC_RENDER_PARAMS=1: the draw's
// five words read at run time) and the specializable ones (the words as
// specialization constants). MULTISAMPLE=1 reads a multisampled background
// depth; NO_FLAT_COLOR=1 drops the separate flat colour (COLOR1).
//
// The pixel program writes the colour to target 0 and the blender's factor
// to target 1, the second source of the pipeline's blend.
#include "raster_resources.hlsli"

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

void RasterVS(const RenderParams rp, float4 iPosition, float2 iUV, float4 iColor, out float4 oPosition,
              out float2 oUV, out float4 oSmoothColor, out float4 oFlatColor) {
    oPosition = iPosition;
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

bool RasterPS(const RenderParams rp, float4 vertexPosition, float2 vertexUV, float4 vertexSmoothColor,
              float4 vertexFlatColor, bool isFrontFace, out float4 resultColor, out float4 resultAlpha) {
    // The shade colour: the flat colour's rgb unless `flags` bit 3 drops it.
    resultColor = (rp.flags & 0x8u) != 0u ? vertexSmoothColor : float4(vertexFlatColor.rgb, vertexSmoothColor.a);
    resultAlpha = float4(1.0, 1.0, 1.0, 1.0);
    return true;
}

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
