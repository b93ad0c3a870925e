// The VI output: the frame's texture scaled into the swap chain with the
// video gamma, black beyond the video size. PIXEL_SCALING keeps texels sharp
// and blends only across the one screen pixel on each texel border.
struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
};

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1);
[[vk::binding(2, 0)]] SamplerState gSampler : register(s2);

float4 PSMain(float4 position : SV_Position, float2 texcoord : TEXCOORD0) : SV_Target0 {
#if PIXEL_SCALING
    const float2 p = texcoord * gConstants.videoResolution;
    const float2 f = floor(p + 0.5);
    const float2 q = clamp((p - f) / fwidth(p) + f, f - 0.5, f + 0.5);
    const float2 uv = q / gConstants.textureResolution;
#else
    const float2 uv = texcoord * gConstants.videoResolution / gConstants.textureResolution;
#endif
    const float2 limit = gConstants.videoResolution / gConstants.textureResolution;
    const float2 halfTexel = 0.5 / gConstants.textureResolution;
    const float2 outside = step(limit, uv);
    float4 color = gInput.SampleLevel(gSampler, clamp(uv, halfTexel, limit - halfTexel), 0.0);
    color = pow(color, gConstants.gamma);
    return float4(color.rgb * max(1.0 - outside.x - outside.y, 0.0), 1.0);
}
