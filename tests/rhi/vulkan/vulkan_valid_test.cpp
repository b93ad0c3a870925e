// Whether a created object holds its native object, asked through the
// contract's isValid() on lavapipe under the validation layer: true for
// every kind the device makes, false for creations made to fail on purpose
// (with the line each failure prints), and capabilities that promise only
// what the back end has built.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_raytracing.h"
#include "rhi/render_vulkan.h"
#include "shaders/valid_count.cs.spv.h"
#include "shaders/valid_passthrough.gs.spv.h"
#include "shaders/valid_position.vs.spv.h"
#include "shaders/valid_white.ps.spv.h"
#include "vulkan_device.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Tarvis;

// Fills only size, flags and heap type, and every other field keeps the default of
// RenderBufferDescription, so each caller states just what its case varies.
RenderBufferDescription bufferDesc(std::uint64_t size, RenderBufferFlags flags, RenderHeapType heap) {
    RenderBufferDescription desc;
    desc.size = size;
    desc.flags = flags;
    desc.heapType = heap;
    return desc;
}

// Builds a square 2D texture with one mip level, one array layer and depth 1. For example, size 16
// gives a 16 by 16 texture.
RenderTextureDescription textureDesc(RenderFormat format, std::uint32_t size, RenderTextureFlags flags) {
    RenderTextureDescription desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = size;
    desc.height = size;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// A 2D view whose format may differ from its texture's; the remaining view fields stay at their
// defaults.
RenderTextureViewDescription viewDesc(RenderFormat format) {
    RenderTextureViewDescription desc;
    desc.format = format;
    desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    return desc;
}

// The same address mode goes on all three axes, so the mode under test is the only thing a caller
// changes; a maxLOD of 1000 puts no practical cap on the level of detail.
RenderSamplerDescription samplerDesc(RenderSamplerAddressMode mode) {
    RenderSamplerDescription desc;
    desc.minFilter = RenderSamplerFilter::LINEAR;
    desc.magFilter = RenderSamplerFilter::LINEAR;
    desc.mipmapMode = RenderSamplerMipmapMode::LINEAR;
    desc.addressU = mode;
    desc.addressV = mode;
    desc.addressW = mode;
    desc.maxLOD = 1000.0f;
    desc.borderColor = RenderSamplerBorderColor::TRANSPARENT_BLACK;
    desc.comparisonFunc = RenderCompareFunction::NEVER;
    return desc;
}

// One storage buffer at binding 0 of set 0, as the compute shader reads it.
const RenderDescriptorRange kStorageRange{RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};

// The description points at the file-scope kStorageRange rather than a local array, so the pointer
// in the returned copy stays valid after the call returns.
RenderDescriptorSetDescription storageSet() {
    RenderDescriptorSetDescription desc;
    desc.ranges = &kStorageRange;
    desc.rangeCount = 1;
    return desc;
}

// A texture range whose last (only) range is boundless.
const RenderDescriptorRange kTexturesRange{RenderDescriptorRangeType::TEXTURE, 64, 0, nullptr};

// Sets lastRangeBoundless with a boundless count of 16; the boundless test shows that such a set
// needs descriptor indexing.
RenderDescriptorSetDescription boundlessSet() {
    RenderDescriptorSetDescription desc;
    desc.ranges = &kTexturesRange;
    desc.rangeCount = 1;
    desc.lastRangeBoundless = true;
    desc.boundlessCount = 16;
    return desc;
}

// Builds on QueueTest, which supplies the renderInterface, device, queue, list and fence used
// below.
class VulkanValidTest : public vulkan_test::QueueTest {
protected:
    // The bytes argument is a size in bytes, not in words; the "no words" row passes 3 bytes,
    // which is less than one 32-bit word.
    std::unique_ptr<RenderShader> shader(const std::uint32_t* code, std::size_t bytes, const char* entry = "CSMain") {
        return device->createShader(code, bytes, entry, RenderShaderFormat::SPIRV);
    }

    // A graphics pipeline over the position shader with one colour target.
    std::unique_ptr<RenderPipeline> trianglePipeline(const RenderPipelineLayout* layout, const RenderShader* vertex,
                                                     const RenderShader* geometry, const RenderShader* pixel) {
        // A stride of 8 bytes is two 32-bit floats, which matches the R32G32_FLOAT position
        // element at offset 0 of slot 0.
        const RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX};
        const RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        // The slot and element are locals whose addresses go into the description; this is safe
        // because createGraphicsPipeline is called before they go out of scope. A null geometry or
        // pixel shader is passed through as given.
        RenderGraphicsPipelineDescription desc;
        desc.pipelineLayout = layout;
        desc.vertexShader = vertex;
        desc.geometryShader = geometry;
        desc.pixelShader = pixel;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        return device->createGraphicsPipeline(desc);
    }
};

