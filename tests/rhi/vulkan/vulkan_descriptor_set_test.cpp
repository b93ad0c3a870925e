// Vulkan descriptor sets on lavapipe under the validation layer. Every
// vkUpdateDescriptorSets call the sets make is recorded on its way to the
// driver, so the tests see exactly which binding, element, type, view,
// offset and range each write carries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rhi/render_builders.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_vulkan.h"
#include "vulkan_buffer.h"
#include "vulkan_descriptor_set.h"
#include "vulkan_device.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_sampler.h"
#include "vulkan_texture.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Tarvis;
using Type = RenderDescriptorRangeType;

// What the sets handed the driver, recorded on the way: every write, and
// the layout, pool and allocation of every set made.
struct RecordedWrite {
    // The set the write targets, copied from dstSet so each test can check that the write landed
    // in the set under test.
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::uint32_t binding = 0;
    std::uint32_t arrayElement = 0;
    std::uint32_t descriptorCount = 0;
    // Starts at VK_DESCRIPTOR_TYPE_MAX_ENUM, which no real write carries, so an entry that was
    // never filled cannot match an expected type.
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    // Holds a value only when the write carried a buffer info pointer, so tests can tell "no
    // buffer info" apart from a zeroed one.
    std::optional<VkDescriptorBufferInfo> bufferInfo;
    // Filled for image and sampler writes alike; a sampler-only write still brings an image info,
    // with a null image view.
    std::optional<VkDescriptorImageInfo> imageInfo;
    // Stays VK_NULL_HANDLE unless the write pointed at a texel buffer view.
    VkBufferView texelBufferView = VK_NULL_HANDLE;
};

// One entry per vkCreateDescriptorSetLayout call, in call order.
struct RecordedLayout {
    VkDescriptorSetLayoutCreateFlags flags = 0;
    // An inner list is empty where that binding's pImmutableSamplers was null.
    std::vector<std::vector<VkSampler>> immutableSamplers; // per binding
    std::vector<VkDescriptorBindingFlags> bindingFlags;    // empty when none were chained
};

// One entry per vkCreateDescriptorPool call; sizes totals descriptor counts by type, so two pool
// sizes of one type show up as a single sum.
struct RecordedPool {
    VkDescriptorPoolCreateFlags flags = 0;
    std::uint32_t maxSets = 0;
    std::map<VkDescriptorType, std::uint32_t> sizes;
};

// The whole log for one test. The fixture owns it and the recorders reach it through the global
// pointer; each list grows in call order, and tests clear only the writes.
struct Recorded {
    std::vector<RecordedWrite> writes;
    std::vector<RecordedLayout> layouts;
    std::vector<RecordedPool> pools;
    std::vector<std::optional<std::uint32_t>> variableCounts; // per allocation
};

// The entry points are plain function pointers, so the recorders they call
// reach the record and the driver through these; only the fixture sets and
// clears them.
Recorded* recorded = nullptr;
// The real entry points, saved before the recorders replace them, so each recorder can forward its
// call and TearDown can put them back.
struct {
    PFN_vkUpdateDescriptorSets updateDescriptorSets = nullptr;
    PFN_vkCreateDescriptorSetLayout createDescriptorSetLayout = nullptr;
    PFN_vkCreateDescriptorPool createDescriptorPool = nullptr;
    PFN_vkAllocateDescriptorSets allocateDescriptorSets = nullptr;
} driver;

// Walks a pNext chain and returns the first structure whose sType matches, cast to Record. It
// returns null when next is null or no link matches; only the shared header of each link is read
// until a match.
template <typename Record> const Record* findChained(const void* next, VkStructureType type) {
    for (auto* header = static_cast<const VkBaseInStructure*>(next); header != nullptr; header = header->pNext) {
        if (header->sType == type) return reinterpret_cast<const Record*>(header);
    }
    return nullptr;
}

void VKAPI_PTR recordUpdateDescriptorSets(VkDevice device, std::uint32_t writeCount, const VkWriteDescriptorSet* writes,
                                          std::uint32_t copyCount, const VkCopyDescriptorSet* copies) {
    // A write is one call with one descriptor.
    EXPECT_EQ(writeCount, 1u);
    // Copies are forwarded but never recorded, so none may occur.
    EXPECT_EQ(copyCount, 0u);
    for (std::uint32_t i = 0; i < writeCount; i++) {
        const VkWriteDescriptorSet& write = writes[i];
        RecordedWrite entry;
        entry.set = write.dstSet;
        entry.binding = write.dstBinding;
        entry.arrayElement = write.dstArrayElement;
        entry.descriptorCount = write.descriptorCount;
        entry.type = write.descriptorType;
        // Only the first element behind each info pointer is copied, which covers a write of one
        // descriptor; a null pointer leaves the field empty.
        if (write.pBufferInfo != nullptr) entry.bufferInfo = *write.pBufferInfo;
        if (write.pImageInfo != nullptr) entry.imageInfo = *write.pImageInfo;
        if (write.pTexelBufferView != nullptr) entry.texelBufferView = *write.pTexelBufferView;
        recorded->writes.push_back(entry);
    }
    // Forwarding after recording keeps the real update happening, so the validation layer still
    // checks every write the tests make.
    driver.updateDescriptorSets(device, writeCount, writes, copyCount, copies);
}

