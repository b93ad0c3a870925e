// Converts a depth target into the game's 16-bit depth words for the
// write-back to RDRAM. MULTISAMPLED reads sample 0 of each texel.
#include "console_depth.hlsli"
#include "fb_common.hlsli"
#include "pixel_formats.hlsli"

[[vk::binding(1, 0)]] RWBuffer<uint> gOutput : register(u1);
#if MULTISAMPLED
[[vk::binding(0, 1)]] Texture2DMS<float> gInput : register(t0, space1);
#else
[[vk::binding(0, 1)]] Texture2D<float> gInput : register(t0, space1);
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (OutsideResolution(id.xy)) {
        return;
    }
    const uint2 pixel = uint2(gConstants.offset) + id.xy;
    const uint index = pixel.y * uint(gConstants.resolution.x) + pixel.x;
#if MULTISAMPLED
    const float depth = gInput.Load(int2(pixel), 0);
#else
    const float depth = gInput.Load(int3(pixel, 0));
#endif
    gOutput[index] = EndianSwapUINT(FloatToDepth16(clamp(depth, 0.0, 1.0)), 2u);
}
