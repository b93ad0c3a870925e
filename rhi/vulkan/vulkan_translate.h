#pragma once
// The Vulkan values of the render enumerations. Each is a pure function with
// a bound check: a value outside its enumeration's range becomes the Vulkan
// enumeration's maximum (0x7FFFFFFF), which the driver rejects, unless the
// function says otherwise. Callable from any thread.

#include <cstdint>

#include "rhi/render_barriers.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_format.h"
#include "rhi/render_types.h"
#include "vulkan_api.h"

namespace Tarvis {

// What an out-of-range value of any enumeration turns into.
inline constexpr std::uint32_t kVulkanInvalidEnum = 0x7FFFFFFFu;

// VK_FORMAT_UNDEFINED for any value past the format table.
inline VkFormat toVkFormat(RenderFormat format) { return static_cast<VkFormat>(RenderFormatVkValue(format)); }

VkImageType toVkImageType(RenderTextureDimension dimension);
VkImageTiling toVkImageTiling(RenderTextureTiling tiling);
// 0 and anything above A give IDENTITY.
VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle);
VkFilter toVkFilter(RenderSamplerFilter filter);
VkSamplerMipmapMode toVkSamplerMipmapMode(RenderSamplerMipmapMode mode);
VkSamplerAddressMode toVkSamplerAddressMode(RenderSamplerAddressMode mode);
VkBorderColor toVkBorderColor(RenderSamplerBorderColor color);
VkCompareOp toVkCompareOp(RenderCompareFunction function);
VkStencilOp toVkStencilOp(RenderStencilOp op);
VkBlendOp toVkBlendOp(RenderBlendOp op);
VkBlendFactor toVkBlendFactor(RenderBlendFactor factor);
VkLogicOp toVkLogicOp(RenderLogicOp op);
VkPrimitiveTopology toVkPrimitiveTopology(RenderTopology topology);
// Strips are drawn with primitive restart.
bool vulkanPrimitiveRestart(RenderTopology topology);
VkCullModeFlags toVkCullMode(RenderFaceCulling culling);
// Anything but COUNTER_CLOCKWISE is clockwise.
VkFrontFace toVkFrontFace(RenderFrontFace face);
VkVertexInputRate toVkVertexInputRate(RenderInputSlotClassification classification);
// Bit by bit; bits outside the set are dropped.
VkShaderStageFlags toVkShaderStageFlags(RenderShaderStageFlags flags);
VkComponentMapping toVkComponentMapping(const RenderComponentMapping& mapping);
// Copy and resolve layouts share their transfer layouts; anything unknown is
// UNDEFINED.
VkImageLayout toVkImageLayout(RenderTextureLayout layout);
VkImageAspectFlags toVkImageAspect(const RenderFormatAspects& aspects);

// The view type of a view of `layerCount` layers (low 16 bits): the array
// form from 2 layers, for cubes from 7; 3D never has one.
VkImageViewType toVkImageViewType(RenderTextureViewDimension dimension, std::uint32_t layerCount);
// The type of a texture's default view, which sees every layer: a cube
// texture's is a 2D array.
VkImageViewType vulkanDefaultViewType(RenderTextureDimension dimension, std::uint32_t arraySize);

} // namespace Tarvis
