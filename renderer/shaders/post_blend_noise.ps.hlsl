// The post-blend noise, drawn again over a draw right after it: the first
// program adds noise (additive blending), the second and third take it away
// (reverse-subtract blending). NOISE_PROGRAM selects 1, 2 or 3.
#include "raster_resources.hlsli"
#include "random.hlsli"

#ifndef NOISE_PROGRAM
#define NOISE_PROGRAM 1
#endif

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    return float4(0.0, 0.0, 0.0, 0.0);
}
