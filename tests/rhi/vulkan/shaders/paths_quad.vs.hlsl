// Places float2 positions, already in normalized device coordinates.
float4 VSMain([[vk::location(0)]] float2 position : POSITION) : SV_Position {
    return float4(position, 0.0f, 1.0f);
}
