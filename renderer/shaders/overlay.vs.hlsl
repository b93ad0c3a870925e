// The inspector overlay's vertices: ImGui's positions in display pixels,
// mapped to clip space by a scale and an offset.
struct OverlayCB {
    float2 scale;
    float2 translate;
};

[[vk::push_constant]] ConstantBuffer<OverlayCB> gConstants;

struct VertexOutput {
    float4 position : SV_Position;
    float2 texcoord : TEXCOORD0;
    float4 color : COLOR0;
};

VertexOutput VSMain(float2 position : POSITION, float2 texcoord : TEXCOORD0, float4 color : COLOR0) {
    VertexOutput output;
    output.position = float4(position * gConstants.scale + gConstants.translate, 0.0, 1.0);
    output.texcoord = texcoord;
    output.color = color;
    return output;
}
