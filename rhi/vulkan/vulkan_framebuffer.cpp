/*
 * Builds, for one set of color attachments and an optional depth attachment, a single-subpass
 * render pass and a framebuffer of their image views. Each color attachment is taken from a
 * texture view when one is given at its index, otherwise from the texture and its own view. The
 * depth attachment is chosen the same way, except that a D32_FLOAT_S8_UINT depth attachment gets a
 * depth-and-stencil view made here and owned by the framebuffer. Width and height come from the
 * first color attachment, or from the depth texture when there is no color. The destructor frees
 * whichever of the framebuffer, the render pass and the owned view exist, in that order.
 */
#include "vulkan_framebuffer.h"

#include "rhi/render_refusals.h"
#include "vulkan_device.h"
#include "vulkan_texture.h"
#include "vulkan_translate.h"

namespace Tarvis {

namespace {

VkAttachmentDescription attachmentDescription(VkFormat format, const VulkanTexture* texture, VkImageLayout layout) {
    VkAttachmentDescription description{};
    description.format = format;
    // The sample count comes from the texture even when a view is used. Vulkan's sample-count bits
    // equal the counts, so 4 samples cast to VK_SAMPLE_COUNT_4_BIT.
    description.samples = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
    description.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    description.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass itself makes no layout transition.
    description.initialLayout = layout;
    description.finalLayout = layout;
    return description;
}

// The view a depth attachment gets when the caller gave the texture alone.
RenderTextureViewDescription wholeDepthView(const VulkanTexture* texture) {
    RenderTextureViewDescription view;
    view.format = texture->desc.format;
    const auto dimension = static_cast<std::uint32_t>(texture->desc.dimension);
    // A texture dimension from 1 to 3 carries over as the same number; any other value becomes 0.
    view.dimension = static_cast<RenderTextureViewDimension>(dimension >= 1 && dimension <= 3 ? dimension : 0);
    view.mipSlice = 0;
    view.mipLevels = texture->desc.mipLevels;
    view.arrayIndex = 0;
    view.arraySize = texture->desc.arraySize;
    return view;
}

// A view of both aspects of a combined depth-stencil texture; null after
// printing the failing call.
VkImageView createDepthStencilView(VulkanDevice* device, const VulkanTexture* texture,
                                   const RenderTextureViewDescription& view) {
    if (texture->vk == VK_NULL_HANDLE) return VK_NULL_HANDLE; // its own failure has been printed
    const RenderTextureViewRange range = RenderTextureViewRangeOf(texture->desc, view);
    VkImageViewCreateInfo viewInfo = vulkanRecord<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = texture->vk;
    viewInfo.viewType = toVkImageViewType(view.dimension, range.arraySize);
    viewInfo.format = toVkFormat(view.format);
    viewInfo.components = toVkComponentMapping(view.componentMapping);
    // Both aspects are needed because the attachment is written as depth and stencil together.
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, range.mipSlice,
                                 range.mipLevels, range.arrayIndex, range.arraySize};
    VkImageView handle = VK_NULL_HANDLE;
    const VkResult result = vkCreateImageView(device->vk, &viewInfo, nullptr, &handle);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateImageView", result);
        return VK_NULL_HANDLE;
    }
    return handle;
}

} // namespace

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDescription& description)
    : device(device), depthAttachmentReadOnly(description.depthAttachmentReadOnly) {
    // A refused description is printed and nothing is created. vk stays null, so isValid reports
    // false.
    if (const RenderRefusal refusal = RenderFramebufferRefusal(description)) {
        printRenderUnableToCreate("a framebuffer", refusal.subject, refusal.problem);
        return;
    }
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorReferences;
    std::vector<VkImageView> imageViews;

    for (std::uint32_t i = 0; i < description.colorAttachmentsCount; i++) {
        const VulkanTexture* texture;
        VkImageView imageView;
        VkFormat format;
        // The views array may be absent, or may have a null entry at an index; either way the
        // texture at that index is used instead.
        if (description.colorAttachmentViews != nullptr && description.colorAttachmentViews[i] != nullptr) {
            const auto* view = static_cast<const VulkanTextureView*>(description.colorAttachmentViews[i]);
            texture = view->texture;
            imageView = view->vk;
            format = toVkFormat(view->desc.format);
        } else {
            texture = static_cast<const VulkanTexture*>(description.colorAttachments[i]);
            imageView = texture->imageView;
            format = toVkFormat(texture->desc.format);
        }
        colorAttachments.push_back(texture);
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        // Color attachment i is attachment i, because all colors are pushed before the depth
        // attachment, which takes the next index.
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(attachmentDescription(format, texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        imageViews.push_back(imageView);
    }

    VkAttachmentReference depthReference{};
    if (description.depthAttachment != nullptr || description.depthAttachmentView != nullptr) {
        VkImageView imageView;
        RenderTextureViewDescription viewDescription;
        if (description.depthAttachmentView != nullptr) {
            const auto* view = static_cast<const VulkanTextureView*>(description.depthAttachmentView);
            depthAttachment = view->texture;
            imageView = view->vk;
            viewDescription = view->desc;
        } else {
            depthAttachment = static_cast<const VulkanTexture*>(description.depthAttachment);
            imageView = depthAttachment->imageView;
            viewDescription = wholeDepthView(depthAttachment);
        }
        if (viewDescription.format == RenderFormat::D32_FLOAT_S8_UINT) {
            depthStencilView = createDepthStencilView(device, depthAttachment, viewDescription);
            // The owned view replaces the texture's own view for the attachment.
            imageView = depthStencilView;
        }
        if (description.colorAttachmentsCount == 0) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }
        // One layout serves the subpass reference and both ends of the attachment, which keeps the
        // pass free of transitions.
        const VkImageLayout layout = toVkImageLayout(RenderFramebufferDepthLayout(description));
        depthReference = {static_cast<std::uint32_t>(attachments.size()), layout};
        VkAttachmentDescription depth =
            attachmentDescription(toVkFormat(viewDescription.format), depthAttachment, layout);
        // A read-only depth attachment neither loads nor stores when the device supports NONE.
        // Otherwise stencil is loaded and stored like depth, since the helper leaves stencil as
        // DONT_CARE.
        if (depthAttachmentReadOnly && device->loadStoreOpNoneSupported) {
            depth.loadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            depth.storeOp = VK_ATTACHMENT_STORE_OP_NONE;
            depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_NONE;
        } else {
            depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        }
        attachments.push_back(depth);
        imageViews.push_back(imageView);
    }

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<std::uint32_t>(colorReferences.size());
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = depthAttachment != nullptr ? &depthReference : nullptr;

    VkRenderPassCreateInfo passInfo = vulkanRecord<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkResult result = vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        // The handle is reset to null so the destructor skips it.
        renderPass = VK_NULL_HANDLE;
        printVulkanError("vkCreateRenderPass", result);
        return;
    }

    VkFramebufferCreateInfo framebufferInfo =
        vulkanRecord<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebufferInfo.renderPass = renderPass;
    framebufferInfo.attachmentCount = static_cast<std::uint32_t>(imageViews.size());
    framebufferInfo.pAttachments = imageViews.empty() ? nullptr : imageViews.data();
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    // If this fails, the render pass stays and is freed by the destructor; isValid reports false.
    result = vkCreateFramebuffer(device->vk, &framebufferInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateFramebuffer", result);
    }
}

VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) vkDestroyFramebuffer(device->vk, vk, nullptr);
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
    if (depthStencilView != VK_NULL_HANDLE) vkDestroyImageView(device->vk, depthStencilView, nullptr);
}

std::uint32_t VulkanFramebuffer::getWidth() const { return width; }

std::uint32_t VulkanFramebuffer::getHeight() const { return height; }

} // namespace Tarvis
