// Buffers, textures, views, samplers, shaders, pools, pipeline layouts and
// pipelines on lavapipe under the validation layer. The creation calls are
// recorded on their way to the driver, so the tests see the usage bits, view
// types and pipeline states the objects asked for, and the layer checks that
// each request is valid.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_vulkan.h"
#include "shaders/resources_spec.cs.spv.h"
#include "shaders/resources_triangle.ps.spv.h"
#include "shaders/resources_triangle.vs.spv.h"
#include "shaders/resources_two_targets.ps.spv.h"
#include "vulkan_buffer.h"
#include "vulkan_descriptor_set.h"
#include "vulkan_device.h"
#include "vulkan_pipeline.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_pool.h"
#include "vulkan_sampler.h"
#include "vulkan_shader.h"
#include "vulkan_texture.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Tarvis;

// ---- What the driver was asked for --------------------------------------------

struct RecordedPipeline {
    // Number of shader stages the pipeline passed; the triangle cases expect two, and the
    // depth-only case, whose pixel shader is null, expects one.
    std::uint32_t stageCount = 0;
    // Filled in map-entry order, so the graphics test can compare it with the order the
    // description gave; it stays empty when the first stage carries no specialization info.
    std::vector<std::uint32_t> specializationIds; // of the first stage
    // Read from the viewport state; every test expects one, including the pipeline with no colour
    // or depth target.
    std::uint32_t viewportCount = 0;
    std::uint32_t scissorCount = 0;
    // Taken from the input-assembly state; the graphics test expects VK_TRUE only for the strip
    // cases (triangle strip and line strip).
    VkBool32 primitiveRestart = VK_FALSE;
    // The whole struct is copied, but the tests read only its depth-bias fields; the copied pNext
    // pointer is never followed after the call returns.
    VkPipelineRasterizationStateCreateInfo rasterization{};
    // Copied out element by element because the array belongs to the caller and is gone once
    // creation returns; the threaded test counts its entries.
    std::vector<VkDynamicState> dynamicStates;
    // The blend state's attachmentCount, which the threaded test also uses to tell its two
    // pipeline shapes apart.
    std::uint32_t colorAttachments = 0;
    // Compared with the description's sample count cast to VkSampleCountFlagBits, which works
    // because the flag bit for n samples has the value n.
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    // The sample-locations record chained to the multisample state, if any.
    bool sampleLocationsChained = false;
    // These four stay at their defaults unless a sample-locations record was found on the
    // multisample state.
    VkBool32 sampleLocationsEnable = VK_FALSE;
    VkSampleCountFlagBits sampleLocationsPerPixel = VK_SAMPLE_COUNT_1_BIT;
    VkExtent2D sampleLocationGridSize{};
    // Holds exactly sampleLocationsCount entries, so a fifth location in a four-sample description
    // does not show up here.
    std::vector<VkSampleLocationEXT> sampleLocations;
};

// Creations may come from several threads at once.
struct Recording {
    // Guards every vector below. The recorders hold it only while appending, then call the driver
    // unlocked, so creations from several threads still reach the driver concurrently.
    std::mutex mutex;
    // Pipelines the driver must not see (lavapipe lacks the state they
    // carry): recorded, then refused with VK_ERROR_FEATURE_NOT_PRESENT.
    bool holdBackGraphicsPipelines = false;
    // Each recorder appends a shallow copy of the create info it was handed. Pointer members such
    // as pNext or pQueueFamilyIndices still point into the caller's memory afterwards, so the
    // tests read only the plain fields. Tests clear a vector before the creation they want to
    // inspect.
    std::vector<VkBufferCreateInfo> buffers;
    std::vector<VkBufferViewCreateInfo> bufferViews;
    std::vector<VkImageCreateInfo> images;
    std::vector<VkImageViewCreateInfo> imageViews;
    std::vector<VkSamplerCreateInfo> samplers;
    // One summary per pipeline in the batch, built by recordCreateGraphicsPipelines rather than
    // copied, because a graphics create info is mostly pointers to caller-owned states.
    std::vector<RecordedPipeline> graphicsPipelines;
};

// The entry points are plain function pointers, so the recorders reach the
// recording and the driver's functions through these; only the fixture sets
// and clears them.
Recording* recording = nullptr;
// The entry point that swapIn replaced; null outside a test. The matching recorder forwards every
// call to it.
PFN_vkCreateBuffer driverCreateBuffer = nullptr;
PFN_vkCreateBufferView driverCreateBufferView = nullptr;
PFN_vkCreateImage driverCreateImage = nullptr;
PFN_vkCreateImageView driverCreateImageView = nullptr;
PFN_vkCreateSampler driverCreateSampler = nullptr;
PFN_vkCreateGraphicsPipelines driverCreateGraphicsPipelines = nullptr;

// Appends a copy of the create info, then forwards all arguments unchanged, so the handle, the
// result and the validation layer's checks are the driver's own.
VkResult VKAPI_PTR recordCreateBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                      const VkAllocationCallbacks* allocator, VkBuffer* buffer) {
    {
        // The lock is scoped to the append alone; the driver call below runs outside it.
        std::lock_guard lock(recording->mutex);
        recording->buffers.push_back(*info);
    }
    // Returns whatever the driver returns, failures included; the failure test relies on this to
    // see the real refusal of a 2^50-byte buffer.
    return driverCreateBuffer(device, info, allocator, buffer);
}

// Same pattern as recordCreateBuffer, for formatted buffer views.
VkResult VKAPI_PTR recordCreateBufferView(VkDevice device, const VkBufferViewCreateInfo* info,
                                          const VkAllocationCallbacks* allocator, VkBufferView* view) {
    {
        std::lock_guard lock(recording->mutex);
        recording->bufferViews.push_back(*info);
    }
    return driverCreateBufferView(device, info, allocator, view);
}

// Same pattern, for images; images created straight through the allocator, as in the swap-chain
// test, are recorded too.
VkResult VKAPI_PTR recordCreateImage(VkDevice device, const VkImageCreateInfo* info,
                                     const VkAllocationCallbacks* allocator, VkImage* image) {
    {
        std::lock_guard lock(recording->mutex);
        recording->images.push_back(*info);
    }
    return driverCreateImage(device, info, allocator, image);
}

// Same pattern, for image views; this records a texture's default view as well as any explicit
// views.
VkResult VKAPI_PTR recordCreateImageView(VkDevice device, const VkImageViewCreateInfo* info,
                                         const VkAllocationCallbacks* allocator, VkImageView* view) {
    {
        std::lock_guard lock(recording->mutex);
        recording->imageViews.push_back(*info);
    }
    return driverCreateImageView(device, info, allocator, view);
}

// Same pattern, for samplers.
VkResult VKAPI_PTR recordCreateSampler(VkDevice device, const VkSamplerCreateInfo* info,
                                       const VkAllocationCallbacks* allocator, VkSampler* sampler) {
    {
        std::lock_guard lock(recording->mutex);
        recording->samplers.push_back(*info);
    }
    return driverCreateSampler(device, info, allocator, sampler);
}

// Summarises each pipeline in the batch before deciding whether the driver sees it. It
// dereferences pStages[0] and the viewport, input-assembly, rasterization, dynamic, colour-blend
// and multisample states unconditionally, so every pipeline passed through here must supply all of
// them.
VkResult VKAPI_PTR recordCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                                 const VkGraphicsPipelineCreateInfo* infos,
                                                 const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
    // Summarises each of the count pipelines; the device's creations seen in these tests pass one
    // at a time.
    for (std::uint32_t i = 0; i < count; i++) {
        const VkGraphicsPipelineCreateInfo& info = infos[i];
        RecordedPipeline pipeline;
        pipeline.stageCount = info.stageCount;
        // Only the first stage is inspected; the graphics test expects the same ids there whether
        // or not the shaders declare them.
        const VkSpecializationInfo* specialization = info.pStages[0].pSpecializationInfo;
        // The null check sits in the loop condition, so a stage without specialization info leaves
        // the id list empty instead of being dereferenced.
        for (std::uint32_t e = 0; specialization != nullptr && e < specialization->mapEntryCount; e++) {
            pipeline.specializationIds.push_back(specialization->pMapEntries[e].constantID);
        }
        pipeline.viewportCount = info.pViewportState->viewportCount;
        pipeline.scissorCount = info.pViewportState->scissorCount;
        pipeline.primitiveRestart = info.pInputAssemblyState->primitiveRestartEnable;
        pipeline.rasterization = *info.pRasterizationState;
        // Builds the vector from a pointer range; a count of zero gives an empty vector.
        pipeline.dynamicStates.assign(info.pDynamicState->pDynamicStates,
                                      info.pDynamicState->pDynamicStates + info.pDynamicState->dynamicStateCount);
        pipeline.colorAttachments = info.pColorBlendState->attachmentCount;
        pipeline.samples = info.pMultisampleState->rasterizationSamples;
        // Only the first record on the multisample pNext chain is examined; a sample-locations
        // record placed further down would leave sampleLocationsChained false.
        const auto* chained = static_cast<const VkBaseInStructure*>(info.pMultisampleState->pNext);
        // Matched by sType, so any other chained record is ignored.
        if (chained != nullptr && chained->sType == VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT) {
            const auto* state = reinterpret_cast<const VkPipelineSampleLocationsStateCreateInfoEXT*>(chained);
            const VkSampleLocationsInfoEXT& locations = state->sampleLocationsInfo;
            pipeline.sampleLocationsChained = true;
            pipeline.sampleLocationsEnable = state->sampleLocationsEnable;
            pipeline.sampleLocationsPerPixel = locations.sampleLocationsPerPixel;
            pipeline.sampleLocationGridSize = locations.sampleLocationGridSize;
            // Copies sampleLocationsCount entries; in the sample-locations test that is 4,
            // matching the four-sample pipeline.
            pipeline.sampleLocations.assign(locations.pSampleLocations,
                                            locations.pSampleLocations + locations.sampleLocationsCount);
        }
        // The summary is built without the lock, then appended under it; the lock is released at
        // the end of each iteration.
        std::lock_guard lock(recording->mutex);
        recording->graphicsPipelines.push_back(pipeline);
    }
    // Refusal happens after recording, so a held-back pipeline is still visible to the test.
    if (recording->holdBackGraphicsPipelines) {
        // Every output handle is set to null, as after a real refusal, so the caller stores
        // VK_NULL_HANDLE; the sample-locations test checks this.
        std::fill(pipelines, pipelines + count, VK_NULL_HANDLE);
        // The device reports this result on stderr, which the sample-locations test captures and
        // compares exactly.
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // Otherwise the driver builds the pipelines and the validation layer checks the request.
    return driverCreateGraphicsPipelines(device, cache, count, infos, allocator, pipelines);
}

