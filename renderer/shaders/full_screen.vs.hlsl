// The one vertex program of every full-screen pass: three vertices without a
// vertex buffer make a triangle whose visible part covers the viewport, with
// TEXCOORD0 running from (0, 0) at the top left to (1, 1) at the bottom
// right. The build negates clip-space y for the Vulkan form.

struct FullScreenVertex {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

FullScreenVertex VSMain(uint vertexId : SV_VertexID) {
    FullScreenVertex output;
    output.uv = float2(vertexId == 2u ? 2.0 : 0.0, vertexId == 1u ? 2.0 : 0.0);
    output.position = float4(output.uv.x * 2.0 - 1.0, output.uv.y * -2.0 + 1.0, 1.0, 1.0);
    return output;
}
