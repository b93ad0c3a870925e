// The raw Vulkan baseline of the workload draw bench: positions already in
// clip space.
float4 VSMain(float4 position : POSITION) : SV_Position {
    return position;
}