// ---- Every kind, made as it should be ----------------------------------------------

TEST_F(VulkanValidTest, rhi_valid_created_objects_hold_their_native_objects) {
    // Each kind is judged when it is created but checked only after all kinds exist, so one
    // failure doesn't hide the results of the rest.
    struct Row {
        const char* kind;
        bool valid;
    };
    std::vector<Row> rows;
    // Keeps each object alive until the rows are checked, so none of them
    // is judged after its maker is gone.
    std::vector<std::shared_ptr<void>> keep;
    // Checks for null before calling isValid, so a null result counts as invalid instead of
    // crashing. Because the object is taken by value, passing a named shared_ptr copies it and the
    // caller can keep using it. The shared_ptr<void> in keep still runs the right deleter.
    auto add = [&](const char* kind, auto object) {
        rows.push_back({kind, object != nullptr && object->isValid()});
        keep.emplace_back(std::move(object));
    };

    // The fixture's own objects are held by the fixture, so they are checked directly and not
    // added to keep.
    rows.push_back({"interface", renderInterface->isValid()});
    rows.push_back({"device", device->isValid()});
    rows.push_back({"direct queue", queue->isValid()});
    rows.push_back({"command list", list->isValid()});
    rows.push_back({"fence", fence->isValid()});
    // Class template argument deduction turns each returned unique_ptr into a shared_ptr of the
    // same type.
    add("compute queue", std::shared_ptr(device->createCommandQueue(RenderCommandListType::COMPUTE)));
    add("copy queue", std::shared_ptr(device->createCommandQueue(RenderCommandListType::COPY)));
    add("semaphore", std::shared_ptr(device->createCommandSemaphore()));
    add("query pool", std::shared_ptr(device->createQueryPool(4)));

    // STORAGE together with FORMATTED is what lets the next line make an R32_UINT formatted view
    // of this buffer.
    std::shared_ptr buffer = device->createBuffer(
        bufferDesc(256, RenderBufferFlags::STORAGE | RenderBufferFlags::FORMATTED, RenderHeapType::DEFAULT));
    add("buffer", buffer);
    add("formatted view", std::shared_ptr(buffer->createBufferFormattedView(RenderFormat::R32_UINT)));
    std::shared_ptr target =
        device->createTexture(textureDesc(RenderFormat::R8G8B8A8_UNORM, 16, RenderTextureFlags::RENDER_TARGET));
    add("texture", target);
    add("texture view", std::shared_ptr(target->createTextureView(viewDesc(RenderFormat::R8G8B8A8_UNORM))));
    // The attachment list holds a raw pointer, and the texture stays alive through target for as
    // long as the framebuffer exists.
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription framebuffer;
    framebuffer.colorAttachments = attachments;
    framebuffer.colorAttachmentsCount = 1;
    add("framebuffer", std::shared_ptr(device->createFramebuffer(framebuffer)));
    add("sampler", std::shared_ptr(device->createSampler(samplerDesc(RenderSamplerAddressMode::WRAP))));

    RenderPoolDescription poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    std::shared_ptr pool = device->createPool(poolDesc);
    add("pool", pool);
    // Empty flags give a plain 8 by 8 R8_UNORM texture made from the pool.
    add("pool texture", std::shared_ptr(pool->createTexture(textureDesc(RenderFormat::R8_UNORM, 8, {}))));
    add("pool buffer",
        std::shared_ptr(pool->createBuffer(bufferDesc(64, RenderBufferFlags::VERTEX, RenderHeapType::UPLOAD))));

    // The layout description stores the address of setDesc, so setDesc must outlive the
    // createPipelineLayout call.
    const RenderDescriptorSetDescription setDesc = storageSet();
    add("descriptor set", std::shared_ptr(device->createDescriptorSet(setDesc)));
    RenderPipelineLayoutDescription layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    std::shared_ptr layout = device->createPipelineLayout(layoutDesc);
    add("pipeline layout", layout);
    std::shared_ptr compute = shader(valid_count_csSPIRV, sizeof(valid_count_csSPIRV), "CSMain");
    add("compute shader", compute);
    RenderComputePipelineDescription computeDesc;
    computeDesc.pipelineLayout = layout.get();
    computeDesc.computeShader = compute.get();
    add("compute pipeline", std::shared_ptr(device->createComputePipeline(computeDesc)));
    std::shared_ptr vertex = shader(valid_position_vsSPIRV, sizeof(valid_position_vsSPIRV), "VSMain");
    std::shared_ptr pixel = shader(valid_white_psSPIRV, sizeof(valid_white_psSPIRV), "PSMain");
    // Reuses the storage-set layout from the compute pipeline; a null geometry shader leaves only
    // the vertex and pixel stages.
    add("graphics pipeline", std::shared_ptr(trianglePipeline(layout.get(), vertex.get(), nullptr, pixel.get())));

    for (const Row& row : rows) {
        // Each failure names its kind, so one report shows every kind that went wrong.
        EXPECT_TRUE(row.valid) << row.kind;
    }
    // Before the device goes.
    keep.clear();
}

