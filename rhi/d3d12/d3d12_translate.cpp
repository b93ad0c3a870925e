/*
 * Translates render enumerations and descriptions into Direct3D 12 values without keeping any
 * state. Where the render numbering matches Direct3D 12 over a span, a converter checks the span
 * with inRange and casts, shifting the number where the two are offset; the other converters
 * switch. Values outside the span or switch fall back to one fixed Direct3D 12 value per
 * converter. Depth formats go through the kDepthForms table, and every other format passes
 * straight through toDXGI.
 */
#include "d3d12_translate.h"

#include "d3d12_memory_allocator.h"

namespace Tarvis {

namespace {

// Compares the enumerator's underlying number against an inclusive span, so a number cast into the
// enum from outside it is still caught; for example, address mode 6 fails the span 2 to 5.
template <typename Value> bool inRange(Value value, std::uint32_t low, std::uint32_t high) {
    const auto raw = static_cast<std::uint32_t>(value);
    return raw >= low && raw <= high;
}

} // namespace

DXGI_FORMAT toDXGI(RenderFormat format) { return static_cast<DXGI_FORMAT>(RenderFormatDXGIValue(format)); }

// Any heap type not named here, including out-of-range numbers, becomes DEFAULT.
D3D12_HEAP_TYPE toD3D12(RenderHeapType heapType) {
    switch (heapType) {
    case RenderHeapType::UPLOAD:
        return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK:
        return D3D12_HEAP_TYPE_READBACK;
    case RenderHeapType::GPU_UPLOAD:
        return kD3D12HeapTypeGpuUpload;
    default:
        return D3D12_HEAP_TYPE_DEFAULT;
    }
}

D3D12_RESOURCE_DIMENSION toD3D12(RenderTextureDimension dimension) {
    // Render dimensions 1 to 3 sit one below Direct3D 12's, so render 1 becomes 2 and render 3
    // becomes 4; 0 or anything above 3 gives UNKNOWN.
    if (!inRange(dimension, 1, 3)) return D3D12_RESOURCE_DIMENSION_UNKNOWN;
    return static_cast<D3D12_RESOURCE_DIMENSION>(static_cast<std::uint32_t>(dimension) + 1);
}

D3D12_TEXTURE_LAYOUT toD3D12(RenderTextureTiling tiling) {
    return tiling == RenderTextureTiling::LINEAR ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR : D3D12_TEXTURE_LAYOUT_UNKNOWN;
}

D3D12_TEXTURE_ADDRESS_MODE toD3D12(RenderSamplerAddressMode mode) {
    // Only 2 to 5 are cast as they are. Render 1 and any other number land on WRAP.
    return inRange(mode, 2, 5) ? static_cast<D3D12_TEXTURE_ADDRESS_MODE>(mode) : D3D12_TEXTURE_ADDRESS_MODE_WRAP;
}

D3D12_COMPARISON_FUNC toD3D12(RenderCompareFunction function) {
    return inRange(function, 2, 8) ? static_cast<D3D12_COMPARISON_FUNC>(function) : D3D12_COMPARISON_FUNC_NEVER;
}

D3D12_STENCIL_OP toD3D12(RenderStencilOp op) {
    return inRange(op, 2, 8) ? static_cast<D3D12_STENCIL_OP>(op) : D3D12_STENCIL_OP_KEEP;
}

D3D12_BLEND_OP toD3D12(RenderBlendOp op) {
    return inRange(op, 2, 5) ? static_cast<D3D12_BLEND_OP>(op) : D3D12_BLEND_OP_ADD;
}

D3D12_BLEND toD3D12(RenderBlendFactor factor) {
    const auto raw = static_cast<std::uint32_t>(factor);
    // Examples: raw 5 stays 5, raw 12 becomes 14, raw 17 becomes 19, and 0, 1 or 18 give ZERO.
    if (raw >= 2 && raw <= 11) return static_cast<D3D12_BLEND>(raw);
    // Direct3D 12 leaves a gap of two values before the blend factor.
    if (raw >= 12 && raw <= 17) return static_cast<D3D12_BLEND>(raw + 2);
    return D3D12_BLEND_ZERO;
}

std::uint32_t toD3D12(RenderLogicOp op) {
    // Render 2 to 16 drop by one to give 1 to 15, so render 16 gives 15; anything else gives
    // CLEAR's number.
    return inRange(op, 2, 16) ? static_cast<std::uint32_t>(op) - 1 : std::uint32_t{D3D12_LOGIC_OP_CLEAR};
}

D3D12_STATIC_BORDER_COLOR toD3D12StaticBorderColor(RenderSamplerBorderColor color) {
    switch (color) {
    case RenderSamplerBorderColor::OPAQUE_BLACK:
        return D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK;
    case RenderSamplerBorderColor::OPAQUE_WHITE:
        return D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
    default:
        return D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    }
}

D3D12_SHADER_VISIBILITY toD3D12(RenderSamplerVisibility visibility) {
    switch (visibility) {
    case RenderSamplerVisibility::VERTEX:
        return D3D12_SHADER_VISIBILITY_VERTEX;
    case RenderSamplerVisibility::GEOMETRY:
        return D3D12_SHADER_VISIBILITY_GEOMETRY;
    case RenderSamplerVisibility::PIXEL:
        return D3D12_SHADER_VISIBILITY_PIXEL;
    default:
        return D3D12_SHADER_VISIBILITY_ALL;
    }
}

// Any type not listed, including an unknown number, becomes an SRV range.
D3D12_DESCRIPTOR_RANGE_TYPE toD3D12(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
        return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    case RenderDescriptorRangeType::SAMPLER:
        return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    default:
        return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

D3D_PRIMITIVE_TOPOLOGY toD3D12(RenderTopology topology) {
    return inRange(topology, 1, 5) ? static_cast<D3D_PRIMITIVE_TOPOLOGY>(topology) : D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

// Groups topologies by primitive class for pipeline state. TRIANGLE_FAN counts as triangles here
// even though toD3D12 gives it no topology.
D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderTopology topology) {
    switch (topology) {
    case RenderTopology::POINT_LIST:
        return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderTopology::LINE_LIST:
    case RenderTopology::LINE_STRIP:
        return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderTopology::TRIANGLE_LIST:
    case RenderTopology::TRIANGLE_STRIP:
    case RenderTopology::TRIANGLE_FAN:
        return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default:
        return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

D3D12_FILTER d3d12SamplerFilter(const RenderSamplerDescription& desc) {
    // The comparison bit 0x80 is ORed onto either result. The anisotropic case ignores the three
    // filter modes.
    const std::uint32_t comparison = desc.comparisonEnabled ? 0x80u : 0u;
    if (desc.anisotropyEnabled) return static_cast<D3D12_FILTER>(0x55u | comparison);
    // Linear minification, magnification and mip filtering give 0x10, 0x4 and 0x1. For example,
    // linear min and mag with point mips and no comparison give 0x14.
    const std::uint32_t basic = (desc.minFilter == RenderSamplerFilter::LINEAR ? 0x10u : 0u) |
                                (desc.magFilter == RenderSamplerFilter::LINEAR ? 0x4u : 0u) |
                                (desc.mipmapMode == RenderSamplerMipmapMode::LINEAR ? 0x1u : 0u);
    return static_cast<D3D12_FILTER>(basic | comparison);
}

std::uint32_t d3d12ComponentMapping(const RenderComponentMapping& mapping) {
    // Picks the source index for one channel: 0 to 3 read R to A, 4 forces zero and 5 forces one.
    // Any other swizzle keeps the channel's own index.
    auto source = [](RenderSwizzle swizzle, std::uint32_t own) -> std::uint32_t {
        switch (swizzle) {
        case RenderSwizzle::ZERO:
            return 4;
        case RenderSwizzle::ONE:
            return 5;
        case RenderSwizzle::R:
            return 0;
        case RenderSwizzle::G:
            return 1;
        case RenderSwizzle::B:
            return 2;
        case RenderSwizzle::A:
            return 3;
        default:
            return own;
        }
    };
    // Packs each channel into 3 bits at shifts 0, 3, 6 and 9, plus the always-set bit 0x1000. With
    // r set to ONE and the rest identity: 5 + 8 + 128 + 1536 + 4096 = 0x168D.
    return source(mapping.r, 0) + 8 * source(mapping.g, 1) + 64 * source(mapping.b, 2) + 512 * source(mapping.a, 3) +
           0x1000;
}

namespace {

// One row per depth format: its typeless resource format, its depth-stencil view format and the
// format a shader reads it through.
struct DepthForms {
    RenderFormat format;
    DXGI_FORMAT resource;
    DXGI_FORMAT target;
    DXGI_FORMAT shaderView;
};

constexpr DepthForms kDepthForms[] = {
    {RenderFormat::D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
    {RenderFormat::D32_FLOAT_S8_UINT, DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
     DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
    {RenderFormat::D16_UNORM, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM},
};

const DepthForms* depthFormsOf(RenderFormat format) {
    // Colour formats return before the table scan. A depth format missing from the table also
    // returns null, so callers fall back to toDXGI for it.
    if (!RenderFormatAspectsOf(format).depth) return nullptr;
    for (const DepthForms& forms : kDepthForms) {
        if (forms.format == format) return &forms;
    }
    return nullptr;
}

} // namespace

// Each of the three lookups picks one column of the row. D16_UNORM gives R16_TYPELESS here,
// D16_UNORM as a target and R16_UNORM as a shader view.
DXGI_FORMAT d3d12ResourceFormat(RenderFormat format) {
    const DepthForms* forms = depthFormsOf(format);
    return forms != nullptr ? forms->resource : toDXGI(format);
}

DXGI_FORMAT d3d12DepthTargetFormat(RenderFormat format) {
    const DepthForms* forms = depthFormsOf(format);
    return forms != nullptr ? forms->target : toDXGI(format);
}

DXGI_FORMAT d3d12ShaderViewFormat(RenderFormat format) {
    const DepthForms* forms = depthFormsOf(format);
    return forms != nullptr ? forms->shaderView : toDXGI(format);
}

} // namespace Tarvis
