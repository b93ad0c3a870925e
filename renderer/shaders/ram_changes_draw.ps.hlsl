// Draws the pixels that changed in RAM, as the RAM write converted them,
// into a colour target or (DEPTH_TARGET) a depth target; unchanged pixels
// keep what the target holds.
struct FbChangesDrawCommonCB {
    uint2 Resolution;
};

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
#if DEPTH_TARGET
[[vk::binding(2, 0)]] Texture2D<float> gDepth : register(t2);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor : register(t1);
#endif
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean : register(t3);

struct PixelOutput {
    float4 color : SV_Target0;
#if DEPTH_TARGET
    float depth : SV_Depth;
#endif
};

PixelOutput PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const int3 texel = int3(uint2(uv * float2(gConstants.Resolution)), 0);
    if (gBoolean.Load(texel) == 0u) {
        discard;
    }
    PixelOutput output;
#if DEPTH_TARGET
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = gDepth.Load(texel);
#else
    output.color = gColor.Load(texel);
#endif
    return output;
}
