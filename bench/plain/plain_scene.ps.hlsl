// The vertex colour, or on the checker rectangle a two-colour checker
// sampled point by point from its cell coordinates.

float4 PSMain(float4 position : SV_Position, float4 colour : COLOR0, float3 checker : TEXCOORD0) : SV_Target0 {
    if (checker.z > 0.5) {
        const int2 cell = int2(floor(checker.xy));
        return ((cell.x ^ cell.y) & 1) != 0 ? float4(1.0, 1.0, 1.0, 1.0) : float4(0.0, 0.0, 0.0, 1.0);
    }
    return colour;
}
