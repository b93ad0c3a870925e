#pragma once
// RenderInterface (one graphics API brought up in the process) and
// RenderDevice (one logical device, the maker of every other render object),
// with the records that say what a device can do and what it is.
//
// Calling order: interface, optionally getDeviceNames, createDevice, then
// getCapabilities and getDescription, then object creation. Objects are
// destroyed before their device, the device before its interface.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_format.h"
#include "rhi/render_objects_fwd.h"
#include "rhi/render_types.h"

namespace Tarvis {

struct RenderBufferDescription;
struct RenderTextureDescription;
struct RenderSamplerDescription;
struct RenderPoolDescription;
struct RenderPipelineLayoutDescription;
struct RenderComputePipelineDescription;
struct RenderGraphicsPipelineDescription;
struct RenderRaytracingPipelineDescription;
struct RenderAccelerationStructureDescription;
struct RenderFramebufferDescription;
struct RenderBottomLevelASBuildInfo;
struct RenderBottomLevelASMesh;
struct RenderTopLevelASBuildInfo;
struct RenderTopLevelASInstance;
struct RenderShaderBindingTableInfo;
struct RenderShaderBindingGroups;
enum class RenderCommandListType : std::uint32_t;

// Set when the interface comes up and never changed.
struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN; // SPIRV or DXIL
    bool operator==(const RenderInterfaceCapabilities&) const = default;
};

// Filled once by the device's constructor; a new record allows nothing.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false; // a pipeline may extend a previous one
    bool sampleLocations = false;
    // Without it the renderer resolves with a shader pass instead of
    // RenderCommandList::resolveTextureRegion.
    bool resolveRegion = false;
    bool descriptorIndexing = false; // a set may end with a boundless range
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false; // RenderSamplerAddressMode::MIRROR_ONCE
    bool presentWait = false;
    bool displayTiming = false;
    // Larger than 512 MiB of video memory: the automatic colour-format
    // setting takes high-precision targets.
    bool preferHDR = false;
    // R8_UINT index buffers may be bound; Direct3D 12 has none, and Vulkan
    // only with the 8-bit index extension and its feature.
    bool indexTypeUint8 = false;
    // The highest shader model a Direct3D 12 device runs, as 0xMm (0x51 for
    // 5.1, 0x60 for 6.0); 0 on Vulkan, whose shaders are SPIR-V. The
    // renderer's shaders need 6.0.
    std::uint32_t shaderModel = 0;
    bool operator==(const RenderDeviceCapabilities&) const = default;
};

// Video memory above which a device prefers high-precision colour targets.
inline constexpr std::uint64_t kRenderPreferHDRMemoryThreshold = 0x20000000u;

constexpr bool RenderPreferHDRFor(std::uint64_t videoMemoryBytes) {
    return videoMemoryBytes > kRenderPreferHDRMemoryThreshold;
}

// Filled by the device's constructor; a new record describes no device yet.
struct RenderDeviceDescription {
    std::string name = "Unknown"; // UTF-8
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    std::uint32_t vendor = 0;
    std::uint64_t driverVersion = 0;
    std::uint64_t dedicatedVideoMemory = 0;
    bool operator==(const RenderDeviceDescription&) const = default;
};

// Every creation returns a new owned object, even when its native creation
// failed (the failing call is printed and the object holds a null handle).
// Descriptions are only read during the call. Creations other than
// createCommandQueue may be called from several threads at once; queues are
// created and destroyed by one thread at a time. The queries read constant
// data.
class RenderDevice {
public:
    virtual ~RenderDevice() = default;

    virtual std::unique_ptr<RenderDescriptorSet>
    createDescriptorSet(const RenderDescriptorSetDescription& description) = 0;
    virtual std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDescription& description) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createComputePipeline(const RenderComputePipelineDescription& description) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createGraphicsPipeline(const RenderGraphicsPipelineDescription& description) = 0;
    // The previous pipeline (optional) is extended when the device reports
    // raytracingStateUpdate; Vulkan ignores it.
    virtual std::unique_ptr<RenderPipeline>
    createRaytracingPipeline(const RenderRaytracingPipelineDescription& description,
                             const RenderPipeline* previousPipeline) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& description) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& description) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDescription& description) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDescription& description) = 0;
    virtual std::unique_ptr<RenderPipelineLayout>
    createPipelineLayout(const RenderPipelineLayoutDescription& description) = 0;
    // Made unsignalled.
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDescription& description) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(std::uint32_t queryCount) = 0;

    // Fill a build record for the caller to allocate and upload from.
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                           bool preferFastBuild, bool preferFastTrace) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                        std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
    // descriptorSets holds one entry (possibly null) per set index of the
    // pipeline's layout; only Direct3D 12 reads it.
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                           RenderDescriptorSet* const* descriptorSets) = 0;

    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    virtual RenderSampleCounts getSampleCountsSupported(RenderFormat format) const = 0;
    // Nothing calls these; both back ends answer false.
    virtual bool optionalQueryA() const = 0;
    virtual bool optionalQueryB() const = 0;
    // Always true for a device createDevice returned, which only hands out
    // devices that hold their native device.
    virtual bool isValid() const = 0;
};

// Exists only in its working state; the factories return null otherwise.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;

    // Takes the device whose name equals preferredDeviceName exactly, else
    // the back end's best one; null when no usable device could be made.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) = 0;
    // In the API's enumeration order; never changes.
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
    // Always true for an interface a factory returned.
    virtual bool isValid() const = 0;
};

} // namespace Tarvis
