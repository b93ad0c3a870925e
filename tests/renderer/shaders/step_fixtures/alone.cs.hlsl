#ifndef GROUP_WIDTH
#define GROUP_WIDTH 8
#endif

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutput;

[numthreads(GROUP_WIDTH, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutput[id.x] = id.x;
}
