// A loop whose count spirv-opt cannot know stays a loop.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint sum = 0;
    for (uint i = 0; i < gOutput[0]; i++) {
        sum += i;
    }
    gOutput[1] = sum;
}