// Records the layout's flags, immutable samplers and chained binding flags, then lets the driver
// create it; the record is kept whatever the driver returns.
VkResult VKAPI_PTR recordCreateDescriptorSetLayout(VkDevice device, const VkDescriptorSetLayoutCreateInfo* createInfo,
                                                   const VkAllocationCallbacks* allocator,
                                                   VkDescriptorSetLayout* layout) {
    RecordedLayout entry;
    entry.flags = createInfo->flags;
    for (std::uint32_t i = 0; i < createInfo->bindingCount; i++) {
        const VkDescriptorSetLayoutBinding& binding = createInfo->pBindings[i];
        const VkSampler* samplers = binding.pImmutableSamplers;
        // A vector built from a null begin and end is empty; otherwise it copies descriptorCount
        // handles, for example two for a binding given two samplers.
        entry.immutableSamplers.emplace_back(samplers,
                                             samplers == nullptr ? samplers : samplers + binding.descriptorCount);
    }
    // Binding flags arrive only through a chained binding-flags structure; without one,
    // bindingFlags stays empty, which the bounded tests expect.
    if (const auto* flagsInfo = findChained<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
            createInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO)) {
        entry.bindingFlags.assign(flagsInfo->pBindingFlags, flagsInfo->pBindingFlags + flagsInfo->bindingCount);
    }
    recorded->layouts.push_back(entry);
    return driver.createDescriptorSetLayout(device, createInfo, allocator, layout);
}

// Records the pool's flags, maxSets and per-type totals, then lets the driver create the pool.
VkResult VKAPI_PTR recordCreateDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo* createInfo,
                                              const VkAllocationCallbacks* allocator, VkDescriptorPool* pool) {
    RecordedPool entry;
    entry.flags = createInfo->flags;
    entry.maxSets = createInfo->maxSets;
    for (std::uint32_t i = 0; i < createInfo->poolSizeCount; i++) {
        // Adding with += keeps the total when one type appears in several pool sizes; operator[]
        // starts each new type at 0.
        entry.sizes[createInfo->pPoolSizes[i].type] += createInfo->pPoolSizes[i].descriptorCount;
    }
    recorded->pools.push_back(entry);
    return driver.createDescriptorPool(device, createInfo, allocator, pool);
}

// Logs one optional count per allocation call: the first variable descriptor count when one is
// chained, std::nullopt otherwise.
VkResult VKAPI_PTR recordAllocateDescriptorSets(VkDevice device, const VkDescriptorSetAllocateInfo* allocateInfo,
                                                VkDescriptorSet* sets) {
    std::optional<std::uint32_t> variableCount;
    if (const auto* countInfo = findChained<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
            allocateInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO)) {
        EXPECT_EQ(countInfo->descriptorSetCount, 1u);
        // The size check keeps an empty count array from being read when the expectation above
        // fails.
        if (countInfo->descriptorSetCount > 0) variableCount = countInfo->pDescriptorCounts[0];
    }
    recorded->variableCounts.push_back(variableCount);
    return driver.allocateDescriptorSets(device, allocateInfo, sets);
}

