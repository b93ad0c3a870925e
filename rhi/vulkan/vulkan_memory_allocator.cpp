#include "vulkan_memory_allocator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
// Lists per memory type: as many as threads that commonly allocate at once
// (the renderer's upload, shader and workload threads).
constexpr std::size_t kListsPerType = 8;
// A list's first block is this fraction of the full block size, and each
// further one twice the one before, so lists that a thread or two touch now
// and then hold little memory.
constexpr std::size_t kBlockGrowthSteps = 3;

enum class VulkanMappedRangeOperation {
    FLUSH,
    INVALIDATE,
};

bool isOutOfMemory(VkResult result) {
    return result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// What a resource needs from its memory, as the driver reported it.
struct ResourceRequirements {
    VkMemoryRequirements memory{};
    bool prefersDedicated = false;
    bool requiresDedicated = false;
    VulkanResourceTiling tiling = VulkanResourceTiling::LINEAR;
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

// A thread that finds its list held this often within one window of
// allocations takes it for shared with another allocating thread, and moves.
constexpr std::uint32_t kBusyFindsBeforeMoving = 4;
constexpr std::uint32_t kPreferenceWindow = 64;

// How many living threads call each list their own. Per process, like the
// preferences themselves: list i of every allocator is the same thread's.
std::array<std::atomic<std::uint32_t>, kListsPerType>& listClaims() {
    static std::array<std::atomic<std::uint32_t>, kListsPerType> claims{};
    return claims;
}

// The list a thread allocates from: the one the fewest living threads have
// claimed, so up to kListsPerType threads allocate on lists of their own,
// where their blocks stay warm in their cores' caches, and a thread that
// ends hands its list to the next one. Threads that start together may pick
// one list; the busy finds below part them.
class ListPreference {
public:
    ListPreference() : index(leastClaimed()) { listClaims()[index].fetch_add(1, std::memory_order_relaxed); }
    ~ListPreference() { listClaims()[index].fetch_sub(1, std::memory_order_relaxed); }
    ListPreference(const ListPreference&) = delete;
    ListPreference& operator=(const ListPreference&) = delete;

    std::size_t list() const { return index; }

    // After an allocation on the thread's own list.
    void ownListTaken() {
        if (++allocations == kPreferenceWindow) startWindow();
    }
    // After the own list was found held; true when the thread should look
    // for a list no one holds.
    bool ownListBusy() {
        if (++busyFinds < kBusyFindsBeforeMoving) return false;
        startWindow();
        return true;
    }
    void moveTo(std::size_t list) {
        listClaims()[list].fetch_add(1, std::memory_order_relaxed);
        listClaims()[std::exchange(index, list)].fetch_sub(1, std::memory_order_relaxed);
    }

private:
    static std::size_t leastClaimed() {
        std::size_t least = 0;
        for (std::size_t i = 1; i < kListsPerType; ++i) {
            if (listClaims()[i].load(std::memory_order_relaxed) < listClaims()[least].load(std::memory_order_relaxed)) {
                least = i;
            }
        }
        return least;
    }
    void startWindow() {
        busyFinds = 0;
        allocations = 0;
    }

    std::size_t index;
    std::uint32_t busyFinds = 0;   // of the list held by another thread, in this window
    std::uint32_t allocations = 0; // in this window
};

ListPreference& preferredList() {
    thread_local ListPreference preference;
    return preference;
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
    // The owner's live allocations, linked through themselves so that making
    // and freeing one allocates nothing more.
    VulkanAllocation* previous = nullptr;
    VulkanAllocation* next = nullptr;
    // Once freed: the next record of the owner's pending frees, then of the
    // records to delete.
    VulkanAllocation* pendingNext = nullptr;

    VkDeviceMemory getMemory() const { return block != nullptr ? block->memory.get() : dedicatedMemory->get(); }
    VkDeviceSize getMemorySize() const { return block != nullptr ? block->metadata.getSize() : size; }
};

// Blocks of one memory type: one of the allocator's lists for that type, or
// one pool's. Its mutex guards the blocks, their mappings and the records of
// every allocation it made, dedicated ones included. A thread that frees
// while another holds the mutex leaves the allocation on `pendingFrees`
// instead of waiting, and whoever holds the mutex next frees it. Aligned
// apart so that threads working on neighbouring lists share no cache line.
struct alignas(64) VulkanMemoryBlockList {
    std::uint32_t memoryType = 0;
    bool hostVisible = false;
    bool nonCoherent = false; // host-visible without HOST_COHERENT
    VkDeviceSize blockSize = 0;
    bool growBlocks = false; // blocks start small and double up to blockSize
    VulkanMemoryBlockAlgorithm algorithm = VulkanMemoryBlockAlgorithm::GENERAL;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0; // 0: no limit
    // Empty blocks over every list of the memory type, or of the pool.
    std::atomic<std::uint32_t>* emptyBlocks = nullptr;

    std::mutex mutex;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;
    VulkanAllocation* allocations = nullptr;
    std::size_t allocationCount = 0;
    std::atomic<VulkanAllocation*> pendingFrees{nullptr}; // chained through pendingNext

    VulkanMemoryBlockList() = default;
    VulkanMemoryBlockList(const VulkanMemoryBlockList&) = delete;
    VulkanMemoryBlockList& operator=(const VulkanMemoryBlockList&) = delete;
    // Records still here were leaked by their callers, who have been told;
    // pending frees have been taken in by then.
    ~VulkanMemoryBlockList() {
        while (allocations != nullptr) {
            delete unlink(allocations);
        }
    }

    void link(VulkanAllocation* allocation) {
        allocation->owner = this;
        allocation->previous = nullptr;
        allocation->next = allocations;
        if (allocations != nullptr) allocations->previous = allocation;
        allocations = allocation;
        ++allocationCount;
    }

    VulkanAllocation* unlink(VulkanAllocation* allocation) {
        if (allocation->previous != nullptr) {
            allocation->previous->next = allocation->next;
        } else {
            allocations = allocation->next;
        }
        if (allocation->next != nullptr) allocation->next->previous = allocation->previous;
        --allocationCount;
        return allocation;
    }
};

// Records and blocks freed under a list's mutex, deleted after it is released.
struct VulkanFreedMemory {
    VulkanAllocation* records = nullptr; // chained through pendingNext
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;

    VulkanFreedMemory() = default;
    VulkanFreedMemory(const VulkanFreedMemory&) = delete;
    VulkanFreedMemory& operator=(const VulkanFreedMemory&) = delete;
    ~VulkanFreedMemory() {
        while (records != nullptr) {
            delete std::exchange(records, records->pendingNext);
        }
    }
};

struct VulkanMemoryTypeLists {
    VkDeviceSize blockSize = 0; // read here, not in a list other threads lock
    std::atomic<std::uint32_t> emptyBlocks{0};
    std::array<VulkanMemoryBlockList, kListsPerType> lists;
};

class VulkanMemoryPool {
public:
    std::atomic<std::uint32_t> emptyBlocks{0};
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
    VkDeviceSize nonCoherentAtomSize = 1;
    std::vector<std::unique_ptr<VulkanMemoryTypeLists>> types; // one per memory type
    // Only creation and destruction of pools take it, never an allocation.
    std::mutex poolsMutex;
    std::unordered_map<const VulkanMemoryPool*, std::unique_ptr<VulkanMemoryPool>> pools;

    VkDeviceSize defaultBlockSize(std::uint32_t memoryType) const;
    void setUpList(VulkanMemoryBlockList& list, std::uint32_t memoryType) const;
    VkResult allocateDeviceMemory(std::uint32_t memoryType, VkDeviceSize size, const ResourceRequirements* resource,
                                  VkDeviceMemory* memory) const;
    VkResult addBlock(VulkanMemoryBlockList& list, VkDeviceSize size) const;
    VkResult allocate(const ResourceRequirements& requirements, const VulkanAllocationCreateInfo& createInfo,
                      VulkanAllocation** allocation);
    VkResult allocateFromLists(VulkanMemoryTypeLists& type, const ResourceRequirements& requirements,
                               VulkanAllocation** allocation) const;
    VkResult allocateInList(VulkanMemoryBlockList& list, const ResourceRequirements& requirements,
                            std::unique_ptr<VulkanAllocation>& record, VulkanAllocation** allocation) const;
    VkResult allocateDedicated(VulkanMemoryBlockList& list, const ResourceRequirements& requirements,
                               VulkanAllocation** allocation) const;
    void free(VulkanAllocation* allocation) const;
    void freeLocked(VulkanMemoryBlockList& list, VulkanAllocation* allocation, VulkanFreedMemory& freed) const;
    // The allocation's bytes rounded out to whole atoms, within its memory.
    VkMappedMemoryRange mappedRange(const VulkanAllocation& allocation) const;
    void syncMappedRange(VulkanMappedRangeOperation operation, const VulkanAllocation& allocation) const;
    void addStatistics(VulkanMemoryBlockList& list, VulkanMemoryStatistics& statistics) const;

    class ListLock;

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
        if (made->owner->hostVisible) {
            // Mapping and unmapping need the VkDeviceMemory to themselves,
            // also against a bind to it, and other threads map this memory
            // under the list's lock. Memory no one can map needs no lock.
            std::lock_guard lock(made->owner->mutex);
            result = bind(made->getMemory(), made->offset);
        } else {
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

// Holds a list's mutex. On taking it and before giving it back, frees what
// other threads left pending on the list; what is freed is deleted once the
// mutex is released.
class VulkanMemoryAllocator::State::ListLock {
public:
    ListLock(const State& state, VulkanMemoryBlockList& list) : state(state), list(list), lock(list.mutex) {
        takeInPendingFrees();
    }
    ListLock(const State& state, VulkanMemoryBlockList& list, std::try_to_lock_t)
        : state(state), list(list), lock(list.mutex, std::try_to_lock) {
        if (lock.owns_lock()) takeInPendingFrees();
    }
    ~ListLock() {
        if (lock.owns_lock()) takeInPendingFrees();
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

    bool ownsLock() const { return lock.owns_lock(); }
    void free(VulkanAllocation* allocation) { state.freeLocked(list, allocation, freed); }

private:
    void takeInPendingFrees() {
        if (list.pendingFrees.load(std::memory_order_relaxed) == nullptr) return;
        VulkanAllocation* pending = list.pendingFrees.exchange(nullptr, std::memory_order_acquire);
        while (pending != nullptr) {
            free(std::exchange(pending, pending->pendingNext));
        }
    }

    const State& state;
    VulkanMemoryBlockList& list;
    VulkanFreedMemory freed; // declared before the lock, so deleted after it is released
    std::unique_lock<std::mutex> lock;
};

VkDeviceSize VulkanMemoryAllocator::State::defaultBlockSize(std::uint32_t memoryType) const {
    const VkDeviceSize heapSize = memoryProperties.memoryHeaps[memoryProperties.memoryTypes[memoryType].heapIndex].size;
    return heapSize <= kSmallHeapSize ? heapSize / 8 : kDefaultBlockSize;
}

void VulkanMemoryAllocator::State::setUpList(VulkanMemoryBlockList& list, std::uint32_t memoryType) const {
    const VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[memoryType].propertyFlags;
    list.memoryType = memoryType;
    list.hostVisible = (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
    list.nonCoherent = list.hostVisible && (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0;
    list.blockSize = defaultBlockSize(memoryType);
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
    if (resource != nullptr && dedicatedAllocationCore &&
        (resource->buffer != VK_NULL_HANDLE || resource->image != VK_NULL_HANDLE)) {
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

// The caller holds the list's mutex. The new block is not counted as empty:
// it is made for an allocation.
VkResult VulkanMemoryAllocator::State::addBlock(VulkanMemoryBlockList& list, VkDeviceSize size) const {
    if (list.maxBlockCount != 0 && list.blocks.size() >= list.maxBlockCount) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = allocateDeviceMemory(list.memoryType, size, nullptr, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    list.blocks.push_back(std::make_unique<VulkanMemoryBlock>(
        device, memory, VulkanMemoryBlockMetadata(size, bufferImageGranularity, list.algorithm)));
    return VK_SUCCESS;
}

// The caller holds the list's mutex; `record` is made beforehand so that the
// lock is not held across the heap allocation.
VkResult VulkanMemoryAllocator::State::allocateInList(VulkanMemoryBlockList& list,
                                                      const ResourceRequirements& requirements,
                                                      std::unique_ptr<VulkanAllocation>& record,
                                                      VulkanAllocation** allocation) const {
    const VkDeviceSize size = requirements.memory.size;
    // Rounding a flushed or invalidated range out to whole atoms must not
    // reach into a neighbour's atom, where it could drop the host's writes.
    const VkDeviceSize alignment =
        list.nonCoherent ? std::max(requirements.memory.alignment, nonCoherentAtomSize) : requirements.memory.alignment;
    VulkanMemoryBlock* block = nullptr;
    std::optional<VkDeviceSize> offset;
    for (const std::unique_ptr<VulkanMemoryBlock>& candidate : list.blocks) {
        const bool wasEmpty = candidate->metadata.isEmpty();
        offset = candidate->metadata.allocate(size, alignment, requirements.tiling);
        if (offset) {
            block = candidate.get();
            if (wasEmpty) list.emptyBlocks->fetch_sub(1, std::memory_order_relaxed);
            break;
        }
    }
    if (block == nullptr) {
        VkDeviceSize newBlockSize = list.blockSize;
        if (list.growBlocks) {
            const std::size_t step = kBlockGrowthSteps - std::min(kBlockGrowthSteps, list.blocks.size());
            newBlockSize = std::max<VkDeviceSize>(list.blockSize >> step, 1);
            while (newBlockSize < size && newBlockSize < list.blockSize) {
                newBlockSize *= 2;
            }
            newBlockSize = std::min(newBlockSize, list.blockSize);
        }
        const VkResult result = addBlock(list, newBlockSize);
        if (result != VK_SUCCESS) {
            return result;
        }
        block = list.blocks.back().get();
        offset = block->metadata.allocate(size, alignment, requirements.tiling);
        if (!offset) {
            list.blocks.pop_back();
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
    }
    record->block = block;
    record->offset = *offset;
    record->size = size;
    list.link(record.get());
    *allocation = record.release();
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::State::allocateFromLists(VulkanMemoryTypeLists& type,
                                                         const ResourceRequirements& requirements,
                                                         VulkanAllocation** allocation) const {
    if (requirements.memory.size > type.blockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    auto record = std::make_unique<VulkanAllocation>();
    // The thread's own list, waited for when another thread holds it for a
    // moment (a free of something made there). Only a list found busy time
    // after time is shared with another allocating thread: then the thread
    // moves to the first list no one holds. Moving at the first busy find
    // would send a thread's later frees to the list it left, whose new owner
    // would then move too, and threads would chase each other from list to
    // list.
    ListPreference& preference = preferredList();
    {
        VulkanMemoryBlockList& own = type.lists[preference.list()];
        const ListLock lock(*this, own, std::try_to_lock);
        if (lock.ownsLock()) {
            preference.ownListTaken();
            return allocateInList(own, requirements, record, allocation);
        }
    }
    if (preference.ownListBusy()) {
        for (std::size_t i = 1; i < kListsPerType; ++i) {
            const std::size_t index = (preference.list() + i) % kListsPerType;
            VulkanMemoryBlockList& list = type.lists[index];
            const ListLock lock(*this, list, std::try_to_lock);
            if (lock.ownsLock()) {
                preference.moveTo(index);
                return allocateInList(list, requirements, record, allocation);
            }
        }
    }
    VulkanMemoryBlockList& list = type.lists[preference.list()];
    const ListLock lock(*this, list);
    return allocateInList(list, requirements, record, allocation);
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
    record->dedicatedMemory = std::make_unique<VulkanDeviceMemory>(device, memory);
    record->size = requirements.memory.size;
    const ListLock lock(*this, list);
    list.link(record.get());
    *allocation = record.release();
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
        if (dedicatedAsked) {
            return allocateDedicated(list, requirements, allocation);
        }
        if (requirements.memory.size > list.blockSize) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        auto record = std::make_unique<VulkanAllocation>();
        const ListLock lock(*this, list);
        return allocateInList(list, requirements, record, allocation);
    }
    std::uint32_t memoryTypeBits = requirements.memory.memoryTypeBits;
    VkResult result = VK_ERROR_FEATURE_NOT_PRESENT;
    while (const std::optional<std::uint32_t> memoryType =
               chooseVulkanMemoryType(memoryProperties, memoryTypeBits, createInfo)) {
        VulkanMemoryTypeLists& type = *types[*memoryType];
        const bool dedicated =
            dedicatedAsked || requirements.prefersDedicated || requirements.memory.size > type.blockSize / 2;
        result = dedicated ? allocateDedicated(type.lists[preferredList().list()], requirements, allocation)
                           : allocateFromLists(type, requirements, allocation);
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
    // Memory of its own is rare and slow to give back anyway.
    if (allocation->block == nullptr) {
        ListLock lock(*this, list);
        lock.free(allocation);
        return;
    }
    ListLock lock(*this, list, std::try_to_lock);
    if (lock.ownsLock()) {
        lock.free(allocation);
        return;
    }
    VulkanAllocation* head = list.pendingFrees.load(std::memory_order_relaxed);
    do {
        allocation->pendingNext = head;
    } while (!list.pendingFrees.compare_exchange_weak(head, allocation, std::memory_order_release,
                                                      std::memory_order_relaxed));
}

void VulkanMemoryAllocator::State::freeLocked(VulkanMemoryBlockList& list, VulkanAllocation* allocation,
                                              VulkanFreedMemory& freed) const {
    list.unlink(allocation);
    allocation->pendingNext = freed.records;
    freed.records = allocation;
    VulkanMemoryBlock* block = allocation->block;
    if (block == nullptr) {
        return;
    }
    if (allocation->mapCount > 0) {
        block->mapCount -= allocation->mapCount;
        if (block->mapCount == 0) {
            vkUnmapMemory(device, block->memory.get());
            block->mappedData = nullptr;
        }
    }
    block->metadata.free(allocation->offset);
    if (!block->metadata.isEmpty()) {
        return;
    }
    // One empty block is kept, over all lists of the type, so that a
    // resource freed and made again every frame does not allocate device
    // memory each time; a pool also keeps its minimum.
    const bool kept = list.blocks.size() <= list.minBlockCount;
    if (list.emptyBlocks->fetch_add(1, std::memory_order_relaxed) == 0 || kept) {
        return;
    }
    list.emptyBlocks->fetch_sub(1, std::memory_order_relaxed);
    const auto self = std::find_if(list.blocks.begin(), list.blocks.end(),
                                   [block](const std::unique_ptr<VulkanMemoryBlock>& b) { return b.get() == block; });
    freed.blocks.push_back(std::move(*self));
    list.blocks.erase(self);
}

VkMappedMemoryRange VulkanMemoryAllocator::State::mappedRange(const VulkanAllocation& allocation) const {
    const VkDeviceSize begin = allocation.offset / nonCoherentAtomSize * nonCoherentAtomSize;
    const VkDeviceSize end =
        std::min(alignUp(allocation.offset + allocation.size, nonCoherentAtomSize), allocation.getMemorySize());
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = allocation.getMemory();
    range.offset = begin;
    range.size = end - begin;
    return range;
}

// The caller holds the owner's mutex and a mapping of the allocation. A
// failure (only ever for want of memory) is printed: the mapping itself
// stands, as it would on coherent memory.
void VulkanMemoryAllocator::State::syncMappedRange(VulkanMappedRangeOperation operation,
                                                   const VulkanAllocation& allocation) const {
    const VkMappedMemoryRange range = mappedRange(allocation);
    if (operation == VulkanMappedRangeOperation::FLUSH) {
        const VkResult result = vkFlushMappedMemoryRanges(device, 1, &range);
        if (result != VK_SUCCESS) printVulkanError("vkFlushMappedMemoryRanges", result);
    } else {
        const VkResult result = vkInvalidateMappedMemoryRanges(device, 1, &range);
        if (result != VK_SUCCESS) printVulkanError("vkInvalidateMappedMemoryRanges", result);
    }
}

void VulkanMemoryAllocator::State::addStatistics(VulkanMemoryBlockList& list,
                                                 VulkanMemoryStatistics& statistics) const {
    const ListLock lock(*this, list);
    for (const std::unique_ptr<VulkanMemoryBlock>& block : list.blocks) {
        ++statistics.deviceMemoryCount;
        statistics.deviceMemoryBytes += block->metadata.getSize();
    }
    for (const VulkanAllocation* allocation = list.allocations; allocation != nullptr; allocation = allocation->next) {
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
    const VulkanMemoryCoherenceSeam& seam = createInfo.coherenceSeam;
    state->nonCoherentAtomSize = std::max<VkDeviceSize>(
        seam.nonCoherentAtomSize != 0 ? seam.nonCoherentAtomSize : properties.limits.nonCoherentAtomSize, 1);
    for (std::uint32_t type = 0; type < state->memoryProperties.memoryTypeCount; ++type) {
        if ((seam.nonCoherentTypes & (1u << type)) != 0) {
            state->memoryProperties.memoryTypes[type].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        }
    }
    for (std::uint32_t type = 0; type < state->memoryProperties.memoryTypeCount; ++type) {
        auto lists = std::make_unique<VulkanMemoryTypeLists>();
        lists->blockSize = state->defaultBlockSize(type);
        for (VulkanMemoryBlockList& list : lists->lists) {
            state->setUpList(list, type);
            list.growBlocks = true;
            list.emptyBlocks = &lists->emptyBlocks;
        }
        state->types.push_back(std::move(lists));
    }
}

VulkanMemoryAllocator::~VulkanMemoryAllocator() {
    std::size_t alive = 0;
    for (const std::unique_ptr<VulkanMemoryTypeLists>& type : state->types) {
        for (VulkanMemoryBlockList& list : type->lists) {
            const State::ListLock lock(*state, list);
            alive += list.allocationCount;
        }
    }
    for (const auto& [key, pool] : state->pools) {
        const State::ListLock lock(*state, pool->list);
        alive += pool->list.allocationCount;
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
    requirements.tiling = VulkanResourceTiling::LINEAR;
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
    requirements.tiling =
        imageInfo.tiling == VK_IMAGE_TILING_LINEAR ? VulkanResourceTiling::LINEAR : VulkanResourceTiling::OPTIMAL;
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

VkResult VulkanMemoryAllocator::allocateMemory(const VkMemoryRequirements& requirements, VulkanResourceTiling tiling,
                                               const VulkanAllocationCreateInfo& allocationInfo,
                                               VulkanAllocation** allocation, VulkanAllocationInfo* info) {
    *allocation = nullptr;
    ResourceRequirements resource;
    resource.memory = requirements;
    resource.tiling = tiling;
    const VkResult result = state->allocate(resource, allocationInfo, allocation);
    if (result == VK_SUCCESS && info != nullptr) {
        getAllocationInfo(*allocation, info);
    }
    return result;
}

void VulkanMemoryAllocator::freeMemory(VulkanAllocation* allocation) {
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
    const bool alreadyMapped = allocation->mapCount > 0;
    void* mapped = nullptr;
    if (VulkanMemoryBlock* block = allocation->block) {
        if (block->mapCount == 0) {
            const VkResult result =
                vkMapMemory(state->device, block->memory.get(), 0, VK_WHOLE_SIZE, 0, &block->mappedData);
            if (result != VK_SUCCESS) {
                return result;
            }
        }
        ++block->mapCount;
        mapped = static_cast<std::byte*>(block->mappedData) + allocation->offset;
    } else {
        if (allocation->mapCount == 0) {
            const VkResult result = vkMapMemory(state->device, allocation->dedicatedMemory->get(), 0, VK_WHOLE_SIZE,
                                                0, &allocation->dedicatedMapping);
            if (result != VK_SUCCESS) {
                return result;
            }
        }
        mapped = allocation->dedicatedMapping;
    }
    ++allocation->mapCount;
    if (list.nonCoherent) {
        // Invalidating drops what the host cache holds of the range, so the
        // writes of a mapping still open go out first.
        if (alreadyMapped) {
            state->syncMappedRange(VulkanMappedRangeOperation::FLUSH, *allocation);
        }
        state->syncMappedRange(VulkanMappedRangeOperation::INVALIDATE, *allocation);
    }
    *data = mapped;
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::unmapMemory(VulkanAllocation* allocation) {
    VulkanMemoryBlockList& list = *allocation->owner;
    std::lock_guard lock(list.mutex);
    if (allocation->mapCount == 0) {
        return;
    }
    if (list.nonCoherent) {
        // While the allocation's own mapping still holds the memory mapped.
        state->syncMappedRange(VulkanMappedRangeOperation::FLUSH, *allocation);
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
    state->setUpList(list, createInfo.memoryTypeIndex);
    if (createInfo.blockSize != 0) {
        list.blockSize = createInfo.blockSize;
    }
    list.algorithm = (createInfo.flags & VULKAN_POOL_CREATE_LINEAR_ALGORITHM) != 0
                         ? VulkanMemoryBlockAlgorithm::LINEAR
                         : VulkanMemoryBlockAlgorithm::GENERAL;
    list.minBlockCount = createInfo.minBlockCount;
    list.maxBlockCount = createInfo.maxBlockCount;
    list.emptyBlocks = &made->emptyBlocks;
    {
        std::lock_guard lock(list.mutex);
        for (std::uint32_t i = 0; i < createInfo.minBlockCount; ++i) {
            const VkResult result = state->addBlock(list, list.blockSize);
            if (result != VK_SUCCESS) {
                return result;
            }
            made->emptyBlocks.fetch_add(1, std::memory_order_relaxed);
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
    std::size_t alive = 0;
    {
        const State::ListLock lock(*state, owned->list);
        alive = owned->list.allocationCount;
    }
    if (alive > 0) {
        std::fprintf(stderr, "Vulkan memory pool destroyed with %zu allocations still alive.\n", alive);
    }
}

VulkanMemoryStatistics VulkanMemoryAllocator::getStatistics() const {
    VulkanMemoryStatistics statistics;
    for (const std::unique_ptr<VulkanMemoryTypeLists>& type : state->types) {
        for (VulkanMemoryBlockList& list : type->lists) {
            state->addStatistics(list, statistics);
        }
    }
    std::lock_guard lock(state->poolsMutex);
    for (const auto& [key, pool] : state->pools) {
        state->addStatistics(pool->list, statistics);
    }
    return statistics;
}

} // namespace Tarvis
