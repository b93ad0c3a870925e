#include "vulkan_memory_allocator.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vulkan_memory_block.h"
#include "vulkan_memory_type_choice.h"

namespace Tarvis {

namespace {

constexpr VkDeviceSize kDefaultBlockSize = 64ull << 20;
// Heaps up to this size (a discrete card's 256 MiB host-visible window, a
// small integrated carve-out) get blocks of an eighth of the heap instead, so
// one block cannot take most of it.
constexpr VkDeviceSize kSmallHeapSize = 1ull << 30;

bool isOutOfMemory(VkResult result) {
    return result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY;
}

// What a resource needs from its memory, as the driver reported it.
struct ResourceRequirements {
    VkMemoryRequirements memory{};
    bool prefersDedicated = false;
    bool requiresDedicated = false;
    // The resource a dedicated allocation is made for; one of them is set.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
};

// The *2 query when the dedicated-allocation structures are core, so the
// driver can ask for memory of the resource's own; the plain one otherwise.
template <typename Query2, typename Query>
ResourceRequirements queryRequirements(bool dedicatedAllocationCore, Query2 query2, Query query) {
    ResourceRequirements requirements;
    if (!dedicatedAllocationCore) {
        query(&requirements.memory);
        return requirements;
    }
    VkMemoryDedicatedRequirements dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    VkMemoryRequirements2 reported{};
    reported.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    reported.pNext = &dedicated;
    query2(&reported);
    requirements.memory = reported.memoryRequirements;
    requirements.prefersDedicated = dedicated.prefersDedicatedAllocation == VK_TRUE;
    requirements.requiresDedicated = dedicated.requiresDedicatedAllocation == VK_TRUE;
    return requirements;
}

} // namespace

// Owns one vkAllocateMemory; freeing it also ends its mapping.
class VulkanDeviceMemory {
public:
    VulkanDeviceMemory(VkDevice device, VkDeviceMemory memory) : device(device), memory(memory) {}
    ~VulkanDeviceMemory() { vkFreeMemory(device, memory, nullptr); }
    VulkanDeviceMemory(const VulkanDeviceMemory&) = delete;
    VulkanDeviceMemory& operator=(const VulkanDeviceMemory&) = delete;

    VkDeviceMemory get() const { return memory; }

private:
    VkDevice device;
    VkDeviceMemory memory;
};

struct VulkanMemoryBlock {
    VulkanMemoryBlock(VkDevice device, VkDeviceMemory memory, VulkanMemoryBlockMetadata metadata)
        : memory(device, memory), metadata(std::move(metadata)) {}

    VulkanDeviceMemory memory;
    VulkanMemoryBlockMetadata metadata;
    std::uint32_t mapCount = 0; // the sum of its allocations' map counts
    void* mappedData = nullptr; // the whole block while mapCount > 0
};

struct VulkanMemoryBlockList;

struct VulkanAllocation {
    VulkanMemoryBlockList* owner = nullptr;
    VulkanMemoryBlock* block = nullptr;                  // null for memory of its own
    std::unique_ptr<VulkanDeviceMemory> dedicatedMemory; // set when block is null
    void* dedicatedMapping = nullptr;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    std::uint32_t mapCount = 0;

    VkDeviceMemory getMemory() const { return block != nullptr ? block->memory.get() : dedicatedMemory->get(); }
};

// The blocks of one memory type, either the allocator's own for that type or
// one pool's. Its mutex guards the blocks, their mappings and the records of
// every allocation it made, dedicated ones included.
struct VulkanMemoryBlockList {
    std::uint32_t memoryType = 0;
    bool hostVisible = false;
    VkDeviceSize blockSize = 0;
    VulkanMemoryBlockAlgorithm algorithm = VulkanMemoryBlockAlgorithm::GENERAL;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0; // 0: no limit

