// Every vertex through one matrix: the scene's pixels to clip space, or a
// triangle field's model and projection, as the caller pushes it.

struct Transform {
    row_major float4x4 rows; // row vectors: position times matrix
};
[[vk::push_constant]] ConstantBuffer<Transform> transform;

struct VertexOut {
    float4 position : SV_Position;
    float4 colour : COLOR0;
    float3 checker : TEXCOORD0; // cell coordinates, and 1 where the checker shows
};

VertexOut VSMain(float3 position : POSITION, float4 colour : COLOR0, float3 checker : TEXCOORD0) {
    VertexOut result;
    result.position = mul(float4(position, 1.0), transform.rows);
    result.colour = colour;
    result.checker = checker;
    return result;
}
