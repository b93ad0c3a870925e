// Each pixel of a 16 x 16 target samples the centre of its own texel.
[[vk::binding(0, 0)]] Texture2D<float4> image : register(t0);
[[vk::binding(1, 0)]] SamplerState imageSampler : register(s1);

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    return image.Sample(imageSampler, position.xy / 16.0f);
}
