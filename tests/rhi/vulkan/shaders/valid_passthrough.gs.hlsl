// Emits each triangle unchanged: a pipeline with a geometry stage, made
// because the device reports geometry shaders.
struct Vertex {
    float4 position : SV_Position;
};

[maxvertexcount(3)]
void GSMain(triangle Vertex input[3], inout TriangleStream<Vertex> output) {
    for (uint i = 0; i < 3; i++) {
        output.Append(input[i]);
    }
}
