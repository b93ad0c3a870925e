#pragma once
// One recorded draw: a run of primitives that share every rendering
// attribute. The recording state keeps the draw call under construction and
// copies it into the frame's current projection whenever an attribute changes;
// the full sync then completes the fields after the change flags.

#include <array>
#include <cstddef>
#include <cstdint>

#include "interpret/fixed_rect.h"
#include "interpret/render_math.h"
#include "targets/shader_description.h"

namespace Plix {

// The colour-combiner command's two words, as the RDP keeps them.
struct CombineWords {
    std::uint32_t word0 = 0; // with its opcode byte
    std::uint32_t word1 = 0;

    bool operator==(const CombineWords&) const = default;
};

struct OtherModeWords {
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    bool operator==(const OtherModeWords&) const = default;
};

// The constant colours and coefficients of a draw call. The frame uploads one
// per draw call and the raster shaders read it packed, as their `RDPParams`.
struct RDPParams {
    Float4 primColor;
    std::array<float, 2> primLOD{};   // fraction, minimum
    std::array<float, 2> primDepth{}; // Z, DZ
    Float4 envColor;
    Float4 fogColor;
    Float4 blendColor;
    Float3 keyCenter;
    Float3 keyScale;
    std::array<std::int32_t, 6> convertK{};
};
static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, primLOD) == 16 && offsetof(RDPParams, primDepth) == 24 &&
              offsetof(RDPParams, envColor) == 32 && offsetof(RDPParams, fogColor) == 48 &&
              offsetof(RDPParams, blendColor) == 64 && offsetof(RDPParams, keyCenter) == 80 &&
              offsetof(RDPParams, keyScale) == 92 && offsetof(RDPParams, convertK) == 104);

// Shading parameters beyond the console's, from the material presets that
// match the draw call; uploaded per draw call as they lie here.
struct DrawCallMaterial {
    float rspLightDiffuseMix = 0.0f;
    float reserved = 0.0f;
    float ignoreNormalFactor = 0.0f;
    float uvDetailScale = 0.0f;
    float reflectionFactor = 0.0f;
    float reflectionFresnelFactor = 0.0f;
    float roughnessFactor = 0.0f;
    float refractionFactor = 0.0f;
    float shadowCatcherFactor = 0.0f;
    Float3 specularColor;
    float specularExponent = 0.0f;
    float solidAlphaMultiplier = 0.0f;
    float shadowAlphaMultiplier = 0.0f;
    float depthOrderBias = 0.0f;
    float depthDecalBias = 0.0f;
    float shadowRayBias = 0.0f;
    Float3 selfLight;
    std::uint32_t lightGroupMaskBits = 0;
    Float4 diffuseColorMix;
    std::uint32_t unused = 0;
};
static_assert(sizeof(DrawCallMaterial) == 108);

struct DrawCall {
    std::uint32_t reserved = 0;
    std::uint32_t index = 0; // among all draw calls of the frame
    // World transforms its vertices use; minimum above maximum before the first.
    std::uint16_t minTransformIndex = 0;
    std::uint16_t maxTransformIndex = 0;
    std::uint32_t triangleCount = 0;
    FixedRect rect;        // rectangle draws
    std::int16_t dsdx = 0; // s5.10 texture steps of a texture rectangle
    std::int16_t dtdy = 0;
    std::uint16_t rectLeftOrigin = 0; // 0x800: none
    std::uint16_t rectRightOrigin = 0;
    FixedRect scissor;
    std::uint16_t scissorLeftOrigin = 0; // 0x800: none
    std::uint16_t scissorRightOrigin = 0;
    CombineWords combine;
    OtherModeWords otherMode;
    RDPParams rdpParams;
    std::uint32_t fillColor = 0;
    // Its ranges of the frame's draw-call tiles and of the loads before it.
    std::uint32_t tileStart = 0;
    std::uint32_t tileCount = 0;
    std::uint32_t loadStart = 0;
    std::uint32_t loadCount = 0;
    std::uint8_t rectUpscaleMode = 0;
    std::uint8_t scissorMode = 0;
    std::uint8_t textureOn = 0;
    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0; // the texture command's level field plus one
    std::uint8_t noN = 0;           // no near clipping
    std::uint32_t geometryMode = 0;
    std::uint32_t objectRenderMode = 0;
    std::uint32_t cullMask = 0;
    std::uint32_t smoothShadingMask = 0;
    std::uint8_t vertexSpanKind = 0; // 0 none, 1 opens a span, 2 closes it
    std::uint32_t vertexSpanVertex = 0;
    std::uint32_t extendedRDPFlags = 0;
    DrawCallMaterial material;
    std::uint32_t changedAttributes = 0; // the attributes it took up when it was opened
    ShaderDescription shader;
    // Its first vertex in the frame's raw positions, or first index in its face
    // indices, depending on the projection.
    std::uint32_t rawTriangleStart = 0;
    std::uint32_t faceIndexStart = 0;
    // Packed RGBA8 (red in the top byte) the inspector lights the draw call
    // up with in the raster shaders; 0 none. The recording leaves it 0.
    std::uint32_t highlightColor = 0;
    std::uint8_t interpolationEnabled = 0;
};

} // namespace Plix
