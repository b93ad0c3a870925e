// Post-blend noise: drawn again over a draw right after it, with additive
// (NOISE_PROGRAM 1) or reverse-subtract blending (2 and 3), it shakes each
// colour channel of the blended pixel by up to the noise strength × 7/255
// levels: the first adds noise above a mid-point of 3.5 levels, the second
// takes away what falls below it, the third takes away up to the full range.
#include "random.hlsli"
#include "raster_words.hlsli"

// What the raster vertex program writes. The noise needs none of it, but
// glslang drops an unread input, and an output of the vertex program that no
// input takes is a warning on the device; so each is read, by a test that
// only a broken vertex (not a number) fails.
struct NoiseInput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD;
    [[vk::location(1)]] float4 smoothColor : COLOR0;
    [[vk::location(2)]] nointerpolation float4 flatColor : COLOR1;
};

float4 PSMain(NoiseInput input) : SV_Target0 {
    if (any(isnan(float4(input.uv, input.smoothColor.x, input.flatColor.x)))) {
        discard;
    }
    const float4 position = input.position;
    const uint x = uint(floor(position.x));
    const uint y = uint(floor(position.y));
    const uint seed = initRand(FrParams.frameCount, gRasterParams.renderIndex * (y * 65536u + x), 16);
    const uint state1 = seed * 1664525u + 1013904223u;
    const uint state2 = state1 * 1664525u + 1013904223u;
    const uint state3 = state2 * 1664525u + 1013904223u;
    const float strength = FrParams.ditherNoiseStrength;
    const float3 noise = float3(state1 & 0xFFFFFFu, state2 & 0xFFFFFFu, state3 & 0xFFFFFFu) * (1.0 / 16777216.0) *
                         strength * (7.0 / 255.0);
#if NOISE_PROGRAM == 1
    const float3 color = max(noise - strength * (3.5 / 255.0), 0.0);
#elif NOISE_PROGRAM == 2
    const float3 color = max(strength * (3.5 / 255.0) - noise, 0.0);
#else
    const float3 color = max(strength * (7.0 / 255.0) - noise, 0.0);
#endif
    return float4(color, 0.0);
}
