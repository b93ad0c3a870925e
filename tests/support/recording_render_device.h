#pragma once
// A recording double of the render hardware interface, for testing renderer
// logic without a GPU: an interface, a device and every object they make,
// all inert. Each call is logged with its arguments (render_call_log.h);
// capabilities, the description and the sample counts are settable; chosen
// creations can be made to fail, returning objects that answer isValid()
// false, or be held until the test lets them go, and map() can be made to
// fail. Buffers have host memory behind map(). Queues never execute
// anything: a submission and a fence wait return at once.
//
//   render_double::RecordingRenderDevice device;
//   device.capabilities.raytracing = true;
//   device.failCreation(render_double::CreateBuffer::operation);
//   ... code under test ...
//   for (const auto& copy : device.log().all<render_double::CopyBufferRegion>()) ...
//
// Thread-safe as the contract asks: creations and the log from any thread,
// each list and queue from one thread at a time. The settable members are
// set before the code under test runs.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recording_command_list.h"
#include "recording_command_queue.h"
#include "recording_render_objects.h"
#include "render_call_log.h"
#include "render_command_calls.h"
#include "render_device_calls.h"
#include "render_recorder.h"
#include "rhi/render_interface.h"

namespace render_double {

// Not final: a test may stand in for one creation of its own (to stop a
// thread inside it, say) and leave the rest recorded.
class RecordingRenderDevice : public RecordingObject<Tarvis::RenderDevice> {
public:
    // A new log of its own, or the one of the interface that made it.
    explicit RecordingRenderDevice(std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>());

    CallLog& log() { return recorder()->log; }
    // See Recorder::failCreation; `operation` is a record's, e.g.
    // CreateBuffer::operation or CreateCommandList::operation.
    void failCreation(std::string_view operation, std::uint32_t skip = 0) { recorder()->failCreation(operation, skip); }
    void throwOnCreation(std::string_view operation, std::uint32_t skip = 0) {
        recorder()->throwOnCreation(operation, skip);
    }
    // See Recorder::holdCreation.
    HeldCreation holdCreation(std::string_view operation, std::uint32_t skip = 0) {
        return recorder()->holdCreation(operation, skip);
    }
    void setMapFails(bool fails) { recorder()->mapFails = fails; }

    std::unique_ptr<Tarvis::RenderDescriptorSet>
    createDescriptorSet(const Tarvis::RenderDescriptorSetDescription& description) override;
    std::unique_ptr<Tarvis::RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                                       Tarvis::RenderShaderFormat format) override;
    std::unique_ptr<Tarvis::RenderSampler> createSampler(const Tarvis::RenderSamplerDescription& description) override;
    std::unique_ptr<Tarvis::RenderPipeline>
    createComputePipeline(const Tarvis::RenderComputePipelineDescription& description) override;
    std::unique_ptr<Tarvis::RenderPipeline>
    createGraphicsPipeline(const Tarvis::RenderGraphicsPipelineDescription& description) override;
    std::unique_ptr<Tarvis::RenderPipeline>
    createRaytracingPipeline(const Tarvis::RenderRaytracingPipelineDescription& description,
                             const Tarvis::RenderPipeline* previousPipeline) override;
    std::unique_ptr<Tarvis::RenderCommandQueue> createCommandQueue(Tarvis::RenderCommandListType type) override;
    std::unique_ptr<Tarvis::RenderBuffer> createBuffer(const Tarvis::RenderBufferDescription& description) override;
    std::unique_ptr<Tarvis::RenderTexture> createTexture(const Tarvis::RenderTextureDescription& description) override;
    std::unique_ptr<Tarvis::RenderAccelerationStructure>
    createAccelerationStructure(const Tarvis::RenderAccelerationStructureDescription& description) override;
    std::unique_ptr<Tarvis::RenderPool> createPool(const Tarvis::RenderPoolDescription& description) override;
    std::unique_ptr<Tarvis::RenderPipelineLayout>
    createPipelineLayout(const Tarvis::RenderPipelineLayoutDescription& description) override;
    std::unique_ptr<Tarvis::RenderCommandFence> createCommandFence() override;
    std::unique_ptr<Tarvis::RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<Tarvis::RenderFramebuffer>
    createFramebuffer(const Tarvis::RenderFramebufferDescription& description) override;
    std::unique_ptr<Tarvis::RenderQueryPool> createQueryPool(std::uint32_t queryCount) override;

    // Fill nothing but the flags and counts they were given.
    void setBottomLevelASBuildInfo(Tarvis::RenderBottomLevelASBuildInfo& buildInfo,
                                   const Tarvis::RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(Tarvis::RenderTopLevelASBuildInfo& buildInfo,
                                const Tarvis::RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(Tarvis::RenderShaderBindingTableInfo& tableInfo,
                                   const Tarvis::RenderShaderBindingGroups& groups,
                                   const Tarvis::RenderPipeline* pipeline,
                                   Tarvis::RenderDescriptorSet* const* descriptorSets) override;

    const Tarvis::RenderDeviceCapabilities& getCapabilities() const override;
    const Tarvis::RenderDeviceDescription& getDescription() const override;
    Tarvis::RenderSampleCounts getSampleCountsSupported(Tarvis::RenderFormat format) const override;
    bool optionalQueryA() const override;
    bool optionalQueryB() const override;

    // What the queries answer; a new device promises nothing.
    Tarvis::RenderDeviceCapabilities capabilities;
    Tarvis::RenderDeviceDescription description;
    Tarvis::RenderSampleCounts sampleCounts = Tarvis::RenderSampleCounts::COUNT_1;
};

class RecordingRenderInterface final : public RecordingObject<Tarvis::RenderInterface> {
public:
    RecordingRenderInterface() : RecordingObject(std::make_shared<Recorder>(), "RenderInterface", true) {}

    CallLog& log() { return recorder()->log; }
    void failCreation(std::string_view operation, std::uint32_t skip = 0) { recorder()->failCreation(operation, skip); }

    // A device sharing this interface's log; null when made to fail, as the
    // back ends answer when no device is usable.
    std::unique_ptr<Tarvis::RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const Tarvis::RenderInterfaceCapabilities& getCapabilities() const override;

    std::vector<std::string> deviceNames{"Recording Device"};
    Tarvis::RenderInterfaceCapabilities capabilities{Tarvis::RenderShaderFormat::SPIRV};
    // What the devices it makes report.
    Tarvis::RenderDeviceCapabilities deviceCapabilities;
};

} // namespace render_double
