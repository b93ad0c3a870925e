// Arithmetic on a specialization constant itself is an OpSpecConstantOp.
[[vk::constant_id(0)]] const uint kFlags = 0;

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutput[id.x] = kFlags << 2u;
}
