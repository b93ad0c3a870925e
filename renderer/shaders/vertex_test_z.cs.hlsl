// Hides the faces around a vertex that lies behind the background depth:
// one thread compares the vertex's screen depth with the depth target and
// either copies the faces' indices or collapses every one onto the vertex,
// so they draw nothing. MULTISAMPLED reads sample 0 of a multisampled target.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;

[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;

#ifdef MULTISAMPLED
[[vk::binding(2, 1)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 1)]] Texture2D<float> gBackgroundDepth;
#endif

[numthreads(1, 1, 1)]
void CSMain() {
    float4 s = screenPos[gConstants.vertexIndex];
    int2 texel = int2(s.xy * gConstants.resolutionScale);
#ifdef MULTISAMPLED
    float bg = gBackgroundDepth.Load(texel, 0);
#else
    float bg = gBackgroundDepth.Load(int3(texel, 0));
#endif
    bool hidden = bg <= s.z;
    for (uint i = 0; i < gConstants.indexCount; i++) {
        dstFaceIndices[gConstants.dstIndexStart + i] =
            hidden ? gConstants.vertexIndex : srcFaceIndices[gConstants.srcIndexStart + i];
    }
}
