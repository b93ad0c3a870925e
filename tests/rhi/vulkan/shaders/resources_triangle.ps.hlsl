// Writes the interpolated colour to the one colour target.
float4 PSMain(float4 position : SV_Position, float4 color : COLOR0) : SV_Target0 {
    return color;
}
