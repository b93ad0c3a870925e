// Buffers, textures, views, samplers, shaders, pools and pipelines of the
// Direct3D 12 back end on vkd3d over lavapipe, under the validation layer:
// the descriptions the Vulkan resource tests make, the edge cases of what
// each object holds as one table, pipelines from the committed DXBC
// programs, and the failure lines.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "d3d12_buffer.h"
#include "d3d12_descriptor_set.h"
#include "d3d12_device_fixture.h"
#include "d3d12_pipeline.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_pool.h"
#include "d3d12_sampler.h"
#include "d3d12_shader.h"
#include "d3d12_sync.h"
#include "d3d12_texture.h"
#include "rhi/render_descriptor_set.h"

namespace {

using namespace Tarvis;
using d3d12_test::downcast;
using F = RenderBufferFlags;
using H = RenderHeapType;

// Reads the named file from the DXBC_FIXTURES directory as raw bytes; a file that cannot be opened
// gives an empty vector rather than an error.
std::vector<std::uint8_t> readFixture(const std::string& name) {
    std::ifstream file(std::string(DXBC_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// committed defaults to false; only the rows that pass true ask for a committed resource.
RenderBufferDescription bufferDesc(std::uint64_t size, F flags, H heapType, bool committed = false) {
    RenderBufferDescription desc;
    desc.size = size;
    desc.flags = flags;
    desc.heapType = heapType;
    desc.committed = committed;
    return desc;
}

// Always a 2D texture of 16 by 16 texels and depth 1; callers change dimension, height, depth or
// sample count on the result when a row needs it.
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

class D3D12ResourcesTest : public d3d12_test::DeviceTest {};

// Each description must give a valid buffer that keeps the description unchanged and has a nonzero
// device address.
TEST_F(D3D12ResourcesTest, d3d12_resources_buffers_of_the_vulkan_tests) {
    const RenderBufferDescription cases[] = {
        bufferDesc(256, F::STORAGE | F::FORMATTED | F::UNORDERED_ACCESS, H::DEFAULT),
        bufferDesc(256, F::FORMATTED, H::UPLOAD),
        bufferDesc(256, F::VERTEX | F::INDEX, H::DEFAULT),
        bufferDesc(100, F::CONSTANT, H::UPLOAD),
        // Direct3D 12 has no unordered access in readback memory: the Vulkan
        // tests' readback buffer keeps only its Vulkan bit here.
        bufferDesc(64, F::STORAGE, H::READBACK),
        bufferDesc(64, F::VERTEX, H::GPU_UPLOAD),
        bufferDesc(64, F::VERTEX, H::DEFAULT, true),
        bufferDesc(64, F::VERTEX, H::UNKNOWN, true),
    };
    for (const RenderBufferDescription& desc : cases) {
        auto buffer = downcast<D3D12Buffer>(device->createBuffer(desc));
        // Rows share no name, so the flags and heap type as numbers identify the failing row.
        const std::string what = "flags " + std::to_string(std::uint32_t(desc.flags)) + " heap " +
                                 std::to_string(std::uint32_t(desc.heapType));
        EXPECT_TRUE(buffer->isValid()) << what;
        EXPECT_EQ(buffer->desc, desc) << what;
        EXPECT_NE(buffer->getDeviceAddress(), 0u) << what;
        // setName is called with bytes outside ASCII; nothing about the result is checked.
        buffer->setName("buffer \xC3\xA9");
    }
}

TEST_F(D3D12ResourcesTest, d3d12_resources_textures_of_the_vulkan_tests) {
    using T = RenderTextureFlags;
    RenderTextureDescription multisampledDepth = textureDesc(RenderFormat::D32_FLOAT, 1, T::DEPTH_TARGET);
    // Four samples on a depth target and, below, on a color target cover the multisampled paths.
    multisampledDepth.multisampling.sampleCount = 4;
    RenderTextureDescription multisampledColor = textureDesc(RenderFormat::R16G16B16A16_FLOAT, 1, T::RENDER_TARGET);
    multisampledColor.multisampling.sampleCount = 4;
    RenderTextureDescription volume = textureDesc(RenderFormat::R8_UNORM, 1, T::NONE);
    volume.dimension = RenderTextureDimension::TEXTURE_3D;
    volume.depth = 4;
    // A 1D array of three layers, so height must be 1.
    RenderTextureDescription lines = textureDesc(RenderFormat::R32_FLOAT, 3, T::STORAGE | T::UNORDERED_ACCESS);
    lines.dimension = RenderTextureDimension::TEXTURE_1D;
    lines.height = 1;
    RenderClearValue clear;
    clear.format = RenderFormat::R8G8B8A8_UNORM;
    clear.color = {0.0f, 0.5f, 1.0f, 1.0f};
    RenderTextureDescription cleared = textureDesc(RenderFormat::R8G8B8A8_UNORM, 1, T::RENDER_TARGET);
    // clear is a local; the texture is expected to drop this pointer (checked below) so its stored
    // description never refers to the caller's object.
    cleared.optimizedClearValue = &clear;
    cleared.committed = true;
    const struct {
        const char* what;
        RenderTextureDescription desc;
    } cases[] = {
        {"cube", textureDesc(RenderFormat::R8G8B8A8_UNORM, 6, T::CUBE | T::RENDER_TARGET, 3)},
        {"two cubes", textureDesc(RenderFormat::R8G8B8A8_UNORM, 12, T::CUBE, 3)},
        {"D32", textureDesc(RenderFormat::D32_FLOAT, 1, T::DEPTH_TARGET)},
        {"D32S8", textureDesc(RenderFormat::D32_FLOAT_S8_UINT, 1, T::DEPTH_TARGET)},
        {"D16 array", textureDesc(RenderFormat::D16_UNORM, 2, T::DEPTH_TARGET)},
        {"D32 x4", multisampledDepth},
        {"RGBA16F x4", multisampledColor},
        {"3D", volume},
        {"1D array", lines},
        {"cleared render target", cleared},
        {"BC1", textureDesc(RenderFormat::BC1_UNORM, 1, T::NONE, 2)},
    };
    for (const auto& row : cases) {
        auto texture = downcast<D3D12Texture>(device->createTexture(row.desc));
        EXPECT_TRUE(texture->isValid()) << row.what;
        // Every texture, whatever its kind, is expected to start in the COMMON state.
        EXPECT_EQ(texture->resourceStates, D3D12_RESOURCE_STATE_COMMON) << row.what;
        EXPECT_EQ(texture->desc.optimizedClearValue, nullptr) << row.what;
        texture->setName(row.what);
    }
}

TEST_F(D3D12ResourcesTest, d3d12_resources_pools_place_their_buffers_and_textures) {
    RenderPoolDescription poolDesc;
    poolDesc.heapType = H::DEFAULT;
    poolDesc.useLinearAlgorithm = true;
    // useLinearAlgorithm is expected to become the pool's linear-algorithm flag, checked right
    // after.
    auto pool = downcast<D3D12Pool>(device->createPool(poolDesc));
    ASSERT_TRUE(pool->isValid());
    EXPECT_EQ(pool->pool->getDesc().flags, kD3D12PoolFlagAlgorithmLinear);
    auto buffer = downcast<D3D12Buffer>(pool->createBuffer(bufferDesc(256, F::VERTEX, H::DEFAULT)));
    auto texture = downcast<D3D12Texture>(pool->createTexture(textureDesc(RenderFormat::R8_UNORM, 1, {})));
    ASSERT_TRUE(buffer->isValid());
    ASSERT_TRUE(texture->isValid());
    // The allocation's pool being the pool object itself shows both resources were placed inside
    // it rather than in a heap of their own.
    EXPECT_EQ(buffer->allocation->getPool(), pool->pool.get());
    EXPECT_EQ(texture->allocation->getPool(), pool->pool.get());

    RenderPoolDescription buffersOnly;
    buffersOnly.heapType = H::UPLOAD;
    // allowOnlyBuffers is expected to turn into the ALLOW_ONLY_BUFFERS heap flag of the underlying
    // pool.
    buffersOnly.allowOnlyBuffers = true;
    auto uploadPool = downcast<D3D12Pool>(device->createPool(buffersOnly));
    EXPECT_EQ(uploadPool->pool->getDesc().heapFlags, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
    auto upload = downcast<D3D12Buffer>(uploadPool->createBuffer(bufferDesc(256, F::NONE, H::UPLOAD)));
    EXPECT_TRUE(upload->isValid());
}

// Edge cases of what each object holds for later descriptor
// writes and command lists.
TEST_F(D3D12ResourcesTest, d3d12_resources_edge_cases) {
    // width is the Width of the created resource as the API reports it; state is the initial
    // resource state as raw bits.
    struct BufferRow {
        RenderBufferDescription desc;
        std::uint64_t width;
        std::uint32_t state;
    };
    // The 100-byte constant buffer reports width 256 while the 100-byte vertex buffer stays at
    // 100, so only constant buffers are rounded up. Every default-heap row starts at state 0,
    // while the upload and readback rows start in states of their own.
    const BufferRow buffers[] = {
        {bufferDesc(100, F::CONSTANT, H::UPLOAD), 256, 0xAC3},
        {bufferDesc(256, F::CONSTANT, H::DEFAULT), 256, 0x0},
        {bufferDesc(100, F::VERTEX, H::DEFAULT), 100, 0x0},
        {bufferDesc(64, F::NONE, H::READBACK), 64, 0x400},
        {bufferDesc(64, F::UNORDERED_ACCESS, H::DEFAULT), 64, 0x0},
    };
    for (const BufferRow& row : buffers) {
        auto buffer = downcast<D3D12Buffer>(device->createBuffer(row.desc));
        ASSERT_TRUE(buffer->isValid());
        D3D12_RESOURCE_DESC desc;
        // The width comes from the resource via GetDesc, since the buffer's own desc keeps the
        // requested size.
        buffer->d3d->GetDesc(&desc);
        EXPECT_EQ(desc.Width, row.width) << row.desc.size;
        EXPECT_EQ(std::uint32_t(buffer->resourceStates), row.state) << row.desc.size;
    }
    // vkd3d makes no acceleration structures; its state is kept all the same.
    EXPECT_EQ(std::uint32_t(d3d12BufferInitialState(bufferDesc(64, F::ACCELERATION_STRUCTURE, H::DEFAULT))), 0x400000u);

    using S = RenderSwizzle;
    // viewFormat is the DXGI format the view is expected to pick; shaderMapping is its packed
    // component mapping.
    struct ViewRow {
        RenderFormat format;
        RenderComponentMapping mapping;
        DXGI_FORMAT viewFormat;
        std::uint32_t shaderMapping;
    };
    // Depth formats get a color format a shader can read: D32 to R32_FLOAT, D32S8 to
    // R32_FLOAT_X8X24_TYPELESS. The default mapping gives the same packed value for both, while
    // the B, G, R, ONE swizzle gives another.
    const ViewRow views[] = {
        {RenderFormat::D32_FLOAT, {}, DXGI_FORMAT_R32_FLOAT, 0x1688},
        {RenderFormat::D32_FLOAT_S8_UINT, {}, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, 0x1688},
        {RenderFormat::R8G8B8A8_UNORM, {S::B, S::G, S::R, S::ONE}, DXGI_FORMAT_R8G8B8A8_UNORM, 0x1A0A},
    };
    for (const ViewRow& row : views) {
        // A depth format texture is made as a depth target; the color row gets no flags.
        const bool depth = RenderFormatIsDepth(row.format);
        auto texture = device->createTexture(
            textureDesc(row.format, 1, depth ? RenderTextureFlags::DEPTH_TARGET : RenderTextureFlags::NONE));
        RenderTextureViewDescription viewDesc;
        viewDesc.format = row.format;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        viewDesc.componentMapping = row.mapping;
        auto view = downcast<D3D12TextureView>(texture->createTextureView(viewDesc));
        EXPECT_EQ(view->format, row.viewFormat) << RenderFormatName(row.format);
        EXPECT_EQ(view->shader4ComponentMapping, row.shaderMapping) << RenderFormatName(row.format);
        EXPECT_EQ(view->mipLevels, 1u);
        EXPECT_EQ(view->arraySize, 1u);
    }

    // filter is the D3D12 filter as raw bits; comparison is the comparison function the sampler is
    // expected to store.
    struct SamplerRow {
        const char* what;
        RenderSamplerDescription desc;
        std::uint32_t filter;
        D3D12_COMPARISON_FUNC comparison;
    };
    RenderSamplerDescription anisotropicComparing;
    anisotropicComparing.anisotropyEnabled = true;
    anisotropicComparing.maxAnisotropy = 16;
    anisotropicComparing.comparisonEnabled = true;
    anisotropicComparing.comparisonFunc = RenderCompareFunction::LESS;
    RenderSamplerDescription linear;
    linear.minFilter = linear.magFilter = RenderSamplerFilter::LINEAR;
    linear.mipmapMode = RenderSamplerMipmapMode::LINEAR;
    // comparisonEnabled is left at its default on this sampler; the expected NEVER below shows
    // GREATER is not carried into the sampler unless comparison is on.
    linear.comparisonFunc = RenderCompareFunction::GREATER;
    const SamplerRow samplers[] = {
        {"anisotropic and comparing", anisotropicComparing, 0xD5, D3D12_COMPARISON_FUNC_LESS},
        {"linear without comparison", linear, 0x15, D3D12_COMPARISON_FUNC_NEVER},
    };
    for (const SamplerRow& row : samplers) {
        auto sampler = downcast<D3D12Sampler>(device->createSampler(row.desc));
        EXPECT_EQ(std::uint32_t(sampler->samplerDesc.Filter), row.filter) << row.what;
        EXPECT_EQ(sampler->samplerDesc.ComparisonFunc, row.comparison) << row.what;
    }
}

class D3D12PipelinesTest : public d3d12_test::DeviceTest {
protected:
    // One set holding a constant buffer range and a read-write byte-address buffer range, one
    // descriptor each; the dispatch test fills them through set indices 0 and 1.
    std::unique_ptr<RenderPipelineLayout> computeLayout() {
        const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0},
                                                {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0}};
        // Two is the number of entries in ranges.
        RenderDescriptorSetDescription set{ranges, 2, false, 0};
        RenderPipelineLayoutDescription desc;
        desc.descriptorSetDescs = &set;
        desc.descriptorSetDescsCount = 1;
        return device->createPipelineLayout(desc);
    }

    std::unique_ptr<RenderPipelineLayout> graphicsLayout() {
        RenderPipelineLayoutDescription desc;
        // No descriptor sets; the input layout is allowed because graphicsDesc always gives the
        // pipeline one vertex input.
        desc.allowInputLayout = true;
        return device->createPipelineLayout(desc);
    }

    // One R8G8B8A8 target and one vertex slot with one element. inputSlots and inputElements point
    // at the fixture's members, so the returned description is usable only while the fixture
    // lives.
    RenderGraphicsPipelineDescription graphicsDesc(const RenderPipelineLayout* layout, const RenderShader* vs,
                                                   const RenderShader* ps) {
        RenderGraphicsPipelineDescription desc;
        desc.pipelineLayout = layout;
        desc.vertexShader = vs;
        desc.pixelShader = ps;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        return desc;
    }

    // vkd3d's own queue and list, as this back end's are still to come.
    struct RawList {
        D3D12Ref<ID3D12CommandQueue> queue;
        D3D12Ref<ID3D12CommandAllocator> allocator;
        D3D12Ref<ID3D12GraphicsCommandList> list;
    };

    // Uses ASSERT in a void helper, so a failure only leaves this function; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too. A non-negative HRESULT counts as success.
    void openRawList(RawList& raw) {
        ID3D12Device* d3d = device->d3d.get();
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        ASSERT_GE(d3d->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, raw.queue.putVoid()), 0);
        ASSERT_GE(d3d->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                              raw.allocator.putVoid()),
                  0);
        // The list is created open, recording into raw.allocator, with no initial pipeline state.
        ASSERT_GE(d3d->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, raw.allocator.get(), nullptr,
                                         IID_ID3D12GraphicsCommandList, raw.list.putVoid()),
                  0);
    }

