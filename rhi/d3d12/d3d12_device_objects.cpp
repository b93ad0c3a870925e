// The device's creation slots: each makes the matching Direct3D 12 object,
// whose constructor does the work and prints its own failures.

#include "d3d12_buffer.h"
#include "d3d12_command_queue.h"
#include "d3d12_descriptor_set.h"
#include "d3d12_device.h"
#include "d3d12_framebuffer.h"
#include "d3d12_pipeline.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_pool.h"
#include "d3d12_raytracing.h"
#include "d3d12_query_pool.h"
#include "d3d12_sampler.h"
#include "d3d12_shader.h"
#include "d3d12_sync.h"
#include "d3d12_texture.h"

namespace Tarvis {

// Each slot passes the device itself to the new object's constructor. make_unique yields a
// non-null object or throws, so a creation that failed inside a constructor still reaches the
// caller as an object, never as a null pointer.
std::unique_ptr<RenderDescriptorSet>
D3D12Device::createDescriptorSet(const RenderDescriptorSetDescription& description) {
    return std::make_unique<D3D12DescriptorSet>(this, description);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, std::uint64_t size,
                                                        const char* entryPointName, RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDescription& description) {
    return std::make_unique<D3D12Sampler>(this, description);
}

std::unique_ptr<RenderPipeline>
D3D12Device::createComputePipeline(const RenderComputePipelineDescription& description) {
    return std::make_unique<D3D12ComputePipeline>(this, description);
}

std::unique_ptr<RenderPipeline>
D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDescription& description) {
    return std::make_unique<D3D12GraphicsPipeline>(this, description);
}

std::unique_ptr<RenderPipeline>
D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDescription& description,
                                      const RenderPipeline* previousPipeline) {
    // previousPipeline is forwarded unchanged. Whatever the raytracing pipeline does with it is
    // decided in its constructor.
    return std::make_unique<D3D12RaytracingPipeline>(this, description, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDescription& description) {
    // Only GPU_UPLOAD buffers are given customPool, which may itself be null when no such pool was
    // made. Every other heap type is given a null pool, leaving placement to the buffer
    // constructor.
    D3D12Pool* pool = description.heapType == RenderHeapType::GPU_UPLOAD ? customPool.get() : nullptr;
    return std::make_unique<D3D12Buffer>(this, pool, description);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDescription& description) {
    // Textures are always given a null pool by the device, whatever their description asks.
    return std::make_unique<D3D12Texture>(this, nullptr, description);
}

std::unique_ptr<RenderAccelerationStructure>
D3D12Device::createAccelerationStructure(const RenderAccelerationStructureDescription& description) {
    return std::make_unique<D3D12AccelerationStructure>(this, description);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDescription& description) {
    // The new pool is told whether the adapter has unified memory. The flag is read from the
    // device at each call, so every pool made by one device gets the same value.
    return std::make_unique<D3D12Pool>(this, description, unifiedMemory);
}

std::unique_ptr<RenderPipelineLayout>
D3D12Device::createPipelineLayout(const RenderPipelineLayoutDescription& description) {
    return std::make_unique<D3D12PipelineLayout>(this, description);
}

// Fences and semaphores need nothing but the device.
std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDescription& description) {
    return std::make_unique<D3D12Framebuffer>(this, description);
}

// The query count is forwarded as given. Any limit on it is up to the query pool's constructor.
std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(std::uint32_t queryCount) {
    return std::make_unique<D3D12QueryPool>(this, queryCount);
}

} // namespace Tarvis
