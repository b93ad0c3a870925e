// Box filter of a resolved render target by an integer factor per axis.
// Misalignment shifts the boxes right by the columns a misaligned picture
// starts late; edge boxes repeat the last row and column.
struct BoxFilterCB {
    uint2 Resolution;
    uint2 ResolutionScale;
    uint2 Misalignment;
};

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1);
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const int2 last = int2(gConstants.Resolution) - int2(1, 1);
    const int2 origin = int2(id.xy * gConstants.ResolutionScale + gConstants.Misalignment);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (uint j = 0; j < gConstants.ResolutionScale.y; j++) {
        for (uint i = 0; i < gConstants.ResolutionScale.x; i++) {
            const int2 texel = clamp(origin + int2(i, j), int2(0, 0), last);
            sum += gInput.Load(int3(texel, 0));
        }
    }
    // Threads past the output write nothing: the device drops those stores.
    gOutput[id.xy] = sum / float(gConstants.ResolutionScale.x * gConstants.ResolutionScale.y);
}
