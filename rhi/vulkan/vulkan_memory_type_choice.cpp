#include "vulkan_memory_type_choice.h"

#include <bit>

namespace Tarvis {

namespace {

// Memory a resource should never land in by chance: protected memory needs
// protected submissions, lazily allocated memory only backs transient
// attachments, and the AMD bits make every access bypass the caches.
constexpr VkMemoryPropertyFlags kSpecialFlags =
    VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT |
    VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD | VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;

struct MemoryTypeWishes {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags avoided = 0;
};

MemoryTypeWishes wishesFor(const VulkanAllocationCreateInfo& info) {
    MemoryTypeWishes wishes{info.requiredFlags, info.preferredFlags, 0};
    const bool sequentialWrite = (info.flags & VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE) != 0;
    const bool random = (info.flags & VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM) != 0;
    if (sequentialWrite || random) {
        wishes.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    if (random) {
        // Reads from uncached memory crawl.
        wishes.preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    if (info.usage == VulkanMemoryUsage::AUTO) {
        if (!sequentialWrite && !random) {
            wishes.preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            wishes.avoided |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        } else if (!random) {
            // Write-combined system memory is what uploads want: the small
            // device-local host-visible heap of a discrete card is kept for
            // those who ask for it, and caching only costs on writes.
            wishes.avoided |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            if (((wishes.required | wishes.preferred) & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0) {
                wishes.avoided |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            }
        }
    }
    // What the caller asked for outweighs what the usage would avoid.
    wishes.avoided &= ~(wishes.required | wishes.preferred);
    return wishes;
}

} // namespace

std::optional<std::uint32_t> chooseVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                                    std::uint32_t memoryTypeBits,
                                                    const VulkanAllocationCreateInfo& allocationInfo) {
    const MemoryTypeWishes wishes = wishesFor(allocationInfo);
    std::optional<std::uint32_t> best;
    int bestCost = 0;
    for (std::uint32_t index = 0; index < properties.memoryTypeCount && index < VK_MAX_MEMORY_TYPES; ++index) {
        if ((memoryTypeBits & (1u << index)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = properties.memoryTypes[index].propertyFlags;
        if ((flags & wishes.required) != wishes.required || (flags & kSpecialFlags & ~wishes.required) != 0) {
            continue;
        }
        const int cost = std::popcount(wishes.preferred & ~flags) + std::popcount(wishes.avoided & flags);
        if (!best || cost < bestCost) {
            best = index;
            bestCost = cost;
        }
    }
    return best;
}

} // namespace Tarvis