// Each test gets a fresh device from DeviceTest, with the four entry points swapped for recorders
// while the test runs.
class VulkanResourcesDescriptorSetTest : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // If the device failed to come up, the swap is skipped; recorded stays null, and TearDown
        // then leaves the entry points alone.
        if (HasFatalFailure()) return;
        // This is checked before the swap, so a failure here also leaves recorded null and the
        // entry points untouched.
        ASSERT_TRUE(device->capabilities.descriptorIndexing);
        // The record must be reachable before any recorder can run.
        recorded = &calls;
        // The originals are saved before they are overwritten; doing these steps the other way
        // round would make each recorder forward to itself.
        driver = {vkUpdateDescriptorSets, vkCreateDescriptorSetLayout, vkCreateDescriptorPool,
                  vkAllocateDescriptorSets};
        vkUpdateDescriptorSets = recordUpdateDescriptorSets;
        vkCreateDescriptorSetLayout = recordCreateDescriptorSetLayout;
        vkCreateDescriptorPool = recordCreateDescriptorPool;
        vkAllocateDescriptorSets = recordAllocateDescriptorSets;
    }

    void TearDown() override {
        // recorded is set only once SetUp reaches the swap, so a test that failed earlier skips
        // the restore rather than writing null pointers into the entry points.
        if (recorded != nullptr) {
            vkUpdateDescriptorSets = driver.updateDescriptorSets;
            vkCreateDescriptorSetLayout = driver.createDescriptorSetLayout;
            vkCreateDescriptorPool = driver.createDescriptorPool;
            vkAllocateDescriptorSets = driver.allocateDescriptorSets;
        }
        // Clearing both globals leaves nothing from this test for the next one to reach.
        driver = {};
        recorded = nullptr;
        // Newest first, so views go before the buffers and textures they view.
        while (!objects.empty())
            objects.pop_back();
        // The base teardown runs last, after every kept object is gone.
        DeviceTest::TearDown();
    }

    // Creates a set through the generic builder and takes it as the Vulkan type so tests can read
    // its handles; the cast relies on the fixture's device being the Vulkan one.
    std::unique_ptr<VulkanDescriptorSet> createSet(const RenderDescriptorSetBuilder& builder) {
        std::unique_ptr<RenderDescriptorSet> set = builder.create(*device);
        return std::unique_ptr<VulkanDescriptorSet>(static_cast<VulkanDescriptorSet*>(set.release()));
    }

    // Objects live until the fixture ends, after every set that names them.
    template <typename Vulkan, typename Render> Vulkan* keep(std::unique_ptr<Render> object) {
        EXPECT_NE(object, nullptr);
        // The raw pointer is taken before release; ownership passes to objects, not to the caller.
        auto* kept = static_cast<Vulkan*>(object.get());
        // A shared_ptr<void> whose deleter casts back to Render lets one list own objects of every
        // kind and delete each one through the type it was made as.
        objects.push_back(std::shared_ptr<void>(object.release(), [](void* p) { delete static_cast<Render*>(p); }));
        return kept;
    }

    // Buffers go in the DEFAULT heap with the flags given; the 256-byte size used by the tests is
    // what their full-buffer ranges expect.
    VulkanBuffer* createBuffer(std::uint64_t size, RenderBufferFlags flags) {
        RenderBufferDescription desc;
        desc.size = size;
        desc.heapType = RenderHeapType::DEFAULT;
        desc.flags = flags;
        VulkanBuffer* buffer = keep<VulkanBuffer>(device->createBuffer(desc));
        EXPECT_NE(buffer->vk, VK_NULL_HANDLE);
        return buffer;
    }

    // The view is kept after its buffer in objects, so TearDown destroys it first.
    VulkanBufferFormattedView* createFormattedView(VulkanBuffer* buffer, RenderFormat format) {
        VulkanBufferFormattedView* view = keep<VulkanBufferFormattedView>(buffer->createBufferFormattedView(format));
        EXPECT_NE(view->vk, VK_NULL_HANDLE);
        return view;
    }

    // An 8 by 8 RGBA texture with two mip levels, so createMipView has a second level to view
    // apart from the whole image.
    VulkanTexture* createTexture(RenderTextureFlags flags) {
        RenderTextureDescription desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = 8;
        desc.height = 8;
        desc.depth = 1;
        desc.mipLevels = 2;
        desc.arraySize = 1;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        desc.flags = flags;
        VulkanTexture* texture = keep<VulkanTexture>(device->createTexture(desc));
        EXPECT_NE(texture->imageView, VK_NULL_HANDLE);
        return texture;
    }

    // Views mip 1 alone, giving a handle distinct from the texture's default imageView, so a test
    // can tell which one a write used.
    VulkanTextureView* createMipView(VulkanTexture* texture) {
        RenderTextureViewDescription desc;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        desc.mipSlice = 1;
        desc.mipLevels = 1;
        VulkanTextureView* view = keep<VulkanTextureView>(texture->createTextureView(desc));
        EXPECT_NE(view->vk, VK_NULL_HANDLE);
        return view;
    }

    // Each call makes a new sampler, so two calls give two handles even with the same filter.
    VulkanSampler* createSampler(RenderSamplerFilter filter = RenderSamplerFilter::LINEAR) {
        RenderSamplerDescription desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = RenderSamplerMipmapMode::LINEAR;
        desc.addressU = RenderSamplerAddressMode::CLAMP;
        desc.addressV = RenderSamplerAddressMode::CLAMP;
        desc.addressW = RenderSamplerAddressMode::CLAMP;
        desc.comparisonFunc = RenderCompareFunction::NEVER;
        desc.borderColor = RenderSamplerBorderColor::OPAQUE_BLACK;
        desc.maxLOD = 16.0f;
        desc.shaderVisibility = RenderSamplerVisibility::ALL;
        VulkanSampler* sampler = keep<VulkanSampler>(device->createSampler(desc));
        EXPECT_NE(sampler->vk, VK_NULL_HANDLE);
        return sampler;
    }

    // Type-erased owners of everything keep made, popped newest first in TearDown.
    std::vector<std::shared_ptr<void>> objects;
    // The log the recorders append to while this fixture runs.
    Recorded calls;
    // Shorthand for the write log; tests clear it before a step so that writes[0] is that step's
    // write.
    std::vector<RecordedWrite>& writes = calls.writes;
};

