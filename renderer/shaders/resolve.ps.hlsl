// The resolve pass of a multisampled colour target: the plain average of the
// SAMPLE_COUNT samples of each texel, placed as the textured copy places it.
struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLE_COUNT> gInput : register(t1);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const int2 texel = int2(uv * gConstants.uvScale + gConstants.uvScroll);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int s = 0; s < SAMPLE_COUNT; s++) {
        sum += gInput.Load(texel, s);
    }
    return sum * (1.0 / SAMPLE_COUNT);
}
