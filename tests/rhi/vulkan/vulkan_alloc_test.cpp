// The Vulkan back end's memory allocation rules without a device: which
// memory type each kind of request lands in on the layouts of real GPUs,
// and where allocations sit inside one block, with bufferImageGranularity
// between buffers and optimal-tiling images.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vulkan_memory_allocator.h"
#include "vulkan_memory_block.h"
#include "vulkan_memory_type_choice.h"

namespace {

using namespace Tarvis;

// ---- Memory type choice ---------------------------------------------------------

constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CACHED = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
constexpr VkMemoryPropertyFlags LAZY = VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
constexpr VkMemoryPropertyFlags PROTECTED = VK_MEMORY_PROPERTY_PROTECTED_BIT;
constexpr VkDeviceSize MiB = 1ull << 20;
constexpr VkDeviceSize GiB = 1ull << 30;

struct TypeLayout {
    VkMemoryPropertyFlags flags;
    std::uint32_t heap;
};
struct HeapLayout {
    VkDeviceSize size;
    VkMemoryHeapFlags flags;
};

VkPhysicalDeviceMemoryProperties makeProperties(std::initializer_list<TypeLayout> types,
                                                std::initializer_list<HeapLayout> heaps) {
    VkPhysicalDeviceMemoryProperties properties{};
    for (const TypeLayout& type : types) {
        properties.memoryTypes[properties.memoryTypeCount++] = {type.flags, type.heap};
    }
    for (const HeapLayout& heap : heaps) {
        properties.memoryHeaps[properties.memoryHeapCount++] = {heap.size, heap.flags};
    }
    return properties;
}

// A discrete card: VRAM, write-combined and cached system memory, and the
// 256 MiB window of VRAM the host can see.
const VkPhysicalDeviceMemoryProperties kDiscrete = makeProperties(
    {{DL, 0}, {HV | HC, 1}, {HV | HC | CACHED, 1}, {DL | HV | HC, 2}},
    {{8 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {16 * GiB, 0}, {256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}});
// The same card as another driver lists it: the BAR before system memory.
const VkPhysicalDeviceMemoryProperties kDiscreteBarFirst = makeProperties(
    {{DL, 0}, {DL | HV | HC, 2}, {HV | HC, 1}, {HV | HC | CACHED, 1}},
    {{8 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {16 * GiB, 0}, {256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}});
// One type with every flag, as lavapipe reports.
const VkPhysicalDeviceMemoryProperties kUnified =
    makeProperties({{DL | HV | HC | CACHED, 0}}, {{16 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}});
// An integrated GPU whose memory is all device-local, one type cached.
const VkPhysicalDeviceMemoryProperties kIntegrated = makeProperties(
    {{DL, 0}, {DL | HV | HC, 0}, {DL | HV | HC | CACHED, 0}}, {{4 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}});
// The same in reverse, as some drivers list it: the order must not decide.
const VkPhysicalDeviceMemoryProperties kIntegratedReversed = makeProperties(
    {{DL | HV | HC | CACHED, 0}, {DL | HV | HC, 0}, {DL, 0}}, {{4 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}});
// A tiler: transient attachments and protected content come first.
const VkPhysicalDeviceMemoryProperties kTiler = makeProperties(
    {{DL | LAZY, 0}, {DL | PROTECTED, 0}, {DL, 0}, {DL | HV | HC, 0}}, {{4 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}});

VulkanAllocationCreateInfo request(VulkanMemoryUsage usage, std::uint32_t flags, VkMemoryPropertyFlags required,
                                   VkMemoryPropertyFlags preferred) {
    VulkanAllocationCreateInfo info;
    info.usage = usage;
    info.flags = flags;
    info.requiredFlags = required;
    info.preferredFlags = preferred;
    return info;
}

constexpr std::uint32_t SEQUENTIAL = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
constexpr std::uint32_t RANDOM = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM;
constexpr VulkanMemoryUsage AUTO = VulkanMemoryUsage::AUTO;
constexpr VulkanMemoryUsage UNKNOWN = VulkanMemoryUsage::UNKNOWN;

// What the device's callers ask for.
const VulkanAllocationCreateInfo kDefaultHeap = request(AUTO, 0, 0, DL);
const VulkanAllocationCreateInfo kUploadHeap = request(AUTO, SEQUENTIAL, 0, 0);
const VulkanAllocationCreateInfo kReadbackHeap = request(AUTO, RANDOM, 0, 0);
const VulkanAllocationCreateInfo kGpuUploadHeap = request(AUTO, SEQUENTIAL, DL | HV, 0);
const VulkanAllocationCreateInfo kTexture = request(UNKNOWN, 0, 0, DL);
const VulkanAllocationCreateInfo kDevicePool = request(UNKNOWN, 0, 0, DL);
const VulkanAllocationCreateInfo kUploadPool = request(UNKNOWN, SEQUENTIAL, 0, 0);
const VulkanAllocationCreateInfo kReadbackPool = request(UNKNOWN, RANDOM, 0, 0);

struct TypeCase {
    const char* name;
    const VkPhysicalDeviceMemoryProperties& properties;
    const VulkanAllocationCreateInfo& info;
    std::uint32_t memoryTypeBits;
    std::optional<std::uint32_t> expected;
};

// Each expectation is worked out by hand: cost = preferred flags missing +
// avoided flags present, among the types with every required flag.
const TypeCase kTypeCases[] = {
    {"discrete default: VRAM", kDiscrete, kDefaultHeap, ~0u, 0},
    {"discrete upload: write-combined system memory, not the BAR", kDiscrete, kUploadHeap, ~0u, 1},
    {"discrete read-back: cached system memory", kDiscrete, kReadbackHeap, ~0u, 2},
    {"discrete GPU upload: only the BAR qualifies", kDiscrete, kGpuUploadHeap, ~0u, 3},
    {"discrete texture: VRAM ties with the BAR, lowest index", kDiscrete, kTexture, ~0u, 0},
    {"discrete device pool", kDiscrete, kDevicePool, ~0u, 0},
    {"discrete upload pool: the three host-visible types tie", kDiscrete, kUploadPool, ~0u, 1},
    {"discrete read-back pool", kDiscrete, kReadbackPool, ~0u, 2},
    {"discrete default preferring host-visible: the BAR", kDiscrete, request(AUTO, 0, 0, DL | HV), ~0u, 3},
    {"discrete upload preferring device-local: the BAR", kDiscrete, request(AUTO, SEQUENTIAL, 0, DL), ~0u, 3},
    {"BAR listed first, default", kDiscreteBarFirst, kDefaultHeap, ~0u, 0},
    {"BAR listed first, upload still avoids the BAR", kDiscreteBarFirst, kUploadHeap, ~0u, 2},
    {"BAR listed first, read-back", kDiscreteBarFirst, kReadbackHeap, ~0u, 3},
    {"BAR listed first, GPU upload", kDiscreteBarFirst, kGpuUploadHeap, ~0u, 1},
    {"unified default", kUnified, kDefaultHeap, ~0u, 0},
    {"unified upload", kUnified, kUploadHeap, ~0u, 0},
    {"unified read-back", kUnified, kReadbackHeap, ~0u, 0},
    {"unified GPU upload", kUnified, kGpuUploadHeap, ~0u, 0},
    {"unified texture", kUnified, kTexture, ~0u, 0},
    {"integrated default: not host-visible", kIntegrated, kDefaultHeap, ~0u, 0},
    {"integrated upload: uncached", kIntegrated, kUploadHeap, ~0u, 1},
    {"integrated read-back: cached", kIntegrated, kReadbackHeap, ~0u, 2},
    {"integrated GPU upload: uncached", kIntegrated, kGpuUploadHeap, ~0u, 1},
    {"reversed integrated default: not host-visible", kIntegratedReversed, kDefaultHeap, ~0u, 2},
    {"reversed integrated upload: uncached", kIntegratedReversed, kUploadHeap, ~0u, 1},
    {"reversed integrated read-back: cached", kIntegratedReversed, kReadbackHeap, ~0u, 0},
    {"reversed integrated GPU upload: uncached", kIntegratedReversed, kGpuUploadHeap, ~0u, 1},
    {"reversed integrated texture: all tie", kIntegratedReversed, kTexture, ~0u, 0},
    // Masking by the resource's memoryTypeBits.
    {"default without VRAM: the BAR beats system memory", kDiscrete, kDefaultHeap, 0b1110, 3},
    {"read-back without the cached type: lowest of the rest", kDiscrete, kReadbackHeap, 0b1011, 1},
    {"upload allowed only the BAR", kDiscrete, kUploadHeap, 0b1000, 3},
    {"upload allowed only VRAM: none", kDiscrete, kUploadHeap, 0b0001, std::nullopt},
    {"bits above the type count: none", kDiscrete, kDefaultHeap, 0xFFFFFFF0u, std::nullopt},
    {"no bits: none", kDiscrete, kDefaultHeap, 0, std::nullopt},
    // Required flags no type has.
    {"cached device-local on discrete: none", kDiscrete, request(UNKNOWN, 0, DL | CACHED, 0), ~0u, std::nullopt},
    {"protected on discrete: none", kDiscrete, request(UNKNOWN, 0, PROTECTED, 0), ~0u, std::nullopt},
    // Special types only when required.
    {"tiler texture skips lazy and protected", kTiler, kTexture, ~0u, 2},
    {"tiler default skips lazy and protected", kTiler, kDefaultHeap, ~0u, 2},
    {"tiler transient attachment", kTiler, request(UNKNOWN, 0, LAZY, DL), ~0u, 0},
    {"tiler protected content", kTiler, request(UNKNOWN, 0, PROTECTED, 0), ~0u, 1},
};

TEST(vulkan_alloc_memory_type, chooses_by_required_preferred_and_avoided_flags) {
    for (const TypeCase& c : kTypeCases) {
        EXPECT_EQ(chooseVulkanMemoryType(c.properties, c.memoryTypeBits, c.info), c.expected) << c.name;
    }
}

// ---- Block metadata -------------------------------------------------------------

constexpr auto LIN = VulkanResourceTiling::LINEAR;
constexpr auto OPT = VulkanResourceTiling::OPTIMAL;

struct Step {
    enum Kind { ALLOCATE, FREE } kind;
    std::uint64_t value; // size to allocate or offset to free
    std::uint64_t alignment;
    std::optional<std::uint64_t> expected; // offset; none for a refusal
    VulkanResourceTiling tiling = LIN;
};

// Buffers unless the tiling is given.
Step place(std::uint64_t size, std::uint64_t alignment, std::uint64_t offset, VulkanResourceTiling tiling = LIN) {
    return {Step::ALLOCATE, size, alignment, offset, tiling};
}
Step refuse(std::uint64_t size, std::uint64_t alignment) { return {Step::ALLOCATE, size, alignment, std::nullopt}; }
Step release(std::uint64_t offset) { return {Step::FREE, offset, 0, std::nullopt}; }

struct BlockScript {
    std::string name;
    std::uint64_t blockSize;
    std::uint64_t granularity;
    VulkanMemoryBlockAlgorithm algorithm;
    std::vector<Step> steps;
    std::uint64_t freeBytesAtEnd;
    std::uint64_t allocationsAtEnd;
};

constexpr auto GENERAL = VulkanMemoryBlockAlgorithm::GENERAL;
constexpr auto LINEAR = VulkanMemoryBlockAlgorithm::LINEAR;

std::vector<BlockScript> blockScripts() {
    std::vector<BlockScript> scripts = {
        {"alignment after an odd size; the padding stays usable",
         1024,
         1,
         GENERAL,
         {place(3, 1, 0), place(100, 64, 64), place(61, 1, 3), place(5, 16, 176), place(12, 4, 164), place(1, 1, 181)},
         1024 - 3 - 100 - 61 - 5 - 12 - 1,
         6},
        {"best fit: the smallest hole that holds the request, ties to the lowest offset",
         1000,
         1,
         GENERAL,
         {place(100, 1, 0), place(300, 1, 100), place(50, 1, 400), place(200, 1, 450), place(50, 1, 650), release(100),
          release(450),
          // Holes: 300 at 100, 200 at 450, 300 at 700.
          place(150, 1, 450), place(250, 1, 100), place(300, 1, 700)},
         1000 - 100 - 50 - 50 - 150 - 250 - 300,
         6},
        {"full block refuses",
         256,
         1,
         GENERAL,
         {refuse(257, 1), refuse(0, 1), place(256, 1, 0), refuse(1, 1), release(0), place(200, 1, 0), refuse(57, 1),
          place(56, 1, 200)},
         0,
         2},
        {"alignment padding that runs past the end refuses",
         100,
         1,
         GENERAL,
         {place(10, 1, 0), refuse(50, 64), place(50, 32, 32)},
         40,
         2},
        {"linear: the end moves back to the last live allocation",
         1000,
         1,
         LINEAR,
         {place(100, 1, 0), place(100, 1, 100), place(50, 64, 256),
          // A freed middle allocation leaves the end where it is.
          release(100), place(10, 1, 306), release(306), release(256),
          // Now the last live one ends at 100.
          place(10, 1, 100), release(100), release(0), place(10, 1, 0)},
         990,
         1},
        {"linear: a hole before a live allocation is not reused",
         300,
         1,
         LINEAR,
         {place(100, 1, 0), place(100, 1, 100), place(100, 1, 200), release(0), refuse(50, 1), release(200),
          place(100, 1, 200)},
         100,
         2},
    };
    // Three neighbours freed in every order that matters merge into one
    // range: the fourth allocation keeps the block full until then.
    const std::vector<std::vector<std::uint64_t>> orders = {{100, 0, 200}, {0, 200, 100}, {200, 100, 0}};
    for (const std::vector<std::uint64_t>& order : orders) {
        BlockScript script{"merging neighbours freed at " + std::to_string(order[0]) + ", " + std::to_string(order[1]) +
                               ", " + std::to_string(order[2]),
                           400,
                           1,
                           GENERAL,
                           {place(100, 1, 0), place(100, 1, 100), place(100, 1, 200), place(100, 1, 300)},
                           0,
                           2};
        for (std::uint64_t offset : order) {
            script.steps.push_back(release(offset));
        }
        script.steps.push_back(refuse(301, 1));
        script.steps.push_back(place(300, 1, 0));
        scripts.push_back(script);
    }
    // More holes of the request's size than the search weighs, none of them
    // aligned: the best hole sure to fit is still found past them.
    BlockScript spoiled{"past many holes that alignment spoils", 65536, 1, GENERAL, {place(1, 1, 0)}, 65536 - 121, 22};
    for (std::uint64_t hole = 0; hole < 19; ++hole) {
        spoiled.steps.push_back(place(100, 1, 1 + 101 * hole));
        spoiled.steps.push_back(place(1, 1, 101 + 101 * hole));
    }
    spoiled.steps.push_back(place(300, 1, 1920));
    spoiled.steps.push_back(place(1, 1, 2220));
    for (std::uint64_t hole = 0; hole < 19; ++hole) {
        spoiled.steps.push_back(release(1 + 101 * hole));
    }
    spoiled.steps.push_back(release(1920));
    spoiled.steps.push_back(place(100, 64, 1920));
    scripts.push_back(spoiled);
    return scripts;
}

void runBlockScript(const BlockScript& script) {
    SCOPED_TRACE(script.name);
    VulkanMemoryBlockMetadata block(script.blockSize, script.granularity, script.algorithm);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        if (step.kind == Step::FREE) {
            EXPECT_TRUE(block.free(step.value)) << "step " << i;
        } else {
            EXPECT_EQ(block.allocate(step.value, step.alignment, step.tiling), step.expected) << "step " << i;
        }
    }
    EXPECT_EQ(block.getFreeBytes(), script.freeBytesAtEnd);
    EXPECT_EQ(block.getAllocationCount(), script.allocationsAtEnd);
}

TEST(vulkan_alloc_block, places_frees_and_merges) {
    for (const BlockScript& script : blockScripts()) {
        runBlockScript(script);
    }
}

// bufferImageGranularity of 1024: only a buffer (or linear image) and an
// optimal image must not share a page, so resources of one kind pack as
// tightly as their alignment allows. Worked by hand from the free ranges,
// smallest first.
TEST(vulkan_alloc_granularity, separates_only_linear_from_optimal_neighbours) {
    const BlockScript scripts[] = {
        {"small buffers packed tightly, not one per page",
         8192,
         1024,
         GENERAL,
         {place(256, 256, 0), place(256, 256, 256), place(256, 256, 512), place(256, 256, 768),
          place(256, 256, 1024)},
         8192 - 5 * 256,
         5},
        {"small optimal images packed tightly",
         8192,
         1024,
         GENERAL,
         {place(100, 64, 0, OPT), place(100, 64, 128, OPT), place(100, 64, 256, OPT)},
         8192 - 300,
         3},
        {"a linear next to an optimal one moves to the next page",
         8192,
         1024,
         GENERAL,
         {place(100, 64, 0),
          // 128 would share page 0 with the buffer.
          place(100, 64, 1024, OPT),
          // Holes: 924 at 100, 7068 at 1124. The buffer ends in page 0,
          // the image starts page 1: no conflict.
          place(100, 64, 128),
          // Holes: 28 at 100, 796 at 228, 7068 at 1124. At 256 the image
          // would share page 0 with the buffer at 128, and page 1 does not
          // fit in the hole; next to the other image at 1152 it may.
          place(10, 64, 1152, OPT),
          // Only the last hole holds it: 1216 shares page 1 with the image.
          place(1000, 64, 2048)},
         8192 - 100 - 100 - 100 - 10 - 1000,
         5},
        {"a hole whose end shares a page with an optimal image refuses a buffer",
         8192,
         1024,
         GENERAL,
         {place(1024, 1024, 0, OPT), place(100, 64, 1024, OPT), place(100, 64, 1152, OPT), release(1024),
          // Hole of 128 at 1024: the buffer would end in page 1 where the
          // image at 1152 starts, so it goes past that image, to page 2.
          place(64, 64, 2048),
          // An image is welcome in the hole.
          place(64, 64, 1024, OPT)},
         8192 - 1024 - 100 - 64 - 64,
         4},
        {"linear algorithm: the end moves to the next page only between kinds",
         8192,
         1024,
         LINEAR,
         {place(100, 64, 0), place(100, 64, 128), place(100, 64, 1024, OPT), place(10, 16, 1136, OPT),
          place(1, 1, 2048), release(2048), place(1, 1, 1146, OPT)},
         8192 - 100 - 100 - 100 - 10 - 1,
         5},
        {"granularity 1: kinds mix freely",
         1024,
         1,
         GENERAL,
         {place(100, 1, 0), place(100, 1, 100, OPT), place(100, 1, 200), place(100, 4, 300, OPT)},
         1024 - 400,
         4},
    };
    for (const BlockScript& script : scripts) {
        runBlockScript(script);
    }
}

TEST(vulkan_alloc_block, free_of_an_offset_that_holds_nothing) {
    for (VulkanMemoryBlockAlgorithm algorithm : {GENERAL, LINEAR}) {
        VulkanMemoryBlockMetadata block(1024, 1, algorithm);
        EXPECT_FALSE(block.free(0));
        ASSERT_EQ(block.allocate(100, 1, LIN), 0u);
        EXPECT_FALSE(block.free(50)); // inside, not at the start
        EXPECT_TRUE(block.free(0));
        EXPECT_FALSE(block.free(0)); // twice
        EXPECT_TRUE(block.isEmpty());
        EXPECT_EQ(block.getFreeBytes(), 1024u);
    }
}

// Random traffic checked against a plain list of live ranges: no two
// overlap, every offset keeps its alignment, a buffer and an optimal image
// never share a page, and once everything is freed the whole block is one
// range again.
TEST(vulkan_alloc_block, random_traffic_never_overlaps_and_merges_back) {
    for (std::uint64_t granularity : {1ull, 256ull}) {
        SCOPED_TRACE(granularity);
        constexpr std::uint64_t blockSize = 1 << 20;
        VulkanMemoryBlockMetadata block(blockSize, granularity, GENERAL);
        std::mt19937 random(1234);
        struct Live {
            std::uint64_t size;
            VulkanResourceTiling tiling;
        };
        std::map<std::uint64_t, Live> live; // by offset
        const auto separated = [granularity](std::uint64_t offset, const Live& first, std::uint64_t nextOffset,
                                             const Live& second) {
            if (first.tiling == second.tiling) return offset + first.size <= nextOffset;
            return (offset + first.size + granularity - 1) / granularity * granularity <= nextOffset;
        };
        for (int i = 0; i < 20000; ++i) {
            if (!live.empty() && random() % 3 == 0) {
                auto it = live.begin();
                std::advance(it, random() % live.size());
                ASSERT_TRUE(block.free(it->first));
                live.erase(it);
                continue;
            }
            const Live made{1 + random() % 8000, random() % 2 == 0 ? LIN : OPT};
            const std::uint64_t alignment = 1ull << (random() % 9);
            const std::optional<std::uint64_t> offset = block.allocate(made.size, alignment, made.tiling);
            if (!offset) {
                continue;
            }
            ASSERT_EQ(*offset % alignment, 0u);
            ASSERT_LE(*offset + made.size, blockSize);
            const auto next = live.lower_bound(*offset);
            if (next != live.end()) {
                ASSERT_TRUE(separated(*offset, made, next->first, next->second)) << *offset;
            }
            if (next != live.begin()) {
                const auto previous = std::prev(next);
                ASSERT_TRUE(separated(previous->first, previous->second, *offset, made)) << *offset;
            }
            live.emplace(*offset, made);
        }
        ASSERT_EQ(block.getAllocationCount(), live.size());
        for (const auto& [offset, made] : live) {
            ASSERT_TRUE(block.free(offset));
        }
        EXPECT_TRUE(block.isEmpty());
        EXPECT_EQ(block.getFreeBytes(), blockSize);
        EXPECT_EQ(block.allocate(blockSize, 1, OPT), 0u);
    }
}

} // namespace
