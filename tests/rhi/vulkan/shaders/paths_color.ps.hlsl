// Writes the first colour of the push constants into the one target.
struct TargetColors {
    float4 first;
    float4 second;
};
[[vk::push_constant]] ConstantBuffer<TargetColors> colors;

float4 PSMain() : SV_Target0 {
    return colors.first;
}