// addRange takes a type, a binding and a count, and returns the range's first descriptor index. So
// the READ_WRITE_TEXTURE range is index 1 while it sits at binding 2, and writing index 1 must
// reach binding 2, element 0, as a storage image with no sampler and the layout that was passed
// in.
TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_worked_example_writes_binding_two) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addRange(Type::TEXTURE, 1, 1), 0u);
    EXPECT_EQ(builder.addRange(Type::READ_WRITE_TEXTURE, 2, 1), 1u);
    builder.end();
    std::unique_ptr<VulkanDescriptorSet> set = createSet(builder);
    ASSERT_NE(set->vk, VK_NULL_HANDLE);

    VulkanTexture* storageTexture = createTexture(RenderTextureFlags::STORAGE);
    // The null last argument means no view, so the write must use the texture's own imageView.
    set->setTexture(1, storageTexture, RenderTextureLayout::GENERAL, nullptr);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].set, set->vk);
    EXPECT_EQ(writes[0].binding, 2u);
    EXPECT_EQ(writes[0].arrayElement, 0u);
    EXPECT_EQ(writes[0].descriptorCount, 1u);
    EXPECT_EQ(writes[0].type, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
    ASSERT_TRUE(writes[0].imageInfo);
    EXPECT_EQ(writes[0].imageInfo->sampler, VK_NULL_HANDLE);
    EXPECT_EQ(writes[0].imageInfo->imageView, storageTexture->imageView);
    EXPECT_EQ(writes[0].imageInfo->imageLayout, VK_IMAGE_LAYOUT_GENERAL);
}