    std::mutex mutex;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;
    std::unordered_map<const VulkanAllocation*, std::unique_ptr<VulkanAllocation>> allocations;
};

class VulkanMemoryPool {
public:
    VulkanMemoryBlockList list;
};

struct VulkanMemoryAllocator::State {
    VkDevice device = VK_NULL_HANDLE;
    bool bufferDeviceAddress = false;
    // VkMemoryDedicatedRequirements and VkMemoryDedicatedAllocateInfo are core
    // from 1.1; below it every allocation is an ordinary one.
    bool dedicatedAllocationCore = false;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    VkDeviceSize bufferImageGranularity = 1;
    std::vector<std::unique_ptr<VulkanMemoryBlockList>> typeLists; // one per memory type
    // Only creation and destruction of pools take it, never an allocation.
    std::mutex poolsMutex;
    std::unordered_map<const VulkanMemoryPool*, std::unique_ptr<VulkanMemoryPool>> pools;

    VkDeviceSize defaultBlockSize(std::uint32_t memoryType) const;
    VkResult allocateDeviceMemory(std::uint32_t memoryType, VkDeviceSize size, const ResourceRequirements* resource,
                                  VkDeviceMemory* memory) const;
    VkResult addBlock(VulkanMemoryBlockList& list) const;
    VkResult allocate(const ResourceRequirements& requirements, const VulkanAllocationCreateInfo& createInfo,
                      VulkanAllocation** allocation);
    VkResult allocateFromBlocks(VulkanMemoryBlockList& list, const VkMemoryRequirements& requirements,
                                VulkanAllocation** allocation) const;
    VkResult allocateDedicated(VulkanMemoryBlockList& list, const ResourceRequirements& requirements,
                               VulkanAllocation** allocation) const;
    void free(VulkanAllocation* allocation) const;
    static void addStatistics(VulkanMemoryBlockList& list, VulkanMemoryStatistics& statistics);

