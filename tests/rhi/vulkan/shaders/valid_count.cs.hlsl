// Writes one word into a buffer of the one descriptor set.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    output[id.x] = 1u;
}
