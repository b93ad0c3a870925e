// World-space positions, normals and velocities of the recorded vertices,
// for passes that work in world space rather than on the screen.
#include "rsp_vertex_math.hlsli"

struct RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<int> srcNorm;
[[vk::binding(4, 0)]] Buffer<uint> srcIndices;
[[vk::binding(5, 0)]] StructuredBuffer<RowMatrix> worldMats;
[[vk::binding(6, 0)]] StructuredBuffer<RowMatrix> invTWorldMats;
[[vk::binding(7, 0)]] StructuredBuffer<RowMatrix> prevWorldMats;
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm;
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) return;
    uint v = gConstants.vertexStart + id.x;
    uint m = srcIndices[v];
    float3 pos = float3(srcPos[3 * v], srcPos[3 * v + 1], srcPos[3 * v + 2]);
    float3 vel = float3(srcVel[3 * v], srcVel[3 * v + 1], srcVel[3 * v + 2]);
    float3 nv = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]);

    float4 cur = transformPoint(float4(pos - vel * (1.0 - gConstants.curFrameWeight), 1.0), worldMats[m]);
    float4 normal = float4(0.0, 0.0, 0.0, 1.0);
    if (any(nv != 0.0)) {
        normal = float4(normalize(transformPoint(float4(nv, 0.0), invTWorldMats[m]).xyz), 1.0);
    }
    float4 prev = transformPoint(float4(pos - vel * (1.0 - gConstants.prevFrameWeight), 1.0), prevWorldMats[m]);

    dstPos[v] = cur;
    dstNorm[v] = normal;
    dstVel[v] = cur - prev;
}
