// Writes one colour from the push constants into each of two targets.
struct TargetColors {
    float4 first;
    float4 second;
};
[[vk::push_constant]] ConstantBuffer<TargetColors> colors;

struct PixelOutput {
    float4 first : SV_Target0;
    float4 second : SV_Target1;
};

PixelOutput PSMain() {
    PixelOutput output;
    output.first = colors.first;
    output.second = colors.second;
    return output;
}
