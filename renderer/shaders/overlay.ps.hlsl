// The inspector overlay's pixels: the vertex colour times the font atlas.
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1);
[[vk::binding(2, 0)]] SamplerState gSampler : register(s2);

float4 PSMain(float4 position : SV_Position, float2 texcoord : TEXCOORD0, float4 color : COLOR0) : SV_Target0 {
    return color * gInput.Sample(gSampler, texcoord);
}
