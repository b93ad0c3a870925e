/*
 * Creates Vulkan buffers through the device's allocator, and texel views over them.
 * vulkanBufferUsage turns the description's flags and heap type into usage bits, and
 * vulkanBufferAllocationInfo turns the heap type into a memory request. The constructor joins both
 * with the device's queue-family sharing and, for binding tables, the ray-tracing alignment. A
 * failure at any step leaves vk null and allocation null. Mapping goes straight to the allocator,
 * and a formatted view reads its buffer's handle and created size once, when it is made.
 */
#include "vulkan_buffer.h"

#include "rhi/render_refusals.h"

#include "vulkan_device.h"
#include "vulkan_device_choice.h"
#include "vulkan_pool.h"
#include "vulkan_translate.h"

namespace Tarvis {

// Each flag adds its own bits and flags combine freely. For example, CONSTANT on a DEFAULT heap
// with device addresses gives UNIFORM_BUFFER, SHADER_DEVICE_ADDRESS, TRANSFER_SRC and
// TRANSFER_DST.
VkBufferUsageFlags vulkanBufferUsage(const RenderBufferDescription& desc, bool bufferDeviceAddress) {
    const RenderBufferFlags flags = desc.flags;
    VkBufferUsageFlags usage = 0;
    if (RenderHasAny(flags, RenderBufferFlags::VERTEX)) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (RenderHasAny(flags, RenderBufferFlags::INDEX)) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (RenderHasAny(flags, RenderBufferFlags::STORAGE)) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (RenderHasAny(flags, RenderBufferFlags::CONSTANT)) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // A formatted buffer is always readable as a uniform texel buffer. It becomes a storage texel
    // buffer only when STORAGE is also set.
    if (RenderHasAny(flags, RenderBufferFlags::FORMATTED)) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        if (RenderHasAny(flags, RenderBufferFlags::STORAGE)) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (RenderHasAny(flags, RenderBufferFlags::ACCELERATION_STRUCTURE)) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    }
    if (RenderHasAny(flags, RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT)) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    // Build scratch is used as a plain storage buffer, so it takes the storage bit rather than a
    // bit of its own.
    if (RenderHasAny(flags, RenderBufferFlags::ACCELERATION_STRUCTURE_SCRATCH)) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    if (RenderHasAny(flags, RenderBufferFlags::SHADER_BINDING_TABLE)) {
        usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    }
    // Any one of these flags asks for the device-address bit. The bit is added only on a device
    // that offers buffer device addresses, since Vulkan accepts it only with that feature enabled.
    const RenderBufferFlags addressed = RenderBufferFlags::CONSTANT | RenderBufferFlags::ACCELERATION_STRUCTURE |
                                        RenderBufferFlags::ACCELERATION_STRUCTURE_INPUT |
                                        RenderBufferFlags::ACCELERATION_STRUCTURE_SCRATCH |
                                        RenderBufferFlags::SHADER_BINDING_TABLE;
    if (bufferDeviceAddress && RenderHasAny(flags, addressed)) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    // Heap types add copy directions. DEFAULT and GPU_UPLOAD buffers may be copied from and into,
    // UPLOAD only from, and READBACK only into; any other heap type adds none.
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        break;
    case RenderHeapType::READBACK:
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    default:
        break;
    }
    return usage;
}

