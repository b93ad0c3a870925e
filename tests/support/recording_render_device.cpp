/*
 * Builds each recording object that the device and interface hand out, logging one creation entry
 * per call. Argument arrays and strings are copied into the entry's own vectors and strings, so
 * the log stays readable after caller memory is gone. For device objects, the answer from created
 * only marks the returned object invalid, while RecordingRenderInterface::createDevice returns
 * null instead. Query methods log the call and answer from public fields that a test fills in:
 * capabilities, description, sampleCounts and deviceNames.
 */
#include "recording_render_device.h"

#include <optional>

namespace render_double {

namespace {

// A null C string becomes an empty string, so the log does not tell null apart from "".
std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Copies a group's program indices out of the caller's array.
std::vector<std::uint32_t> programsOf(const Tarvis::RenderShaderBindingGroup& group) {
    return copied(group.programs, group.programCount);
}

} // namespace

// The device itself is always valid; failure is decided by the interface before it is made.
RecordingRenderDevice::RecordingRenderDevice(std::shared_ptr<Recorder> recorder)
    : RecordingObject(std::move(recorder), "RenderDevice", true) {}

std::unique_ptr<Tarvis::RenderDescriptorSet>
RecordingRenderDevice::createDescriptorSet(const Tarvis::RenderDescriptorSetDescription& setDescription) {
    // The layout is built once, copied into the log entry first and then moved into the set, so
    // both see the same bindings.
    DescriptorSetLayout layout = DescriptorSetLayout::of(setDescription);
    const bool fails = created(CreateDescriptorSet{layout});
    return std::make_unique<RecordingDescriptorSet>(recorder(), !fails, std::move(layout));
}

std::unique_ptr<Tarvis::RenderShader> RecordingRenderDevice::createShader(const void* data, std::uint64_t size,
                                                                          const char* entryPointName,
                                                                          Tarvis::RenderShaderFormat format) {
    CreateShader arguments;
    // Null data leaves code empty even when size is not 0. Otherwise exactly size bytes are
    // copied, so size must not exceed the caller's buffer.
    if (data != nullptr) {
        const auto* first = static_cast<const std::uint8_t*>(data);
        arguments.code.assign(first, first + size);
    }
    arguments.entryPointName = textOf(entryPointName);
    arguments.format = format;
    const bool fails = created(arguments);
    return std::make_unique<RecordingShader>(recorder(), !fails, std::move(arguments));
}

std::unique_ptr<Tarvis::RenderSampler>
RecordingRenderDevice::createSampler(const Tarvis::RenderSamplerDescription& samplerDescription) {
    const bool fails = created(CreateSampler{samplerDescription});
    return std::make_unique<RecordingSampler>(recorder(), !fails, samplerDescription);
}

std::unique_ptr<Tarvis::RenderPipeline>
RecordingRenderDevice::createComputePipeline(const Tarvis::RenderComputePipelineDescription& pipeline) {
    // Only the layout and shader pointers and a copy of the spec constants are logged; the
    // pipeline object is given just its kind.
    const bool fails = created(CreateComputePipeline{pipeline.pipelineLayout, pipeline.computeShader,
                                                     copied(pipeline.specConstants, pipeline.specConstantsCount)});
    return std::make_unique<RecordingPipeline>(recorder(), !fails, Tarvis::RenderPipelineKind::COMPUTE);
}

std::unique_ptr<Tarvis::RenderPipeline>
RecordingRenderDevice::createGraphicsPipeline(const Tarvis::RenderGraphicsPipelineDescription& pipeline) {
    CreateGraphicsPipeline arguments;
    arguments.description = pipeline;
    // The copied description still points into caller memory. Its array pointers are cleared and
    // the arrays are kept in the entry's own vectors instead, while the counts stay in the
    // description.
    arguments.description.inputSlots = nullptr;
    arguments.description.inputElements = nullptr;
    arguments.description.specConstants = nullptr;
    arguments.inputSlots = copied(pipeline.inputSlots, pipeline.inputSlotsCount);
    arguments.inputElements = copied(pipeline.inputElements, pipeline.inputElementsCount);
    // Semantic names are copied to strings and cleared in the elements, so semanticNames[i]
    // belongs to inputElements[i]. A null name logs as an empty string.
    for (Tarvis::RenderInputElement& element : arguments.inputElements) {
        arguments.semanticNames.push_back(textOf(element.semanticName));
        element.semanticName = nullptr;
    }
    arguments.specConstants = copied(pipeline.specConstants, pipeline.specConstantsCount);
    const bool fails = created(arguments);
    // Unlike the compute and raytracing pipelines, this one is given the whole entry rather than
    // only its kind.
    return std::make_unique<RecordingPipeline>(recorder(), !fails, std::move(arguments));
}

std::unique_ptr<Tarvis::RenderPipeline>
RecordingRenderDevice::createRaytracingPipeline(const Tarvis::RenderRaytracingPipelineDescription& pipeline,
                                                const Tarvis::RenderPipeline* previousPipeline) {
    CreateRaytracingPipeline arguments;
    // Libraries and their symbols are copied level by level, turning every name into a string. The
    // pipeline is given only its kind, so this log entry is where a test reads them.
    for (const Tarvis::RenderRaytracingPipelineLibrary& library : copied(pipeline.libraries, pipeline.libraryCount)) {
        RaytracingLibrary copy{library.shader, {}};
        for (const auto& symbol : copied(library.symbols, library.symbolCount)) {
            copy.symbols.push_back({textOf(symbol.functionName), symbol.stage, textOf(symbol.exportName),
                                    copied(symbol.specConstants, symbol.specConstantsCount)});
        }
        arguments.libraries.push_back(std::move(copy));
    }
    for (const auto& group : copied(pipeline.hitGroups, pipeline.hitGroupCount)) {
        arguments.hitGroups.push_back({textOf(group.name), textOf(group.closestHitName), textOf(group.anyHitName),
                                       textOf(group.intersectionName)});
    }
    arguments.pipelineLayout = pipeline.pipelineLayout;
    arguments.maxPayloadSize = pipeline.maxPayloadSize;
    arguments.maxAttributeSize = pipeline.maxAttributeSize;
    arguments.maxRecursionDepth = pipeline.maxRecursionDepth;
    arguments.stateUpdateEnabled = pipeline.stateUpdateEnabled;
    // previousPipeline is logged by pointer and may be null.
    arguments.previousPipeline = previousPipeline;
    const bool fails = created(std::move(arguments));
    return std::make_unique<RecordingPipeline>(recorder(), !fails, Tarvis::RenderPipelineKind::RAYTRACING);
}

std::unique_ptr<Tarvis::RenderCommandQueue>
RecordingRenderDevice::createCommandQueue(Tarvis::RenderCommandListType type) {
    const bool fails = created(CreateCommandQueue{type});
    return std::make_unique<RecordingCommandQueue>(recorder(), !fails, type);
}

std::unique_ptr<Tarvis::RenderBuffer>
RecordingRenderDevice::createBuffer(const Tarvis::RenderBufferDescription& bufferDescription) {
    const bool fails = created(CreateBuffer{bufferDescription});
    return std::make_unique<RecordingBuffer>(recorder(), !fails, bufferDescription);
}

std::unique_ptr<Tarvis::RenderTexture>
RecordingRenderDevice::createTexture(const Tarvis::RenderTextureDescription& textureDescription) {
    // The entry is built through textureCreation with CreateTexture as its type. The texture keeps
    // the description itself, and createFramebuffer later reads the size from it.
    const bool fails = created(textureCreation<CreateTexture>(textureDescription));
    return std::make_unique<RecordingTexture>(recorder(), !fails, textureDescription);
}

std::unique_ptr<Tarvis::RenderAccelerationStructure> RecordingRenderDevice::createAccelerationStructure(
    const Tarvis::RenderAccelerationStructureDescription& structureDescription) {
    const bool fails = created(CreateAccelerationStructure{structureDescription});
    return std::make_unique<RecordingAccelerationStructure>(recorder(), !fails, structureDescription);
}

std::unique_ptr<Tarvis::RenderPool>
RecordingRenderDevice::createPool(const Tarvis::RenderPoolDescription& poolDescription) {
    const bool fails = created(CreatePool{poolDescription});
    return std::make_unique<RecordingPool>(recorder(), !fails, poolDescription);
}

std::unique_ptr<Tarvis::RenderPipelineLayout>
RecordingRenderDevice::createPipelineLayout(const Tarvis::RenderPipelineLayoutDescription& layout) {
    CreatePipelineLayout arguments;
    arguments.pushConstantRanges = copied(layout.pushConstantRanges, layout.pushConstantRangesCount);
    // Each descriptor set description is converted the same way as in createDescriptorSet, so set
    // layouts inside a pipeline layout compare directly with those of created sets.
    for (const auto& set : copied(layout.descriptorSetDescs, layout.descriptorSetDescsCount))
        arguments.descriptorSets.push_back(DescriptorSetLayout::of(set));
    arguments.rootDescriptors = copied(layout.rootDescriptorDescs, layout.rootDescriptorDescsCount);
    arguments.isLocal = layout.isLocal;
    arguments.allowInputLayout = layout.allowInputLayout;
    const bool fails = created(arguments);
    return std::make_unique<RecordingPipelineLayout>(recorder(), !fails, std::move(arguments));
}

std::unique_ptr<Tarvis::RenderCommandFence> RecordingRenderDevice::createCommandFence() {
    const bool fails = created(CreateCommandFence{});
    return std::make_unique<RecordingCommandFence>(recorder(), !fails);
}

std::unique_ptr<Tarvis::RenderCommandSemaphore> RecordingRenderDevice::createCommandSemaphore() {
    const bool fails = created(CreateCommandSemaphore{});
    return std::make_unique<RecordingCommandSemaphore>(recorder(), !fails);
}

std::unique_ptr<Tarvis::RenderFramebuffer>
RecordingRenderDevice::createFramebuffer(const Tarvis::RenderFramebufferDescription& framebuffer) {
    CreateFramebuffer arguments;
    arguments.colorAttachments = copied(framebuffer.colorAttachments, framebuffer.colorAttachmentsCount);
    // Views are copied with the colour attachment count, so the caller's view array must hold one
    // view per colour attachment.
    arguments.colorAttachmentViews = copied(framebuffer.colorAttachmentViews, framebuffer.colorAttachmentsCount);
    arguments.depthAttachment = framebuffer.depthAttachment;
    arguments.depthAttachmentView = framebuffer.depthAttachmentView;
    arguments.depthAttachmentReadOnly = framebuffer.depthAttachmentReadOnly;
    // The size of the first colour attachment, else of the depth attachment,
    // when they are the double's own textures.
    const Tarvis::RenderTexture* sizing =
        !arguments.colorAttachments.empty() ? arguments.colorAttachments.front() : arguments.depthAttachment;
    // dynamic_cast gives null for a texture from another device and for a null depth attachment,
    // and the framebuffer is then 0 by 0. A 640 by 480 RecordingTexture as the first colour
    // attachment gives 640 by 480, whatever the depth attachment is.
    const auto* texture = dynamic_cast<const RecordingTexture*>(sizing);
    const std::uint32_t width = texture != nullptr ? texture->description.width : 0;
    const std::uint32_t height = texture != nullptr ? texture->description.height : 0;
    const bool fails = created(arguments);
    return std::make_unique<RecordingFramebuffer>(recorder(), !fails, std::move(arguments), width, height);
}

std::unique_ptr<Tarvis::RenderQueryPool> RecordingRenderDevice::createQueryPool(std::uint32_t queryCount) {
    const bool fails = created(CreateQueryPool{queryCount});
    return std::make_unique<RecordingQueryPool>(recorder(), !fails, queryCount);
}

void RecordingRenderDevice::setBottomLevelASBuildInfo(Tarvis::RenderBottomLevelASBuildInfo& buildInfo,
                                                      const Tarvis::RenderBottomLevelASMesh* meshes,
                                                      std::uint32_t meshCount, bool preferFastBuild,
                                                      bool preferFastTrace) {
    // Only the count and the two preference flags are written back into buildInfo; its other
    // fields keep the caller's values.
    record(SetBottomLevelASBuildInfo{copied(meshes, meshCount), preferFastBuild, preferFastTrace});
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
}

void RecordingRenderDevice::setTopLevelASBuildInfo(Tarvis::RenderTopLevelASBuildInfo& buildInfo,
                                                   const Tarvis::RenderTopLevelASInstance* instances,
                                                   std::uint32_t instanceCount, bool preferFastBuild,
                                                   bool preferFastTrace) {
    record(SetTopLevelASBuildInfo{copied(instances, instanceCount), preferFastBuild, preferFastTrace});
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
}

// The table info is neither read nor written. descriptorSets is logged as the raw pointer, with no
// count to copy by.
void RecordingRenderDevice::setShaderBindingTableInfo(Tarvis::RenderShaderBindingTableInfo&,
                                                      const Tarvis::RenderShaderBindingGroups& groups,
                                                      const Tarvis::RenderPipeline* pipeline,
                                                      Tarvis::RenderDescriptorSet* const* descriptorSets) {
    record(SetShaderBindingTableInfo{programsOf(groups.rayGen), programsOf(groups.miss), programsOf(groups.hitGroup),
                                     programsOf(groups.callable), pipeline, descriptorSets});
}

const Tarvis::RenderDeviceCapabilities& RecordingRenderDevice::getCapabilities() const {
    record(GetDeviceCapabilities{});
    // Returns a reference to the member, so a change a test makes to capabilities after this call
    // is seen by a caller still holding the reference.
    return capabilities;
}

const Tarvis::RenderDeviceDescription& RecordingRenderDevice::getDescription() const {
    record(GetDeviceDescription{});
    return description;
}

Tarvis::RenderSampleCounts RecordingRenderDevice::getSampleCountsSupported(Tarvis::RenderFormat format) const {
    record(GetSampleCountsSupported{format});
    return sampleCounts;
}

// Always answers false after logging, as does optionalQueryB.
bool RecordingRenderDevice::optionalQueryA() const {
    record(OptionalQueryA{});
    return false;
}

bool RecordingRenderDevice::optionalQueryB() const {
    record(OptionalQueryB{});
    return false;
}

// ---- Interface ----------------------------------------------------------------------

std::unique_ptr<Tarvis::RenderDevice> RecordingRenderInterface::createDevice(const std::string& preferredDeviceName) {
    // A failed device creation returns null here, unlike the objects the device makes.
    // Capabilities are copied in now, so later changes to deviceCapabilities do not reach a device
    // already created.
    if (created(CreateDevice{preferredDeviceName})) return nullptr;
    auto device = std::make_unique<RecordingRenderDevice>(recorder());
    device->capabilities = deviceCapabilities;
    return device;
}

const std::vector<std::string>& RecordingRenderInterface::getDeviceNames() const {
    record(GetDeviceNames{});
    // Returned by reference, so names a test adds later show up for a caller still holding it.
    return deviceNames;
}

const Tarvis::RenderInterfaceCapabilities& RecordingRenderInterface::getCapabilities() const {
    record(GetInterfaceCapabilities{});
    return capabilities;
}

} // namespace render_double
