/*
 * Defines one record type per call on the render interface, the device and the objects the device
 * makes, each carrying its log name in a static operation string. Where a description holds
 * pointers to arrays or strings, the record splits them out: the description is kept with those
 * pointers cleared, and the data they pointed to sits beside it in vectors or strings. These
 * copies stay parallel where the original was, as inputElements with semanticNames and ranges with
 * immutableSamplers. DescriptorSetLayout serves both CreateDescriptorSet and every set of
 * CreatePipelineLayout. The creation records' operation strings are what Recorder::failCreation,
 * throwOnCreation and holdCreation match against.
 */
#pragma once
// The argument records of the recording render device's log for the calls on
// the interface, the device and the objects it makes (resources, views,
// pipelines, descriptor sets, query pools, framebuffers). Arrays a
// description points to are copied into vectors, and the description's own
// pointers are cleared, so a record never points into the caller's memory;
// render objects stay borrowed pointers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_format.h"
#include "rhi/render_raytracing.h"
#include "rhi/render_types.h"

namespace render_double {

// ---- Interface ----------------------------------------------------------------

struct CreateDevice {
    static constexpr const char* operation = "RenderInterface::createDevice";
    // Copied into a std::string, so the name stays readable after the caller's string is gone.
    std::string preferredDeviceName;
};
struct GetDeviceNames {
    static constexpr const char* operation = "RenderInterface::getDeviceNames";
};
struct GetInterfaceCapabilities {
    static constexpr const char* operation = "RenderInterface::getCapabilities";
};

// ---- Device: creations ---------------------------------------------------------

// A descriptor-set description with its ranges copied; each range's
// immutableSamplers pointer is cleared and its samplers kept alongside.
struct DescriptorSetLayout {
    // One entry per range of the description, in its order; its index is also the index into
    // immutableSamplers.
    std::vector<Tarvis::RenderDescriptorRange> ranges;
    std::vector<std::vector<const Tarvis::RenderSampler*>> immutableSamplers; // one list per range
    // Copied from the description as given, together with boundlessCount below.
    bool lastRangeBoundless = false;
    std::uint32_t boundlessCount = 0;

