#pragma once
// The device's memory allocator: buffers and images are created together
// with memory sub-allocated from large blocks per memory type, or with memory
// of their own when asked or when the driver wants it. One allocator per
// device; every operation may be called from several threads at once. Each
// memory type's blocks are split into lists with a lock each; a thread
// allocates from the list the fewest living threads call their own, and moves
// only when it keeps finding that list held, so threads that allocate at once
// seldom wait for each other. A pool is one list with one lock.
// Host-visible memory that is not coherent is invalidated at each map and
// flushed at each unmap.

#include <cstdint>
#include <memory>

#include "vulkan_api.h"
#include "vulkan_memory_block.h"

namespace Tarvis {

class VulkanMemoryPool;
struct VulkanAllocation;

// How the memory will be used. AUTO derives the memory type from the host
// access flags and the kind of resource; UNKNOWN uses only the required and
// preferred property flags.
enum class VulkanMemoryUsage : std::uint32_t {
    UNKNOWN = 0,
    AUTO = 1,
};

enum VulkanAllocationCreateFlags : std::uint32_t {
    VULKAN_ALLOCATION_CREATE_NONE = 0,
    // Memory of its own (VkMemoryDedicatedAllocateInfo), never a sub-allocation.
    VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY = 0x1,
    // The host writes the memory front to back and never reads it (uploads).
    VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE = 0x2,
    // The host reads the memory in any order (read-back).
    VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM = 0x4,
};

struct VulkanAllocationCreateInfo {
    std::uint32_t flags = VULKAN_ALLOCATION_CREATE_NONE; // VulkanAllocationCreateFlags
    VulkanMemoryUsage usage = VulkanMemoryUsage::UNKNOWN;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    // Take the memory from this pool instead of the default blocks.
    VulkanMemoryPool* pool = nullptr;
};

enum VulkanPoolCreateFlags : std::uint32_t {
    VULKAN_POOL_CREATE_NONE = 0,
    // Allocations are placed one after the other; space is given back only
    // when the last ones are freed (frame-lifetime data).
    VULKAN_POOL_CREATE_LINEAR_ALGORITHM = 0x1,
};

struct VulkanPoolCreateInfo {
    std::uint32_t memoryTypeIndex = 0;
    std::uint32_t flags = VULKAN_POOL_CREATE_NONE; // VulkanPoolCreateFlags
    VkDeviceSize blockSize = 0;                    // 0: the allocator's default for the heap
    std::uint32_t minBlockCount = 0;               // made at once and kept
    std::uint32_t maxBlockCount = 0;               // 0: no limit
};

struct VulkanAllocationInfo {
    std::uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0; // in deviceMemory
    VkDeviceSize size = 0;
    void* mappedData = nullptr; // while mapped
};

// What the allocator holds right now, over every memory type and pool.
struct VulkanMemoryStatistics {
    std::uint32_t deviceMemoryCount = 0; // blocks and memory of a resource's own
    VkDeviceSize deviceMemoryBytes = 0;
    std::uint32_t allocationCount = 0;
    VkDeviceSize allocationBytes = 0;
};

// Lets a test give a driver whose host-visible memory is all coherent (as
// lavapipe's is) the traits of a real GPU's non-coherent memory: the
// allocator then flushes and invalidates it through the driver's own calls,
// whose ranges the validation layer checks.
struct VulkanMemoryCoherenceSeam {
    // These memory types are handled as if they lacked HOST_COHERENT.
    std::uint32_t nonCoherentTypes = 0;
    // Used in place of the device's nonCoherentAtomSize when not 0; must be a
    // multiple of it, so the ranges stay valid for the driver.
    VkDeviceSize nonCoherentAtomSize = 0;
};

struct VulkanMemoryAllocatorCreateInfo {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t vulkanApiVersion = VK_API_VERSION_1_2;
    // Every memory block is allocated with VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT.
    bool bufferDeviceAddress = false;
    VulkanMemoryCoherenceSeam coherenceSeam;
};

class VulkanMemoryAllocator {
public:
    explicit VulkanMemoryAllocator(const VulkanMemoryAllocatorCreateInfo& createInfo);
    ~VulkanMemoryAllocator();
    VulkanMemoryAllocator(const VulkanMemoryAllocator&) = delete;
    VulkanMemoryAllocator& operator=(const VulkanMemoryAllocator&) = delete;

    // The device's, less the HOST_COHERENT flags the coherence seam removes.
    const VkPhysicalDeviceMemoryProperties& getMemoryProperties() const;

    // Creates the buffer, allocates its memory and binds it. On failure
    // nothing is left behind and *buffer and *allocation are null.
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationCreateInfo& allocationInfo,
                          VkBuffer* buffer, VulkanAllocation** allocation, VulkanAllocationInfo* info);
    // As createBuffer, with the memory offset aligned to at least minAlignment.
    VkResult createBufferWithAlignment(const VkBufferCreateInfo& bufferInfo,
                                       const VulkanAllocationCreateInfo& allocationInfo, VkDeviceSize minAlignment,
                                       VkBuffer* buffer, VulkanAllocation** allocation, VulkanAllocationInfo* info);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation);

    VkResult createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationCreateInfo& allocationInfo,
                         VkImage* image, VulkanAllocation** allocation, VulkanAllocationInfo* info);
    void destroyImage(VkImage image, VulkanAllocation* allocation);

    // Memory placed as createBuffer or createImage would place it, for a
    // resource the caller binds itself. On failure *allocation is null.
    VkResult allocateMemory(const VkMemoryRequirements& requirements, VulkanResourceTiling tiling,
                            const VulkanAllocationCreateInfo& allocationInfo, VulkanAllocation** allocation,
                            VulkanAllocationInfo* info);
    void freeMemory(VulkanAllocation* allocation);

    // Mapping is counted per allocation and per memory block: the block is
    // mapped once and every allocation in it gets its own address. On memory
    // that is not host-coherent, mapMemory invalidates the allocation (after
    // flushing it when it was mapped already) so the host reads what the
    // device wrote, and unmapMemory flushes it so the device sees what the
    // host wrote; each range covers the allocation rounded out to
    // nonCoherentAtomSize, which such allocations are aligned to.
    VkResult mapMemory(VulkanAllocation* allocation, void** data);
    void unmapMemory(VulkanAllocation* allocation);
    void getAllocationInfo(const VulkanAllocation* allocation, VulkanAllocationInfo* info) const;

    // The memory type among memoryTypeBits that suits the request best;
    // VK_ERROR_FEATURE_NOT_PRESENT when none has the required flags.
    VkResult findMemoryTypeIndex(std::uint32_t memoryTypeBits, const VulkanAllocationCreateInfo& allocationInfo,
                                 std::uint32_t* memoryTypeIndex) const;

    VkResult createPool(const VulkanPoolCreateInfo& createInfo, VulkanMemoryPool** pool);
    void destroyPool(VulkanMemoryPool* pool);

    // For diagnostics and tests; each list is locked in turn, so the totals
    // are exact only while no other thread allocates. At most one empty block
    // is kept per memory type (and per pool, beyond its minimum).
    VulkanMemoryStatistics getStatistics() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace Tarvis
