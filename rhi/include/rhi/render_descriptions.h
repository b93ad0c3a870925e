#pragma once
// The records the renderer fills to create buffers, textures, views,
// samplers, pools, pipeline layouts and pipelines, with the value every field
// holds in a newly made record, and the pure rules that turn a view or a
// copy footprint into concrete ranges and byte counts.
//
// A record is read only during the creation call that receives it: no object
// keeps a pointer into a description, and arrays it points to may be released
// when the call returns. Object pointers in records are borrowed, never owned.

#include <algorithm>
#include <array>
#include <cstdint>

#include "rhi/render_format.h"
#include "rhi/render_objects_fwd.h"
#include "rhi/render_types.h"

namespace Tarvis {

// ---- Resources --------------------------------------------------------------

struct RenderBufferDescription {
    std::uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlags::NONE;
    bool committed = false; // memory of its own instead of a sub-allocation
    bool operator==(const RenderBufferDescription&) const = default;
};

// Programmable sample position in sixteenths of a pixel from the centre, -8 to 7.
struct RenderSampleLocation {
    std::int8_t x = 0;
    std::int8_t y = 0;
    bool operator==(const RenderSampleLocation&) const = default;
};

struct RenderMultisampling {
    std::uint32_t sampleCount = 1; // also the Vulkan sample-count bit
    std::array<RenderSampleLocation, 16> sampleLocations{}; // first sampleCount used
    bool sampleLocationsEnabled = false;
    bool operator==(const RenderMultisampling&) const = default;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
    bool operator==(const RenderColor&) const = default;
};

// Left without member defaults so it can share a union with RenderColor.
struct RenderDepthStencilValue {
    float depth;
    std::uint8_t stencil;
    bool operator==(const RenderDepthStencilValue&) const = default;
};

// Only Direct3D 12 reads it, when it creates the resource. Which member of
// the union holds the value follows from `format` being a depth format.
struct RenderClearValue {
    // Spelled out because compilers disagree on implicit construction of a
    // class with a union member; a new value is a zero colour.
    constexpr RenderClearValue() : color{} {}

    RenderFormat format = RenderFormat::UNKNOWN;
    union {
        RenderColor color;
        RenderDepthStencilValue depthStencil;
    };
};
static_assert(sizeof(RenderClearValue) == 20, "format followed by 16 bytes of value");

struct RenderTextureDescription {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0; // slices of a three-dimensional texture
    std::uint32_t mipLevels = 0;
    std::uint32_t arraySize = 0; // layers, 6 for a cube; the APIs read the low 16 bits
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureTiling tiling = RenderTextureTiling::OPTIMAL;
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlags::NONE;
    bool committed = false;
    bool operator==(const RenderTextureDescription&) const = default;
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
    bool operator==(const RenderComponentMapping&) const = default;
};

// Counts of 0xFFFFFFFF mean "every level or layer from the first one on";
// see RenderTextureViewRangeOf for the clamping.
inline constexpr std::uint32_t kRenderAllRemaining = 0xFFFFFFFFu;

struct RenderTextureViewDescription {
    RenderFormat format = RenderFormat::UNKNOWN; // may differ from the texture's where the APIs allow
    RenderTextureViewDimension dimension{};
    std::uint32_t mipLevels = kRenderAllRemaining;
    std::uint32_t mipSlice = 0;
    std::uint32_t arraySize = kRenderAllRemaining;
    std::uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
    bool operator==(const RenderTextureViewDescription&) const = default;
};

// Users fill every field; the defaults only keep a new record deterministic.
struct RenderSamplerDescription {
    RenderSamplerFilter minFilter{};
    RenderSamplerFilter magFilter{};
    RenderSamplerMipmapMode mipmapMode{};
    RenderSamplerAddressMode addressU{};
    RenderSamplerAddressMode addressV{};
    RenderSamplerAddressMode addressW{};
    float mipLODBias = 0.0f;
    std::uint32_t maxAnisotropy = 0;
    bool anisotropyEnabled = false; // Direct3D 12 then ignores the three filters
    RenderCompareFunction comparisonFunc{};
    bool comparisonEnabled = false;
    RenderSamplerBorderColor borderColor{};
    float minLOD = 0.0f;
    float maxLOD = 0.0f;
    RenderSamplerVisibility shaderVisibility{};
    bool operator==(const RenderSamplerDescription&) const = default;
};

struct RenderPoolDescription {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0; // 0: no limit
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false; // Direct3D 12 only
    bool operator==(const RenderPoolDescription&) const = default;
};

// Optional byte range of RenderBuffer::map and ::unmap; Vulkan ignores it.
struct RenderRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const RenderRange&) const = default;
};