    // Allocates and binds with bind(memory, offset); on failure nothing is
    // left allocated and *allocation is null.
    template <typename Bind>
    VkResult allocateAndBind(const ResourceRequirements& requirements, const VulkanAllocationCreateInfo& createInfo,
                             VulkanAllocation** allocation, Bind bind) {
        VulkanAllocation* made = nullptr;
        VkResult result = allocate(requirements, createInfo, &made);
        if (result != VK_SUCCESS) {
            return result;
        }
        {
            // Binding uses the memory that other threads map and unmap under
            // this lock, and Vulkan wants the mapping calls to have it alone.
            std::lock_guard lock(made->owner->mutex);
            result = bind(made->getMemory(), made->offset);
        }
        if (result != VK_SUCCESS) {
            free(made);
            return result;
        }
        *allocation = made;
        return VK_SUCCESS;
    }
};

VkDeviceSize VulkanMemoryAllocator::State::defaultBlockSize(std::uint32_t memoryType) const {
    const VkDeviceSize heapSize = memoryProperties.memoryHeaps[memoryProperties.memoryTypes[memoryType].heapIndex].size;
    return heapSize <= kSmallHeapSize ? heapSize / 8 : kDefaultBlockSize;
}

VkResult VulkanMemoryAllocator::State::allocateDeviceMemory(std::uint32_t memoryType, VkDeviceSize size,
                                                            const ResourceRequirements* resource,
                                                            VkDeviceMemory* memory) const {
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    VkMemoryDedicatedAllocateInfo dedicatedInfo{};
    dedicatedInfo.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    if (resource != nullptr && dedicatedAllocationCore) {
        dedicatedInfo.buffer = resource->buffer;
        dedicatedInfo.image = resource->image;
        dedicatedInfo.pNext = allocateInfo.pNext;
        allocateInfo.pNext = &dedicatedInfo;
    }
    // Any buffer placed in a block may later ask for its address, so every
    // allocation carries the flag rather than only those made for buffers.
    VkMemoryAllocateFlagsInfo flagsInfo{};
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    if (bufferDeviceAddress) {
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        flagsInfo.pNext = allocateInfo.pNext;
        allocateInfo.pNext = &flagsInfo;
    }
    return vkAllocateMemory(device, &allocateInfo, nullptr, memory);
}

// The caller holds the list's mutex.
VkResult VulkanMemoryAllocator::State::addBlock(VulkanMemoryBlockList& list) const {
    if (list.maxBlockCount != 0 && list.blocks.size() >= list.maxBlockCount) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = allocateDeviceMemory(list.memoryType, list.blockSize, nullptr, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    list.blocks.push_back(std::make_unique<VulkanMemoryBlock>(
        device, memory, VulkanMemoryBlockMetadata(list.blockSize, bufferImageGranularity, list.algorithm)));
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::State::allocateFromBlocks(VulkanMemoryBlockList& list,
                                                          const VkMemoryRequirements& requirements,
                                                          VulkanAllocation** allocation) const {
    if (requirements.size > list.blockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    std::lock_guard lock(list.mutex);
    VulkanMemoryBlock* block = nullptr;
    std::optional<VkDeviceSize> offset;
    for (const std::unique_ptr<VulkanMemoryBlock>& candidate : list.blocks) {
        offset = candidate->metadata.allocate(requirements.size, requirements.alignment);
        if (offset) {
            block = candidate.get();
            break;
        }
    }
    if (block == nullptr) {
        const VkResult result = addBlock(list);
        if (result != VK_SUCCESS) {
            return result;
        }
        block = list.blocks.back().get();
        offset = block->metadata.allocate(requirements.size, requirements.alignment);
        if (!offset) {
            // Only when page rounding pushes the request past an empty block.
            list.blocks.pop_back();
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
    }
    auto record = std::make_unique<VulkanAllocation>();
    record->owner = &list;
    record->block = block;
    record->offset = *offset;
    record->size = requirements.size;
    *allocation = record.get();
    list.allocations.emplace(record.get(), std::move(record));
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::State::allocateDedicated(VulkanMemoryBlockList& list,
                                                         const ResourceRequirements& requirements,
                                                         VulkanAllocation** allocation) const {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = allocateDeviceMemory(list.memoryType, requirements.memory.size, &requirements, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    auto record = std::make_unique<VulkanAllocation>();
    record->owner = &list;
    record->dedicatedMemory = std::make_unique<VulkanDeviceMemory>(device, memory);
    record->size = requirements.memory.size;
    *allocation = record.get();
    std::lock_guard lock(list.mutex);
    list.allocations.emplace(record.get(), std::move(record));
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::State::allocate(const ResourceRequirements& requirements,
                                                const VulkanAllocationCreateInfo& createInfo,
                                                VulkanAllocation** allocation) {
    const bool dedicatedAsked =
        (createInfo.flags & VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY) != 0 || requirements.requiresDedicated;
    if (createInfo.pool != nullptr) {
        VulkanMemoryBlockList& list = createInfo.pool->list;
        if ((requirements.memory.memoryTypeBits & (1u << list.memoryType)) == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        // A pool exists to sub-allocate, so the driver's mere preference does
        // not take a resource out of it.
        return dedicatedAsked ? allocateDedicated(list, requirements, allocation)
                              : allocateFromBlocks(list, requirements.memory, allocation);
    }
    std::uint32_t memoryTypeBits = requirements.memory.memoryTypeBits;
    VkResult result = VK_ERROR_FEATURE_NOT_PRESENT;
    while (const std::optional<std::uint32_t> memoryType =
               chooseVulkanMemoryType(memoryProperties, memoryTypeBits, createInfo)) {
        VulkanMemoryBlockList& list = *typeLists[*memoryType];
        const bool dedicated =
            dedicatedAsked || requirements.prefersDedicated || requirements.memory.size > list.blockSize / 2;
        result = dedicated ? allocateDedicated(list, requirements, allocation)
                           : allocateFromBlocks(list, requirements.memory, allocation);
        if (!isOutOfMemory(result)) {
            return result;
        }
        // The heap is full: the next-best type that still qualifies.
        memoryTypeBits &= ~(1u << *memoryType);
    }
    return result;
}

void VulkanMemoryAllocator::State::free(VulkanAllocation* allocation) const {
    VulkanMemoryBlockList& list = *allocation->owner;
    // Memory is given back after the lock is released.
    std::unique_ptr<VulkanAllocation> record;
    std::unique_ptr<VulkanMemoryBlock> emptyBlock;
    std::lock_guard lock(list.mutex);
    const auto found = list.allocations.find(allocation);
    if (found == list.allocations.end()) {
        return;
    }
    record = std::move(found->second);
    list.allocations.erase(found);
    VulkanMemoryBlock* block = record->block;
    if (block == nullptr) {
        return;
    }
    if (record->mapCount > 0) {
        block->mapCount -= record->mapCount;
        if (block->mapCount == 0) {
            vkUnmapMemory(device, block->memory.get());
            block->mappedData = nullptr;
        }
    }
    block->metadata.free(record->offset);
    if (!block->metadata.isEmpty() || list.blocks.size() <= list.minBlockCount) {
        return;
    }
    // One empty block is kept so that a resource freed and made again every
    // frame does not allocate device memory each time.
    const auto isOtherEmptyBlock = [block](const std::unique_ptr<VulkanMemoryBlock>& other) {
        return other.get() != block && other->metadata.isEmpty();
    };
    if (std::any_of(list.blocks.begin(), list.blocks.end(), isOtherEmptyBlock)) {
        const auto self =
            std::find_if(list.blocks.begin(), list.blocks.end(),
                         [block](const std::unique_ptr<VulkanMemoryBlock>& b) { return b.get() == block; });
        emptyBlock = std::move(*self);
        list.blocks.erase(self);
    }
}

void VulkanMemoryAllocator::State::addStatistics(VulkanMemoryBlockList& list, VulkanMemoryStatistics& statistics) {
    std::lock_guard lock(list.mutex);
    for (const std::unique_ptr<VulkanMemoryBlock>& block : list.blocks) {
        ++statistics.deviceMemoryCount;
        statistics.deviceMemoryBytes += block->metadata.getSize();
    }
    for (const auto& [key, allocation] : list.allocations) {
        ++statistics.allocationCount;
        statistics.allocationBytes += allocation->size;
        if (allocation->block == nullptr) {
            ++statistics.deviceMemoryCount;
            statistics.deviceMemoryBytes += allocation->size;
        }
    }
}

VulkanMemoryAllocator::VulkanMemoryAllocator(const VulkanMemoryAllocatorCreateInfo& createInfo)
    : state(std::make_unique<State>()) {
    state->device = createInfo.device;
    state->bufferDeviceAddress = createInfo.bufferDeviceAddress;
    state->dedicatedAllocationCore = createInfo.vulkanApiVersion >= VK_API_VERSION_1_1;
    vkGetPhysicalDeviceMemoryProperties(createInfo.physicalDevice, &state->memoryProperties);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(createInfo.physicalDevice, &properties);
    state->bufferImageGranularity = properties.limits.bufferImageGranularity;
    for (std::uint32_t type = 0; type < state->memoryProperties.memoryTypeCount; ++type) {
        auto list = std::make_unique<VulkanMemoryBlockList>();
        list->memoryType = type;
        list->hostVisible =
            (state->memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
        list->blockSize = state->defaultBlockSize(type);
        state->typeLists.push_back(std::move(list));
    }
}

VulkanMemoryAllocator::~VulkanMemoryAllocator() {
    std::size_t alive = 0;
    for (const std::unique_ptr<VulkanMemoryBlockList>& list : state->typeLists) {
        alive += list->allocations.size();
    }
    for (const auto& [key, pool] : state->pools) {
        alive += pool->list.allocations.size();
    }
    if (alive > 0) {
        std::fprintf(stderr, "Vulkan memory allocator destroyed with %zu allocations still alive.\n", alive);
    }
}

const VkPhysicalDeviceMemoryProperties& VulkanMemoryAllocator::getMemoryProperties() const {
    return state->memoryProperties;
}

VkResult VulkanMemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo,
                                             const VulkanAllocationCreateInfo& allocationInfo, VkBuffer* buffer,
                                             VulkanAllocation** allocation, VulkanAllocationInfo* info) {
    return createBufferWithAlignment(bufferInfo, allocationInfo, 0, buffer, allocation, info);
}

VkResult VulkanMemoryAllocator::createBufferWithAlignment(const VkBufferCreateInfo& bufferInfo,
                                                          const VulkanAllocationCreateInfo& allocationInfo,
                                                          VkDeviceSize minAlignment, VkBuffer* buffer,
                                                          VulkanAllocation** allocation, VulkanAllocationInfo* info) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkBuffer created = VK_NULL_HANDLE;
    VkResult result = vkCreateBuffer(state->device, &bufferInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        return result;
    }
    ResourceRequirements requirements = queryRequirements(
        state->dedicatedAllocationCore,
        [&](VkMemoryRequirements2* reported) {
            VkBufferMemoryRequirementsInfo2 query{};
            query.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
            query.buffer = created;
            vkGetBufferMemoryRequirements2(state->device, &query, reported);
        },
        [&](VkMemoryRequirements* reported) { vkGetBufferMemoryRequirements(state->device, created, reported); });
    requirements.buffer = created;
    requirements.memory.alignment = std::max(requirements.memory.alignment, minAlignment);
    result = state->allocateAndBind(requirements, allocationInfo, allocation,
                                    [&](VkDeviceMemory memory, VkDeviceSize offset) {
                                        return vkBindBufferMemory(state->device, created, memory, offset);
                                    });
    if (result != VK_SUCCESS) {
        vkDestroyBuffer(state->device, created, nullptr);
        return result;
    }
    *buffer = created;
    if (info != nullptr) {
        getAllocationInfo(*allocation, info);
    }
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(state->device, buffer, nullptr);
    }
    if (allocation != nullptr) {
        state->free(allocation);
    }
}

VkResult VulkanMemoryAllocator::createImage(const VkImageCreateInfo& imageInfo,
                                            const VulkanAllocationCreateInfo& allocationInfo, VkImage* image,
                                            VulkanAllocation** allocation, VulkanAllocationInfo* info) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkImage created = VK_NULL_HANDLE;
    VkResult result = vkCreateImage(state->device, &imageInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        return result;
    }
    ResourceRequirements requirements = queryRequirements(
        state->dedicatedAllocationCore,
        [&](VkMemoryRequirements2* reported) {
            VkImageMemoryRequirementsInfo2 query{};
            query.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
            query.image = created;
            vkGetImageMemoryRequirements2(state->device, &query, reported);
        },
        [&](VkMemoryRequirements* reported) { vkGetImageMemoryRequirements(state->device, created, reported); });
    requirements.image = created;
    result = state->allocateAndBind(requirements, allocationInfo, allocation,
                                    [&](VkDeviceMemory memory, VkDeviceSize offset) {
                                        return vkBindImageMemory(state->device, created, memory, offset);
                                    });
    if (result != VK_SUCCESS) {
        vkDestroyImage(state->device, created, nullptr);
        return result;
    }
    *image = created;
    if (info != nullptr) {
        getAllocationInfo(*allocation, info);
    }
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyImage(VkImage image, VulkanAllocation* allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(state->device, image, nullptr);
    }
    if (allocation != nullptr) {
        state->free(allocation);
    }
}

VkResult VulkanMemoryAllocator::mapMemory(VulkanAllocation* allocation, void** data) {
    *data = nullptr;
    VulkanMemoryBlockList& list = *allocation->owner;
    if (!list.hostVisible) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard lock(list.mutex);
    if (VulkanMemoryBlock* block = allocation->block) {
        if (block->mapCount == 0) {
            const VkResult result =
                vkMapMemory(state->device, block->memory.get(), 0, VK_WHOLE_SIZE, 0, &block->mappedData);
            if (result != VK_SUCCESS) {
                return result;
            }
        }
        ++block->mapCount;
        ++allocation->mapCount;
        *data = static_cast<std::byte*>(block->mappedData) + allocation->offset;
        return VK_SUCCESS;
    }
    if (allocation->mapCount == 0) {
        const VkResult result = vkMapMemory(state->device, allocation->dedicatedMemory->get(), 0, VK_WHOLE_SIZE, 0,
                                            &allocation->dedicatedMapping);
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    ++allocation->mapCount;
    *data = allocation->dedicatedMapping;
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::unmapMemory(VulkanAllocation* allocation) {
    VulkanMemoryBlockList& list = *allocation->owner;
    std::lock_guard lock(list.mutex);
    if (allocation->mapCount == 0) {
        return;
    }
    --allocation->mapCount;
    if (VulkanMemoryBlock* block = allocation->block) {
        if (--block->mapCount == 0) {
            vkUnmapMemory(state->device, block->memory.get());
            block->mappedData = nullptr;
        }
    } else if (allocation->mapCount == 0) {
        vkUnmapMemory(state->device, allocation->dedicatedMemory->get());
        allocation->dedicatedMapping = nullptr;
    }
}

void VulkanMemoryAllocator::getAllocationInfo(const VulkanAllocation* allocation, VulkanAllocationInfo* info) const {
    std::lock_guard lock(allocation->owner->mutex);
    info->memoryType = allocation->owner->memoryType;
    info->deviceMemory = allocation->getMemory();
    info->offset = allocation->offset;
    info->size = allocation->size;
    info->mappedData = nullptr;
    if (allocation->mapCount > 0) {
        info->mappedData = allocation->block != nullptr
                               ? static_cast<std::byte*>(allocation->block->mappedData) + allocation->offset
                               : allocation->dedicatedMapping;
    }
}

VkResult VulkanMemoryAllocator::findMemoryTypeIndex(std::uint32_t memoryTypeBits,
                                                    const VulkanAllocationCreateInfo& allocationInfo,
                                                    std::uint32_t* memoryTypeIndex) const {
    const std::optional<std::uint32_t> chosen =
        chooseVulkanMemoryType(state->memoryProperties, memoryTypeBits, allocationInfo);
    if (!chosen) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    *memoryTypeIndex = *chosen;
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::createPool(const VulkanPoolCreateInfo& createInfo, VulkanMemoryPool** pool) {
    *pool = nullptr;
    if (createInfo.memoryTypeIndex >= state->memoryProperties.memoryTypeCount) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (createInfo.maxBlockCount != 0 && createInfo.minBlockCount > createInfo.maxBlockCount) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto made = std::make_unique<VulkanMemoryPool>();
    VulkanMemoryBlockList& list = made->list;
    list.memoryType = createInfo.memoryTypeIndex;
    list.hostVisible = state->typeLists[createInfo.memoryTypeIndex]->hostVisible;
    list.blockSize =
        createInfo.blockSize != 0 ? createInfo.blockSize : state->defaultBlockSize(createInfo.memoryTypeIndex);
    list.algorithm = (createInfo.flags & VULKAN_POOL_CREATE_LINEAR_ALGORITHM) != 0
                         ? VulkanMemoryBlockAlgorithm::LINEAR
                         : VulkanMemoryBlockAlgorithm::GENERAL;
    list.minBlockCount = createInfo.minBlockCount;
    list.maxBlockCount = createInfo.maxBlockCount;
    {
        std::lock_guard lock(list.mutex);
        for (std::uint32_t i = 0; i < createInfo.minBlockCount; ++i) {
            const VkResult result = state->addBlock(list);
            if (result != VK_SUCCESS) {
                return result;
            }
        }
    }
    *pool = made.get();
    std::lock_guard lock(state->poolsMutex);
    state->pools.emplace(made.get(), std::move(made));
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyPool(VulkanMemoryPool* pool) {
    if (pool == nullptr) {
        return;
    }
    std::unique_ptr<VulkanMemoryPool> owned;
    {
        std::lock_guard lock(state->poolsMutex);
        const auto found = state->pools.find(pool);
        if (found == state->pools.end()) {
            return;
        }
        owned = std::move(found->second);
        state->pools.erase(found);
    }
    if (!owned->list.allocations.empty()) {
        std::fprintf(stderr, "Vulkan memory pool destroyed with %zu allocations still alive.\n",
                     owned->list.allocations.size());
    }
}

VulkanMemoryStatistics VulkanMemoryAllocator::getStatistics() const {
    VulkanMemoryStatistics statistics;
    for (const std::unique_ptr<VulkanMemoryBlockList>& list : state->typeLists) {
        State::addStatistics(*list, statistics);
    }
    std::lock_guard lock(state->poolsMutex);
    for (const auto& [key, pool] : state->pools) {
        State::addStatistics(pool->list, statistics);
    }
    return statistics;
}

} // namespace Tarvis
