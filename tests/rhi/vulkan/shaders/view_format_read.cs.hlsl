// Reads every texel through an R32_FLOAT view into a buffer of floats.
[[vk::binding(1, 0)]] Texture2D<float> source;
[[vk::binding(2, 0)]] RWStructuredBuffer<float> output;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    output[id.y * 16u + id.x] = source.Load(int3(id.xy, 0));
}