// One range of every kind a set can write, each written once.
TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_every_range_kind) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    // Each index counts the descriptors of the earlier ranges. constants is 0, and its count of 2
    // pushes formatted to 2, textures to 4, sampler to 7, structured to 8 and
    // accelerationStructure to 12.
    const std::uint32_t constants = builder.addRange(Type::CONSTANT_BUFFER, 0, 2);
    const std::uint32_t formatted = builder.addRange(Type::FORMATTED_BUFFER, 1, 1);
    const std::uint32_t rwFormatted = builder.addRange(Type::READ_WRITE_FORMATTED_BUFFER, 2, 1);
    const std::uint32_t textures = builder.addRange(Type::TEXTURE, 3, 2);
    const std::uint32_t rwTexture = builder.addRange(Type::READ_WRITE_TEXTURE, 4, 1);
    const std::uint32_t sampler = builder.addRange(Type::SAMPLER, 5, 1);
    const std::uint32_t structured = builder.addRange(Type::STRUCTURED_BUFFER, 6, 1);
    const std::uint32_t rwStructured = builder.addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 7, 1);
    const std::uint32_t byteAddress = builder.addRange(Type::BYTE_ADDRESS_BUFFER, 8, 1);
    const std::uint32_t rwByteAddress = builder.addRange(Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 9, 1);
    const std::uint32_t accelerationStructure = builder.addRange(Type::ACCELERATION_STRUCTURE, 10, 1);
    builder.end();
    std::unique_ptr<VulkanDescriptorSet> set = createSet(builder);
    ASSERT_NE(set->vk, VK_NULL_HANDLE);

    // Bounded sets: no flags, a pool of exactly their counts, no variable count.
    ASSERT_EQ(calls.layouts.size(), 1u);
    EXPECT_EQ(calls.layouts[0].flags, 0u);
    EXPECT_TRUE(calls.layouts[0].bindingFlags.empty());
    ASSERT_EQ(calls.pools.size(), 1u);
    EXPECT_EQ(calls.pools[0].flags, 0u);
    EXPECT_EQ(calls.pools[0].maxSets, 1u);
    // The structured and byte-address ranges, plain and read-write, all map to storage buffers, so
    // the pool holds 4 of them; the two constant descriptors give 2 uniform buffers.
    EXPECT_EQ(calls.pools[0].sizes, (std::map<VkDescriptorType, std::uint32_t>{
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                        {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4},
                                        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1},
                                    }));
    // One allocation, with no variable count chained.
    EXPECT_EQ(calls.variableCounts, (std::vector<std::optional<std::uint32_t>>{std::nullopt}));

    VulkanBuffer* constantBuffer = createBuffer(256, RenderBufferFlags::CONSTANT);
    // The texel buffer has both FORMATTED and STORAGE, so one view can back both the read-only and
    // the read-write formatted ranges.
    VulkanBuffer* texelBuffer = createBuffer(256, RenderBufferFlags::FORMATTED | RenderBufferFlags::STORAGE);
    VulkanBufferFormattedView* texelView = createFormattedView(texelBuffer, RenderFormat::R32_FLOAT);
    VulkanBuffer* storageBuffer = createBuffer(256, RenderBufferFlags::STORAGE);
    // One structured view shared by the structured cases and the first formatted case, where it is
    // passed alongside the formatted view.
    const RenderBufferStructuredView elementsFrom4{16, 4};

    const struct {
        std::uint32_t index;
        const VulkanBuffer* buffer;
        std::uint64_t size;
        const RenderBufferStructuredView* structuredView;
        const VulkanBufferFormattedView* formattedView;
        std::uint32_t binding;
        std::uint32_t arrayElement;
        VkDescriptorType type;
        std::uint64_t offset;
        std::uint64_t range;
    } cases[] = {
        // Size 0 is the buffer's size from its description.
        {constants, constantBuffer, 0, nullptr, nullptr, 0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 256},
        {constants + 1, constantBuffer, 64, nullptr, nullptr, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 64},
        // Given both views, the formatted one wins and the offset stays 0.
        {formatted, texelBuffer, 0, &elementsFrom4, texelView, 1, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 0, 256},
        {rwFormatted, texelBuffer, 0, nullptr, texelView, 2, 0, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 0, 256},
        // Stride 16 from element 4: offset 64, and the range counts from there.
        {structured, storageBuffer, 0, &elementsFrom4, nullptr, 6, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64, 192},
        {rwStructured, storageBuffer, 32, &elementsFrom4, nullptr, 7, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64, 32},
        {byteAddress, storageBuffer, 0, nullptr, nullptr, 8, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0, 256},
        {rwByteAddress, storageBuffer, 128, nullptr, nullptr, 9, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0, 128},
    };
    // Clearing first makes writes[0] this case's write, and one setBuffer must make exactly one
    // update call.
    for (const auto& c : cases) {
        SCOPED_TRACE("descriptor index " + std::to_string(c.index));
        writes.clear();
        set->setBuffer(c.index, c.buffer, c.size, c.structuredView, c.formattedView);
        ASSERT_EQ(writes.size(), 1u);
        const RecordedWrite& write = writes[0];
        EXPECT_EQ(write.set, set->vk);
        EXPECT_EQ(write.binding, c.binding);
        EXPECT_EQ(write.arrayElement, c.arrayElement);
        EXPECT_EQ(write.descriptorCount, 1u);
        EXPECT_EQ(write.type, c.type);
        ASSERT_TRUE(write.bufferInfo);
        EXPECT_EQ(write.bufferInfo->buffer, c.buffer->vk);
        EXPECT_EQ(write.bufferInfo->offset, c.offset);
        // For example, rwByteAddress has no structured view, so its offset is 0 and its size of
        // 128 passes through as the range.
        EXPECT_EQ(write.bufferInfo->range, c.range);
        // Only the formatted cases carry a texel view; every other write must leave it null.
        EXPECT_EQ(write.texelBufferView, c.formattedView != nullptr ? c.formattedView->vk : VK_NULL_HANDLE);
    }

    // Three kinds of image write: a whole-image default view, a single-mip view, and a storage
    // texture.
    VulkanTexture* texture = createTexture(RenderTextureFlags::NONE);
    VulkanTextureView* mipView = createMipView(texture);
    VulkanTexture* storageTexture = createTexture(RenderTextureFlags::STORAGE);
    VulkanSampler* linearSampler = createSampler();
    const struct {
        std::uint32_t index;
        const VulkanTexture* texture;
        RenderTextureLayout layout;
        const VulkanTextureView* view;
        std::uint32_t binding;
        std::uint32_t arrayElement;
        VkDescriptorType type;
        VkImageLayout imageLayout;
    } textureCases[] = {
        // No view: the texture's default view of the whole image.
        {textures, texture, RenderTextureLayout::SHADER_READ, nullptr, 3, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {textures + 1, texture, RenderTextureLayout::GENERAL, mipView, 3, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
         VK_IMAGE_LAYOUT_GENERAL},
        {rwTexture, storageTexture, RenderTextureLayout::GENERAL, nullptr, 4, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
         VK_IMAGE_LAYOUT_GENERAL},
    };
    for (const auto& c : textureCases) {
        SCOPED_TRACE("descriptor index " + std::to_string(c.index));
        writes.clear();
        set->setTexture(c.index, c.texture, c.layout, c.view);
        ASSERT_EQ(writes.size(), 1u);
        const RecordedWrite& write = writes[0];
        EXPECT_EQ(write.binding, c.binding);
        EXPECT_EQ(write.arrayElement, c.arrayElement);
        EXPECT_EQ(write.type, c.type);
        ASSERT_TRUE(write.imageInfo);
        EXPECT_EQ(write.imageInfo->sampler, VK_NULL_HANDLE);
        // With no view, the texture's imageView is expected; otherwise the view's own handle.
        EXPECT_EQ(write.imageInfo->imageView, c.view != nullptr ? c.view->vk : c.texture->imageView);
        // The layout maps straight through. The mip view is written in GENERAL, which shows the
        // view does not fix the layout.
        EXPECT_EQ(write.imageInfo->imageLayout, c.imageLayout);
    }

    writes.clear();
    // The sampler range is at index 7 and binding 5; its write carries the handle in an image info
    // with no view.
    set->setSampler(sampler, linearSampler);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].binding, 5u);
    EXPECT_EQ(writes[0].type, VK_DESCRIPTOR_TYPE_SAMPLER);
    ASSERT_TRUE(writes[0].imageInfo);
    EXPECT_EQ(writes[0].imageInfo->sampler, linearSampler->vk);
    EXPECT_EQ(writes[0].imageInfo->imageView, VK_NULL_HANDLE);

    // Null resources write nothing and say nothing.
    writes.clear();
    ::testing::internal::CaptureStderr();
    set->setBuffer(constants, nullptr, 0, nullptr, nullptr);
    // A structured view without a buffer still writes nothing.
    set->setBuffer(structured, nullptr, 0, &elementsFrom4, nullptr);
    set->setTexture(textures, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
    set->setSampler(sampler, nullptr);
    // The acceleration structure range is exercised only with a null resource.
    set->setAccelerationStructure(accelerationStructure, nullptr);
    // Capturing stderr shows the null calls print nothing, as well as writing nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(writes.empty());
}