// ---- Creations that fail on purpose -------------------------------------------------

TEST_F(VulkanValidTest, rhi_valid_failed_creations_are_not_valid) {
    struct Row {
        const char* what;
        // Each object is a temporary that is destroyed inside make, so anything its destruction
        // prints is captured along with its creation.
        std::function<bool()> make; // makes, asks and destroys the object
        std::string printed;
    };
    // The values are given in field order; the row that uses them expects pool creation to fail
    // with the pool message.
    const RenderPoolDescription impossiblePool{RenderHeapType::DEFAULT, 2, 1, false, false};
    RenderPoolDescription oneBlock;
    oneBlock.heapType = RenderHeapType::DEFAULT;
    oneBlock.maxBlockCount = 1;
    std::unique_ptr<RenderPool> smallPool = device->createPool(oneBlock);
    // Makes sure the pool itself is sound, so the failures below come from the texture and not
    // from the pool.
    ASSERT_TRUE(smallPool->isValid());
    // Larger than the one block the pool may hold.
    RenderTextureDescription huge = textureDesc(RenderFormat::R32G32B32A32_FLOAT, 8192, RenderTextureFlags::NONE);
    // Four words that the shader maker refuses as SPIR-V, as the expected printed line shows.
    const std::uint32_t garbage[] = {0xDEADBEEFu, 1, 2, 3};
    // An empty description gives a layout with no sets, which is enough for the pipeline rows to
    // get past the layout check.
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout({});
    std::unique_ptr<RenderShader> vertex = shader(valid_position_vsSPIRV, sizeof(valid_position_vsSPIRV), "VSMain");

    const std::vector<Row> rows = {
        {"a buffer of 2^50 bytes",
         [&] {
             // 2^50 bytes is 1,125,899,906,842,624, a size the allocator refuses on the upload
             // heap.
             return device->createBuffer(bufferDesc(1ull << 50, RenderBufferFlags::STORAGE, RenderHeapType::UPLOAD))
                 ->isValid();
         },
         "vmaCreateBuffer failed with error code 0xFFFFFFFE.\n"},
        {"a formatted view of that buffer",
         [&] {
             // Only the allocator's line is expected, so making a view of a failed buffer prints
             // nothing of its own.
             auto buffer = device->createBuffer(bufferDesc(
                 1ull << 50, RenderBufferFlags::STORAGE | RenderBufferFlags::FORMATTED, RenderHeapType::UPLOAD));
             // The view is asked for through the invalid buffer and must itself report invalid.
             return buffer->createBufferFormattedView(RenderFormat::R32_UINT)->isValid();
         },
         "vmaCreateBuffer failed with error code 0xFFFFFFFE.\n"},
        {"a pool that must keep more blocks than it may have",
         [&] { return device->createPool(impossiblePool)->isValid(); },
         "vmaCreatePool failed with error code 0xFFFFFFFD.\n"},
        {"a texture beyond its pool", [&] { return smallPool->createTexture(huge)->isValid(); },
         "vmaCreateImage failed with error code 0xFFFFFFFE.\n"},
        {"a view of that texture",
         [&] { return smallPool->createTexture(huge)->createTextureView(viewDesc(huge.format))->isValid(); },
         "vmaCreateImage failed with error code 0xFFFFFFFE.\n"},
        {"a framebuffer on that texture",
         [&] {
             // The texture fails first; then the framebuffer prints its own second line about an
             // attachment with no native object, in that order.
             auto texture = smallPool->createTexture(huge);
             const RenderTexture* attachments[] = {texture.get()};
             RenderFramebufferDescription desc;
             desc.colorAttachments = attachments;
             desc.colorAttachmentsCount = 1;
             return device->createFramebuffer(desc)->isValid();
         },
         "vmaCreateImage failed with error code 0xFFFFFFFE.\n"
         "Unable to create a framebuffer: a colour attachment holds no native object.\n"},
        {"a shader from bytes that are not SPIR-V", [&] { return shader(garbage, sizeof(garbage))->isValid(); },
         "Unable to create a shader: the code is not SPIR-V.\n"},
        {"a shader of no words", [&] { return shader(garbage, 3)->isValid(); },
         "Unable to create a shader: the code is not SPIR-V.\n"},
        {"a compute pipeline over such a shader",
         [&] {
             // The bad shader prints first, and then the pipeline reports that its compute shader
             // holds nothing.
             auto bad = shader(garbage, sizeof(garbage));
             RenderComputePipelineDescription desc;
             desc.pipelineLayout = layout.get();
             desc.computeShader = bad.get();
             return device->createComputePipeline(desc)->isValid();
         },
         "Unable to create a shader: the code is not SPIR-V.\n"
         "Unable to create a compute pipeline: the compute shader holds no native object.\n"},
        {"a graphics pipeline without a layout",
         [&] { return trianglePipeline(nullptr, vertex.get(), nullptr, nullptr)->isValid(); },
         "Unable to create a graphics pipeline: the pipeline layout is missing.\n"},
        {"a graphics pipeline without a vertex shader",
         [&] { return trianglePipeline(layout.get(), nullptr, nullptr, nullptr)->isValid(); },
         "Unable to create a graphics pipeline: the vertex shader is missing.\n"},
        {"a query pool of no queries", [&] { return device->createQueryPool(0)->isValid(); },
         "Unable to create a query pool: the query count is 0.\n"},
        {"a ray-tracing pipeline without a layout",
         [&] { return device->createRaytracingPipeline({}, nullptr)->isValid(); },
         "Unable to create a ray-tracing pipeline: the pipeline layout is missing.\n"},
        {"an acceleration structure without a buffer",
         [&] { return device->createAccelerationStructure({})->isValid(); },
         "Unable to create an acceleration structure: the buffer is missing.\n"},
    };
    // Stderr is captured only around make, so gtest's own output stays out of the comparison. The
    // comparison is exact, down to each newline and the order of the lines.
    for (const Row& row : rows) {
        ::testing::internal::CaptureStderr();
        const bool valid = row.make();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.printed) << row.what;
        EXPECT_FALSE(valid) << row.what;
    }
}

