// One triangle from a vertex buffer of float2 positions, moved by the offset
// in the push constants, so that two draws of the same vertices land apart.
struct DrawConstants {
    float4 color;
    float2 offset;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> constants;

float4 VSMain([[vk::location(0)]] float2 position : POSITION) : SV_Position {
    return float4(position + constants.offset, 0.0f, 1.0f);
}
