// The raw Vulkan baseline of the workload draw bench: one flat colour.
float4 PSMain() : SV_Target {
    return float4(1.0, 0.0, 0.0, 1.0);
}
