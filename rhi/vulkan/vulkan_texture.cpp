/*
 * Turns a render texture description into a Vulkan image with memory from the device's allocator
 * and a default view of every mip level and layer, and makes views of parts of such images. The
 * helper functions derive usage, create flags, view formats and aspect from the description, and
 * the owning constructor feeds them into a single image create call. Failures print and leave
 * handles null, which isValid reports. The destructor frees only what exists, and frees the image
 * only when the texture owns it.
 */
#include "vulkan_texture.h"

#include <algorithm>
#include <cstdio>

#include "rhi/render_refusals.h"
#include "vulkan_device.h"
#include "vulkan_device_choice.h"
#include "vulkan_pool.h"
#include "vulkan_translate.h"

namespace Tarvis {

// Every texture may be copied from, copied to and sampled; the flags only add attachment or
// storage usage. A texture flagged both RENDER_TARGET and DEPTH_TARGET gets both attachment bits.
VkImageUsageFlags vulkanTextureUsage(const RenderTextureDescription& desc) {
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (RenderHasAny(desc.flags, RenderTextureFlags::RENDER_TARGET)) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (RenderHasAny(desc.flags, RenderTextureFlags::DEPTH_TARGET)) {
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    }
    if (RenderHasAny(desc.flags, RenderTextureFlags::STORAGE)) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

VkImageCreateFlags vulkanTextureCreateFlags(const RenderTextureDescription& desc) {
    VkImageCreateFlags flags = 0;
    // sampleLocationsEnabled matters only for depth targets; it is ignored for other textures.
    if (RenderHasAny(desc.flags, RenderTextureFlags::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled) {
        flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    if (RenderHasAny(desc.flags, RenderTextureFlags::CUBE)) flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    if (RenderFormatIsTypeless(desc.format)) flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    return flags;
}

VulkanViewFormatList vulkanTextureViewFormats(const RenderTextureDescription& desc) {
    // The texture's own format comes first among its view formats.
    VulkanViewFormatList list;
    const RenderViewFormats views = RenderFormatViewFormats(desc.format);
    // Duplicates are dropped: when two render formats map to the same VkFormat it is listed once,
    // so count may end below views.count.
    for (std::uint32_t i = 0; i < views.count; i++) {
        const VkFormat format = toVkFormat(views.formats[i]);
        if (std::find(list.formats, list.formats + list.count, format) == list.formats + list.count) {
            list.formats[list.count++] = format;
        }
    }
    return list;
}

VkImageAspectFlags vulkanTextureViewAspect(const RenderTextureDescription& desc) {
    return toVkImageAspect(RenderFormatViewAspects(desc.format));
}

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDescription& desc)
    : imageFormat(toVkFormat(desc.format)), device(device), ownsImage(true), desc(desc) {
    // A refused description prints why and returns before any Vulkan call, so vk stays null and
    // isValid is false.
    if (const RenderRefusal refusal = RenderTextureRefusal(desc)) {
        printRenderUnableToCreate("a texture", refusal.subject, refusal.problem);
        return;
    }
    // The whole image, all desc.mipLevels levels and desc.arraySize layers; the default view below
    // copies this range.
    imageSubresourceRange.aspectMask = vulkanTextureViewAspect(desc);
    imageSubresourceRange.baseMipLevel = 0;
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = desc.arraySize;

    VkImageCreateInfo imageInfo = vulkanRecord<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.flags = vulkanTextureCreateFlags(desc);
    imageInfo.imageType = toVkImageType(desc.dimension);
    imageInfo.format = imageFormat;
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The sample count is cast straight through, so it must already equal a Vulkan sample bit,
    // e.g. 4 gives VK_SAMPLE_COUNT_4_BIT.
    imageInfo.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    imageInfo.tiling = toVkImageTiling(desc.tiling);
    imageInfo.usage = vulkanTextureUsage(desc);
    // Queues of several families may touch any resource (uploads on the copy
    // queue, compute passes), and barriers carry no ownership transfers.
    const VulkanQueueFamilySharing sharing = vulkanQueueFamilySharing(device->queueFamilyIndices);
    imageInfo.sharingMode = sharing.mode;
    if (sharing.mode == VK_SHARING_MODE_CONCURRENT) {
        imageInfo.queueFamilyIndexCount = sharing.familyCount;
        imageInfo.pQueueFamilyIndices = sharing.families;
    }
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    const VulkanViewFormatList viewFormats = vulkanTextureViewFormats(desc);
    VkImageFormatListCreateInfo formatList =
        vulkanRecord<VkImageFormatListCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    // The format list is chained only for mutable images; formatList points into viewFormats,
    // which lives until the create call returns.
    if (imageInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) {
        formatList.viewFormatCount = viewFormats.count;
        formatList.pViewFormats = viewFormats.formats;
        imageInfo.pNext = &formatList;
    }

    VulkanAllocationCreateInfo allocationCreateInfo;
    // Device-local memory is preferred, not required; committed textures get memory of their own,
    // and a non-null pool places the allocation in that pool.
    allocationCreateInfo.usage = VulkanMemoryUsage::UNKNOWN;
    allocationCreateInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (desc.committed) {
        allocationCreateInfo.flags |= VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    }
    if (pool != nullptr) {
        allocationCreateInfo.pool = pool->vk;
    }
    VkResult result =
        device->allocator->createImage(imageInfo, allocationCreateInfo, &vk, &allocation, &allocationInfo);
    // Both handles are reset so the destructor frees nothing, and no view is made.
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
        printVulkanError("vmaCreateImage", result);
        return;
    }

    VkImageViewCreateInfo viewInfo = vulkanRecord<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = vk;
    // No cube view type is chosen here, even for CUBE-flagged textures; cube views come from
    // createTextureView with TEXTURE_CUBE.
    viewInfo.viewType = vulkanDefaultViewType(desc.dimension, desc.arraySize);
    viewInfo.format = imageFormat;
    viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY};
    viewInfo.subresourceRange = imageSubresourceRange;
    result = vkCreateImageView(device->vk, &viewInfo, nullptr, &imageView);
    // The image stays alive, but isValid is false because imageView is null; the destructor still
    // frees the image.
    if (result != VK_SUCCESS) {
        imageView = VK_NULL_HANDLE;
        printVulkanError("vkCreateImageView", result);
    }
}

// The wrapper has no view, allocation or description of its own. Because ownsImage is false the
// destructor leaves the image alone, but it still destroys any imageView the owner set.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device), ownsImage(false) {}

VulkanTexture::~VulkanTexture() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
    }
    if (ownsImage && vk != VK_NULL_HANDLE) {
        device->allocator->destroyImage(vk, allocation);
    }
}

