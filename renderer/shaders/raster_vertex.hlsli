// The raster vertex program: native framebuffer pixels (or clip positions)
// to clip space, with the draw's screen mapping and primitive depth.
#ifndef RASTER_VERTEX_HLSLI
#define RASTER_VERTEX_HLSLI

#include "raster_words.hlsli"

void RasterVS(RenderParams rp, float4 iPosition, float2 iUV, float4 iColor, out float4 oPosition, out float2 oUV,
              out float4 oSmoothColor, out float4 oFlatColor) {
    float4 clip = iPosition;
    if (!bitOf(rp.flags, 0u)) {
        const float2 resolution = FbParams.resolution;
        const float2 ndc = (iPosition.xy - resolution * 0.5) / float2(resolution.x * 0.5, -resolution.y * 0.5);
        clip = float4(ndc * iPosition.w, iPosition.z * iPosition.w, iPosition.w);
    }
    clip.xy = clip.xy * gRasterParams.screenScale + gRasterParams.screenOffset * clip.w;
    if (cycleTypeOf(rp) != kCycleCopy && bitOf(rp.omL, 2u)) {
        const RDPParams rdp = instanceRDPParams[getRenderIndices().instanceIndex];
        clip.z = rdp.primDepth[0] * clip.w;
    }
    oPosition = clip;
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

#endif
