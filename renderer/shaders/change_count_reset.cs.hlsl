// Clears the change counter of a RAM write before the comparing write counts
// into it.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutputCount : register(u0);

[numthreads(1, 1, 1)]
void CSMain() {
    gOutputCount[0] = 0u;
}
