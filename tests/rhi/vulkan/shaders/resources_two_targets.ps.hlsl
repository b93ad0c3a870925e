// Writes both colour targets of a two-target pipeline.
struct PixelOutput {
    float4 first : SV_Target0;
    float4 second : SV_Target1;
};

PixelOutput PSMain(float4 position : SV_Position, float4 color : COLOR0) {
    PixelOutput output;
    output.first = color;
    output.second = color.bgra;
    return output;
}