// The entry points are assignable function-pointer variables, so installing a recorder is a plain
// assignment; the previous value is kept in saved for the recorder to forward to.
template <typename Function> void swapIn(Function& entry, Function& saved, Function recorder) {
    saved = entry;
    entry = recorder;
}

// Restores only when something was saved: if SetUp returned before swapIn ran, saved is still null
// and the entry point is left untouched. Clearing saved means the next test starts with nothing
// saved.
template <typename Function> void swapOut(Function& entry, Function& saved) {
    if (saved != nullptr) entry = saved;
    saved = nullptr;
}

// ---- Fixture --------------------------------------------------------------------

template <typename Vulkan, typename Render> std::unique_ptr<Vulkan> downcast(std::unique_ptr<Render> object) {
    // Releases ownership and casts statically, with no run-time check, so the object must really
    // be of the Vulkan type; a null object yields a null pointer.
    return std::unique_ptr<Vulkan>(static_cast<Vulkan*>(object.release()));
}

// Installs the recorders after the base fixture has made the device, so only creations made by the
// test bodies, not those of device start-up, are recorded. Google Test builds a new fixture object
// for each test, so every test starts with empty recordings.
class VulkanResourcesTest : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // On a fatal base failure the recorders are never installed; recording stays null, and
        // TearDown's swapOut calls then change nothing.
        if (HasFatalFailure()) return;
        // Set before any recorder is installed, so the first intercepted call already finds the
        // recording.
        recording = &recorded;
        swapIn(vkCreateBuffer, driverCreateBuffer, recordCreateBuffer);
        swapIn(vkCreateBufferView, driverCreateBufferView, recordCreateBufferView);
        swapIn(vkCreateImage, driverCreateImage, recordCreateImage);
        swapIn(vkCreateImageView, driverCreateImageView, recordCreateImageView);
        swapIn(vkCreateSampler, driverCreateSampler, recordCreateSampler);
        swapIn(vkCreateGraphicsPipelines, driverCreateGraphicsPipelines, recordCreateGraphicsPipelines);
    }

    void TearDown() override {
        // Objects declared in a test body are destroyed before TearDown runs; restoring the entry
        // points here means any creations during the base fixture's teardown go straight to the
        // driver.
        swapOut(vkCreateBuffer, driverCreateBuffer);
        swapOut(vkCreateBufferView, driverCreateBufferView);
        swapOut(vkCreateImage, driverCreateImage);
        swapOut(vkCreateImageView, driverCreateImageView);
        swapOut(vkCreateSampler, driverCreateSampler);
        swapOut(vkCreateGraphicsPipelines, driverCreateGraphicsPipelines);
        // Cleared together with the entry points, pairing with the assignment in SetUp.
        recording = nullptr;
        // Runs last, mirroring SetUp, which ran the base setup first.
        DeviceTest::TearDown();
    }

    // Goes through the device's generic interface, so the device's own creation path is exercised,
    // then narrows the result to reach Vulkan fields such as vk and allocationInfo.
    std::unique_ptr<VulkanBuffer> createBuffer(const RenderBufferDescription& desc) {
        return downcast<VulkanBuffer>(device->createBuffer(desc));
    }

    std::unique_ptr<VulkanTexture> createTexture(const RenderTextureDescription& desc) {
        return downcast<VulkanTexture>(device->createTexture(desc));
    }

    // The shader format is fixed to SPIR-V; callers pass the byte size of the embedded code and
    // the entry-point name.
    std::unique_ptr<VulkanShader> createShader(const std::uint32_t* code, std::size_t bytes, const char* entry) {
        return downcast<VulkanShader>(device->createShader(code, bytes, entry, RenderShaderFormat::SPIRV));
    }

    // With the default, empty description this yields a layout with no push-constant ranges and no
    // sets, as checked at the end of the layout test.
    std::unique_ptr<VulkanPipelineLayout> createLayout(const RenderPipelineLayoutDescription& desc = {}) {
        return downcast<VulkanPipelineLayout>(device->createPipelineLayout(desc));
    }

    // Owned by the fixture; the global recording pointer names it only between SetUp and TearDown.
    Recording recorded;
};

// committed defaults to false, so only the committed cases ask for a resource with memory of its
// own.
RenderBufferDescription bufferDesc(std::uint64_t size, RenderBufferFlags flags, RenderHeapType heap,
                                   bool committed = false) {
    RenderBufferDescription desc;
    desc.size = size;
    desc.flags = flags;
    desc.heapType = heap;
    desc.committed = committed;
    return desc;
}

// Always a 16 by 16, 2D texture of depth 1; callers change dimension, depth, height or size
// afterwards when they need something else.
RenderTextureDescription textureDesc(RenderFormat format, std::uint32_t layers, RenderTextureFlags flags,
                                     std::uint32_t mipLevels = 1) {
    RenderTextureDescription desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 16;
    desc.height = 16;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.arraySize = layers;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// Every other field keeps its default; the cube test relies on the default mip and layer counts
// reaching the texture's last level and layer.
RenderTextureViewDescription viewDesc(RenderFormat format, RenderTextureViewDimension dimension) {
    RenderTextureViewDescription desc;
    desc.format = format;
    desc.dimension = dimension;
    return desc;
}

// ---- Buffers ----------------------------------------------------------------------

TEST_F(VulkanResourcesTest, vulkan_resources_buffers_ask_for_their_usage) {
    using F = RenderBufferFlags;
    using H = RenderHeapType;
    // Short names, because almost every expected mask below includes one or both transfer bits.
    constexpr VkBufferUsageFlags kSrc = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    constexpr VkBufferUsageFlags kDst = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // This extra bit is expected only when the device reports buffer device addresses; on other
    // devices it is zero, so OR-ing it in leaves the expectation unchanged.
    const VkBufferUsageFlags address = device->capabilities.bufferDeviceAddress ? 0x20000 : 0;
    // Pairs a description with the exact usage mask the driver must receive; any extra or missing
    // bit fails the case.
    struct Case {
        RenderBufferDescription desc;
        VkBufferUsageFlags usage;
    };
    // The transfer bits follow the heap: DEFAULT and GPU_UPLOAD get both, UPLOAD only the source
    // bit, READBACK only the destination bit, and UNKNOWN neither, as the last row shows.
    std::vector<Case> cases = {
        {bufferDesc(256, F::STORAGE | F::FORMATTED, H::DEFAULT), 0x20 | 0x4 | 0x8 | kSrc | kDst},
        {bufferDesc(256, F::FORMATTED, H::UPLOAD), 0x4 | kSrc},
        {bufferDesc(256, F::VERTEX | F::INDEX, H::DEFAULT), 0x80 | 0x40 | kSrc | kDst},
        // Vulkan keeps a constant buffer's own size; only Direct3D 12 rounds it.
        {bufferDesc(100, F::CONSTANT, H::UPLOAD), 0x10 | address | kSrc},
        {bufferDesc(64, F::STORAGE | F::UNORDERED_ACCESS, H::READBACK), 0x20 | kDst},
        {bufferDesc(64, F::VERTEX, H::GPU_UPLOAD), 0x80 | kSrc | kDst},
        {bufferDesc(64, F::VERTEX, H::DEFAULT, true), 0x80 | kSrc | kDst},
        {bufferDesc(64, F::VERTEX, H::UNKNOWN, true), 0x80},
    };
    // These flags are exercised only when the device reports ray tracing, since their usage bits
    // would otherwise be rejected.
    if (device->capabilities.raytracing) {
        cases.push_back({bufferDesc(4096, F::ACCELERATION_STRUCTURE, H::DEFAULT), 0x100000 | address | kSrc | kDst});
        cases.push_back({bufferDesc(256, F::ACCELERATION_STRUCTURE_INPUT, H::UPLOAD), 0x80000 | address | kSrc});
        cases.push_back({bufferDesc(256, F::ACCELERATION_STRUCTURE_SCRATCH, H::DEFAULT), 0x20 | address | kSrc | kDst});
    }
    for (const Case& c : cases) {
        // Cleared before each creation so that index 0 below is this case's buffer; the previous
        // case's buffer is destroyed at the end of its iteration, which no recorder sees.
        recorded.buffers.clear();
        std::unique_ptr<VulkanBuffer> buffer = createBuffer(c.desc);
        // Appended to each expectation, so a failing case is identified by its flags and heap.
        const std::string what = "flags " + std::to_string(std::uint32_t(c.desc.flags)) + " heap " +
                                 std::to_string(std::uint32_t(c.desc.heapType));
        EXPECT_NE(buffer->vk, VK_NULL_HANDLE) << what;
        EXPECT_EQ(buffer->desc, c.desc) << what;
        // A new buffer starts with no barrier stages recorded.
        EXPECT_EQ(buffer->barrierStages, RenderBarrierStages::NONE) << what;
        // An assertion here ends the test before index 0 is read from an empty vector.
        ASSERT_EQ(recorded.buffers.size(), 1u) << what;
        EXPECT_EQ(recorded.buffers[0].usage, c.usage) << what;
        // The size goes to the driver exactly as requested; the 100-byte constant buffer stays at
        // 100.
        EXPECT_EQ(recorded.buffers[0].size, c.desc.size) << what;
        EXPECT_EQ(recorded.buffers[0].sharingMode, VK_SHARING_MODE_EXCLUSIVE) << what;
    }
}

// A committed resource must add exactly one device memory and start at offset 0 of it, while an
// ordinary one is placed inside memory the allocator already holds.
TEST_F(VulkanResourcesTest, vulkan_resources_committed_resources_get_memory_of_their_own) {
    // A first buffer opens the shared block, so what follows shows whether
    // a resource adds device memory of its own.
    std::unique_ptr<VulkanBuffer> first =
        createBuffer(bufferDesc(256, RenderBufferFlags::VERTEX, RenderHeapType::DEFAULT));
    // Reads the allocator's statistics afresh on every call, so each comparison sees the count at
    // that moment.
    const auto memoryCount = [&] { return device->allocator->getStatistics().deviceMemoryCount; };
    // Taken after the first buffer exists, so a second ordinary buffer is expected to leave the
    // count unchanged.
    std::uint32_t before = memoryCount();
    std::unique_ptr<VulkanBuffer> shared =
        createBuffer(bufferDesc(256, RenderBufferFlags::VERTEX, RenderHeapType::DEFAULT));
    EXPECT_EQ(memoryCount(), before);
    EXPECT_EQ(shared->allocationInfo.deviceMemory, first->allocationInfo.deviceMemory);

    // The committed path is checked for three heaps, including UNKNOWN, which gets no transfer
    // bits in the usage test.
    for (const RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UNKNOWN, RenderHeapType::UPLOAD}) {
        before = memoryCount();
        std::unique_ptr<VulkanBuffer> committed = createBuffer(bufferDesc(256, RenderBufferFlags::VERTEX, heap, true));
        ASSERT_NE(committed->vk, VK_NULL_HANDLE);
        // Exactly one new device memory per committed buffer; a shared placement would leave the
        // count as it was.
        EXPECT_EQ(memoryCount(), before + 1) << "heap " << std::uint32_t(heap);
        // A resource with memory of its own starts at its beginning.
        EXPECT_EQ(committed->allocationInfo.offset, 0u);
        EXPECT_NE(committed->allocationInfo.deviceMemory, first->allocationInfo.deviceMemory);
    }

    // The same check for textures: the first one opens the block, the second must fit into it.
    RenderTextureDescription desc = textureDesc(RenderFormat::R8G8B8A8_UNORM, 1, RenderTextureFlags::NONE);
    std::unique_ptr<VulkanTexture> placed = createTexture(desc);
    before = memoryCount();
    std::unique_ptr<VulkanTexture> placedToo = createTexture(desc);
    EXPECT_EQ(memoryCount(), before);
    // The same description, now committed, so the only difference between the two textures is that
    // switch.
    desc.committed = true;
    std::unique_ptr<VulkanTexture> committed = createTexture(desc);
    ASSERT_NE(committed->vk, VK_NULL_HANDLE);
    EXPECT_EQ(memoryCount(), before + 1);
    EXPECT_EQ(committed->allocationInfo.offset, 0u);
}

