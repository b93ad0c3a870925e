// The draw's colour from the push constants.
struct DrawConstants {
    float4 color;
    float2 offset;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> constants;

float4 PSMain() : SV_Target0 {
    return constants.color;
}
