// What the raster programs read, laid out as the renderer writes it: the
// frame's and the framebuffer's constants, the draw's push constants, the
// per-draw records of set 0, the address-mode samplers, the two texture
// arrays (sets 1 and 2) and the background depth (set 3).
//
// Records are made of 4-byte scalars (and arrays of them): glslang lays
// structured buffers out std430, where a vector member would move later
// members and round the stride up to its own alignment.
//
// RenderParams come from DynamicRenderParams (DYNAMIC_RENDER_PARAMS=1) or from
// the five specialization constants. A specialized module copies the
// constants into a plain record before any arithmetic: arithmetic on a
// constant itself would leave OpSpecConstantOp, which the specializer refuses.
#ifndef RASTER_RESOURCES_HLSLI
#define RASTER_RESOURCES_HLSLI

#ifndef DYNAMIC_RENDER_PARAMS
#define DYNAMIC_RENDER_PARAMS 0
#endif
#ifndef MULTISAMPLE
#define MULTISAMPLE 0
#endif
#ifndef NO_FLAT_COLOR
#define NO_FLAT_COLOR 0
#endif

// The five words of a draw's ShaderDescription, in its field order.
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

struct RDPParams {
    float primColor[4];
    float primLOD[2];
    float primDepth[2];
    float envColor[4];
    float fogColor[4];
    float blendColor[4];
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint texelShift[2];
    uint texelMask[2];
    uint textureIndex;
    float textureDimensions[3];
    uint flags;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor; // RGBA8, red in the top byte; 0 for none
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

struct RasterParams {
    uint renderIndex;
    uint padding0;
    uint padding1;
    uint padding2;
    float2 screenScale;
    float2 screenOffset;
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gRasterParams;

// Set 0: the raster set. Bindings 25-67 hold nothing these programs read.
[[vk::binding(1, 0)]] ConstantBuffer<FrameParams> FrParams;
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams;
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles;
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles;
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices;
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams;

[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler;
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler;
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler;
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler;
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler;
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler;
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler;
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler;
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler;
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler;
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler;
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler;
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler;
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler;
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler;
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler;
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler;
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler;

// Sets 1 and 2: one texture array bound twice, declared at the bound of its
// layout (TextureArrayDescriptorSet::kDescriptorBound). Set 1 holds decoded
// and replacement textures, set 2 the TMEM copies that are decoded here.
#define RASTER_TEXTURE_ARRAY_BOUND 8192
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[RASTER_TEXTURE_ARRAY_BOUND];
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[RASTER_TEXTURE_ARRAY_BOUND];

// Set 3: the framebuffer set. The colour target at binding 1 cannot be read
// while it is drawn into; it is declared for the layout's sake only.
[[vk::binding(0, 3)]] ConstantBuffer<FramebufferParams> FbParams;
[[vk::binding(1, 3)]] Texture2D<float4> gFramebufferColor;
#if MULTISAMPLE
[[vk::binding(2, 3)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 3)]] Texture2D<float> gBackgroundDepth;
#endif

#if !DYNAMIC_RENDER_PARAMS
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;
#endif

RenderParams getRenderParams(uint instanceIndex) {
#if DYNAMIC_RENDER_PARAMS
    return DynamicRenderParams[instanceIndex];
#else
    RenderParams rp;
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.flags = rpFlagsValue;
    return rp;
#endif
}

RenderIndices getRenderIndices() {
    return instanceRenderIndices[gRasterParams.renderIndex];
}

#endif