// The renderer's texture array: a boundless range of 8192 textures after
// one other range, of which a set allocates only boundlessCount.
TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_boundless_textures) {
    // One texture made before the loop serves both passes, since the writes only name it.
    VulkanTexture* texture = createTexture(RenderTextureFlags::NONE);
    // The record lists grow across both passes, so the checks below read back() for this pass's
    // entries.
    for (const std::uint32_t boundlessCount : {300u, 0u}) {
        SCOPED_TRACE("boundlessCount " + std::to_string(boundlessCount));
        RenderDescriptorSetBuilder builder;
        builder.begin();
        builder.addRange(Type::SAMPLER, 0, 1);
        const std::uint32_t first = builder.addRange(Type::TEXTURE, 1, 8192);
        // end(true, boundlessCount) marks the last range boundless and asks for boundlessCount
        // descriptors in it.
        builder.end(true, boundlessCount);
        // The sampler range takes index 0, so the texture array starts at 1.
        ASSERT_EQ(first, 1u);
        std::unique_ptr<VulkanDescriptorSet> set = createSet(builder);
        ASSERT_NE(set->vk, VK_NULL_HANDLE);
        ASSERT_NE(set->descriptorPool, VK_NULL_HANDLE);

        // 0 allocates one descriptor; 300 allocate 300, never the bound.
        const std::uint32_t writable = std::max(boundlessCount, 1u);
        ASSERT_FALSE(calls.layouts.empty());
        // UPDATE_AFTER_BIND_POOL, and UPDATE_AFTER_BIND | PARTIALLY_BOUND |
        // VARIABLE_DESCRIPTOR_COUNT on the boundless binding alone.
        EXPECT_EQ(calls.layouts.back().flags, 0x2u);
        // One entry per binding, in order; the sampler binding carries no flags.
        EXPECT_EQ(calls.layouts.back().bindingFlags, (std::vector<VkDescriptorBindingFlags>{0x0, 0xD}));
        ASSERT_FALSE(calls.pools.empty());
        EXPECT_EQ(calls.pools.back().flags, 0x2u); // UPDATE_AFTER_BIND
        EXPECT_EQ(calls.pools.back().maxSets, 1u);
        // The pool is sized to the allocated count, writable, not to the count the range declares.
        EXPECT_EQ(calls.pools.back().sizes,
                  (std::map<VkDescriptorType, std::uint32_t>{{VK_DESCRIPTOR_TYPE_SAMPLER, 1},
                                                             {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, writable}}));
        ASSERT_FALSE(calls.variableCounts.empty());
        // The same number is chained as the variable count: 300 in the first pass and 1 in the
        // second.
        EXPECT_EQ(calls.variableCounts.back(), writable);

        writes.clear();
        // Writes every allocated element, indices first through first plus writable minus 1, for
        // example 1 to 300.
        for (std::uint32_t k = 0; k < writable; k++) {
            set->setTexture(first + k, texture, RenderTextureLayout::SHADER_READ, nullptr);
        }
        ASSERT_EQ(writes.size(), writable);
        for (std::uint32_t k = 0; k < writable; k++) {
            EXPECT_EQ(writes[k].binding, 1u);
            // Index first plus k lands at element k of binding 1, the array's only binding.
            EXPECT_EQ(writes[k].arrayElement, k);
            EXPECT_EQ(writes[k].type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
        }
    }
}

TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_immutable_samplers) {
    // Three separate samplers, the first with NEAREST; the arrays hold base pointers, the form
    // addImmutableSampler takes.
    const RenderSampler* const firstSamplers[2] = {createSampler(RenderSamplerFilter::NEAREST), createSampler()};
    const RenderSampler* const secondSamplers[1] = {createSampler()};
    RenderDescriptorSetBuilder builder;
    builder.begin();
    // The two fixed samplers take indices 0 and 1, so the texture range returns 2 and the next
    // fixed sampler 3.
    EXPECT_EQ(builder.addImmutableSampler(0, firstSamplers, 2), 0u);
    EXPECT_EQ(builder.addRange(Type::TEXTURE, 1, 1), 2u);
    EXPECT_EQ(builder.addImmutableSampler(2, secondSamplers, 1), 3u);
    builder.end();
    std::unique_ptr<VulkanDescriptorSet> set = createSet(builder);
    ASSERT_NE(set->vk, VK_NULL_HANDLE);
    // A second set on the same thread reuses the scratch list of handles.
    std::unique_ptr<VulkanDescriptorSet> again = createSet(builder);
    ASSERT_NE(again->vk, VK_NULL_HANDLE);

    // Each fixed range received its own samplers, in order.
    const std::vector<std::vector<VkSampler>> expected = {
        {static_cast<const VulkanSampler*>(firstSamplers[0])->vk,
         static_cast<const VulkanSampler*>(firstSamplers[1])->vk},
        {},
        {static_cast<const VulkanSampler*>(secondSamplers[0])->vk},
    };
    // Each createSet made its own layout, and both must carry the same handles, so nothing from
    // the first set's list carries into the second.
    ASSERT_EQ(calls.layouts.size(), 2u);
    EXPECT_EQ(calls.layouts[0].immutableSamplers, expected);
    EXPECT_EQ(calls.layouts[1].immutableSamplers, expected);
    // Fixed samplers still take room in the pool.
    ASSERT_EQ(calls.pools.size(), 2u);
    // The two fixed samplers of binding 0 plus one of binding 2 make the 3.
    EXPECT_EQ(calls.pools[0].sizes, (std::map<VkDescriptorType, std::uint32_t>{{VK_DESCRIPTOR_TYPE_SAMPLER, 3},
                                                                               {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}}));

    // The fixed samplers take their indices; the texture after them is
    // still written at index 2.
    VulkanTexture* texture = createTexture(RenderTextureFlags::NONE);
    // The log was not cleared here: building sets with fixed samplers must make no update call, or
    // the size check of 1 fails.
    set->setTexture(2, texture, RenderTextureLayout::SHADER_READ, nullptr);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].binding, 1u);
    // Index 2 maps to binding 1, element 0.
    EXPECT_EQ(writes[0].arrayElement, 0u);
}

