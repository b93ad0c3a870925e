/*
 * Pure conversions from the render layer's enums and records to the Vulkan values that command
 * lists record. Unknown inputs map to Vulkan's MAX_ENUM values or to empty flags rather than
 * failing, so callers see the unsupported case in the returned value.
 */
#include "vulkan_command_translate.h"

#include "vulkan_translate.h"

namespace Tarvis {

VkPipelineStageFlags toVkPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing) {
    // An empty stage set yields 0. For GRAPHICS together with COPY, with geometryShader false, the
    // result is the seven graphics bits plus TRANSFER and HOST.
    VkPipelineStageFlags flags = 0;
    if (RenderHasAny(stages, RenderBarrierStages::GRAPHICS)) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                 VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (RenderHasAny(stages, RenderBarrierStages::COMPUTE)) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray-tracing shaders and acceleration-structure builds are grouped under COMPUTE and join
        // only when raytracing is set.
        if (raytracing) {
            flags |=
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (RenderHasAny(stages, RenderBarrierStages::COPY)) {
        // COPY covers host access as well as transfers.
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return flags;
}

VkImageAspectFlags vulkanTextureAspect(const RenderTextureDescription& description) {
    // The aspect comes only from the format; the description's other fields are not read.
    return toVkImageAspect(RenderFormatAspectsOf(description.format));
}

VkPipelineBindPoint toVkPipelineBindPoint(RenderPipelineKind kind) {
    switch (kind) {
    case RenderPipelineKind::COMPUTE:
        return VK_PIPELINE_BIND_POINT_COMPUTE;
    case RenderPipelineKind::GRAPHICS:
        return VK_PIPELINE_BIND_POINT_GRAPHICS;
    case RenderPipelineKind::RAYTRACING:
        return VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;
    default:
        // Unknown kinds give MAX_ENUM, which is not a valid bind point to hand to Vulkan.
        return VK_PIPELINE_BIND_POINT_MAX_ENUM;
    }
}

VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT:
        return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT:
        // 8-bit indices use the value defined by the VK_EXT_index_type_uint8 extension.
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return VK_INDEX_TYPE_MAX_ENUM;
    }
}

VkShaderStageFlags vulkanPushConstantStages(VkShaderStageFlags rangeStages, VkPipelineBindPoint bindPoint) {
    // Masks out the stages the bind point cannot run. A range declared for VERTEX and COMPUTE
    // yields only COMPUTE on the compute bind point, and an unknown bind point yields 0.
    switch (bindPoint) {
    case VK_PIPELINE_BIND_POINT_COMPUTE:
        return rangeStages & VK_SHADER_STAGE_COMPUTE_BIT;
    case VK_PIPELINE_BIND_POINT_GRAPHICS:
        return rangeStages & VK_SHADER_STAGE_ALL_GRAPHICS;
    case VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR:
        return rangeStages &
               (VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR |
                VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR);
    default:
        return 0;
    }
}

VkBufferImageCopy vulkanFootprintCopyRegion(const RenderTextureCopyFootprint& footprint, RenderFormat textureFormat,
                                            VkImageAspectFlags aspect, std::uint32_t mipLevel, std::uint32_t arrayIndex,
                                            std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Blocks follow the texture's format, which the copy must match; the
    // footprint's own format is not read.
    const RenderFootprintLayout layout =
        RenderFootprintLayoutOf(textureFormat, footprint.width, footprint.height, footprint.depth, footprint.rowWidth);
    VkBufferImageCopy region{};
    region.bufferOffset = footprint.offset;
    region.bufferRowLength = layout.rowLength;
    region.bufferImageHeight = layout.height;
    // The copy targets one array layer at the given mip level and layer index.
    region.imageSubresource = {aspect, mipLevel, arrayIndex, 1};
    // Texel coordinates are converted to Vulkan's signed offsets.
    region.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
    // The extent is the footprint's size in texels, while row length and image height come from
    // the block-aware layout above.
    region.imageExtent = {footprint.width, footprint.height, footprint.depth};
    return region;
}

} // namespace Tarvis
