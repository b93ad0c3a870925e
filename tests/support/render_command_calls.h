/*
 * Defines one record type per call on command queues, swap chains and command lists. Each type
 * names its own log entry through a static operation string, which CallLog::record<T> stores
 * beside the record. A test reads records back with CallLog::all<T>(), which matches through
 * std::any by exact type, so every call kind needs its own type even when its fields repeat
 * another's. Calls that pass nothing, such as Begin or the swap-chain getters, get empty records
 * that only mark that a call happened and on which object, so CallLog::count(Begin::operation)
 * counts them.
 */
#pragma once
// The argument records of the recording render device's log for the calls on
// command queues, swap chains and command lists. Arrays are copied into
// vectors; render objects stay borrowed pointers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_raytracing.h"
#include "rhi/render_swap_chain.h"

namespace render_double {

// ---- Queue ----------------------------------------------------------------------

struct CreateCommandList {
    // Holds no arguments, so the entry only tells that a list was asked for and on which queue;
    // CallLog::count with this string tells how many times.
    static constexpr const char* operation = "RenderCommandQueue::createCommandList";
};
struct CreateSwapChain {
    static constexpr const char* operation = "RenderCommandQueue::createSwapChain";
    Tarvis::RenderSwapChainDescription description;
};
struct ExecuteCommandLists {
    static constexpr const char* operation = "RenderCommandQueue::executeCommandLists";
    // Kept in the order given, so commandLists[0] is the first list submitted; a test compares the
    // entries by address with the list pointers it holds.
    std::vector<const Tarvis::RenderCommandList*> commandLists;
    // Copied from the call's array, so an empty vector means the submission gave no semaphores to
    // wait on.
    std::vector<Tarvis::RenderCommandSemaphore*> waitSemaphores;
    std::vector<Tarvis::RenderCommandSemaphore*> signalSemaphores;
    // Stays null unless the call passed a fence, so a test can tell a submission without a fence
    // from one with a fence.
    Tarvis::RenderCommandFence* signalFence = nullptr;
};
struct WaitForCommandFence {
    static constexpr const char* operation = "RenderCommandQueue::waitForCommandFence";
    // The fence waited on, to be compared with the one a test passed to executeCommandLists.
    Tarvis::RenderCommandFence* fence = nullptr;
};

// ---- Swap chain -------------------------------------------------------------------

struct Present {
    static constexpr const char* operation = "RenderSwapChain::present";
    // The index given to present; compared with the indices in later entries, it shows which
    // swap-chain texture each frame showed.
    std::uint32_t textureIndex = 0;
    std::vector<Tarvis::RenderCommandSemaphore*> waitSemaphores;
};
struct WaitForPresent {
    // The record is named WaitForPresent while its logged operation is RenderSwapChain::wait; look
    // it up by this type or by that string.
    static constexpr const char* operation = "RenderSwapChain::wait";
};
struct Resize {
    static constexpr const char* operation = "RenderSwapChain::resize";
};
struct NeedsResize {
    static constexpr const char* operation = "RenderSwapChain::needsResize";
};
struct SetVsyncEnabled {
    static constexpr const char* operation = "RenderSwapChain::setVsyncEnabled";
    // The value passed, so all<SetVsyncEnabled>() gives the sequence of switches in call order.
    bool vsyncEnabled = false;
};
struct IsVsyncEnabled {
    static constexpr const char* operation = "RenderSwapChain::isVsyncEnabled";
};
struct GetSwapChainWidth {
    static constexpr const char* operation = "RenderSwapChain::getWidth";
};
struct GetSwapChainHeight {
    static constexpr const char* operation = "RenderSwapChain::getHeight";
};
struct GetSwapChainTexture {
    static constexpr const char* operation = "RenderSwapChain::getTexture";
    // The index asked for, kept so a test can check that it stayed below what getTextureCount
    // reported.
    std::uint32_t textureIndex = 0;
};
struct GetTextureCount {
    static constexpr const char* operation = "RenderSwapChain::getTextureCount";
};
struct AcquireTexture {
    static constexpr const char* operation = "RenderSwapChain::acquireTexture";
    // Null when the call gave no semaphore to signal.
    Tarvis::RenderCommandSemaphore* signalSemaphore = nullptr;
};
struct GetWindow {
    static constexpr const char* operation = "RenderSwapChain::getWindow";
};
struct IsEmpty {
    static constexpr const char* operation = "RenderSwapChain::isEmpty";
};
struct GetRefreshRate {
    static constexpr const char* operation = "RenderSwapChain::getRefreshRate";
};

// ---- Command list -------------------------------------------------------------------

struct Begin {
    static constexpr const char* operation = "RenderCommandList::begin";
};
struct End {
    static constexpr const char* operation = "RenderCommandList::end";
};
struct Barriers {
    static constexpr const char* operation = "RenderCommandList::barriers";
    // Value-initialized, so a record built without stages holds the zero value of the type.
    Tarvis::RenderBarrierStages stages{};
    // Both barrier arrays are copied whole; a call with only texture barriers leaves this vector
    // empty.
    std::vector<Tarvis::RenderBufferBarrier> bufferBarriers;
    std::vector<Tarvis::RenderTextureBarrier> textureBarriers;
};
struct Dispatch {
    static constexpr const char* operation = "RenderCommandList::dispatch";
    // The group counts per axis as passed; the groups launched are their product, e.g. 8, 4 and 1
    // give 32.
    std::uint32_t threadGroupCountX = 0, threadGroupCountY = 0, threadGroupCountZ = 0;
};
struct TraceRays {
    static constexpr const char* operation = "RenderCommandList::traceRays";
    std::uint32_t width = 0, height = 0, depth = 0;
    // Copied by value, together with the groups info below, so the record does not depend on the
    // caller's table after the call.
    Tarvis::RenderBufferReference shaderBindingTable;
    Tarvis::RenderShaderBindingGroupsInfo shaderBindingGroupsInfo;
};
struct DrawInstanced {
    static constexpr const char* operation = "RenderCommandList::drawInstanced";
    // Passed through unchanged; an instanceCount of 0 is logged like any other value.
    std::uint32_t vertexCountPerInstance = 0, instanceCount = 0, startVertexLocation = 0, startInstanceLocation = 0;
};
struct DrawIndexedInstanced {
    static constexpr const char* operation = "RenderCommandList::drawIndexedInstanced";
    std::uint32_t indexCountPerInstance = 0, instanceCount = 0, startIndexLocation = 0;
    // Signed, unlike the other counts, so a negative base vertex is kept exactly as given.
    std::int32_t baseVertexLocation = 0;
    std::uint32_t startInstanceLocation = 0;
};
struct SetPipeline {
    static constexpr const char* operation = "RenderCommandList::setPipeline";
    const Tarvis::RenderPipeline* pipeline = nullptr;
};

// The same arguments for the compute, graphics and ray-tracing bind points.
struct PipelineLayoutArguments {
    // Copied into each of the three layout records below, which differ only in type and operation
    // string.
    const Tarvis::RenderPipelineLayout* pipelineLayout = nullptr;
};
// The bytes written: `size` of them, or with a size of 0 the rest of the
// range from `offset` when the layout is one of the double's (none else).
struct PushConstantArguments {
    std::uint32_t rangeIndex = 0;
    // Holds only the bytes actually written: with a range of 16 bytes, an offset of 4 and a size
    // of 0 it holds 12 bytes, while size below keeps the 0 that was passed.
    std::vector<std::uint8_t> data;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};
struct DescriptorSetArguments {
    Tarvis::RenderDescriptorSet* descriptorSet = nullptr;
    // The set index as passed; the set itself stays a pointer to the caller's object.
    std::uint32_t setIndex = 0;
};
// A type of its own and not a PipelineLayoutArguments, so all<SetComputePipelineLayout>() never
// returns a graphics or ray-tracing bind.
struct SetComputePipelineLayout : PipelineLayoutArguments {
    static constexpr const char* operation = "RenderCommandList::setComputePipelineLayout";
};
// all<PushConstantArguments>() finds nothing, because std::any_cast matches only the exact type
// stored, never a base; ask for this type or one of its twins.
struct SetComputePushConstants : PushConstantArguments {
    static constexpr const char* operation = "RenderCommandList::setComputePushConstants";
};
struct SetComputeDescriptorSet : DescriptorSetArguments {
    static constexpr const char* operation = "RenderCommandList::setComputeDescriptorSet";
};
struct SetGraphicsPipelineLayout : PipelineLayoutArguments {
    static constexpr const char* operation = "RenderCommandList::setGraphicsPipelineLayout";
};
struct SetGraphicsPushConstants : PushConstantArguments {
    static constexpr const char* operation = "RenderCommandList::setGraphicsPushConstants";
};
struct SetGraphicsDescriptorSet : DescriptorSetArguments {
    static constexpr const char* operation = "RenderCommandList::setGraphicsDescriptorSet";
};
struct SetRaytracingPipelineLayout : PipelineLayoutArguments {
    static constexpr const char* operation = "RenderCommandList::setRaytracingPipelineLayout";
};
struct SetRaytracingPushConstants : PushConstantArguments {
    static constexpr const char* operation = "RenderCommandList::setRaytracingPushConstants";
};
struct SetRaytracingDescriptorSet : DescriptorSetArguments {
    static constexpr const char* operation = "RenderCommandList::setRaytracingDescriptorSet";
};
struct SetGraphicsRootDescriptor {
    static constexpr const char* operation = "RenderCommandList::setGraphicsRootDescriptor";
    // Kept by value, with the root descriptor index beside it.
    Tarvis::RenderBufferReference bufferReference;
    std::uint32_t rootDescriptorIndex = 0;
};
struct SetIndexBuffer {
    static constexpr const char* operation = "RenderCommandList::setIndexBuffer";
    // The optional keeps "no index buffer" apart from a view whose fields are all zero.
    std::optional<Tarvis::RenderIndexBufferView> view; // empty for none
};
struct SetVertexBuffers {
    static constexpr const char* operation = "RenderCommandList::setVertexBuffers";
    // The first slot bound; views[i] went to slot startSlot + i, so with a start of 2 and three
    // views, slots 2 to 4.
    std::uint32_t startSlot = 0;
    std::vector<Tarvis::RenderVertexBufferView> views;
    std::vector<Tarvis::RenderInputSlot> inputSlots; // the first views.size() records
};
struct SetViewports {
    static constexpr const char* operation = "RenderCommandList::setViewports";
    // One entry per viewport passed, in order; an empty vector means the call gave none.
    std::vector<Tarvis::RenderViewport> viewports;
};
struct SetScissors {
    static constexpr const char* operation = "RenderCommandList::setScissors";
    // Copied the same way as the viewports above, one entry per rectangle.
    std::vector<Tarvis::RenderRect> scissorRects;
};
struct SetFramebuffer {
    static constexpr const char* operation = "RenderCommandList::setFramebuffer";
    // The framebuffer as passed, so setting no framebuffer appears as null.
    const Tarvis::RenderFramebuffer* framebuffer = nullptr;
};
struct SetDepthBias {
    static constexpr const char* operation = "RenderCommandList::setDepthBias";
    float depthBias = 0.0f, depthBiasClamp = 0.0f, slopeScaledDepthBias = 0.0f;
};
struct ClearColor {
    static constexpr const char* operation = "RenderCommandList::clearColor";
    std::uint32_t attachmentIndex = 0;
    Tarvis::RenderColor colorValue;
    // The rectangles as passed; the attachment index and colour are kept beside them unchanged.
    std::vector<Tarvis::RenderRect> clearRects;
};
struct ClearDepth {
    static constexpr const char* operation = "RenderCommandList::clearDepth";
    bool clearDepth = false, clearStencil = false;
    float depthValue = 0.0f;
    std::uint32_t stencilValue = 0;
    // Copied like the rectangles of ClearColor; the two flags and both values are logged as given.
    std::vector<Tarvis::RenderRect> clearRects;
};
struct CopyBufferRegion {
    static constexpr const char* operation = "RenderCommandList::copyBufferRegion";
    Tarvis::RenderBufferReference dstBuffer;
    // Both ends are kept by value, unlike CopyBuffer below, which keeps only the two buffer
    // pointers.
    Tarvis::RenderBufferReference srcBuffer;
    std::uint64_t size = 0;
};
struct CopyTextureRegion {
    static constexpr const char* operation = "RenderCommandList::copyTextureRegion";
    Tarvis::RenderTextureCopyLocation dstLocation;
    Tarvis::RenderTextureCopyLocation srcLocation;
    std::uint32_t dstX = 0, dstY = 0, dstZ = 0;
    // The optional keeps a call without a box apart from one with an all-zero box.
    std::optional<Tarvis::RenderBox> srcBox;
};
struct CopyBuffer {
    static constexpr const char* operation = "RenderCommandList::copyBuffer";
    // A type of its own, apart from CopyBufferRegion, so whole-buffer copies and region copies are
    // counted and found separately.
    Tarvis::RenderBuffer* dstBuffer = nullptr;
    Tarvis::RenderBuffer* srcBuffer = nullptr;
};
struct CopyTexture {
    static constexpr const char* operation = "RenderCommandList::copyTexture";
    Tarvis::RenderTexture* dstTexture = nullptr;
    Tarvis::RenderTexture* srcTexture = nullptr;
};
struct ResolveTexture {
    static constexpr const char* operation = "RenderCommandList::resolveTexture";
    Tarvis::RenderTexture* dstTexture = nullptr;
    Tarvis::RenderTexture* srcTexture = nullptr;
};
struct ResolveTextureRegion {
    static constexpr const char* operation = "RenderCommandList::resolveTextureRegion";
    Tarvis::RenderTexture* dstTexture = nullptr;
    std::uint32_t dstX = 0, dstY = 0;
    Tarvis::RenderTexture* srcTexture = nullptr;
    // Optional for the same reason as srcBox in CopyTextureRegion.
    std::optional<Tarvis::RenderRect> srcRect;
    // Value-initialized, so an unset mode holds the zero value of the enum.
    Tarvis::RenderResolveMode resolveMode{};
};
struct BuildBottomLevelAS {
    static constexpr const char* operation = "RenderCommandList::buildBottomLevelAS";
    const Tarvis::RenderAccelerationStructure* dstAccelerationStructure = nullptr;
    Tarvis::RenderBufferReference scratchBuffer;
    // The build info is kept by value next to the destination and scratch references.
    Tarvis::RenderBottomLevelASBuildInfo buildInfo;
};
struct BuildTopLevelAS {
    static constexpr const char* operation = "RenderCommandList::buildTopLevelAS";
    const Tarvis::RenderAccelerationStructure* dstAccelerationStructure = nullptr;
    Tarvis::RenderBufferReference scratchBuffer;
    // The instances buffer is kept beside the scratch buffer, both by value.
    Tarvis::RenderBufferReference instancesBuffer;
    Tarvis::RenderTopLevelASBuildInfo buildInfo;
};
struct DiscardTexture {
    static constexpr const char* operation = "RenderCommandList::discardTexture";
    // The texture as passed; the log keeps it only as a pointer.
    Tarvis::RenderTexture* texture = nullptr;
};
struct ResetQueryPool {
    static constexpr const char* operation = "RenderCommandList::resetQueryPool";
    const Tarvis::RenderQueryPool* queryPool = nullptr;
    // A first index of 4 with a count of 2 covers queries 4 and 5.
    std::uint32_t queryFirstIndex = 0, queryCount = 0;
};
struct WriteTimestamp {
    static constexpr const char* operation = "RenderCommandList::writeTimestamp";
    const Tarvis::RenderQueryPool* queryPool = nullptr;
    // Matched against ResetQueryPool entries on the same pool, it shows whether a query was reset
    // before it was written.
    std::uint32_t queryIndex = 0;
};

} // namespace render_double