// A set with no ranges still gets a pool and a set handle; its pool is created with no sizes.
TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_empty_set) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.end();
    std::unique_ptr<VulkanDescriptorSet> set = createSet(builder);
    EXPECT_NE(set->vk, VK_NULL_HANDLE);
    EXPECT_NE(set->descriptorPool, VK_NULL_HANDLE);
    ASSERT_EQ(calls.pools.size(), 1u);
    // A pool created from an empty size list records an empty map.
    EXPECT_TRUE(calls.pools[0].sizes.empty());
}

// Without descriptor indexing a boundless layout is invalid usage: the set
// is refused and comes back without handles, still safe to write and destroy.
TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_boundless_without_descriptor_indexing) {
    // The capability is switched off on the fixture's device after SetUp checked it, and switched
    // back at the end of the test.
    device->capabilities.descriptorIndexing = false;
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addRange(Type::TEXTURE, 0, 8192);
    builder.end(true, 16);
    ::testing::internal::CaptureStderr();
    // The message goes to stderr; the set object comes back anyway, with null handles.
    std::unique_ptr<VulkanDescriptorSet> set = createSet(builder);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to create a boundless descriptor set: the device lacks descriptor indexing.\n");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->vk, VK_NULL_HANDLE);
    EXPECT_EQ(set->descriptorPool, VK_NULL_HANDLE);
    EXPECT_EQ(set->setLayout, nullptr);
    // Nothing reached the driver: no layout, pool or allocation was recorded.
    EXPECT_TRUE(calls.layouts.empty());
    EXPECT_TRUE(calls.pools.empty());
    EXPECT_TRUE(calls.variableCounts.empty());

    VulkanTexture* texture = createTexture(RenderTextureFlags::NONE);
    // Writing into the refused set logs no update.
    set->setTexture(0, texture, RenderTextureLayout::SHADER_READ, nullptr);
    EXPECT_TRUE(writes.empty());
    // Destroying the refused set is part of what this test exercises.
    set.reset();

    // Sets without a boundless range are still made.
    RenderDescriptorSetBuilder bounded;
    bounded.begin();
    bounded.addRange(Type::TEXTURE, 0, 4);
    bounded.end();
    // The bounded set takes the usual path even though the flag is still off.
    std::unique_ptr<VulkanDescriptorSet> boundedSet = createSet(bounded);
    EXPECT_NE(boundedSet->vk, VK_NULL_HANDLE);
    // Put back so the rest of the fixture sees the device as SetUp checked it.
    device->capabilities.descriptorIndexing = true;
}

