// Converts a colour render target into the game's pixels for the write-back
// to RDRAM, dithering as the console's colour writes do. The buffer holds
// the whole framebuffer: offset places the converted rows in it.
#include "dither.hlsli"
#include "fb_common.hlsli"
#include "pixel_formats.hlsli"
#include "random.hlsli"

[[vk::binding(1, 0)]] RWBuffer<uint> gOutput : register(u1);
[[vk::binding(0, 1)]] Texture2D<float4> gInput : register(t0, space1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (OutsideResolution(id.xy)) {
        return;
    }
    const uint2 pixel = uint2(gConstants.offset) + id.xy;
    const uint index = pixel.y * uint(gConstants.resolution.x) + pixel.x;
    const float4 color = gInput.Load(int3(pixel, 0));
    const uint seed = initRand(uint(gConstants.ditherRandomSeed), index, 16);
    const uint dither = DitherPatternValue(uint(gConstants.ditherPattern), pixel, seed);
    const uint siz = uint(gConstants.siz);
    const uint value = Float4ToUINT(color, siz, uint(gConstants.fmt), (pixel.x & 1u) != 0u, dither,
                                    gConstants.usesHDR != 0);
    gOutput[index] = EndianSwapUINT(value, siz);
}
