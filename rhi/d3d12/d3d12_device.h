#pragma once
// D3D12Device: one ID3D12Device on the chosen adapter, with its memory
// allocator, its four descriptor heaps and, on unified-memory adapters, the
// pool GPU_UPLOAD buffers live in. Read-only after construction except for
// the heaps, which lock their own allocators.

#include <cstdint>
#include <memory>
#include <string>

#include "d3d12_api.h"
#include "d3d12_raytracing_api.h"
#include "d3d12_descriptor_heap.h"
#include "d3d12_dxgi.h"
#include "d3d12_memory_allocator.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_interface.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Interface;
struct D3D12Pool;

// Descriptors of each heap the device makes.
inline constexpr std::uint32_t kD3D12ViewHeapSize = 65536;
inline constexpr std::uint32_t kD3D12SamplerHeapSize = 1024;
inline constexpr std::uint32_t kD3D12TargetHeapSize = 16384;
inline constexpr std::uint32_t kD3D12DepthTargetHeapSize = 16384;

struct D3D12Device : RenderDevice {
    D3D12Ref<ID3D12Device> d3d; // null until an adapter is chosen
    // The ray-tracing interface; null where the runtime lacks it, and then
    // every ray-tracing operation is refused.
    D3D12Ref<ID3D12Device5> d3d5;
    std::unique_ptr<DxgiAdapter> adapter;
    D3D12Interface* renderInterface = nullptr;
    std::unique_ptr<D3D12MemoryAllocator> allocator;
    // Made only when raytracing is reported: an empty global and local layout.
    std::unique_ptr<RenderPipelineLayout> rtDummyGlobalPipelineLayout;
    std::unique_ptr<RenderPipelineLayout> rtDummyLocalPipelineLayout;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    std::unique_ptr<D3D12Pool> customPool; // unified-memory adapters only
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    std::uint64_t timestampFrequency = 1; // ticks per second of direct queues
    bool unifiedMemory = false;

    D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName);
    ~D3D12Device() override;
    D3D12Device(const D3D12Device&) = delete;
    D3D12Device& operator=(const D3D12Device&) = delete;

    std::unique_ptr<RenderDescriptorSet>
    createDescriptorSet(const RenderDescriptorSetDescription& description) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDescription& description) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDescription& description) override;
    std::unique_ptr<RenderPipeline>
    createGraphicsPipeline(const RenderGraphicsPipelineDescription& description) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDescription& description,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& description) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& description) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDescription& description) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDescription& description) override;
    std::unique_ptr<RenderPipelineLayout>
    createPipelineLayout(const RenderPipelineLayoutDescription& description) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDescription& description) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(std::uint32_t queryCount) override;

    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;

    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool optionalQueryA() const override;
    bool optionalQueryB() const override;

    bool isValid() const override { return static_cast<bool>(d3d); }
};

// Whether the device makes a root signature with one unbounded descriptor
// range: what descriptorIndexing reports.
bool d3d12UnboundedRangesSupported(ID3D12Device* device);

} // namespace Tarvis
