/*
 * Builds a single-subpass graphics render pass from attachment formats and a sample count, with
 * the color attachments first and an optional depth-stencil attachment after them. The attachment
 * descriptions and references are gathered in per-thread scratch vectors, which only need to live
 * until vkCreateRenderPass returns.
 */
#include "vulkan_render_pass.h"

#include <vector>

#include "vulkan_device.h"

namespace Tarvis {

// Every attachment is loaded and stored and stays in its attachment layout,
// so passes made here are compatible with any framebuffer of the same
// formats and sample count, whatever its load and store choices.
VkRenderPass createVulkanRenderPass(VulkanDevice* device, const VkFormat* colorFormats, std::uint32_t colorCount,
                                    VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    // The thread-local scratch keeps its capacity across calls. It is cleared each time, so
    // nothing from an earlier pass carries over.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();

    for (std::uint32_t i = 0; i < colorCount; i++) {
        VkAttachmentDescription attachment{};
        attachment.format = colorFormats[i];
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        // Color reference i names attachment i, since color attachments are pushed in order from
        // index 0.
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }

    VkAttachmentReference depthReference{};
    // VK_FORMAT_UNDEFINED marks no depth; any other format adds one depth-stencil attachment.
    const bool hasDepth = depthFormat != VK_FORMAT_UNDEFINED;
    if (hasDepth) {
        VkAttachmentDescription attachment{};
        attachment.format = depthFormat;
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Stencil is loaded and stored too, so a combined depth-stencil format keeps its stencil.
        // Vulkan ignores these ops for formats without stencil.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // The depth attachment's index is the number of color attachments before it: two colors
        // put it at 2.
        depthReference = {static_cast<std::uint32_t>(attachments.size()),
                          VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        attachments.push_back(attachment);
    }

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorCount;
    // Passes null rather than a pointer into an empty vector when there are no color attachments.
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;

    VkRenderPassCreateInfo passInfo = vulkanRecord<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;

    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

} // namespace Tarvis
