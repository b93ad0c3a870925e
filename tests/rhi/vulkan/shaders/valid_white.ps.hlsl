float4 PSMain() : SV_Target0 {
    return float4(1.0f, 1.0f, 1.0f, 1.0f);
}
