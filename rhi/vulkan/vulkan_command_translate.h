#pragma once
// The Vulkan values command lists record for the render records: layouts,
// barrier stages, aspects, bind points, index types and copy regions. Pure
// functions, callable from any thread.

#include <cstdint>

#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "vulkan_api.h"

namespace Tarvis {

// The pipeline stages of a set of barrier stages; geometry shaders and ray
// tracing only join when the device has them.
VkPipelineStageFlags toVkPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing);

// Every plane of the texture's format (RenderFormatAspectsOf): depth and
// stencil for D32_FLOAT_S8_UINT, depth for the other depth formats, colour
// otherwise.
VkImageAspectFlags vulkanTextureAspect(const RenderTextureDescription& description);

// Raytracing, compute and graphics; anything else is not a bind point
// (VK_PIPELINE_BIND_POINT_MAX_ENUM).
VkPipelineBindPoint toVkPipelineBindPoint(RenderPipelineKind kind);

// R32_UINT, R16_UINT and R8_UINT; anything else is VK_INDEX_TYPE_MAX_ENUM.
VkIndexType toVkIndexType(RenderFormat format);

// The stages of a push-constant range that belong to the bind point.
VkShaderStageFlags vulkanPushConstantStages(VkShaderStageFlags rangeStages, VkPipelineBindPoint bindPoint);

// The copy region of a placed footprint into a texture subresource. Row
// length and image height count whole 4x4 blocks for block-compressed
// textures; the extent is the footprint's own.
VkBufferImageCopy vulkanFootprintCopyRegion(const RenderTextureCopyFootprint& footprint, RenderFormat textureFormat,
                                            VkImageAspectFlags aspect, std::uint32_t mipLevel, std::uint32_t arrayIndex,
                                            std::uint32_t x, std::uint32_t y, std::uint32_t z);

} // namespace Tarvis
