// Writes the bits of a float into every texel through an R32_UINT view:
// 1.0f (0x3F800000) plus 0x1000 per texel in row order, all normal floats.
[[vk::binding(0, 0)]] RWTexture2D<uint> target;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    target[id.xy] = 0x3F800000u + (id.y * 16u + id.x) * 0x1000u;
}
