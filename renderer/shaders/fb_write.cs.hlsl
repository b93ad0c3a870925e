// Converts the game's pixels in RDRAM into the change textures that the
// change draws put into a render target. COMPARE writes only the pixels
// that differ from the previous RAM contents and counts them; without it
// every pixel is written (its layout still holds the previous contents and
// the counter, unused).
#include "console_depth.hlsli"
#include "fb_common.hlsli"
#include "pixel_formats.hlsli"

[[vk::binding(1, 0)]] Buffer<uint> gNewInput : register(t1);
#if COMPARE
[[vk::binding(2, 0)]] Buffer<uint> gCurInput : register(t2);
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount : register(u3);
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
[[vk::binding(1, 1)]] RWTexture2D<float> gOutputChangeDepth : register(u1, space1);
[[vk::binding(2, 1)]] RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (OutsideResolution(id.xy)) {
        return;
    }
    const uint index = id.y * uint(gConstants.resolution.x) + id.x;
    const uint2 pixel = uint2(gConstants.offset) + id.xy;
    const uint newValue = gNewInput[index];
#if COMPARE
    if (newValue == gCurInput[index]) {
        gOutputChangeBoolean[pixel] = 0u;
        return;
    }
#endif
    const uint value = EndianSwapUINT(newValue, uint(gConstants.siz));
    if (gConstants.fmt == 5) {
        gOutputChangeDepth[pixel] = Depth16ToFloat(value);
    } else {
        gOutputChangeColor[pixel] = UINTToFloat4(value, uint(gConstants.siz), uint(gConstants.fmt));
    }
    gOutputChangeBoolean[pixel] = 1u;
#if COMPARE
    InterlockedAdd(gOutputCount[0], 1u);
#endif
}
