// Places float4 positions given in Direct3D's clip space (y up): the build
// negates y for Vulkan, as for every renderer shader.
float4 VSMain([[vk::location(0)]] float4 position : POSITION) : SV_Position {
    return position;
}