// Without descriptor indexing a boundless set cannot be made, nor a layout
// over one; lavapipe has the feature, so the test takes it away.
TEST_F(VulkanValidTest, rhi_valid_boundless_sets_without_descriptor_indexing) {
    // If the feature were already missing, turning it off below would test nothing.
    ASSERT_TRUE(device->capabilities.descriptorIndexing);
    const RenderDescriptorSetDescription setDesc = boundlessSet();
    // A baseline: the same description succeeds while the feature is on.
    EXPECT_TRUE(device->createDescriptorSet(setDesc)->isValid());

    // Writes the public capabilities field directly, so the back end sees the feature as absent.
    device->capabilities.descriptorIndexing = false;
    ::testing::internal::CaptureStderr();
    const bool setValid = device->createDescriptorSet(setDesc)->isValid();
    RenderPipelineLayoutDescription layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    // The layout builds its set layout from the same description and prints its own line after the
    // set's line.
    const bool layoutValid = device->createPipelineLayout(layoutDesc)->isValid();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The flag is restored before any expectation and with no assertion in between, so the change
    // never lasts beyond this test.
    device->capabilities.descriptorIndexing = true;

    EXPECT_FALSE(setValid);
    EXPECT_FALSE(layoutValid);
    EXPECT_EQ(printed, "Unable to create a boundless descriptor set: the device lacks descriptor indexing.\n"
                       "Unable to create a boundless descriptor set layout: the device lacks descriptor indexing.\n");
}