    // Closes, submits and waits on a fence of this back end.
    void submitAndWait(RawList& raw) {
        // The list must be closed before the queue can execute it.
        ASSERT_GE(raw.list->Close(), 0);
        ID3D12CommandList* lists[] = {raw.list.get()};
        raw.queue->ExecuteCommandLists(1, lists);
        // A new fence for each call, so signalling it to 1 and waiting for 1 always refers to this
        // submission.
        auto fence = downcast<D3D12CommandFence>(device->createCommandFence());
        ASSERT_GE(raw.queue->Signal(fence->d3d.get(), 1), 0);
        ASSERT_GE(fence->d3d->SetEventOnCompletion(1, fence->fenceEvent.handle()), 0);
        // Bounded at 30 seconds so a hung GPU fails the test instead of blocking it.
        ASSERT_TRUE(fence->fenceEvent.waitFor(std::chrono::seconds(30)));
    }

    // Applies to all subresources; before must match the resource's current state.
    static void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                           D3D12_RESOURCE_STATES after) {
        D3D12_RESOURCE_BARRIER barrier{};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barrier.Transition.pResource = resource;
        barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        barrier.Transition.StateBefore = before;
        barrier.Transition.StateAfter = after;
        list->ResourceBarrier(1, &barrier);
    }

    // Slot 0 with a 16-byte stride, advancing per vertex: one four-float position for each vertex.
    RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX};
    RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0};
};