// ---- Pipeline layouts ---------------------------------------------------------

struct RenderPushConstantRange {
    std::uint32_t binding = 0; // Direct3D 12 shader register
    std::uint32_t set = 0;     // Direct3D 12 register space
    std::uint32_t offset = 0;  // byte offset in the Vulkan push-constant block
    std::uint32_t size = 0;    // bytes; Direct3D 12 rounds up to 32-bit constants
    RenderShaderStageFlags stageFlags = RenderShaderStageFlags::NONE; // Vulkan only
    bool operator==(const RenderPushConstantRange&) const = default;
};

// A buffer bound directly in a Direct3D 12 root signature; Vulkan ignores it.
struct RenderRootDescriptorDescription {
    std::uint32_t binding = 0;
    std::uint32_t set = 0;
    RenderRootDescriptorType type{};
    bool operator==(const RenderRootDescriptorDescription&) const = default;
};

struct RenderPipelineLayoutDescription {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    std::uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDescription* descriptorSetDescs = nullptr; // position = set index
    std::uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDescription* rootDescriptorDescs = nullptr;
    std::uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;          // local root signature for ray-tracing shader tables
    bool allowInputLayout = false; // Direct3D 12 input-assembler flag
    bool operator==(const RenderPipelineLayoutDescription&) const = default;
};

// ---- Pipelines ----------------------------------------------------------------

struct RenderSpecConstant {
    std::uint32_t index = 0; // constant id
    std::uint32_t value = 0;
    bool operator==(const RenderSpecConstant&) const = default;
};

struct RenderComputePipelineDescription {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
    bool operator==(const RenderComputePipelineDescription&) const = default;
};

// Also what RenderCommandList::setVertexBuffers takes.
struct RenderInputSlot {
    std::uint32_t index = 0;
    std::uint32_t stride = 0;
    RenderInputSlotClassification classification{};
    bool operator==(const RenderInputSlot&) const = default;
};

struct RenderInputElement {
    const char* semanticName = nullptr; // Direct3D 12
    std::uint32_t semanticIndex = 0;    // Direct3D 12
    std::uint32_t location = 0;         // Vulkan shader input location
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t slotIndex = 0; // RenderInputSlot::index it reads
    std::uint32_t alignedByteOffset = 0;
    bool operator==(const RenderInputElement&) const = default;
};

struct RenderStencilFace {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderCompareFunction compareFunction = RenderCompareFunction::ALWAYS;
    bool operator==(const RenderStencilFace&) const = default;
};

// A new record blends nothing and writes every channel; factors and
// operations stay 0 until blending is turned on.
struct RenderTargetBlend {
    bool blendEnabled = false;
    RenderBlendFactor srcBlend{};
    RenderBlendFactor dstBlend{};
    RenderBlendOp blendOp{};
    RenderBlendFactor srcBlendAlpha{};
    RenderBlendFactor dstBlendAlpha{};
    RenderBlendOp blendOpAlpha{};
    RenderColorWriteMask renderTargetWriteMask = RenderColorWriteMask::ALL;
    bool operator==(const RenderTargetBlend&) const = default;
};

inline constexpr std::uint32_t kRenderMaxRenderTargets = 8;