// ---- Capabilities --------------------------------------------------------------------

// Each capability the device reports is used here once and must work: its
// object is valid and nothing is printed. Lavapipe offers ray tracing, and
// the device reports it.
TEST_F(VulkanValidTest, rhi_valid_capabilities_promise_only_built_operations) {
    // A reference, so the values checked are the device's current ones.
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    const auto& extensions = device->enabledExtensions;
    // Ray tracing is only worth checking if the extension is enabled; otherwise the test stops
    // here.
    ASSERT_NE(std::find(extensions.begin(), extensions.end(), "VK_KHR_ray_tracing_pipeline"), extensions.end())
        << "lavapipe offers ray tracing";
    EXPECT_TRUE(capabilities.raytracing);
    // Ray tracing is reported, but state update is not.
    EXPECT_FALSE(capabilities.raytracingStateUpdate);

    struct Reported {
        const char* capability;
        bool reported;
        std::function<bool()> use; // true when the operation worked
    };
    // The geometry pipeline below needs a layout, and an empty one is enough.
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout({});
    std::unique_ptr<RenderShader> vertex = shader(valid_position_vsSPIRV, sizeof(valid_position_vsSPIRV), "VSMain");
    std::unique_ptr<RenderShader> geometry =
        shader(valid_passthrough_gsSPIRV, sizeof(valid_passthrough_gsSPIRV), "GSMain");
    // Each row pairs a capability with one operation that depends on it.
    const std::vector<Reported> reported = {
        {"geometryShader", capabilities.geometryShader,
         [&] { return trianglePipeline(layout.get(), vertex.get(), geometry.get(), nullptr)->isValid(); }},
        {"descriptorIndexing", capabilities.descriptorIndexing,
         [&] { return device->createDescriptorSet(boundlessSet())->isValid(); }},
        {"bufferDeviceAddress", capabilities.bufferDeviceAddress,
         [&] {
             // An address of 0 counts as a failure to get a device address for the buffer.
             return device->createBuffer(bufferDesc(256, RenderBufferFlags::CONSTANT, RenderHeapType::UPLOAD))
                        ->getDeviceAddress() != 0;
         }},
        {"raytracing", capabilities.raytracing,
         [&] {
             // The description's size of 256 matches this 256-byte buffer made with the
             // ACCELERATION_STRUCTURE flag.
             auto buffer = device->createBuffer(
                 bufferDesc(256, RenderBufferFlags::ACCELERATION_STRUCTURE, RenderHeapType::DEFAULT));
             RenderAccelerationStructureDescription desc;
             desc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
             desc.buffer = RenderBufferReference(buffer.get());
             desc.size = 256;
             return device->createAccelerationStructure(desc)->isValid();
         }},
        {"samplerMirrorClampToEdge", capabilities.samplerMirrorClampToEdge,
         [&] { return device->createSampler(samplerDesc(RenderSamplerAddressMode::MIRROR_ONCE))->isValid(); }},
    };
    for (const Reported& row : reported) {
        // An unreported capability is skipped, so only what the device reports must work.
        if (!row.reported) continue;
        ::testing::internal::CaptureStderr();
        // A reported capability passes only if the operation works and prints nothing at all.
        const bool worked = row.use();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << row.capability;
        EXPECT_TRUE(worked) << row.capability;
    }
}

} // namespace
