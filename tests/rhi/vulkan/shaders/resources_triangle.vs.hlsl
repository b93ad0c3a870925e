// A vertex shader with one input attribute, for pipelines with and without
// vertex input and with or without a pixel shader.
struct VertexOutput {
    float4 position : SV_Position;
    float4 color : COLOR0;
};

VertexOutput VSMain([[vk::location(0)]] float2 position : POSITION, uint vertexId : SV_VertexID) {
    VertexOutput output;
    output.position = float4(position, 0.0f, 1.0f);
    output.color = float4(float(vertexId & 1u), float((vertexId >> 1) & 1u), 0.0f, 1.0f);
    return output;
}