VulkanAllocationCreateInfo vulkanBufferAllocationInfo(const RenderBufferDescription& desc) {
    // The heap type's wishes weighed with what the allocator knows of
    // buffers; GPU uploads must land in memory both device-local and
    // host-visible.
    VulkanAllocationCreateInfo info = vulkanHeapMemoryRequest(desc.heapType);
    // Whatever usage the heap request carried is replaced with AUTO, so the allocator picks memory
    // from the buffer's own create record.
    info.usage = VulkanMemoryUsage::AUTO;
    if (desc.heapType == RenderHeapType::GPU_UPLOAD) {
        // This is an assignment, not an OR: for GPU_UPLOAD these flags replace any the heap
        // request set, before the committed flag below is OR-ed in.
        info.flags = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
        info.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    // A committed buffer gets a memory block of its own instead of a share of a larger one.
    if (desc.committed) {
        info.flags |= VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    }
    return info;
}

// The pool is deliberately not handed to the allocator: a buffer's memory
// follows its own heap type, whatever pool it was made through.
VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool*, const RenderBufferDescription& desc)
    : device(device), desc(desc) {
    // A refused description is printed and nothing is created. vk stays null, so isValid is false
    // and the destructor frees nothing.
    if (const RenderRefusal refusal = RenderBufferRefusal(desc)) {
        printRenderUnableToCreate("a buffer", refusal.subject, refusal.problem);
        return;
    }
    VkBufferCreateInfo bufferInfo = vulkanRecord<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = desc.size;
    bufferInfo.usage = vulkanBufferUsage(desc, device->capabilities.bufferDeviceAddress);
    // Queues of several families may touch any resource (uploads on the copy
    // queue, compute passes), and barriers carry no ownership transfers.
    const VulkanQueueFamilySharing sharing = vulkanQueueFamilySharing(device->queueFamilyIndices);
    bufferInfo.sharingMode = sharing.mode;
    // Family indices are given only for concurrent sharing. In exclusive mode the zeroed count and
    // pointer of the create record are kept.
    if (sharing.mode == VK_SHARING_MODE_CONCURRENT) {
        bufferInfo.queueFamilyIndexCount = sharing.familyCount;
        bufferInfo.pQueueFamilyIndices = sharing.families;
    }
    const VulkanAllocationCreateInfo allocationCreateInfo = vulkanBufferAllocationInfo(desc);
    const VkDeviceSize tableAlignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    VkResult result;
    // A shader binding table's start must sit on shaderGroupBaseAlignment. A zero alignment falls
    // back to ordinary creation, as do all other buffers.
    if (RenderHasAny(desc.flags, RenderBufferFlags::SHADER_BINDING_TABLE) && tableAlignment != 0) {
        result = device->allocator->createBufferWithAlignment(bufferInfo, allocationCreateInfo, tableAlignment, &vk,
                                                              &allocation, &allocationInfo);
    } else {
        result = device->allocator->createBuffer(bufferInfo, allocationCreateInfo, &vk, &allocation, &allocationInfo);
    }
    if (result != VK_SUCCESS) {
        // Both handle and allocation are reset, so the destructor, map and unmap each see a failed
        // buffer and do nothing.
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
        printVulkanError("vmaCreateBuffer", result);
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        // The allocator frees the buffer and its memory together in one call.
        device->allocator->destroyBuffer(vk, allocation);
    }
}

// The subresource and read range are ignored, and the whole allocation is mapped. Each successful
// map is to be paired with one unmap.
void* VulkanBuffer::map(std::uint32_t, const RenderRange*) {
    // A buffer whose creation failed has nothing to map.
    if (allocation == nullptr) {
        return nullptr;
    }
    void* data = nullptr;
    const VkResult result = device->allocator->mapMemory(allocation, &data);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaMapMemory", result);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(std::uint32_t, const RenderRange*) {
    if (allocation != nullptr) {
        device->allocator->unmapMemory(allocation);
    }
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

// Names are not passed on to Vulkan; the call does nothing.
void VulkanBuffer::setName(const std::string&) {}

std::uint64_t VulkanBuffer::getDeviceAddress() const {
    // Zero stands for no address: either the buffer was not created or the loader supplied no
    // address entry point.
    if (vk == VK_NULL_HANDLE || vkGetBufferDeviceAddress == nullptr) {
        return 0;
    }
    VkBufferDeviceAddressInfo info =
        vulkanRecord<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    // A view of a failed buffer keeps vk null and reports itself invalid.
    if (buffer->vk == VK_NULL_HANDLE) {
        return; // the buffer's own failure has been printed
    }
    VkBufferViewCreateInfo viewInfo = vulkanRecord<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    viewInfo.buffer = buffer->vk;
    viewInfo.format = toVkFormat(format);
    viewInfo.offset = 0;
    // A view covers whole elements only: a trailing partial element would
    // make the range invalid, so it is left out, as a whole-size view would.
    const std::uint64_t elementSize = RenderFormatSize(format);
    // For example, a 100-byte buffer viewed as 16-byte elements gets a range of 96, which is six
    // whole elements.
    viewInfo.range = buffer->desc.size - buffer->desc.size % elementSize;
    const VkResult result = vkCreateBufferView(buffer->device->vk, &viewInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateBufferView", result);
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

} // namespace Tarvis