// Shader binding tables must start at the device's group alignment inside their memory; other
// buffers need not.
TEST_F(VulkanResourcesTest, vulkan_resources_shader_binding_tables_take_the_group_alignment) {
    // The alignment comes with the driver's ray-tracing properties, which the
    // device reads even while it does not report ray tracing itself.
    if (device->rtPipelineProperties.shaderGroupBaseAlignment == 0) {
        GTEST_SKIP() << "no ray tracing on this device";
    }
    // Lavapipe's group alignment (32) is below its buffer alignment (64), so
    // the test stands in a coarser one that only the table request can meet.
    const VkDeviceSize driverAlignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    constexpr VkDeviceSize kAlignment = 1024;
    // The device property is overwritten in place; the buffer creation below reads it from there,
    // as the offsets checked afterwards show.
    device->rtPipelineProperties.shaderGroupBaseAlignment = kAlignment;
    // A small buffer before each table, so that tables do not start blocks.
    std::vector<std::unique_ptr<VulkanBuffer>> buffers;
    // Four rounds of a 4-byte constant buffer followed by a 96-byte table, so that every table
    // follows something that does not end on the 1024-byte grid.
    for (int i = 0; i < 4; i++) {
        buffers.push_back(createBuffer(bufferDesc(4, RenderBufferFlags::CONSTANT, RenderHeapType::UPLOAD)));
        buffers.push_back(
            createBuffer(bufferDesc(96, RenderBufferFlags::SHADER_BINDING_TABLE, RenderHeapType::UPLOAD)));
        const VulkanBuffer& table = *buffers.back();
        ASSERT_NE(table.vk, VK_NULL_HANDLE);
        // Offsets are relative to the device memory, so this checks the placement itself, not just
        // the address.
        EXPECT_EQ(table.allocationInfo.offset % kAlignment, 0u) << "table " << i;
        // The usage of the buffer just recorded, which is the table: the table bit, the address
        // bit and only the transfer source bit, since the heap is UPLOAD.
        EXPECT_EQ(recorded.buffers.back().usage,
                  VkBufferUsageFlags(0x400 | 0x20000 | VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
        // The real driver alignment must hold for the address as well.
        EXPECT_EQ(table.getDeviceAddress() % driverAlignment, 0u) << "table " << i;
    }
    // The small buffers are not held to it: one of them sits off the grid.
    const bool anyOffGrid = std::any_of(buffers.begin(), buffers.end(), [](const auto& buffer) {
        return buffer->allocationInfo.offset % kAlignment != 0;
    });
    EXPECT_TRUE(anyOffGrid);
    // Put back so later code on this device sees the driver's own value.
    device->rtPipelineProperties.shaderGroupBaseAlignment = driverAlignment;
}

TEST_F(VulkanResourcesTest, vulkan_resources_constant_buffers_with_and_without_device_addresses) {
    // The address checks below require the capability; without it the rest of the test is
    // meaningless, so it stops here.
    ASSERT_TRUE(device->capabilities.bufferDeviceAddress);
    std::unique_ptr<VulkanBuffer> a =
        createBuffer(bufferDesc(100, RenderBufferFlags::CONSTANT, RenderHeapType::UPLOAD));
    std::unique_ptr<VulkanBuffer> b =
        createBuffer(bufferDesc(100, RenderBufferFlags::CONSTANT, RenderHeapType::UPLOAD));
    const std::uint64_t addressA = a->getDeviceAddress();
    const std::uint64_t addressB = b->getDeviceAddress();
    EXPECT_NE(addressA, 0u);
    EXPECT_NE(addressB, 0u);
    // Two live buffers never overlap.
    EXPECT_GE(addressA > addressB ? addressA - addressB : addressB - addressA, 100u);

    // On a device without buffer addresses the constant buffer is still made,
    // without the address use (which such a device would reject).
    device->capabilities.bufferDeviceAddress = false;
    recorded.buffers.clear();
    std::unique_ptr<VulkanBuffer> plain =
        createBuffer(bufferDesc(100, RenderBufferFlags::CONSTANT, RenderHeapType::UPLOAD));
    device->capabilities.bufferDeviceAddress = true;
    EXPECT_NE(plain->vk, VK_NULL_HANDLE);
    ASSERT_EQ(recorded.buffers.size(), 1u);
    // The same constant buffer as above, minus the address bit.
    EXPECT_EQ(recorded.buffers[0].usage,
              VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
}

// Data written through a mapping must read back unchanged, and map must return the address of byte
// 0 whatever read range it is given.
TEST_F(VulkanResourcesTest, vulkan_resources_map_writes_and_reads_back_from_byte_zero) {
    std::unique_ptr<VulkanBuffer> upload =
        createBuffer(bufferDesc(256, RenderBufferFlags::VERTEX, RenderHeapType::UPLOAD));
    // Subresource 0 with a null range maps the whole buffer.
    auto* bytes = static_cast<std::uint8_t*>(upload->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 256; i++) {
        // The pattern i XOR 0x5A makes every byte differ from its own index; for example byte 0
        // holds 0x5A and byte 0x5A holds 0.
        bytes[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    upload->unmap(0, nullptr);

    // The read range names bytes 64 to 128, yet the address is byte 0's.
    const RenderRange readRange{64, 128};
    // All 256 bytes are checked below, including those outside the read range, so the pointer must
    // be the buffer's start and the earlier writes must still be there.
    const auto* again = static_cast<const std::uint8_t*>(upload->map(0, &readRange));
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(again[i], static_cast<std::uint8_t>(i ^ 0x5A)) << "byte " << i;
    }
    // An empty written range is passed on this unmap, since nothing was written through this
    // mapping.
    const RenderRange writtenRange{0, 0};
    upload->unmap(0, &writtenRange);

    std::unique_ptr<VulkanBuffer> readback =
        createBuffer(bufferDesc(64, RenderBufferFlags::NONE, RenderHeapType::READBACK));
    void* mapped = readback->map(0, nullptr);
    EXPECT_NE(mapped, nullptr);
    readback->unmap(0, nullptr);
}

// A formatted view's range must be the largest whole number of elements that fits in the buffer.
TEST_F(VulkanResourcesTest, vulkan_resources_formatted_views_cover_whole_elements) {
    struct Case {
        std::uint64_t bufferSize;
        RenderFormat format;
        VkDeviceSize range;
    };
    // For 256-byte buffers every element size here divides the size exactly, so the range is the
    // whole buffer.
    const Case cases[] = {
        {256, RenderFormat::R32_FLOAT, 256},
        {256, RenderFormat::R8G8B8A8_UNORM, 256},
        {256, RenderFormat::R32G32B32A32_UINT, 256},
        // 100 bytes hold six whole 16-byte elements; the rest is no element.
        {100, RenderFormat::R32G32B32A32_FLOAT, 96},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VulkanBuffer> buffer = createBuffer(bufferDesc(
            c.bufferSize, RenderBufferFlags::STORAGE | RenderBufferFlags::FORMATTED, RenderHeapType::DEFAULT));
        // Cleared after the buffer exists, so the single recorded view is the one made below.
        recorded.bufferViews.clear();
        auto view = downcast<VulkanBufferFormattedView>(buffer->createBufferFormattedView(c.format));
        const std::string what = RenderFormatName(c.format);
        EXPECT_NE(view->vk, VK_NULL_HANDLE) << what;
        EXPECT_EQ(view->buffer, buffer.get());
        ASSERT_EQ(recorded.bufferViews.size(), 1u);
        EXPECT_EQ(recorded.bufferViews[0].buffer, buffer->vk);
        // The recorded format must be the Vulkan value that RenderFormatVkValue gives for the
        // requested format.
        EXPECT_EQ(recorded.bufferViews[0].format, VkFormat(RenderFormatVkValue(c.format))) << what;
        // Views always start at the buffer's first byte.
        EXPECT_EQ(recorded.bufferViews[0].offset, 0u);
        // The range is the element count rounded down times the element size: 100 / 16 gives 6,
        // times 16 gives 96.
        EXPECT_EQ(recorded.bufferViews[0].range, c.range) << what;
    }
}

// ---- Textures ---------------------------------------------------------------------

TEST_F(VulkanResourcesTest, vulkan_resources_cube_textures_and_their_views) {
    using D = RenderTextureViewDimension;
    // One colour format for every texture and view in this test, so only dimensions and ranges
    // vary.
    const RenderFormat format = RenderFormat::R8G8B8A8_UNORM;
    // Six layers, three mips, cube-compatible and usable as a render target.
    std::unique_ptr<VulkanTexture> cube =
        createTexture(textureDesc(format, 6, RenderTextureFlags::CUBE | RenderTextureFlags::RENDER_TARGET, 3));
    ASSERT_NE(cube->vk, VK_NULL_HANDLE);
    // The texture makes its own default view when created; it is the one image view recorded.
    ASSERT_NE(cube->imageView, VK_NULL_HANDLE);
    EXPECT_TRUE(cube->ownsImage);
    EXPECT_EQ(cube->imageFormat, VK_FORMAT_R8G8B8A8_UNORM);
    // A new texture starts with an unknown layout and no barrier stages.
    EXPECT_EQ(cube->textureLayout, RenderTextureLayout::UNKNOWN);
    EXPECT_EQ(cube->barrierStages, RenderBarrierStages::NONE);
    EXPECT_EQ(cube->imageSubresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(cube->imageSubresourceRange.levelCount, 3u);
    EXPECT_EQ(cube->imageSubresourceRange.layerCount, 6u);
    ASSERT_EQ(recorded.images.size(), 1u);
    // Cube compatibility is the only image flag asked for.
    EXPECT_EQ(recorded.images[0].flags, VkImageCreateFlags(VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT));
    EXPECT_EQ(recorded.images[0].arrayLayers, 6u);
    // Transfer source, transfer destination and sampled are present even though only the
    // render-target flag was asked for.
    EXPECT_EQ(recorded.images[0].usage,
              VkImageUsageFlags(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
    ASSERT_EQ(recorded.imageViews.size(), 1u);
    // The texture's default view of a cube is a 2D array over all six layers, not a cube view.
    EXPECT_EQ(recorded.imageViews[0].viewType, VK_IMAGE_VIEW_TYPE_2D_ARRAY);

    // Twelve layers hold two cubes, so a cube view over them becomes a cube array.
    std::unique_ptr<VulkanTexture> cubes = createTexture(textureDesc(format, 12, RenderTextureFlags::CUBE, 3));
    ASSERT_NE(cubes->vk, VK_NULL_HANDLE);

    // Each case names the texture, the view description, and the view type and subresource range
    // the driver must receive.
    struct Case {
        VulkanTexture* texture;
        RenderTextureViewDescription desc;
        VkImageViewType type;
        std::uint32_t baseMip, mips, baseLayer, layers;
    };
    // Layers 6 to 11: the second cube of the twelve-layer texture.
    RenderTextureViewDescription secondCube = viewDesc(format, D::TEXTURE_CUBE);
    secondCube.arrayIndex = 6;
    secondCube.arraySize = 6;
    // Only layer 4, viewed as a plain 2D texture.
    RenderTextureViewDescription oneFace = viewDesc(format, D::TEXTURE_2D);
    oneFace.arrayIndex = 4;
    oneFace.arraySize = 1;
    // Mip 1 onward with the default count: with three mips that leaves levels 1 and 2.
    RenderTextureViewDescription lowerMips = viewDesc(format, D::TEXTURE_CUBE);
    lowerMips.mipSlice = 1;
    // Swaps red and blue and forces alpha to one; checked after the loop.
    RenderTextureViewDescription swizzled = viewDesc(format, D::TEXTURE_2D);
    swizzled.componentMapping = {RenderSwizzle::B, RenderSwizzle::G, RenderSwizzle::R, RenderSwizzle::ONE};
    const Case cases[] = {
        {cube.get(), viewDesc(format, D::TEXTURE_CUBE), VK_IMAGE_VIEW_TYPE_CUBE, 0, 3, 0, 6},
        {cubes.get(), viewDesc(format, D::TEXTURE_CUBE), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 0, 3, 0, 12},
        {cubes.get(), secondCube, VK_IMAGE_VIEW_TYPE_CUBE, 0, 3, 6, 6},
        {cube.get(), oneFace, VK_IMAGE_VIEW_TYPE_2D, 0, 3, 4, 1},
        // Counts left at their defaults reach the last level and layer.
        {cube.get(), lowerMips, VK_IMAGE_VIEW_TYPE_CUBE, 1, 2, 0, 6},
        {cube.get(), swizzled, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0, 3, 0, 6},
    };
    // Each view is made from scratch and destroyed at the end of its iteration.
    for (const Case& c : cases) {
        recorded.imageViews.clear();
        auto view = downcast<VulkanTextureView>(c.texture->createTextureView(c.desc));
        EXPECT_NE(view->vk, VK_NULL_HANDLE);
        EXPECT_EQ(view->texture, c.texture);
        EXPECT_EQ(view->desc, c.desc);
        ASSERT_EQ(recorded.imageViews.size(), 1u);
        const VkImageViewCreateInfo& info = recorded.imageViews[0];
        EXPECT_EQ(info.viewType, c.type);
        EXPECT_EQ(info.subresourceRange.baseMipLevel, c.baseMip);
        EXPECT_EQ(info.subresourceRange.levelCount, c.mips);
        EXPECT_EQ(info.subresourceRange.baseArrayLayer, c.baseLayer);
        EXPECT_EQ(info.subresourceRange.layerCount, c.layers);
    }
    // Only the last case's view is left in the recording, since it is cleared each iteration, and
    // that case is the swizzled one.
    const VkComponentMapping& components = recorded.imageViews[0].components;
    EXPECT_EQ(components.r, VK_COMPONENT_SWIZZLE_B);
    EXPECT_EQ(components.g, VK_COMPONENT_SWIZZLE_G);
    EXPECT_EQ(components.b, VK_COMPONENT_SWIZZLE_R);
    EXPECT_EQ(components.a, VK_COMPONENT_SWIZZLE_ONE);
}

// Depth formats must give a depth-only aspect, including the depth-stencil format, and other
// dimensions must give matching default view types.
TEST_F(VulkanResourcesTest, vulkan_resources_depth_and_other_textures) {
    struct Case {
        const char* what;
        RenderTextureDescription desc;
        VkImageAspectFlags aspect;
        VkImageViewType defaultType;
    };
    // A four-sample depth target; its default view is still a plain 2D view.
    RenderTextureDescription multisampled = textureDesc(RenderFormat::D32_FLOAT, 1, RenderTextureFlags::DEPTH_TARGET);
    multisampled.multisampling.sampleCount = 4;
    RenderTextureDescription multisampledColor =
        textureDesc(RenderFormat::R16G16B16A16_FLOAT, 1, RenderTextureFlags::RENDER_TARGET);
    multisampledColor.multisampling.sampleCount = 4;
    // A 3D texture four texels deep, which must give a 3D default view.
    RenderTextureDescription volume = textureDesc(RenderFormat::R8_UNORM, 1, RenderTextureFlags::NONE);
    volume.dimension = RenderTextureDimension::TEXTURE_3D;
    volume.depth = 4;
    // Three layers of a 1D texture; the helper's height of 16 is set back to 1.
    RenderTextureDescription lines = textureDesc(RenderFormat::R32_FLOAT, 3, RenderTextureFlags::STORAGE);
    lines.dimension = RenderTextureDimension::TEXTURE_1D;
    lines.height = 1;
    // Linear tiling combined with memory of its own.
    RenderTextureDescription linear = textureDesc(RenderFormat::R8G8B8A8_UNORM, 1, RenderTextureFlags::NONE);
    linear.tiling = RenderTextureTiling::LINEAR;
    linear.committed = true;
    // The D32S8 row expects only the depth aspect, not depth and stencil.
    const Case cases[] = {
        {"D32", textureDesc(RenderFormat::D32_FLOAT, 1, RenderTextureFlags::DEPTH_TARGET), VK_IMAGE_ASPECT_DEPTH_BIT,
         VK_IMAGE_VIEW_TYPE_2D},
        {"D32S8", textureDesc(RenderFormat::D32_FLOAT_S8_UINT, 1, RenderTextureFlags::DEPTH_TARGET),
         VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_VIEW_TYPE_2D},
        {"D16 array", textureDesc(RenderFormat::D16_UNORM, 2, RenderTextureFlags::DEPTH_TARGET),
         VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {"D32 x4", multisampled, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_VIEW_TYPE_2D},
        {"RGBA16F x4", multisampledColor, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_VIEW_TYPE_2D},
        {"3D", volume, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_VIEW_TYPE_3D},
        {"1D array", lines, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {"linear committed", linear, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_VIEW_TYPE_2D},
    };
    for (const Case& c : cases) {
        recorded.images.clear();
        recorded.imageViews.clear();
        std::unique_ptr<VulkanTexture> texture = createTexture(c.desc);
        ASSERT_NE(texture->vk, VK_NULL_HANDLE) << c.what;
        EXPECT_NE(texture->imageView, VK_NULL_HANDLE) << c.what;
        EXPECT_EQ(texture->imageSubresourceRange.aspectMask, c.aspect) << c.what;
        ASSERT_EQ(recorded.images.size(), 1u);
        // The sample count converts directly to the Vulkan flag bit: 1 and 4 samples give the bits
        // of value 1 and 4.
        EXPECT_EQ(recorded.images[0].samples, VkSampleCountFlagBits(c.desc.multisampling.sampleCount)) << c.what;
        // The comparison relies on the description's tiling value equalling the VkImageTiling
        // value it maps to.
        EXPECT_EQ(recorded.images[0].tiling, VkImageTiling(c.desc.tiling)) << c.what;
        // Depth is 1 everywhere except the 3D case, where it must be 4.
        EXPECT_EQ(recorded.images[0].extent.depth, c.desc.depth) << c.what;
        ASSERT_EQ(recorded.imageViews.size(), 1u);
        EXPECT_EQ(recorded.imageViews[0].viewType, c.defaultType) << c.what;

        // A view of a depth target sees depth, the one aspect it can sample.
        const bool isVolume = c.desc.dimension == RenderTextureDimension::TEXTURE_3D;
        const bool isLine = c.desc.dimension == RenderTextureDimension::TEXTURE_1D;
        const RenderTextureViewDimension dimension = isVolume ? RenderTextureViewDimension::TEXTURE_3D
                                                     : isLine ? RenderTextureViewDimension::TEXTURE_1D
                                                              : RenderTextureViewDimension::TEXTURE_2D;
        auto view = downcast<VulkanTextureView>(texture->createTextureView(viewDesc(c.desc.format, dimension)));
        EXPECT_NE(view->vk, VK_NULL_HANDLE) << c.what;
        // The last recorded view is this explicit one; the default view was recorded first.
        EXPECT_EQ(recorded.imageViews.back().subresourceRange.aspectMask, c.aspect) << c.what;
    }
}

// A texture wrapped around an image made elsewhere must not destroy that image, but does release
// the view it is given.
TEST_F(VulkanResourcesTest, vulkan_resources_swap_chain_textures_leave_their_images_alone) {
    VkImageCreateInfo imageInfo = vulkanRecord<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_B8G8R8A8_UNORM;
    imageInfo.extent = {32, 32, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VulkanAllocationCreateInfo allocationInfo;
    VkImage image = VK_NULL_HANDLE;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo info;
    // The image is made straight through the device's allocator, bypassing VulkanTexture, so the
    // test keeps the image and allocation and destroys them itself.
    ASSERT_EQ(device->allocator->createImage(imageInfo, allocationInfo, &image, &allocation, &info), VK_SUCCESS);

    {
        // Wrapping an existing image: the wrapper does not own it and has no view yet.
        VulkanTexture wrapper(device.get(), image);
        EXPECT_FALSE(wrapper.ownsImage);
        EXPECT_EQ(wrapper.vk, image);
        EXPECT_EQ(wrapper.imageView, VK_NULL_HANDLE);
        // The owner fills in the view, which the wrapper then releases.
        VkImageViewCreateInfo viewInfo = vulkanRecord<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = imageInfo.format;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // Writes the new view straight into the wrapper's member, which the wrapper's destructor
        // at the end of this block then releases.
        ASSERT_EQ(vkCreateImageView(device->vk, &viewInfo, nullptr, &wrapper.imageView), VK_SUCCESS);
    }
    // Destroying the image again would be reported by the validation layer
    // had the wrapper destroyed it.
    device->allocator->destroyImage(image, allocation);
}

// ---- Samplers and shaders -----------------------------------------------------------

TEST_F(VulkanResourcesTest, vulkan_resources_samplers) {
    using A = RenderSamplerAddressMode;
    // Shared base for every sampler case: the same filter and address mode on every axis, a linear
    // mip mode and a wide LOD range.
    const auto sampler = [](RenderSamplerFilter filter, A mode) {
        RenderSamplerDescription desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = RenderSamplerMipmapMode::LINEAR;
        desc.addressU = mode;
        desc.addressV = mode;
        desc.addressW = mode;
        desc.maxLOD = 1000.0f;
        desc.borderColor = RenderSamplerBorderColor::TRANSPARENT_BLACK;
        desc.comparisonFunc = RenderCompareFunction::NEVER;
        return desc;
    };
    // Three plain cases, one per address mode, followed by the variants built below.
    std::vector<RenderSamplerDescription> cases = {
        sampler(RenderSamplerFilter::LINEAR, A::WRAP),
        sampler(RenderSamplerFilter::NEAREST, A::MIRROR),
        sampler(RenderSamplerFilter::NEAREST, A::CLAMP),
    };
    // Border addressing with a non-default border colour, a negative bias and a narrowed LOD
    // range.
    RenderSamplerDescription border = sampler(RenderSamplerFilter::LINEAR, A::BORDER);
    border.borderColor = RenderSamplerBorderColor::OPAQUE_WHITE;
    border.mipLODBias = -0.5f;
    border.minLOD = 1.0f;
    border.maxLOD = 4.0f;
    cases.push_back(border);
    // Comparison sampling restricted to the pixel stage.
    RenderSamplerDescription shadow = sampler(RenderSamplerFilter::LINEAR, A::CLAMP);
    shadow.comparisonEnabled = true;
    shadow.comparisonFunc = RenderCompareFunction::LESS_EQUAL;
    shadow.shaderVisibility = RenderSamplerVisibility::PIXEL;
    cases.push_back(shadow);
    // Capped at 16 and at the device's limit, the limit being truncated to an integer.
    RenderSamplerDescription anisotropic = sampler(RenderSamplerFilter::LINEAR, A::WRAP);
    anisotropic.anisotropyEnabled = true;
    anisotropic.maxAnisotropy =
        std::min(16u, static_cast<std::uint32_t>(device->physicalDeviceProperties.limits.maxSamplerAnisotropy));
    cases.push_back(anisotropic);
    // Without the capability the failure is recorded but the loop still checks the other cases.
    if (device->capabilities.samplerMirrorClampToEdge) {
        cases.push_back(sampler(RenderSamplerFilter::LINEAR, A::MIRROR_ONCE));
    } else {
        ADD_FAILURE() << "lavapipe offers the mirror-clamp extension";
    }

    for (const RenderSamplerDescription& desc : cases) {
        recorded.samplers.clear();
        auto made = downcast<VulkanSampler>(device->createSampler(desc));
        const std::string what = "address mode " + std::to_string(std::uint32_t(desc.addressU));
        EXPECT_NE(made->vk, VK_NULL_HANDLE) << what;
        ASSERT_EQ(recorded.samplers.size(), 1u);
        const VkSamplerCreateInfo& info = recorded.samplers[0];
        // The Vulkan address mode is one less than the description's value, so a description value
        // of 1 must arrive as 0.
        EXPECT_EQ(std::uint32_t(info.addressModeU), std::uint32_t(desc.addressU) - 1) << what;
        EXPECT_EQ(info.addressModeV, info.addressModeU);
        EXPECT_EQ(info.addressModeW, info.addressModeU);
        EXPECT_EQ(info.anisotropyEnable, VkBool32(desc.anisotropyEnabled)) << what;
        // Checked even when anisotropy is off, so the description's default count reaches the
        // driver unchanged.
        EXPECT_EQ(info.maxAnisotropy, float(desc.maxAnisotropy)) << what;
        EXPECT_EQ(info.compareEnable, VkBool32(desc.comparisonEnabled)) << what;
        EXPECT_EQ(info.mipLodBias, desc.mipLODBias);
        EXPECT_EQ(info.minLod, desc.minLOD);
        EXPECT_EQ(info.maxLod, desc.maxLOD);
        EXPECT_EQ(info.unnormalizedCoordinates, VK_FALSE);
    }
}

// The entry-point name is copied into the shader object and the format is kept.
TEST_F(VulkanResourcesTest, vulkan_resources_shaders_keep_their_entry_point_and_format) {
    auto named = downcast<VulkanShader>(device->createShader(
        resources_triangle_vsSPIRV, sizeof(resources_triangle_vsSPIRV), "VSMain", RenderShaderFormat::SPIRV));
    EXPECT_NE(named->vk, VK_NULL_HANDLE);
    EXPECT_EQ(named->entryPointName, "VSMain");
    EXPECT_EQ(named->format, RenderShaderFormat::SPIRV);
    // Only checks that naming a shader returns without failing.
    named->setName("ignored");

    // A null entry-point name gives an empty string.
    auto unnamed = downcast<VulkanShader>(device->createShader(
        resources_triangle_psSPIRV, sizeof(resources_triangle_psSPIRV), nullptr, RenderShaderFormat::SPIRV));
    EXPECT_NE(unnamed->vk, VK_NULL_HANDLE);
    EXPECT_EQ(unnamed->entryPointName, "");
}

// ---- Pools ------------------------------------------------------------------------

TEST_F(VulkanResourcesTest, vulkan_resources_pool_places_textures_but_not_buffers) {
    // Textures made through the pool go into its memory, while buffers made through it do not.
    RenderPoolDescription poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    poolDesc.minBlockCount = 1;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true; // nothing to Vulkan
    auto pool = downcast<VulkanPool>(device->createPool(poolDesc));
    // The pool handle is compared with nullptr, not VK_NULL_HANDLE, since it is a pointer.
    ASSERT_NE(pool->vk, nullptr);

    const RenderTextureDescription desc = textureDesc(RenderFormat::R8G8B8A8_UNORM, 1, RenderTextureFlags::NONE);
    // Two textures of the same description, placed one after the other by the linear pool.
    auto first = downcast<VulkanTexture>(pool->createTexture(desc));
    auto second = downcast<VulkanTexture>(pool->createTexture(desc));
    ASSERT_NE(first->vk, VK_NULL_HANDLE);
    ASSERT_NE(second->vk, VK_NULL_HANDLE);
    EXPECT_NE(first->imageView, VK_NULL_HANDLE);
    // Linear placement: one after the other in the pool's one block.
    EXPECT_EQ(second->allocationInfo.deviceMemory, first->allocationInfo.deviceMemory);
    // The second starts at or after the end of the first.
    EXPECT_GE(second->allocationInfo.offset, first->allocationInfo.offset + first->allocationInfo.size);

    // An upload buffer made through the pool lives outside it, mappable.
    auto buffer =
        downcast<VulkanBuffer>(pool->createBuffer(bufferDesc(256, RenderBufferFlags::VERTEX, RenderHeapType::UPLOAD)));
    ASSERT_NE(buffer->vk, VK_NULL_HANDLE);
    // The buffer's memory differs from the pool's block.
    EXPECT_NE(buffer->allocationInfo.deviceMemory, first->allocationInfo.deviceMemory);
    // The usage matches an ordinary upload vertex buffer: vertex plus transfer source only.
    EXPECT_EQ(recorded.buffers.back().usage,
              VkBufferUsageFlags(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_NE(buffer->map(0, nullptr), nullptr);
    buffer->unmap(0, nullptr);

    // A texture made by the device itself is not in the pool either.
    std::unique_ptr<VulkanTexture> outside = createTexture(desc);
    EXPECT_NE(outside->allocationInfo.deviceMemory, first->allocationInfo.deviceMemory);
}

// ---- Pipeline layouts and pipelines ---------------------------------------------------

TEST_F(VulkanResourcesTest, vulkan_resources_pipeline_layout_ranges_and_sets) {
    using S = RenderShaderStageFlags;
    // Fields as the checks below show them: index, an unchecked field, offset, size and stages;
    // the second range starts at 16, where the first ends.
    std::vector<RenderPushConstantRange> ranges = {
        {0, 0, 0, 16, S::VERTEX | S::PIXEL},
        {1, 0, 16, 8, S::COMPUTE},
    };
    if (device->capabilities.raytracing) {
        // Added only with ray tracing, since its stage exists only then.
        ranges.push_back({2, 0, 24, 4, S::INTERSECTION});
    }
    // Set 0 gets a single constant buffer; set 1 gets four textures and one read-write structured
    // buffer.
    const RenderDescriptorRange constants{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr};
    const RenderDescriptorRange textures[] = {
        {RenderDescriptorRangeType::TEXTURE, 4, 0, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1, nullptr},
    };
    RenderDescriptorSetDescription sets[2];
    sets[0].ranges = &constants;
    sets[0].rangeCount = 1;
    sets[1].ranges = textures;
    sets[1].rangeCount = 2;
    // Given to the layout although, per the comment below, only Direct3D 12 uses it.
    const RenderRootDescriptorDescription root{0, 0, RenderRootDescriptorType::CONSTANT_BUFFER};
    RenderPipelineLayoutDescription desc;
    desc.pushConstantRanges = ranges.data();
    desc.pushConstantRangesCount = static_cast<std::uint32_t>(ranges.size());
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    desc.rootDescriptorDescs = &root; // Direct3D 12 only
    desc.rootDescriptorDescsCount = 1;
    desc.allowInputLayout = true;
    std::unique_ptr<VulkanPipelineLayout> layout = createLayout(desc);
    EXPECT_NE(layout->vk, VK_NULL_HANDLE);
    // One Vulkan range per description range, in the same order.
    ASSERT_EQ(layout->pushConstantRanges.size(), ranges.size());
    // Vertex and pixel stages become the vertex and fragment bits.
    EXPECT_EQ(layout->pushConstantRanges[0].stageFlags,
              VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(layout->pushConstantRanges[0].size, 16u);
    EXPECT_EQ(layout->pushConstantRanges[1].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT));
    EXPECT_EQ(layout->pushConstantRanges[1].offset, 16u);
    EXPECT_EQ(layout->pushConstantRanges[1].size, 8u);
    if (device->capabilities.raytracing) {
        EXPECT_EQ(layout->pushConstantRanges[2].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_INTERSECTION_BIT_KHR));
    }
    ASSERT_EQ(layout->descriptorSetLayouts.size(), 2u);
    EXPECT_NE(layout->descriptorSetLayouts[0]->vk, VK_NULL_HANDLE);
    EXPECT_NE(layout->descriptorSetLayouts[1]->vk, VK_NULL_HANDLE);
    // One binding per descriptor range of set 1.
    EXPECT_EQ(layout->descriptorSetLayouts[1]->setBindings.size(), 2u);

    // The default description gives a valid layout with nothing in it.
    std::unique_ptr<VulkanPipelineLayout> empty = createLayout();
    EXPECT_NE(empty->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(empty->pushConstantRanges.empty());
    EXPECT_TRUE(empty->descriptorSetLayouts.empty());
}

// A graphics pipeline description over the test's triangle shaders.
struct TrianglePipeline {
    // A stride of 8 bytes, the size of the R32G32_FLOAT position below.
    RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX};
    RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    RenderGraphicsPipelineDescription desc;

    // The description stores pointers to this object's own slot and element; a copy keeps pointing
    // at the original's, which is why the graphics test re-aims them before each creation.
    TrianglePipeline(const RenderPipelineLayout* layout, const RenderShader* vertex, const RenderShader* pixel) {
        desc.pipelineLayout = layout;
        desc.vertexShader = vertex;
        desc.pixelShader = pixel;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    }
};

// Each case edits one part of a base description and states what the driver must receive.
TEST_F(VulkanResourcesTest, vulkan_resources_graphics_pipelines) {
    std::unique_ptr<VulkanPipelineLayout> layout = createLayout();
    std::unique_ptr<VulkanShader> vertex = createShader(resources_triangle_vsSPIRV, sizeof(resources_triangle_vsSPIRV), "VSMain");
    std::unique_ptr<VulkanShader> pixel = createShader(resources_triangle_psSPIRV, sizeof(resources_triangle_psSPIRV), "PSMain");
    std::unique_ptr<VulkanShader> twoTargets =
        createShader(resources_two_targets_psSPIRV, sizeof(resources_two_targets_psSPIRV), "PSMain");
    // Returns a new description by value; its slot and element pointers refer to that object, not
    // to the copy the vector ends up holding.
    const auto base = [&] { return TrianglePipeline(layout.get(), vertex.get(), pixel.get()); };

    // Expected stage count, viewport count, primitive restart, static depth-bias switch and
    // whether depth bias is a dynamic state.
    struct Case {
        const char* what;
        TrianglePipeline pipeline;
        std::uint32_t stages;
        std::uint32_t viewports;
        VkBool32 restart;
        VkBool32 depthBias;
        bool dynamicBias;
    };
    std::vector<Case> cases;
    // Copied into the vector; the loop below re-aims its pointers.
    cases.push_back({"one colour target", base(), 2, 1, VK_FALSE, VK_FALSE, false});

    // A strip expects primitive restart on, unlike the list of the base case.
    Case strip{"strip, culled, counter-clockwise", base(), 2, 1, VK_TRUE, VK_FALSE, false};
    strip.pipeline.desc.primitiveTopology = RenderTopology::TRIANGLE_STRIP;
    strip.pipeline.desc.cullMode = RenderFaceCulling::BACK;
    strip.pipeline.desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    strip.pipeline.desc.depthClipEnabled = true;
    cases.push_back(strip);

    // A fan expects restart off; the slot switches to per-instance data.
    Case fan{"fan, per instance", base(), 2, 1, VK_FALSE, VK_FALSE, false};
    fan.pipeline.desc.primitiveTopology = RenderTopology::TRIANGLE_FAN;
    fan.pipeline.slot.classification = RenderInputSlotClassification::PER_INSTANCE;
    cases.push_back(fan);

    // Line strips expect primitive restart as well.
    Case lineStrip{"line strip", base(), 2, 1, VK_TRUE, VK_FALSE, false};
    lineStrip.pipeline.desc.primitiveTopology = RenderTopology::LINE_STRIP;
    cases.push_back(lineStrip);

    // Two targets with different formats, each blended by source alpha, with the second writing
    // only red.
    Case blended{"two blended targets", base(), 2, 1, VK_FALSE, VK_FALSE, false};
    blended.pipeline.desc.pixelShader = twoTargets.get();
    blended.pipeline.desc.renderTargetCount = 2;
    blended.pipeline.desc.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
    // Fills every entry of the blend array, not just the two targets used.
    for (RenderTargetBlend& blend : blended.pipeline.desc.renderTargetBlend) {
        blend = {true,
                 RenderBlendFactor::SRC_ALPHA,
                 RenderBlendFactor::INV_SRC_ALPHA,
                 RenderBlendOp::ADD,
                 RenderBlendFactor::ONE,
                 RenderBlendFactor::ZERO,
                 RenderBlendOp::ADD,
                 RenderColorWriteMask::ALL};
    }
    blended.pipeline.desc.renderTargetBlend[1].renderTargetWriteMask = RenderColorWriteMask::RED;
    cases.push_back(blended);

    // Logic op XOR on the single target.
    Case logic{"logic op", base(), 2, 1, VK_FALSE, VK_FALSE, false};
    logic.pipeline.desc.logicOpEnabled = true;
    logic.pipeline.desc.logicOp = RenderLogicOp::XOR;
    cases.push_back(logic);

    // Without a pixel shader only one stage reaches the driver, with no colour attachments; a
    // static bias of 4 must switch depth bias on without making it dynamic.
    Case depthOnly{"depth only, static bias", base(), 1, 1, VK_FALSE, VK_TRUE, false};
    depthOnly.pipeline.desc.pixelShader = nullptr;
    depthOnly.pipeline.desc.renderTargetCount = 0;
    depthOnly.pipeline.desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    depthOnly.pipeline.desc.depthEnabled = true;
    depthOnly.pipeline.desc.depthWriteEnabled = true;
    depthOnly.pipeline.desc.depthFunction = RenderCompareFunction::LESS;
    depthOnly.pipeline.desc.depthBias = 4;
    depthOnly.pipeline.desc.slopeScaledDepthBias = 1.5f;
    cases.push_back(depthOnly);

    // With dynamic depth bias the bias state must be in the dynamic list and the static constant
    // must reach the driver as 0, not 100.
    Case dynamicBias{"colour and depth, dynamic bias", base(), 2, 1, VK_FALSE, VK_TRUE, true};
    dynamicBias.pipeline.desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    dynamicBias.pipeline.desc.depthEnabled = true;
    dynamicBias.pipeline.desc.depthBias = 100; // ignored
    dynamicBias.pipeline.desc.dynamicDepthBiasEnabled = true;
    cases.push_back(dynamicBias);

    // Stencil on a depth-stencil format, with front-face operations and a reference value.
    Case stencil{"stencil", base(), 2, 1, VK_FALSE, VK_FALSE, false};
    stencil.pipeline.desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    stencil.pipeline.desc.stencilEnabled = true;
    stencil.pipeline.desc.stencilReference = 3;
    stencil.pipeline.desc.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::KEEP,
                                              RenderStencilOp::INCREMENT_SATURATE, RenderCompareFunction::EQUAL};
    cases.push_back(stencil);

    // Four samples with a depth target; the recorded sample count must become 4.
    Case multisampled{"four samples, alpha to coverage", base(), 2, 1, VK_FALSE, VK_FALSE, false};
    multisampled.pipeline.desc.multisampling.sampleCount = 4;
    multisampled.pipeline.desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    multisampled.pipeline.desc.alphaToCoverageEnabled = true;
    cases.push_back(multisampled);

    // Constants the shaders do not declare change nothing, but every stage
    // receives them.
    const RenderSpecConstant constants[] = {{10, 1}, {11, 2}};
    Case specialized{"specialized", base(), 2, 1, VK_FALSE, VK_FALSE, false};
    specialized.pipeline.desc.specConstants = constants;
    specialized.pipeline.desc.specConstantsCount = 2;
    cases.push_back(specialized);

    // By reference, so the pointer changes below edit the element that is passed to the device.
    for (Case& c : cases) {
        // The copy's pointers must name its own slot and element.
        c.pipeline.desc.inputSlots = &c.pipeline.slot;
        c.pipeline.desc.inputElements = &c.pipeline.element;
        recorded.graphicsPipelines.clear();
        // Made through the device's generic interface and narrowed to reach the Vulkan fields.
        auto pipeline = downcast<VulkanGraphicsPipeline>(device->createGraphicsPipeline(c.pipeline.desc));
        EXPECT_NE(pipeline->vk, VK_NULL_HANDLE) << c.what;
        // Every graphics pipeline comes with a render pass of its own.
        EXPECT_NE(pipeline->renderPass, VK_NULL_HANDLE) << c.what;
        EXPECT_EQ(pipeline->kind, RenderPipelineKind::GRAPHICS);
        // A graphics pipeline gives 0 for any program name.
        EXPECT_EQ(pipeline->getProgram("anything"), 0u);
        // Only checks that naming a pipeline returns without failing.
        pipeline->setName("ignored");
        ASSERT_EQ(recorded.graphicsPipelines.size(), 1u) << c.what;
        const RecordedPipeline& made = recorded.graphicsPipelines[0];
        EXPECT_EQ(made.stageCount, c.stages) << c.what;
        EXPECT_EQ(made.viewportCount, c.viewports) << c.what;
        // Scissor count always equals the viewport count.
        EXPECT_EQ(made.scissorCount, c.viewports) << c.what;
        EXPECT_EQ(made.colorAttachments, c.pipeline.desc.renderTargetCount) << c.what;
        EXPECT_EQ(made.samples, VkSampleCountFlagBits(c.pipeline.desc.multisampling.sampleCount)) << c.what;
        EXPECT_EQ(made.primitiveRestart, c.restart) << c.what;
        EXPECT_EQ(made.rasterization.depthBiasEnable, c.depthBias) << c.what;
        // Looks for the depth-bias state anywhere in the dynamic list.
        const bool hasBiasState = std::find(made.dynamicStates.begin(), made.dynamicStates.end(),
                                            VK_DYNAMIC_STATE_DEPTH_BIAS) != made.dynamicStates.end();
        EXPECT_EQ(hasBiasState, c.dynamicBias) << c.what;
        if (c.dynamicBias) {
            // Only for the dynamic case, where the description's 100 must not reach the driver.
            EXPECT_EQ(made.rasterization.depthBiasConstantFactor, 0.0f) << c.what;
        }
        // The ids 10 and 11 are expected only for the specialized case, empty for all others.
        const std::vector<std::uint32_t> ids =
            c.pipeline.desc.specConstantsCount > 0 ? std::vector<std::uint32_t>{10, 11} : std::vector<std::uint32_t>{};
        EXPECT_EQ(made.specializationIds, ids) << c.what;
    }
}

// Neither colour nor depth: a pipeline that only writes storage resources.
// Vulkan needs a viewport all the same.
TEST_F(VulkanResourcesTest, vulkan_resources_pipeline_without_any_target) {
    // Only a vertex shader, no pixel shader and no targets: the driver must still receive one
    // viewport and one scissor.
    std::unique_ptr<VulkanPipelineLayout> layout = createLayout();
    std::unique_ptr<VulkanShader> vertex = createShader(resources_triangle_vsSPIRV, sizeof(resources_triangle_vsSPIRV), "VSMain");
    TrianglePipeline triangle(layout.get(), vertex.get(), nullptr);
    triangle.desc.renderTargetCount = 0;
    auto pipeline = downcast<VulkanGraphicsPipeline>(device->createGraphicsPipeline(triangle.desc));
    // A render pass is still created, with no colour attachments.
    EXPECT_NE(pipeline->renderPass, VK_NULL_HANDLE);
    EXPECT_NE(pipeline->vk, VK_NULL_HANDLE);
    ASSERT_EQ(recorded.graphicsPipelines.size(), 1u);
    EXPECT_EQ(recorded.graphicsPipelines[0].viewportCount, 1u);
    EXPECT_EQ(recorded.graphicsPipelines[0].scissorCount, 1u);
    EXPECT_EQ(recorded.graphicsPipelines[0].colorAttachments, 0u);
}

// Lavapipe has no programmable sample locations, so these pipelines are held
// back from the driver: the test reads what they would have asked for.
TEST_F(VulkanResourcesTest, vulkan_resources_sample_locations_reach_the_pipeline) {
    // Set on the device before creation; the conversion of the integer locations below reads this
    // range.
    device->sampleLocationProperties.sampleLocationCoordinateRange[0] = 0.0f;
    device->sampleLocationProperties.sampleLocationCoordinateRange[1] = 0.9375f;
    std::unique_ptr<VulkanPipelineLayout> layout = createLayout();
    std::unique_ptr<VulkanShader> vertex = createShader(resources_triangle_vsSPIRV, sizeof(resources_triangle_vsSPIRV), "VSMain");
    std::unique_ptr<VulkanShader> pixel = createShader(resources_triangle_psSPIRV, sizeof(resources_triangle_psSPIRV), "PSMain");
    TrianglePipeline triangle(layout.get(), vertex.get(), pixel.get());
    // A reference, so the edits below go into the description the pipeline is made from.
    RenderMultisampling& multisampling = triangle.desc.multisampling;
    multisampling.sampleCount = 4;
    multisampling.sampleLocationsEnabled = true;
    // Locations in sixteenths of a pixel, from -8 to 7.
    multisampling.sampleLocations[0] = {-8, 7};
    multisampling.sampleLocations[1] = {7, -8};
    multisampling.sampleLocations[2] = {0, 0};
    multisampling.sampleLocations[3] = {-4, 4};
    // A fifth entry, which must not be copied since only four samples are used.
    multisampling.sampleLocations[4] = {3, 3}; // past the sample count
    triangle.desc.depthTargetFormat = RenderFormat::D32_FLOAT;

    // The driver would reject sample locations it does not support, so the recorder refuses these
    // pipelines after recording them.
    recorded.holdBackGraphicsPipelines = true;
    ::testing::internal::CaptureStderr();
    auto pipeline = downcast<VulkanGraphicsPipeline>(device->createGraphicsPipeline(triangle.desc));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkCreateGraphicsPipelines failed with error code 0xFFFFFFF8.\n");
    // The refused pipeline has no handle, yet its render pass was still made.
    EXPECT_EQ(pipeline->vk, VK_NULL_HANDLE);
    EXPECT_NE(pipeline->renderPass, VK_NULL_HANDLE);
    // The refused pipeline is destroyed before the second creation.
    pipeline.reset();

    ASSERT_EQ(recorded.graphicsPipelines.size(), 1u);
    const RecordedPipeline& made = recorded.graphicsPipelines[0];
    // An assertion, since the fields below mean nothing when no record was chained.
    ASSERT_TRUE(made.sampleLocationsChained);
    EXPECT_EQ(made.sampleLocationsEnable, VK_TRUE);
    EXPECT_EQ(made.sampleLocationsPerPixel, VK_SAMPLE_COUNT_4_BIT);
    // One location set per pixel, so the grid is 1 by 1.
    EXPECT_EQ(made.sampleLocationGridSize.width, 1u);
    EXPECT_EQ(made.sampleLocationGridSize.height, 1u);
    // Sixteenths from -8 to 7 spread over 0.0 to 0.9375.
    const float expected[4][2] = {{0.0f, 0.9375f}, {0.9375f, 0.0f}, {0.5f, 0.5f}, {0.25f, 0.75f}};
    ASSERT_EQ(made.sampleLocations.size(), 4u);
    for (std::size_t i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(made.sampleLocations[i].x, expected[i][0]) << "sample " << i;
        EXPECT_FLOAT_EQ(made.sampleLocations[i].y, expected[i][1]) << "sample " << i;
    }

    // Without the switch nothing is chained, and the driver takes the pipeline.
    recorded.holdBackGraphicsPipelines = false;
    // Switched off on the same description, so this is the only difference from the first
    // creation.
    multisampling.sampleLocationsEnabled = false;
    pipeline = downcast<VulkanGraphicsPipeline>(device->createGraphicsPipeline(triangle.desc));
    EXPECT_NE(pipeline->vk, VK_NULL_HANDLE);
    // The recording now holds both pipelines, the refused one first.
    ASSERT_EQ(recorded.graphicsPipelines.size(), 2u);
    EXPECT_FALSE(recorded.graphicsPipelines[1].sampleLocationsChained);
}

// Pipelines are compiled on background threads: each creation fills its own
// per-thread arrays, so pipelines of different shapes made at once keep
// their own states.
TEST_F(VulkanResourcesTest, vulkan_resources_pipelines_from_several_threads) {
    std::unique_ptr<VulkanPipelineLayout> layout = createLayout();
    std::unique_ptr<VulkanShader> vertex = createShader(resources_triangle_vsSPIRV, sizeof(resources_triangle_vsSPIRV), "VSMain");
    std::unique_ptr<VulkanShader> pixel = createShader(resources_triangle_psSPIRV, sizeof(resources_triangle_psSPIRV), "PSMain");
    std::unique_ptr<VulkanShader> twoTargets =
        createShader(resources_two_targets_psSPIRV, sizeof(resources_two_targets_psSPIRV), "PSMain");
    // Four threads of 12 pipelines each give 48 creations.
    constexpr int kThreads = 4;
    constexpr int kPipelinesPerThread = 12;
    // One vector per thread, so no two threads push to the same container.
    std::vector<std::vector<std::unique_ptr<VulkanGraphicsPipeline>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value; the layout, shaders and result vectors are shared by reference,
        // and each thread writes only made[t].
        threads.emplace_back([&, t] {
            // Odd threads draw two targets with dynamic depth bias, even ones one.
            const bool two = t % 2 == 1;
            // Each thread builds its own description, whose pointers name its own slot and
            // element.
            TrianglePipeline triangle(layout.get(), vertex.get(), two ? twoTargets.get() : pixel.get());
            triangle.desc.renderTargetCount = two ? 2 : 1;
            // Set on every thread but used only where two targets are asked for.
            triangle.desc.renderTargetFormat[1] = RenderFormat::R16G16_FLOAT;
            triangle.desc.dynamicDepthBiasEnabled = two;
            // Only the two-target threads have a depth target, which their dynamic bias needs.
            triangle.desc.depthTargetFormat = two ? RenderFormat::D32_FLOAT : RenderFormat::UNKNOWN;
            for (int i = 0; i < kPipelinesPerThread; i++) {
                made[t].push_back(downcast<VulkanGraphicsPipeline>(device->createGraphicsPipeline(triangle.desc)));
            }
        });
    }
    // All threads are joined before any result is read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; t++) {
        for (const auto& pipeline : made[t]) {
            EXPECT_NE(pipeline->vk, VK_NULL_HANDLE) << "thread " << t;
        }
    }
    // Every creation was recorded: 4 times 12, 48 in all.
    ASSERT_EQ(recorded.graphicsPipelines.size(), std::size_t(kThreads * kPipelinesPerThread));
    for (const RecordedPipeline& pipeline : recorded.graphicsPipelines) {
        const bool two = pipeline.colorAttachments == 2;
        EXPECT_EQ(pipeline.viewportCount, 1u);
        // Two-target pipelines carry one more dynamic state than one-target ones, from their
        // dynamic depth bias.
        EXPECT_EQ(pipeline.dynamicStates.size(), two ? 3u : 2u);
        EXPECT_EQ(pipeline.rasterization.depthBiasEnable, two ? VK_TRUE : VK_FALSE);
    }
    const auto twoTargetPipelines = std::count_if(recorded.graphicsPipelines.begin(), recorded.graphicsPipelines.end(),
                                                  [](const RecordedPipeline& p) { return p.colorAttachments == 2; });
    // Half the threads, each making 12: 4 / 2 times 12 gives 24.
    EXPECT_EQ(twoTargetPipelines, kThreads / 2 * kPipelinesPerThread);
}

// The three constants of the compute shader have the ids 7, 3 and 5 and the
// defaults 1, 2 and 3; the shader stores them in that order.
class VulkanResourcesComputeTest : public VulkanResourcesTest {
protected:
    // Builds a compute pipeline over a single read-write byte-address buffer with the given
    // constants, dispatches one group, and returns the first three 32-bit words the shader wrote.
    // Each call makes and destroys its own layout, shader, buffer, queue and fence.
    std::vector<std::uint32_t> run(const RenderSpecConstant* constants, std::uint32_t count) {
        const RenderDescriptorRange range{RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0, nullptr};
        RenderDescriptorSetDescription setDesc;
        setDesc.ranges = &range;
        setDesc.rangeCount = 1;
        RenderPipelineLayoutDescription layoutDesc;
        layoutDesc.descriptorSetDescs = &setDesc;
        layoutDesc.descriptorSetDescsCount = 1;
        std::unique_ptr<VulkanPipelineLayout> layout = createLayout(layoutDesc);
        std::unique_ptr<VulkanShader> shader = createShader(resources_spec_csSPIRV, sizeof(resources_spec_csSPIRV), "CSMain");
        RenderComputePipelineDescription desc;
        desc.pipelineLayout = layout.get();
        desc.computeShader = shader.get();
        desc.specConstants = constants;
        desc.specConstantsCount = count;
        auto pipeline = downcast<VulkanComputePipeline>(device->createComputePipeline(desc));
        EXPECT_NE(pipeline->vk, VK_NULL_HANDLE);
        EXPECT_EQ(pipeline->kind, RenderPipelineKind::COMPUTE);
        EXPECT_EQ(pipeline->getProgram("CSMain"), 0u);

        // A 16-byte readback buffer, of which only the first 12 bytes are read.
        std::unique_ptr<RenderBuffer> output = device->createBuffer(
            bufferDesc(16, RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS, RenderHeapType::READBACK));
        std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
        // Binds the output at binding 0 of the set.
        set->setBuffer(0, output.get(), 0, nullptr, nullptr);
        std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::COMPUTE);
        std::unique_ptr<RenderCommandList> list = queue->createCommandList();
        std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
        // Recorded in order: pipeline, layout, descriptor set, one dispatch, then a barrier on the
        // output before the list ends.
        list->begin();
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->dispatch(1, 1, 1);
        // Applied to the output after the dispatch, before the list is ended and submitted.
        const RenderBufferBarrier toHost(output.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStages::COPY, &toHost, 1, nullptr, 0);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // Waits for the fence before mapping, so the readback follows the dispatch.
        queue->waitForCommandFence(fence.get());

        // Starts at zero; if mapping fails the zeros are returned and the caller's comparison
        // fails.
        std::vector<std::uint32_t> values(3);
        const void* mapped = output->map(0, nullptr);
        EXPECT_NE(mapped, nullptr);
        // 12 bytes: three 32-bit values.
        if (mapped != nullptr) std::memcpy(values.data(), mapped, 12);
        output->unmap(0, nullptr);
        return values;
    }
};

TEST_F(VulkanResourcesComputeTest, vulkan_resources_specialization_constants_reach_the_shader) {
    // Given out of id order: each value must land at its own id.
    const RenderSpecConstant constants[] = {{3, 0x2222u}, {5, 0x3333u}, {7, 0x1111u}};
    // The shader stores ids 7, 3 and 5 in that order, so the values given for those ids come back
    // as 0x1111, 0x2222 and 0x3333.
    EXPECT_EQ(run(constants, 3), (std::vector<std::uint32_t>{0x1111u, 0x2222u, 0x3333u}));
}

TEST_F(VulkanResourcesComputeTest, vulkan_resources_no_specialization_keeps_the_defaults) {
    // With no constants the shader keeps its defaults.
    EXPECT_EQ(run(nullptr, 0), (std::vector<std::uint32_t>{1u, 2u, 3u}));
}

// ---- Failures -----------------------------------------------------------------------

TEST_F(VulkanResourcesTest, vulkan_resources_failed_creations_leave_safe_objects) {
    // A buffer far larger than the device's memory: the driver refuses it.
    ::testing::internal::CaptureStderr();
    // 2^50 bytes, one pebibyte.
    auto buffer = createBuffer(
        bufferDesc(1ull << 50, RenderBufferFlags::STORAGE | RenderBufferFlags::FORMATTED, RenderHeapType::UPLOAD));
    // The allocator's refusal is reported on stderr; the message must match exactly.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vmaCreateBuffer failed with error code 0xFFFFFFFE.\n");
    EXPECT_EQ(buffer->vk, VK_NULL_HANDLE);
    EXPECT_EQ(buffer->allocation, nullptr);
    // A buffer without memory maps to null, unmap still returns, and its address is 0.
    EXPECT_EQ(buffer->map(0, nullptr), nullptr);
    buffer->unmap(0, nullptr);
    EXPECT_EQ(buffer->getDeviceAddress(), 0u);
    // A view of the failed buffer has no handle either.
    auto bufferView = downcast<VulkanBufferFormattedView>(buffer->createBufferFormattedView(RenderFormat::R32_UINT));
    EXPECT_EQ(bufferView->vk, VK_NULL_HANDLE);
    // The view is destroyed before the buffer it refers to.
    bufferView.reset();
    buffer.reset();

    // A pool that must keep more blocks than it may have.
    RenderPoolDescription impossible;
    impossible.heapType = RenderHeapType::DEFAULT;
    impossible.minBlockCount = 2;
    impossible.maxBlockCount = 1;
    ::testing::internal::CaptureStderr();
    auto failedPool = downcast<VulkanPool>(device->createPool(impossible));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vmaCreatePool failed with error code 0xFFFFFFFD.\n");
    // A failed pool has a null handle and can still be destroyed.
    EXPECT_EQ(failedPool->vk, nullptr);
    failedPool.reset();

    // A texture larger than the one block its pool may hold.
    RenderPoolDescription oneBlock;
    oneBlock.heapType = RenderHeapType::DEFAULT;
    oneBlock.maxBlockCount = 1;
    auto pool = downcast<VulkanPool>(device->createPool(oneBlock));
    ASSERT_NE(pool->vk, nullptr);
    // 8192 by 8192 texels of 16 bytes each, 1 GiB.
    RenderTextureDescription huge = textureDesc(RenderFormat::R32G32B32A32_FLOAT, 1, RenderTextureFlags::NONE);
    huge.width = 8192;
    huge.height = 8192;
    ::testing::internal::CaptureStderr();
    auto texture = downcast<VulkanTexture>(pool->createTexture(huge));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vmaCreateImage failed with error code 0xFFFFFFFE.\n");
    // A failed texture has no image, no default view and no allocation.
    EXPECT_EQ(texture->vk, VK_NULL_HANDLE);
    EXPECT_EQ(texture->imageView, VK_NULL_HANDLE);
    EXPECT_EQ(texture->allocation, nullptr);
    // A view of the failed texture has no handle either.
    auto view = downcast<VulkanTextureView>(
        texture->createTextureView(viewDesc(huge.format, RenderTextureViewDimension::TEXTURE_2D)));
    EXPECT_EQ(view->vk, VK_NULL_HANDLE);
    // The view is destroyed before the texture it refers to.
    view.reset();
    texture.reset();
}

} // namespace