// The same refusal reaches pipeline layouts, which build set layouts of their
// own: no set layout and no pipeline layout is made over a boundless set.
TEST_F(VulkanResourcesDescriptorSetTest, vulkan_resources_descriptor_boundless_layout_without_descriptor_indexing) {
    device->capabilities.descriptorIndexing = false;
    // The first set has a bounded sampler range; the second has a texture range, made boundless
    // through lastRangeBoundless.
    const RenderDescriptorRange bounded{Type::SAMPLER, 1, 0, nullptr};
    const RenderDescriptorRange textures{Type::TEXTURE, 8192, 0, nullptr};
    RenderDescriptorSetDescription sets[2];
    sets[0].ranges = &bounded;
    sets[0].rangeCount = 1;
    sets[1].ranges = &textures;
    sets[1].rangeCount = 1;
    sets[1].lastRangeBoundless = true;
    RenderPipelineLayoutDescription description;
    description.descriptorSetDescs = sets;
    description.descriptorSetDescsCount = 2;

    ::testing::internal::CaptureStderr();
    // createPipelineLayout builds one set layout per description, so the refusal shows up inside
    // it.
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(description);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to create a boundless descriptor set layout: the device lacks descriptor indexing.\n");
    const auto* vulkanLayout = static_cast<const VulkanPipelineLayout*>(layout.get());
    // One refused set layout leaves the pipeline layout without a handle, while the bounded set
    // layout is still made.
    EXPECT_EQ(vulkanLayout->vk, VK_NULL_HANDLE);
    ASSERT_EQ(vulkanLayout->descriptorSetLayouts.size(), 2u);
    EXPECT_NE(vulkanLayout->descriptorSetLayouts[0]->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanLayout->descriptorSetLayouts[1]->vk, VK_NULL_HANDLE);
    EXPECT_EQ(calls.layouts.size(), 1u) << "only the bounded set's layout reaches the driver";
    // Resetting destroys the partly built layout before the second attempt.
    layout.reset();

    // With the feature the same description makes both.
    device->capabilities.descriptorIndexing = true;
    // The same description with the flag back on gives the pipeline layout a handle.
    layout = device->createPipelineLayout(description);
    EXPECT_NE(static_cast<const VulkanPipelineLayout*>(layout.get())->vk, VK_NULL_HANDLE);
}

} // namespace