struct RenderGraphicsPipelineDescription {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr; // optional
    const RenderShader* pixelShader = nullptr;    // optional
    RenderCompareFunction depthFunction = RenderCompareFunction::NEVER;
    bool depthClipEnabled = false; // false: Vulkan depth clamp
    std::int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false; // bias set per command list (Vulkan)
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    std::uint32_t stencilReadMask = 0xFFFFFFFFu;  // Direct3D 12 reads the low 8 bits
    std::uint32_t stencilWriteMask = 0xFFFFFFFFu; // Direct3D 12 reads the low 8 bits
    std::uint32_t stencilReference = 0;           // of both faces
    RenderStencilFace stencilFrontFace;
    RenderStencilFace stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderTopology primitiveTopology = RenderTopology::TRIANGLE_LIST;
    RenderFaceCulling cullMode = RenderFaceCulling::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    std::array<RenderFormat, kRenderMaxRenderTargets> renderTargetFormat{};
    std::array<RenderTargetBlend, kRenderMaxRenderTargets> renderTargetBlend{};
    std::uint32_t renderTargetCount = 0; // 0 to 8
    bool logicOpEnabled = false;         // logic operation instead of blending
    RenderLogicOp logicOp = RenderLogicOp::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN; // UNKNOWN: no depth target
    const RenderInputSlot* inputSlots = nullptr;
    std::uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    std::uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr; // of every stage
    std::uint32_t specConstantsCount = 0;
    bool operator==(const RenderGraphicsPipelineDescription&) const = default;
};

// ---- View ranges --------------------------------------------------------------

// The mip levels and layers a view sees.
struct RenderTextureViewRange {
    std::uint32_t mipSlice = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t arrayIndex = 0;
    std::uint32_t arraySize = 0;
    bool operator==(const RenderTextureViewRange&) const = default;
};

// Each count is clamped to what the texture has from the view's first level
// or layer on. The subtraction is unsigned, as the back ends do it: a first
// level or layer past the texture's end is the caller's error, not clamped.
constexpr RenderTextureViewRange RenderTextureViewRangeOf(const RenderTextureDescription& texture,
                                                          const RenderTextureViewDescription& view) {
    return {view.mipSlice, std::min(texture.mipLevels - view.mipSlice, view.mipLevels), view.arrayIndex,
            std::min(texture.arraySize - view.arrayIndex, view.arraySize)};
}

// Whether a view of `layerCount` layers takes the array form of its kind
// (the Vulkan view type): 1D and 2D from 2 layers, cubes from 7, 3D never.
// Only the low 16 bits of the count take part, as the APIs store them.
constexpr bool RenderTextureViewIsArray(RenderTextureViewDimension dimension, std::uint32_t layerCount) {
    const std::uint32_t layers = layerCount & 0xFFFFu;
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
    case RenderTextureViewDimension::TEXTURE_2D:
        return layers >= 2;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        return layers >= 7;
    default:
        return false;
    }
}

// ---- Copy footprints ------------------------------------------------------------

// How texels laid out in a buffer for a texture copy occupy it. Extents and
// row widths count texels; for block-compressed formats they round up to
// whole 4x4 blocks, and a row is a row of blocks.
struct RenderFootprintLayout {
    std::uint32_t width = 0;    // extent handed to the API, rounded up for BC
    std::uint32_t height = 0;   // rows of texels the API walks, rounded up for BC
    std::uint32_t rowLength = 0; // texels from one row to the next, rounded up for BC
    std::uint64_t rowPitch = 0;  // bytes from one row (of blocks) to the next
    std::uint64_t slicePitch = 0; // bytes of one depth slice
    std::uint64_t totalBytes = 0; // bytes of all slices, which follow without gaps
    bool operator==(const RenderFootprintLayout&) const = default;
};

// Pure arithmetic, defined once for every back end: Vulkan reads the row
// length and height, Direct3D 12 the extents and pitches. A row width
// smaller than the width is the caller's error and is not corrected.
// Direct3D 12 further needs rowPitch to be a multiple of 256 and the offset
// of 512, which the caller chooses.
RenderFootprintLayout RenderFootprintLayoutOf(RenderFormat format, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t depth, std::uint32_t rowWidth);

} // namespace Tarvis
