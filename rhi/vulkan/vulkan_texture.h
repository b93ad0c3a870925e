#pragma once
// Textures (an image, its memory and a default view of the whole image) and
// views of parts of them.

#include "rhi/render_objects.h"
#include "vulkan_api.h"
#include "vulkan_memory_allocator.h"

namespace Tarvis {

struct VulkanDevice;
struct VulkanPool;

struct VulkanTexture : RenderTexture {
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE; // the default view
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange{};
    VulkanDevice* device = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo;
    // Kept by command lists.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStages::NONE;
    // False for swap-chain textures, which only wrap their images.
    bool ownsImage = false;
    RenderTextureDescription desc;

    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDescription& desc);
    // A wrapper of an image someone else owns (swap chains); the owner fills
    // in the view, the format, the range and the description.
    VulkanTexture(VulkanDevice* device, VkImage image);
    ~VulkanTexture() override;
    VulkanTexture(const VulkanTexture&) = delete;
    VulkanTexture& operator=(const VulkanTexture&) = delete;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDescription& desc) override;
    void setName(const std::string& name) override;
    // Descriptors and attachments need the default view as much as the image.
    bool isValid() const override { return vk != VK_NULL_HANDLE && imageView != VK_NULL_HANDLE; }
};

// The image usage and create flags of a texture made from `desc`, and the
// aspect its views see: depth alone for depth formats, so they can be sampled.
// Typeless textures are made mutable, so views may take the other formats of
// their family (RenderFormatViewFormats).
VkImageUsageFlags vulkanTextureUsage(const RenderTextureDescription& desc);
VkImageCreateFlags vulkanTextureCreateFlags(const RenderTextureDescription& desc);
VkImageAspectFlags vulkanTextureViewAspect(const RenderTextureDescription& desc);

// The distinct Vulkan formats of the views a texture made from `desc` may
// take, the image's own first: the format list a mutable image is made with,
// so that drivers keep what they can of their own layout for those formats.
struct VulkanViewFormatList {
    VkFormat formats[kRenderMaxViewFormats] = {};
    std::uint32_t count = 0;
};
VulkanViewFormatList vulkanTextureViewFormats(const RenderTextureDescription& desc);

struct VulkanTextureView : RenderTextureView {
    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;
    RenderTextureViewDescription desc;

    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDescription& desc);
    ~VulkanTextureView() override;
    VulkanTextureView(const VulkanTextureView&) = delete;
    VulkanTextureView& operator=(const VulkanTextureView&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
