#pragma once
// VulkanFramebuffer: a render pass and a framebuffer made for one set of
// attachments. The pass loads and stores every attachment and keeps it in
// its attachment layout, so a command list may open and end passes on it
// any number of times without clearing or discarding anything.

#include <cstdint>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_objects.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;
struct VulkanTexture;
struct VulkanTextureView;

struct VulkanFramebuffer : RenderFramebuffer {
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;                  // null when creation failed
    VkRenderPass renderPass = VK_NULL_HANDLE;           // null when creation failed
    std::vector<const VulkanTexture*> colorAttachments; // a view's texture for a view
    const VulkanTexture* depthAttachment = nullptr;
    // Owned, made only for D32_FLOAT_S8_UINT: the attachment needs depth and
    // stencil in one view, while texture views of depth targets see depth
    // alone (for sampling).
    VkImageView depthStencilView = VK_NULL_HANDLE;
    bool depthAttachmentReadOnly = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDescription& description);
    ~VulkanFramebuffer() override;
    VulkanFramebuffer(const VulkanFramebuffer&) = delete;
    VulkanFramebuffer& operator=(const VulkanFramebuffer&) = delete;

    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
