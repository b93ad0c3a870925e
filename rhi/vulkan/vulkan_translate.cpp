/*
 * Maps render enumerations and flags to their Vulkan counterparts. Most enumerations go through
 * one of two helpers. offsetBy serves enumerations whose Vulkan values run in the same order from
 * zero, and subtracts the render value of the first entry. lookUp indexes a table where the orders
 * differ. Both return kVulkanInvalidEnum for values out of range, including render value 0
 * wherever first is 1, so an unset value reaches Vulkan as an invalid enumerator rather than a
 * silent default.
 */
#include "vulkan_translate.h"

#include <array>

namespace Tarvis {

namespace {

// The value of `value` - `first` in `table`, or the invalid enumerator when
// it lies outside.
template <typename Vk, typename Render, std::size_t N>
Vk lookUp(const std::array<Vk, N>& table, Render value, std::uint32_t first) {
    // The lower test comes first so that raw - first cannot wrap. E.g. with first 1 and N 3, raw 0
    // fails the first test, and raw 4 gives 3, which is not below 3, so it is refused.
    const std::uint32_t raw = static_cast<std::uint32_t>(value);
    if (raw < first || raw - first >= N) {
        return static_cast<Vk>(kVulkanInvalidEnum);
    }
    return table[raw - first];
}

// Enumerations whose Vulkan values are the render value minus `first`.
template <typename Vk, typename Render> Vk offsetBy(Render value, std::uint32_t first, std::uint32_t count) {
    // count is the number of valid values. E.g. toVkImageType, with first 1 and count 3, maps 1, 2
    // and 3 to 0, 1 and 2 (VK_IMAGE_TYPE_1D to VK_IMAGE_TYPE_3D) and anything else to the invalid
    // value.
    const std::uint32_t raw = static_cast<std::uint32_t>(value);
    if (raw < first || raw - first >= count) {
        return static_cast<Vk>(kVulkanInvalidEnum);
    }
    return static_cast<Vk>(raw - first);
}

// Indexed by render value minus 1, so the render enumeration must list its factors in this order,
// and a new factor needs an entry at the same position.
constexpr std::array kBlendFactors = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
};

// This order differs from Vulkan's numbering (VK_LOGIC_OP_SET comes second here), hence a table
// instead of an offset.
constexpr std::array kLogicOps = {
    VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
    VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
    VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
};

// Only the float border colors can be reached.
constexpr std::array kBorderColors = {
    VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
    VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK,
    VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE,
};

} // namespace

VkImageType toVkImageType(RenderTextureDimension dimension) { return offsetBy<VkImageType>(dimension, 1, 3); }

// With first 0, render value 0 gives VK_IMAGE_TILING_OPTIMAL and 1 gives LINEAR, so there is no
// unset value.
VkImageTiling toVkImageTiling(RenderTextureTiling tiling) { return offsetBy<VkImageTiling>(tiling, 0, 2); }

VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle) {
    const std::uint32_t raw = static_cast<std::uint32_t>(swizzle);
    // ZERO to A share their numbers with Vulkan's.
    return raw >= 1 && raw <= 6 ? static_cast<VkComponentSwizzle>(raw) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

VkFilter toVkFilter(RenderSamplerFilter filter) { return offsetBy<VkFilter>(filter, 1, 2); }

VkSamplerMipmapMode toVkSamplerMipmapMode(RenderSamplerMipmapMode mode) {
    return offsetBy<VkSamplerMipmapMode>(mode, 1, 2);
}

VkSamplerAddressMode toVkSamplerAddressMode(RenderSamplerAddressMode mode) {
    return offsetBy<VkSamplerAddressMode>(mode, 1, 5);
}

VkBorderColor toVkBorderColor(RenderSamplerBorderColor color) { return lookUp(kBorderColors, color, 1); }

VkCompareOp toVkCompareOp(RenderCompareFunction function) { return offsetBy<VkCompareOp>(function, 1, 8); }

VkStencilOp toVkStencilOp(RenderStencilOp op) { return offsetBy<VkStencilOp>(op, 1, 8); }

VkBlendOp toVkBlendOp(RenderBlendOp op) { return offsetBy<VkBlendOp>(op, 1, 5); }

VkBlendFactor toVkBlendFactor(RenderBlendFactor factor) { return lookUp(kBlendFactors, factor, 1); }

VkLogicOp toVkLogicOp(RenderLogicOp op) { return lookUp(kLogicOps, op, 1); }

VkPrimitiveTopology toVkPrimitiveTopology(RenderTopology topology) {
    return offsetBy<VkPrimitiveTopology>(topology, 1, 6);
}

bool vulkanPrimitiveRestart(RenderTopology topology) {
    return topology == RenderTopology::LINE_STRIP || topology == RenderTopology::TRIANGLE_STRIP;
}

// Render value 1 gives 0, VK_CULL_MODE_NONE, and 3 gives 2, VK_CULL_MODE_BACK_BIT; FRONT_AND_BACK
// cannot be reached.
VkCullModeFlags toVkCullMode(RenderFaceCulling culling) { return offsetBy<VkCullModeFlags>(culling, 1, 3); }

VkFrontFace toVkFrontFace(RenderFrontFace face) {
    // Any value other than COUNTER_CLOCKWISE, an unset one included, gives clockwise.
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

VkVertexInputRate toVkVertexInputRate(RenderInputSlotClassification classification) {
    return offsetBy<VkVertexInputRate>(classification, 1, 2);
}

VkShaderStageFlags toVkShaderStageFlags(RenderShaderStageFlags flags) {
    VkShaderStageFlags stages = 0;
    if (RenderHasAny(flags, RenderShaderStageFlags::VERTEX)) stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if (RenderHasAny(flags, RenderShaderStageFlags::GEOMETRY)) stages |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (RenderHasAny(flags, RenderShaderStageFlags::PIXEL)) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (RenderHasAny(flags, RenderShaderStageFlags::COMPUTE)) stages |= VK_SHADER_STAGE_COMPUTE_BIT;
    // The six ray-tracing bits sit four places below their Vulkan bits.
    constexpr std::uint32_t kRaytracingBits = 0x3F0;
    // E.g. render bit 0x10 becomes 0x100, VK_SHADER_STAGE_RAYGEN_BIT_KHR. Bits outside the four
    // named stages and this mask are dropped.
    stages |= (static_cast<std::uint32_t>(flags) & kRaytracingBits) << 4;
    return stages;
}

VkComponentMapping toVkComponentMapping(const RenderComponentMapping& mapping) {
    return {toVkComponentSwizzle(mapping.r), toVkComponentSwizzle(mapping.g), toVkComponentSwizzle(mapping.b),
            toVkComponentSwizzle(mapping.a)};
}

VkImageViewType toVkImageViewType(RenderTextureViewDimension dimension, std::uint32_t layerCount) {
    // Whether a view is an array comes from RenderTextureViewIsArray for 1D, 2D and cube views
    // alike; 3D views are never arrays, and an unlisted dimension falls through to the invalid
    // value.
    const bool array = RenderTextureViewIsArray(dimension, layerCount);
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return array ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        return array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        return array ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    }
    return static_cast<VkImageViewType>(kVulkanInvalidEnum);
}

VkImageViewType vulkanDefaultViewType(RenderTextureDimension dimension, std::uint32_t arraySize) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        return toVkImageViewType(RenderTextureViewDimension::TEXTURE_1D, arraySize);
    case RenderTextureDimension::TEXTURE_2D:
        return toVkImageViewType(RenderTextureViewDimension::TEXTURE_2D, arraySize);
    case RenderTextureDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    // Any other dimension, 0 included, gets the invalid view type.
    default:
        return static_cast<VkImageViewType>(kVulkanInvalidEnum);
    }
}

VkImageLayout toVkImageLayout(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ:
        return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE:
        return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE:
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ:
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    // Resolve layouts map to the same transfer layouts as copies.
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE:
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST:
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT:
        return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // Layouts without a case, UNKNOWN among them, become UNDEFINED, which as a barrier's old
    // layout lets Vulkan discard the image's contents.
    default:
        return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// Each aspect present adds its bit: a depth-stencil format yields both the depth and stencil bits,
// and an empty set yields 0.
VkImageAspectFlags toVkImageAspect(const RenderFormatAspects& aspects) {
    VkImageAspectFlags flags = 0;
    if (aspects.color) flags |= VK_IMAGE_ASPECT_COLOR_BIT;
    if (aspects.depth) flags |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (aspects.stencil) flags |= VK_IMAGE_ASPECT_STENCIL_BIT;
    return flags;
}

} // namespace Tarvis
