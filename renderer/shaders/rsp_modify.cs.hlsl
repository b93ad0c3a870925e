// Vertex-position modifications the display list made after a vertex was
// transformed, applied to the screen positions the process pass wrote. Each
// is a pair of words: (vertex << 1 | which, value).
struct RSPModifyCB {
    uint modifyCount;
};

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;

[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.modifyCount) return;
    uint w0 = srcModifyPos[2 * id.x];
    uint w1 = srcModifyPos[2 * id.x + 1];
    uint vertex = w0 >> 1;
    // The vertex comes from game data: one past the outputs changes nothing.
    uint count;
    uint stride;
    screenPos.GetDimensions(count, stride);
    if (vertex >= count) return;
    if ((w0 & 1u) != 0u) {
        screenPos[vertex].z = float(w1) / 65536.0;
    } else {
        // 13.2 fixed point, x in the high half.
        screenPos[vertex].x = float(int(w1) >> 16) / 4.0;
        screenPos[vertex].y = float(int(w1 << 16) >> 16) / 4.0;
    }
}