TEST_F(D3D12PipelinesTest, d3d12_resources_compute_pipeline_from_dxbc_has_a_state) {
    const std::vector<std::uint8_t> code = readFixture("copy_constant.cs.dxbc");
    ASSERT_FALSE(code.empty());
    auto layout = computeLayout();
    ASSERT_TRUE(layout->isValid());
    auto shader = device->createShader(code.data(), code.size(), "main", RenderShaderFormat::DXIL);
    RenderComputePipelineDescription desc;
    desc.pipelineLayout = layout.get();
    desc.computeShader = shader.get();
    ::testing::internal::CaptureStderr();
    auto pipeline = downcast<D3D12ComputePipeline>(device->createComputePipeline(desc));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(pipeline->isValid());
    EXPECT_EQ(pipeline->kind, RenderPipelineKind::COMPUTE);
    pipeline->setName("copy constant");
}

TEST_F(D3D12PipelinesTest, d3d12_resources_graphics_pipeline_from_dxbc_has_a_state) {
    const std::vector<std::uint8_t> vsCode = readFixture("position.vs.dxbc");
    const std::vector<std::uint8_t> psCode = readFixture("red.ps.dxbc");
    auto layout = graphicsLayout();
    auto vs = device->createShader(vsCode.data(), vsCode.size(), "main", RenderShaderFormat::DXIL);
    auto ps = device->createShader(psCode.data(), psCode.size(), "main", RenderShaderFormat::DXIL);
    RenderGraphicsPipelineDescription desc = graphicsDesc(layout.get(), vs.get(), ps.get());
    // A triangle fan is still a triangle topology type for the state, but the stored topology for
    // drawing is expected to be UNDEFINED.
    desc.primitiveTopology = RenderTopology::TRIANGLE_FAN;
    desc.stencilReference = 7;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    // Depth is enabled with a D32S8 depth format so the depth-stencil part of the state is built
    // too.
    desc.depthEnabled = true;
    ::testing::internal::CaptureStderr();
    auto pipeline = downcast<D3D12GraphicsPipeline>(device->createGraphicsPipeline(desc));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(pipeline->isValid());
    EXPECT_EQ(pipeline->primitiveTopology, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
    EXPECT_EQ(pipeline->stencilReference, 7u);
}

// The compute program run for real, through vkd3d's own queue and list
// (this back end's are still to come): the constant buffer's word reaches
// the raw buffer through the set's two descriptors and the layout's table.
TEST_F(D3D12PipelinesTest, d3d12_resources_dxbc_dispatch_copies_the_constant) {
    const std::vector<std::uint8_t> code = readFixture("copy_constant.cs.dxbc");
    auto layout = downcast<D3D12PipelineLayout>(computeLayout());
    auto shader = device->createShader(code.data(), code.size(), "main", RenderShaderFormat::DXIL);
    RenderComputePipelineDescription pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    auto pipeline = downcast<D3D12ComputePipeline>(device->createComputePipeline(pipelineDesc));
    ASSERT_TRUE(pipeline->isValid());

    // Three 16-byte buffers: the constant source in upload memory, the program's unordered-access
    // output in default memory, and a readback copy the CPU can map.
    auto constants = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(16, F::CONSTANT, H::UPLOAD)));
    auto output = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(16, F::UNORDERED_ACCESS, H::DEFAULT)));
    auto readback = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(16, F::NONE, H::READBACK)));
    // Only the first word of the constant buffer is written; the program is expected to copy it
    // into the output.
    auto* word = static_cast<std::uint32_t*>(constants->map(0, nullptr));
    ASSERT_NE(word, nullptr);
    *word = 0x5EEDF00Du;
    constants->unmap(0, nullptr);

    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0},
                                            {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0}};
    const RenderDescriptorSetDescription setDesc{ranges, 2, false, 0};
    auto set = downcast<D3D12DescriptorSet>(device->createDescriptorSet(setDesc));
    // Index 0 is the constant buffer range and index 1 the read-write range, in the order
    // computeLayout declares them.
    set->setBuffer(0, constants.get(), 0, nullptr, nullptr);
    set->setBuffer(1, output.get(), 0, nullptr, nullptr);

    RawList raw;
    ASSERT_NO_FATAL_FAILURE(openRawList(raw));
    ID3D12GraphicsCommandList* list = raw.list.get();
    // The view heap must be bound before a root table can point into it.
    ID3D12DescriptorHeap* heaps[] = {device->viewHeapAllocator->heap.get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootSignature(layout->rootSignature.get());
    // The table starts at the set's first slot in the device-wide view heap; the layout gives the
    // root parameter index for set 0.
    list->SetComputeRootDescriptorTable(layout->setViewRootIndices[0],
                                        device->viewHeapAllocator->getGPUHandleAt(set->viewFirst));
    list->SetPipelineState(pipeline->state.get());
    // A default-heap buffer starts in COMMON (state 0 in the edge-case rows), so it moves to
    // unordered access for the dispatch and then to copy source for the copy.
    transition(list, output->d3d.get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    list->Dispatch(1, 1, 1);
    transition(list, output->d3d.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->CopyBufferRegion(readback->d3d.get(), 0, output->d3d.get(), 0, 16);
    // The readback buffer is mapped only after the fence completes, so the copy has finished.
    ASSERT_NO_FATAL_FAILURE(submitAndWait(raw));

    const auto* result = static_cast<const std::uint32_t*>(readback->map(0, nullptr));
    ASSERT_NE(result, nullptr);
    // The first word must carry the value written to the constant buffer; the second is expected
    // to read zero.
    EXPECT_EQ(result[0], 0x5EEDF00Du);
    EXPECT_EQ(result[1], 0u);
    readback->unmap(0, nullptr);
}

// The vertex and pixel programs draw: one triangle over the whole target
// leaves every texel red.
TEST_F(D3D12PipelinesTest, d3d12_resources_dxbc_pair_draws_a_triangle) {
    const std::vector<std::uint8_t> vsCode = readFixture("position.vs.dxbc");
    const std::vector<std::uint8_t> psCode = readFixture("red.ps.dxbc");
    auto layout = downcast<D3D12PipelineLayout>(graphicsLayout());
    auto vs = device->createShader(vsCode.data(), vsCode.size(), "main", RenderShaderFormat::DXIL);
    auto ps = device->createShader(psCode.data(), psCode.size(), "main", RenderShaderFormat::DXIL);
    auto pipeline =
        downcast<D3D12GraphicsPipeline>(device->createGraphicsPipeline(graphicsDesc(layout.get(), vs.get(), ps.get())));
    ASSERT_TRUE(pipeline->isValid());

    constexpr std::uint32_t kSize = 8;
    RenderTextureDescription targetDesc =
        textureDesc(RenderFormat::R8G8B8A8_UNORM, 1, RenderTextureFlags::RENDER_TARGET);
    targetDesc.width = targetDesc.height = kSize;
    auto target = downcast<D3D12Texture>(device->createTexture(targetDesc));
    // Clip-space corners (-1,-1), (3,-1) and (-1,3) form a triangle whose long edge x + y = 2
    // passes through (1,1), so the whole square from -1 to 1 is inside it and every texel of the
    // target is covered.
    const float corners[3][4] = {{-1.0f, -1.0f, 0.0f, 1.0f}, {3.0f, -1.0f, 0.0f, 1.0f}, {-1.0f, 3.0f, 0.0f, 1.0f}};
    auto vertices = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(sizeof(corners), F::VERTEX, H::UPLOAD)));
    std::memcpy(vertices->map(0, nullptr), corners, sizeof(corners));
    vertices->unmap(0, nullptr);
    // Rows of 256 bytes, the pitch texture copies into buffers need.
    auto readback = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(256 * kSize, F::NONE, H::READBACK)));

    // One render target slot from the color target heap; it is given back at the end of the test.
    const std::uint32_t slot = device->colorTargetHeapAllocator->allocate(1);
    ASSERT_NE(slot, kD3D12NoDescriptorSlot);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = device->colorTargetHeapAllocator->getCPUHandleAt(slot);
    // With no view description, the view takes its format from the resource.
    device->d3d->CreateRenderTargetView(target->d3d.get(), nullptr, rtv);

    RawList raw;
    ASSERT_NO_FATAL_FAILURE(openRawList(raw));
    ID3D12GraphicsCommandList* list = raw.list.get();
    transition(list, target->d3d.get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Cleared to transparent black first, so any red texel can only come from the draw.
    list->ClearRenderTargetView(rtv, black, 0, nullptr);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    list->SetGraphicsRootSignature(layout->rootSignature.get());
    list->SetPipelineState(pipeline->state.get());
    const D3D12_VIEWPORT viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
    const D3D12_RECT scissor{0, 0, LONG(kSize), LONG(kSize)};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    // Stride 16 matches the input slot: one four-float position per vertex.
    const D3D12_VERTEX_BUFFER_VIEW vertexView{vertices->getDeviceAddress(), sizeof(corners), 16};
    list->IASetVertexBuffers(0, 1, &vertexView);
    list->IASetPrimitiveTopology(pipeline->primitiveTopology);
    list->DrawInstanced(3, 1, 0, 0);
    transition(list, target->d3d.get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
    D3D12_TEXTURE_COPY_LOCATION destination{};
    destination.pResource = readback->d3d.get();
    destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    // Format, width 8, height 8, depth 1 and a 256-byte row pitch, matching the readback buffer's
    // layout.
    destination.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, kSize, kSize, 1, 256};
    D3D12_TEXTURE_COPY_LOCATION source{};
    source.pResource = target->d3d.get();
    // The zero-initialized index selects subresource 0, the target's only mip and layer.
    source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
    ASSERT_NO_FATAL_FAILURE(submitAndWait(raw));

    const auto* bytes = static_cast<const std::uint8_t*>(readback->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            // Texel (x, y) sits at y * 256 + x * 4; for (2, 3) that is 768 + 8 = 776. Opaque red
            // is expected as 255, 0, 0, 255 in RGBA byte order.
            const std::uint8_t* texel = bytes + y * 256 + x * 4;
            EXPECT_EQ(texel[0], 255) << x << "," << y;
            EXPECT_EQ(texel[1], 0) << x << "," << y;
            EXPECT_EQ(texel[2], 0) << x << "," << y;
            EXPECT_EQ(texel[3], 255) << x << "," << y;
        }
    }
    readback->unmap(0, nullptr);
    device->colorTargetHeapAllocator->free(slot, 1);
}