    // Builds the record from a description, so the result owns every array and can be read after
    // the description is gone.
    static DescriptorSetLayout of(const Tarvis::RenderDescriptorSetDescription& description);
};

struct CreateDescriptorSet {
    static constexpr const char* operation = "RenderDevice::createDescriptorSet";
    // Split out the same way as each set of a pipeline layout, so one test helper can check both
    // kinds.
    DescriptorSetLayout layout;
};
struct CreateShader {
    static constexpr const char* operation = "RenderDevice::createShader";
    // The shader bytes, copied whole, so a test can compare them with what it passed.
    std::vector<std::uint8_t> code;
    std::string entryPointName; // empty for none
    // Value-initialized, so an unset format holds the zero value of the enum.
    Tarvis::RenderShaderFormat format{};
};
struct CreateSampler {
    static constexpr const char* operation = "RenderDevice::createSampler";
    Tarvis::RenderSamplerDescription description;
};
struct CreateComputePipeline {
    static constexpr const char* operation = "RenderDevice::createComputePipeline";
    const Tarvis::RenderPipelineLayout* pipelineLayout = nullptr;
    const Tarvis::RenderShader* computeShader = nullptr;
    // Copied from the call's array; an empty vector means none were given.
    std::vector<Tarvis::RenderSpecConstant> specConstants;
};
struct CreateGraphicsPipeline {
    static constexpr const char* operation = "RenderDevice::createGraphicsPipeline";
    Tarvis::RenderGraphicsPipelineDescription description; // its array pointers cleared
    // Copied out of the description, whose own pointer to them is cleared.
    std::vector<Tarvis::RenderInputSlot> inputSlots;
    std::vector<Tarvis::RenderInputElement> inputElements; // semanticName cleared
    std::vector<std::string> semanticNames;                // parallel to inputElements
    std::vector<Tarvis::RenderSpecConstant> specConstants;
};
struct RaytracingSymbol {
    std::string functionName;
    // Value-initialized, like the other enum fields of these records.
    Tarvis::RenderRaytracingShaderStage stage{};
    std::string exportName; // empty for none
    std::vector<Tarvis::RenderSpecConstant> specConstants;
};
struct RaytracingLibrary {
    const Tarvis::RenderShader* shader = nullptr;
    // The symbols taken from this library's shader, in the order given.
    std::vector<RaytracingSymbol> symbols;
};
struct RaytracingHitGroup {
    std::string name, closestHitName, anyHitName, intersectionName; // empty for none
};
struct CreateRaytracingPipeline {
    static constexpr const char* operation = "RenderDevice::createRaytracingPipeline";
    // One entry per library of the description, each with its own copied symbols.
    std::vector<RaytracingLibrary> libraries;
    std::vector<RaytracingHitGroup> hitGroups;
    const Tarvis::RenderPipelineLayout* pipelineLayout = nullptr;
    std::uint32_t maxPayloadSize = 0;
    std::uint32_t maxAttributeSize = 0;
    std::uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
    // Kept as a pointer to the caller's pipeline, like every render object in these records.
    const Tarvis::RenderPipeline* previousPipeline = nullptr;
};
struct CreateCommandQueue {
    static constexpr const char* operation = "RenderDevice::createCommandQueue";
    // The queue type asked for, kept as given.
    Tarvis::RenderCommandListType type{};
};
struct CreateBuffer {
    static constexpr const char* operation = "RenderDevice::createBuffer";
    // Recorder::failCreation(CreateBuffer::operation, 1) fails the second device buffer creation;
    // calls to RenderPool::createBuffer are not counted, since their operation string differs.
    Tarvis::RenderBufferDescription description;
};
struct CreateTexture {
    static constexpr const char* operation = "RenderDevice::createTexture";
    Tarvis::RenderTextureDescription description; // optimizedClearValue cleared
    // The clear value itself, copied out of the description, which keeps no pointer to it; left
    // empty when the description gave none.
    std::optional<Tarvis::RenderClearValue> optimizedClearValue;
};
struct CreateAccelerationStructure {
    static constexpr const char* operation = "RenderDevice::createAccelerationStructure";
    Tarvis::RenderAccelerationStructureDescription description;
};
struct CreatePool {
    static constexpr const char* operation = "RenderDevice::createPool";
    Tarvis::RenderPoolDescription description;
};
struct CreatePipelineLayout {
    static constexpr const char* operation = "RenderDevice::createPipelineLayout";
    std::vector<Tarvis::RenderPushConstantRange> pushConstantRanges;
    // The index of each entry is its set index, so descriptorSets[2] is set 2.
    std::vector<DescriptorSetLayout> descriptorSets; // position = set index
    // Copied from the description's array, like the push-constant ranges above.
    std::vector<Tarvis::RenderRootDescriptorDescription> rootDescriptors;
    bool isLocal = false;
    bool allowInputLayout = false;
};
struct CreateCommandFence {
    static constexpr const char* operation = "RenderDevice::createCommandFence";
};
struct CreateCommandSemaphore {
    static constexpr const char* operation = "RenderDevice::createCommandSemaphore";
};
struct CreateFramebuffer {
    static constexpr const char* operation = "RenderDevice::createFramebuffer";
    std::vector<const Tarvis::RenderTexture*> colorAttachments;
    std::vector<const Tarvis::RenderTextureView*> colorAttachmentViews; // empty when none were given
    const Tarvis::RenderTexture* depthAttachment = nullptr;
    // Null when no depth view was given; the read-only flag below is logged as passed.
    const Tarvis::RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};
struct CreateQueryPool {
    static constexpr const char* operation = "RenderDevice::createQueryPool";
    // The size asked for, so a test can check it against what getCount later reports.
    std::uint32_t queryCount = 0;
};

// ---- Device: build records and queries -------------------------------------------

struct SetBottomLevelASBuildInfo {
    static constexpr const char* operation = "RenderDevice::setBottomLevelASBuildInfo";
    // Copied from the call's array, so the record does not point into the caller's mesh list.
    std::vector<Tarvis::RenderBottomLevelASMesh> meshes;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
};
struct SetTopLevelASBuildInfo {
    static constexpr const char* operation = "RenderDevice::setTopLevelASBuildInfo";
    // Copied the same way as the meshes of the bottom-level record.
    std::vector<Tarvis::RenderTopLevelASInstance> instances;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
};
struct SetShaderBindingTableInfo {
    static constexpr const char* operation = "RenderDevice::setShaderBindingTableInfo";
    std::vector<std::uint32_t> rayGen, miss, hitGroup, callable; // program indices of each group
    const Tarvis::RenderPipeline* pipeline = nullptr;
    Tarvis::RenderDescriptorSet* const* descriptorSets = nullptr; // its length is the layout's business
};
struct GetDeviceCapabilities {
    static constexpr const char* operation = "RenderDevice::getCapabilities";
};
struct GetDeviceDescription {
    static constexpr const char* operation = "RenderDevice::getDescription";
};
struct GetSampleCountsSupported {
    static constexpr const char* operation = "RenderDevice::getSampleCountsSupported";
    // The format whose sample counts were asked for.
    Tarvis::RenderFormat format{};
};
struct OptionalQueryA {
    static constexpr const char* operation = "RenderDevice::optionalQueryA";
};
struct OptionalQueryB {
    static constexpr const char* operation = "RenderDevice::optionalQueryB";
};

// ---- Resources and views ---------------------------------------------------------------

struct MapBuffer {
    static constexpr const char* operation = "RenderBuffer::map";
    std::uint32_t subresource = 0;
    // Optional, so a map with no read range is kept apart from a range of zero length.
    std::optional<Tarvis::RenderRange> readRange;
};
struct UnmapBuffer {
    static constexpr const char* operation = "RenderBuffer::unmap";
    std::uint32_t subresource = 0;
    // Optional for the same reason as MapBuffer's read range.
    std::optional<Tarvis::RenderRange> writtenRange;
};
struct CreateBufferFormattedView {
    static constexpr const char* operation = "RenderBuffer::createBufferFormattedView";
    // The format asked for, kept as given.
    Tarvis::RenderFormat format{};
};
struct SetBufferName {
    static constexpr const char* operation = "RenderBuffer::setName";
    // Copied, so the name stays readable after the caller's string is gone.
    std::string name;
};
struct GetDeviceAddress {
    static constexpr const char* operation = "RenderBuffer::getDeviceAddress";
};
struct CreateTextureView {
    static constexpr const char* operation = "RenderTexture::createTextureView";
    // Copied by value, as in the other description records.
    Tarvis::RenderTextureViewDescription description;
};
struct SetTextureName {
    static constexpr const char* operation = "RenderTexture::setName";
    std::string name;
};
struct SetShaderName {
    static constexpr const char* operation = "RenderShader::setName";
    std::string name;
};
struct PoolCreateBuffer {
    static constexpr const char* operation = "RenderPool::createBuffer";
    // A type of its own, apart from CreateBuffer, so all<CreateBuffer>() lists only the buffers
    // the device made itself, and a plan naming either string never picks the other.
    Tarvis::RenderBufferDescription description;
};
struct PoolCreateTexture {
    static constexpr const char* operation = "RenderPool::createTexture";
    Tarvis::RenderTextureDescription description; // optimizedClearValue cleared
    // Split out as in CreateTexture, so both records can be checked with the same code.
    std::optional<Tarvis::RenderClearValue> optimizedClearValue;
};

// ---- Pipelines, framebuffers, query pools, descriptor sets ----------------------------

struct SetPipelineName {
    static constexpr const char* operation = "RenderPipeline::setName";
    std::string name;
};
struct GetProgram {
    static constexpr const char* operation = "RenderPipeline::getProgram";
    // The program name asked for, copied into a std::string.
    std::string name;
};
struct GetFramebufferWidth {
    static constexpr const char* operation = "RenderFramebuffer::getWidth";
};
struct GetFramebufferHeight {
    static constexpr const char* operation = "RenderFramebuffer::getHeight";
};
struct QueryResults {
    static constexpr const char* operation = "RenderQueryPool::queryResults";
};
struct GetQueryResults {
    static constexpr const char* operation = "RenderQueryPool::getResults";
};
struct GetQueryCount {
    static constexpr const char* operation = "RenderQueryPool::getCount";
};
struct SetDescriptorBuffer {
    static constexpr const char* operation = "RenderDescriptorSet::setBuffer";
    // The slot written; a test can pair it with the layout's ranges to see which range it falls
    // in.
    std::uint32_t descriptorIndex = 0;
    const Tarvis::RenderBuffer* buffer = nullptr;
    std::uint64_t bufferSize = 0;
    // Optional, so a call without a structured view is kept apart from one whose view is all
    // zeros.
    std::optional<Tarvis::RenderBufferStructuredView> structuredView;
    const Tarvis::RenderBufferFormattedView* formattedView = nullptr;
};
struct SetDescriptorTexture {
    static constexpr const char* operation = "RenderDescriptorSet::setTexture";
    std::uint32_t descriptorIndex = 0;
    const Tarvis::RenderTexture* texture = nullptr;
    // Value-initialized, like the other enum fields of these records.
    Tarvis::RenderTextureLayout textureLayout{};
    const Tarvis::RenderTextureView* textureView = nullptr;
};
struct SetDescriptorSampler {
    static constexpr const char* operation = "RenderDescriptorSet::setSampler";
    std::uint32_t descriptorIndex = 0;
    // The sampler as passed; setting no sampler appears as null.
    const Tarvis::RenderSampler* sampler = nullptr;
};
struct SetDescriptorAccelerationStructure {
    static constexpr const char* operation = "RenderDescriptorSet::setAccelerationStructure";
    std::uint32_t descriptorIndex = 0;
    // The structure as passed, kept only as a pointer.
    const Tarvis::RenderAccelerationStructure* accelerationStructure = nullptr;
};

} // namespace render_double