// The view keeps a raw pointer to this texture, so the texture must outlive it.
std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDescription& desc) {
    return std::make_unique<VulkanTextureView>(this, desc);
}

void VulkanTexture::setName(const std::string&) {}

VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDescription& desc)
    : texture(texture), desc(desc) {
    if (texture->vk == VK_NULL_HANDLE) {
        return; // the texture's own failure has been printed
    }
    if (!RenderFormatViewFormats(texture->desc.format).contains(desc.format)) {
        // Vulkan would need the image made mutable, and Direct3D 12 refuses
        // such a view outright.
        std::fprintf(stderr, "Unable to create a texture view: a texture of %s cannot be viewed as %s.\n",
                     RenderFormatName(texture->desc.format), RenderFormatName(desc.format));
        return;
    }
    // RenderTextureViewRangeOf resolves the view's mip and layer range against the texture, and
    // the layer count it yields also picks between array and plain view types.
    const RenderTextureViewRange range = RenderTextureViewRangeOf(texture->desc, desc);
    VkImageViewCreateInfo viewInfo = vulkanRecord<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = texture->vk;
    viewInfo.viewType = toVkImageViewType(desc.dimension, range.arraySize);
    viewInfo.format = toVkFormat(desc.format);
    viewInfo.components = toVkComponentMapping(desc.componentMapping);
    // The aspect comes from the texture's format, not the view's.
    viewInfo.subresourceRange.aspectMask = vulkanTextureViewAspect(texture->desc);
    viewInfo.subresourceRange.baseMipLevel = range.mipSlice;
    viewInfo.subresourceRange.levelCount = range.mipLevels;
    viewInfo.subresourceRange.baseArrayLayer = range.arrayIndex;
    viewInfo.subresourceRange.layerCount = range.arraySize;
    const VkResult result = vkCreateImageView(texture->device->vk, &viewInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateImageView", result);
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

} // namespace Tarvis
