// glslang drops [[vk::index(1)]] with only a warning.
[[vk::index(1)]] float4 gUnused;

float4 PSMain() : SV_Target0 {
    return float4(1.0, 0.0, 0.0, 1.0);
}
