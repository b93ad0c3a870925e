// Writes base + index * step into every element of the buffer.
struct FillConstants {
    uint base;
    uint step;
};
[[vk::push_constant]] ConstantBuffer<FillConstants> constants;
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    output[id.x] = constants.base + id.x * constants.step;
}
