[[vk::binding(0, 0)]] RWStructuredBuffer<float> gOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutput[1] = isnan(gOutput[0]) ? 1.0 : 0.0;
}
