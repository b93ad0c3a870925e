// Draws a rectangle of a texture into a colour target: TEXCOORD0 scaled by
// uvScale and moved by uvScroll gives the texel of each target pixel.
struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const int2 texel = int2(uv * gConstants.uvScale + gConstants.uvScroll);
    return gInput.Load(int3(texel, 0));
}