// The pipeline-state description of fans, strips, depth-stencil formats and
// blending, and an unknown cull mode.
TEST(d3d12_resources, graphics_pipeline_state_descriptions) {
    RenderGraphicsPipelineDescription desc;
    desc.primitiveTopology = RenderTopology::TRIANGLE_FAN;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    desc.renderTargetCount = 2;
    desc.renderTargetBlend[0].blendEnabled = true;
    desc.renderTargetBlend[0].srcBlend = RenderBlendFactor::SRC1_ALPHA;
    desc.renderTargetBlend[1].blendEnabled = false;
    D3D12GraphicsPipelineBuild build;
    ASSERT_TRUE(buildD3D12GraphicsPipeline(desc, build));
    EXPECT_EQ(build.state.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    // Strip cuts are disabled for a fan; D32S8 becomes D32_FLOAT_S8X24_UINT as the depth-stencil
    // format; the sample mask keeps all bits.
    EXPECT_EQ(build.state.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
    EXPECT_EQ(build.state.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_FALSE(build.state.BlendState.IndependentBlendEnable);
    EXPECT_EQ(build.state.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_SRC1_ALPHA);
    EXPECT_EQ(build.state.SampleMask, 0xFFFFFFFFu);

    // The same description and build object are reused; a line strip switches the cut value to
    // 0xFFFF and the type to LINE.
    desc.primitiveTopology = RenderTopology::LINE_STRIP;
    ASSERT_TRUE(buildD3D12GraphicsPipeline(desc, build));
    EXPECT_EQ(build.state.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
    EXPECT_EQ(build.state.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);

    // Cull mode 0 is refused, so the build returns false.
    desc.cullMode = static_cast<RenderFaceCulling>(0);
    EXPECT_FALSE(buildD3D12GraphicsPipeline(desc, build));
}

// ---- Failure lines ------------------------------------------------------------------

TEST_F(D3D12PipelinesTest, d3d12_resources_failed_pipeline_states_print_their_lines) {
    auto layout = computeLayout();
    // A shader with no code; creating the state from it is expected to fail and print the error
    // line below.
    auto empty = device->createShader(nullptr, 0, "main", RenderShaderFormat::DXIL);
    RenderComputePipelineDescription compute;
    compute.pipelineLayout = layout.get();
    compute.computeShader = empty.get();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RenderPipeline> computePipeline = device->createComputePipeline(compute);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "CreateComputePipelineState failed with error code 0x80070057.\n");
    // A pipeline object is still returned, only invalid, so the test can call isValid on it.
    EXPECT_FALSE(computePipeline->isValid());

    // vkd3d makes graphics states without shaders; junk is refused.
    const std::uint8_t junk[64] = {'n', 'o', 't', ' ', 'D', 'X', 'B', 'C'};
    auto graphicsLayout = this->graphicsLayout();
    auto vs = device->createShader(junk, sizeof(junk), "main", RenderShaderFormat::DXIL);
    // The pixel shader is left out; per the comment above vkd3d accepts that, so only the junk
    // vertex code makes the state fail.
    const RenderGraphicsPipelineDescription graphics = graphicsDesc(graphicsLayout.get(), vs.get(), nullptr);
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RenderPipeline> graphicsPipeline = device->createGraphicsPipeline(graphics);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Only the start of the line is matched, leaving the error code open.
    EXPECT_NE(printed.find("CreateGraphicsPipelineState failed with error code 0x"), std::string::npos) << printed;
    EXPECT_FALSE(graphicsPipeline->isValid());

    RenderGraphicsPipelineDescription culled = graphics;
    // The copy keeps the junk vertex shader, yet the exact cull-mode line is expected and no
    // CreateGraphicsPipelineState line, so the cull mode is checked before any state is created.
    culled.cullMode = static_cast<RenderFaceCulling>(4);
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RenderPipeline> culledPipeline = device->createGraphicsPipeline(culled);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to create a graphics pipeline: the cull mode is not NONE, FRONT or BACK.\n");
    EXPECT_FALSE(culledPipeline->isValid());
}

TEST_F(D3D12PipelinesTest, d3d12_resources_pipelines_refuse_missing_objects) {
    RenderComputePipelineDescription compute;
    ::testing::internal::CaptureStderr();
    // A default compute description has no pipeline layout; creation prints a line and returns an
    // invalid object rather than null.
    std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(compute);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to create a compute pipeline: the pipeline layout is missing.\n");
    EXPECT_FALSE(pipeline->isValid());
}

// Unordered access in readback memory is invalid in Direct3D 12.
TEST_F(D3D12ResourcesTest, d3d12_resources_failed_resources_print_their_lines) {
    ::testing::internal::CaptureStderr();
    // The object comes back even though creation fails, and every accessor on it is then expected
    // to yield null or zero.
    auto buffer = downcast<D3D12Buffer>(device->createBuffer(bufferDesc(64, F::UNORDERED_ACCESS, H::READBACK)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CreateResource failed with error code 0x80070057.\n");
    EXPECT_FALSE(buffer->isValid());
    EXPECT_EQ(buffer->allocation, nullptr);
    EXPECT_EQ(buffer->map(0, nullptr), nullptr);
    EXPECT_EQ(buffer->getDeviceAddress(), 0u);
    // setName is called on the invalid buffer; nothing about the result is checked.
    buffer->setName("nothing");
}

} // namespace
