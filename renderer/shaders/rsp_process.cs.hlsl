// The RSP's vertex stage on the GPU: each thread takes one recorded vertex
// through its world and view-projection transforms into screen space, and
// works out its texture coordinate (with texture generation) and its colour
// (vertex colour, or lights) and alpha (vertex alpha, or fog) the way the
// console's microcode does, quirks included.
#include "rsp_vertex_math.hlsli"

struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

// The records of rsp_records.h, member for member.
struct RSPViewport {
    float scaleX, scaleY, scaleZ;
    float translateX, translateY, translateZ;
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float posDirX, posDirY, posDirZ;
    float colR, colG, colB;
    float colcR, colcG, colcB;
    uint kc;
    uint kl;
    uint kq;
};

struct RSPLookAt {
    float xX, xY, xZ;
    float yX, yY, yZ;
};

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<float> srcTc;
[[vk::binding(4, 0)]] Buffer<float> srcTcVel;
[[vk::binding(5, 0)]] Buffer<uint> srcCol;
[[vk::binding(6, 0)]] Buffer<int> srcNorm;
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices;
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices;
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices;
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices;
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts;
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices;
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector;
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector;
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector;
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector;
[[vk::binding(17, 0)]] StructuredBuffer<RowMatrix> viewProjTransforms;
[[vk::binding(18, 0)]] StructuredBuffer<RowMatrix> worldTransforms;
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc;
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol;

// 1024 / pi: linear texture generation spreads acos over 0-1024.
static const float kLinearGenScale = 325.9493;
// The microcode's reciprocal wraps just above 1; 1 + 2^-20.
static const float kAttenuationWrap = 1.0000009536743164;

float3 readFloat3(Buffer<float> buffer, uint first) {
    return float3(buffer[first], buffer[first + 1], buffer[first + 2]);
}

float2 readFloat2(Buffer<float> buffer, uint first) {
    return float2(buffer[first], buffer[first + 1]);
}

float2 generatedTexcoord(float2 scale, uint lookAtValue, float3 n, RowMatrix world) {
    RSPLookAt la = rspLookAtVector[lookAtValue >> 2];
    float3 dx = normalizeOrKeep(transformDirection(float3(la.xX, la.xY, la.xZ), world));
    float3 dy = normalizeOrKeep(transformDirection(float3(la.yX, la.yY, la.yZ), world));
    float2 g = clamp(float2(dot(n, dx), dot(n, dy)), -1.0, 1.0);
    if ((lookAtValue & 2u) != 0u) {
        g = acos(-g) * kLinearGenScale;
    } else {
        g = (g + 1.0) * 512.0;
    }
    return scale * (1.0 / 65536.0) * g;
}

float3 pointLightTerm(RSPLight light, float3 pos, float3 n, RowMatrix world) {
    float3 wp = transformPoint(float4(pos, 1.0), world).xyz;
    float3 delta = float3(light.posDirX, light.posDirY, light.posDirZ) - wp;
    // The depth difference counts twice.
    float dist = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * delta.z * delta.z);
    float3 dir = dist > 0.0 ? delta / dist : delta;
    float3 d = transformDirection(dir, world);
    float intensity = saturate(dot(n, d) * 4.0);
    float denominator = 0.5 + float(light.kc) / 16.0 + float(light.kl) / 32768.0 * dist +
                        float(light.kq) / 524288.0 * dist * dist;
    // Wrapped before it scales anything, as the console's reciprocal does.
    float attenuation = fmod(1.0 / denominator, kAttenuationWrap);
    return float3(light.colR, light.colG, light.colB) * intensity * attenuation;
}

float3 litColor(uint first, uint count, float3 pos, float3 n, RowMatrix world) {
    RSPLight ambient = rspLightVector[first + count - 1];
    float3 acc = float3(ambient.colR, ambient.colG, ambient.colB);
    for (uint k = first; k + 1 < first + count; k++) {
        RSPLight light = rspLightVector[k];
        if (light.kc == 0u) {
            float3 d = normalizeOrKeep(transformDirection(float3(light.posDirX, light.posDirY, light.posDirZ), world));
            acc += float3(light.colR, light.colG, light.colB) * max(dot(n, d), 0.0);
        } else {
            acc += pointLightTerm(light, pos, n, world);
        }
    }
    return min(acc, 1.0);
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) return;
    uint v = gConstants.vertexStart + id.x;
    uint viewProjIndex = srcViewProjIndices[v];
    RowMatrix viewProj = viewProjTransforms[viewProjIndex];
    RowMatrix world = worldTransforms[srcWorldIndices[v]];
    float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]) / 127.0;
    float3 pos = readFloat3(srcPos, 3 * v);
    float3 vel = readFloat3(srcVel, 3 * v);
    float lag = 1.0 - gConstants.curFrameWeight;

    float3 p = pos - vel * lag;
    float4 clip = transformPoint(transformPoint(float4(p, 1.0), world), viewProj);

    float alpha;
    uint fogIndex = srcFogIndices[v];
    if (fogIndex > 0u) {
        RSPFog fog = rspFogVector[fogIndex - 1];
        alpha = saturate((max(clip.z, 0.0) / clip.w * fog.mul + fog.offset) / 255.0);
    } else {
        alpha = float(srcCol[4 * v + 3]) / 255.0;
    }

    uint lookAtValue = srcLookAtIndices[v];
    float2 tc = readFloat2(srcTc, 2 * v);
    if ((lookAtValue & 1u) == 0u) {
        tc -= readFloat2(srcTcVel, 2 * v) * lag;
    } else {
        tc = generatedTexcoord(tc, lookAtValue, n, world);
    }

    float3 rgb;
    uint lightCount = srcLightCounts[v];
    if (lightCount == 0u) {
        rgb = float3(srcCol[4 * v], srcCol[4 * v + 1], srcCol[4 * v + 2]) / 255.0;
    } else {
        rgb = litColor(srcLightIndices[v], lightCount, pos, n, world);
    }

    float w = clip.w == 0.0 ? 0.000001 : clip.w;
    RSPViewport viewport = rspViewportVector[viewProjIndex];
    float3 screen = float3(clip.x / w, clip.y / -w, clip.z / w) *
                        float3(viewport.scaleX, viewport.scaleY, viewport.scaleZ) +
                    float3(viewport.translateX, viewport.translateY, viewport.translateZ);

    dstPos[v] = float4(screen, w);
    dstTc[v] = tc;
    dstCol[v] = float4(rgb, alpha);
}
