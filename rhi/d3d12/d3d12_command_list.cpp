/*
 * Records GPU work into a Direct3D 12 graphics command list for the renderer's abstract
 * command-list interface. Each public call first goes through refused(), which prints a refusal
 * and records nothing when the list has no native object, is not between begin() and end(), or the
 * arguments fail the shared checks; only then are the records translated and the native list
 * called. The list caches what it last set (pipeline layouts, graphics pipeline, topology, stencil
 * reference, framebuffer, descriptor heaps and sample positions) so draws can skip repeated calls,
 * and forgetRecordingState() clears that cache at begin() and end(). Resource states are stored on
 * the buffers and textures themselves, and barriers() turns each requested access or layout into a
 * transition or UAV barrier against that stored state. Variable-length arrays are converted in
 * per-thread scratch vectors, so steady recording does not allocate.
 */
#include "d3d12_command_list.h"

#include <cstring>
#include <vector>

#include "d3d12_buffer.h"
#include "d3d12_command_queue.h"
#include "d3d12_command_states.h"
#include "d3d12_descriptor_set.h"
#include "d3d12_device.h"
#include "d3d12_framebuffer.h"
#include "d3d12_pipeline.h"
#include "d3d12_raytracing.h"
#include "d3d12_raytracing_records.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_query_pool.h"
#include "d3d12_texture.h"
#include "d3d12_translate.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

// The records the list hands to Direct3D 12 as they are.
static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT));
// These size checks are what let setScissors and clearRectangles memcpy RenderRect arrays, and
// copyTextureRegion and resolveTextureRegion copy a RenderBox or RenderRect, straight into the
// native structures.
static_assert(sizeof(RenderRect) == sizeof(D3D12_RECT));
static_assert(sizeof(RenderBox) == sizeof(D3D12_BOX));

namespace {

// Recording allocates only while these grow: one set per recording thread.
struct RecordingScratch {
    // Each vector is resized per call and its data pointer is handed to the native list at once,
    // so its contents only need to live until that call returns.
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    std::vector<D3D12_SAMPLE_POSITION> samplePositions;
    std::vector<D3D12_VERTEX_BUFFER_VIEW> vertexBufferViews;
    std::vector<D3D12_VIEWPORT> viewports;
    std::vector<D3D12_RECT> scissors;
    std::vector<D3D12_RECT> colorClearRects;
    std::vector<D3D12_RECT> depthClearRects;
};

// One instance per thread, so lists recorded on different threads never share a vector, while
// calls on one thread reuse the same capacity from call to call.
RecordingScratch& scratch() {
    thread_local RecordingScratch arrays;
    return arrays;
}

// A null buffer yields a null resource rather than a dereference; callers that must not pass null
// have already refused it.
ID3D12Resource* resourceOf(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const D3D12Buffer*>(buffer)->d3d.get() : nullptr;
}

// The GPU address is the resource's base address plus the reference offset, e.g. base 0x10000 with
// offset 256 gives 0x10100. A reference with no buffer yields address 0.
D3D12_GPU_VIRTUAL_ADDRESS addressOf(const RenderBufferReference& reference) {
    ID3D12Resource* resource = resourceOf(reference.buffer);
    return resource != nullptr ? resource->GetGPUVirtualAddress() + reference.offset : 0;
}

// Covers every subresource at once, so a texture's mips and array layers always move between
// states together.
D3D12_RESOURCE_BARRIER transitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// A UAV barrier names no states; it only orders unordered-access work on the resource before and
// after it.
D3D12_RESOURCE_BARRIER unorderedAccessBarrier(ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.UAV.pResource = resource;
    return barrier;
}

// The rectangles of a clear, copied; null when there are none.
const D3D12_RECT* clearRectangles(std::vector<D3D12_RECT>& into, const RenderRect* rects, std::uint32_t count) {
    // A null result tells the clear call to cover the whole view, and the callers then pass a
    // count of 0 to match.
    if (rects == nullptr || count == 0) return nullptr;
    into.resize(count);
    std::memcpy(into.data(), rects, count * sizeof(D3D12_RECT));
    return into.data();
}

} // namespace

// Maps a renderer copy location to the native one: a texture subresource becomes a flat
// subresource index, and a buffer location becomes a placed footprint on the buffer's resource.
D3D12_TEXTURE_COPY_LOCATION d3d12TextureCopyLocation(const RenderTextureCopyLocation& location) {
    D3D12_TEXTURE_COPY_LOCATION copy{};
    switch (location.type) {
    case RenderTextureCopyType::SUBRESOURCE: {
        const auto* texture = static_cast<const D3D12Texture*>(location.texture);
        copy.pResource = texture != nullptr ? texture->d3d.get() : nullptr;
        copy.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // The flat index is computed from the mip level, the array index and the texture's mip
        // count; a missing texture is treated as having one mip.
        copy.SubresourceIndex = d3d12SubresourceIndex(location.subresource.mipLevel, location.subresource.arrayIndex,
                                                      texture != nullptr ? texture->desc.mipLevels : 1);
        break;
    }
    case RenderTextureCopyType::PLACED_FOOTPRINT:
        copy.pResource = resourceOf(location.buffer);
        copy.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        copy.PlacedFootprint = d3d12PlacedFootprint(location.placedFootprint);
        break;
    }
    return copy;
}

// A creation failure leaves d3d null and prints the error, and every later call then refuses with
// "holds no command list". The list type comes from the queue, so a list only records commands its
// queue can run.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue* commandQueue)
    : commandQueue(commandQueue), type(commandQueue->type) {
    const std::optional<D3D12_COMMAND_LIST_TYPE> listType = d3d12CommandListType(type);
    // A queue type with no native list type creates nothing, leaving d3d null.
    if (!listType) return;
    ID3D12Device* d3dDevice = device()->d3d.get();
    HRESULT result = d3dDevice->CreateCommandAllocator(*listType, IID_ID3D12CommandAllocator, allocator.putVoid());
    if (!succeeded(result)) {
        allocator.reset();
        printD3D12Error("CreateCommandAllocator", result);
        return;
    }
    result = d3dDevice->CreateCommandList(0, *listType, allocator.get(), nullptr, IID_ID3D12GraphicsCommandList,
                                          d3d.putVoid());
    if (!succeeded(result)) {
        d3d.reset();
        printD3D12Error("CreateCommandList", result);
        return;
    }
    // The newer interfaces are optional: d3d1 gates programmable sample positions and region
    // resolves, and d3d4 gates every ray tracing call. Each is null when the device does not
    // expose it.
    if (!succeeded(d3d->QueryInterface(IID_ID3D12GraphicsCommandList1, d3d1.putVoid()))) d3d1.reset();
    if (!succeeded(d3d->QueryInterface(IID_ID3D12GraphicsCommandList4, d3d4.putVoid()))) d3d4.reset();
    // Command lists are created open; closing one here lets begin() always start with Reset, which
    // requires a closed list.
    d3d->Close();
}

D3D12Device* D3D12CommandList::device() const { return commandQueue->device; }

// The list's own condition is checked first and replaces whatever refusal the caller passed, so a
// missing native list or a list that is not recording is what gets reported even when the
// arguments are also bad. Returns true when the caller must record nothing.
bool D3D12CommandList::refused(const char* operation, RenderRefusal refusal) const {
    if (!d3d) {
        refusal = {"the list", "holds no command list"};
    } else if (!recording) {
        refusal = {"the list", "is not recording"};
    }
    if (!refusal) return false;
    printRenderRefusal(operation, refusal.subject, refusal.problem);
    return true;
}

bool D3D12CommandList::refusedLayout(const char* operation, const D3D12PipelineLayout* layout) const {
    // The layout is checked here so that the caller can read it afterwards without a null check.
    return refused(operation, layout == nullptr ? RenderRefusal{nullptr, "no pipeline layout of its kind is set"}
                                                : RenderRefusal{});
}

bool D3D12CommandList::refusedWithoutFramebuffer(const char* operation) const {
    return refused(operation, targetFramebuffer == nullptr ? RenderRefusal{nullptr, "no framebuffer is selected"}
                                                           : RenderRefusal{});
}

// Clears every cached value so the next recording sends topology, stencil reference, descriptor
// heaps and sample positions again instead of trusting state from a closed list. The undefined
// topology never matches a pipeline's topology, so the first draw always sets it.
void D3D12CommandList::forgetRecordingState() {
    recording = false;
    targetFramebuffer = nullptr;
    framebufferPositionsApplied = false;
    customSamplePositions = false;
    descriptorHeapsSet = false;
    activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    activeStencilReference = 0;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
}

void D3D12CommandList::begin() {
    if (!d3d) {
        printRenderRefusal("begin", "the list", "holds no command list");
        return;
    }
    forgetRecordingState();
    // Resetting the allocator discards the memory of the last recording; the queue must have
    // finished running it, and nothing here waits for that.
    allocator->Reset();
    d3d->Reset(allocator.get(), nullptr);
    recording = true;
}

void D3D12CommandList::end() {
    // Custom positions are put back to the default before closing, and the cache is cleared
    // afterwards so calls made after end() are refused.
    if (refused("end")) return;
    resetSamplePositions();
    d3d->Close();
    forgetRecordingState();
}

// Programmable positions exist only where the device reports them; vkd3d
// 1.2 offers none and its SetSamplePositions does nothing.
void D3D12CommandList::setSamplePositions(const D3D12Texture* texture) {
    // Falls back to the default positions when the texture does not enable locations, the device
    // does not report the capability, or d3d1 is missing.
    const RenderMultisampling& multisampling = texture->desc.multisampling;
    if (!multisampling.sampleLocationsEnabled || !device()->capabilities.sampleLocations || !d3d1) {
        resetSamplePositions();
        return;
    }
    std::vector<D3D12_SAMPLE_POSITION>& positions = scratch().samplePositions;
    // One position per sample for a single pixel; the loop copies only as many locations as both
    // the sample count and the location list provide.
    positions.resize(multisampling.sampleCount);
    for (std::uint32_t i = 0; i < multisampling.sampleCount && i < multisampling.sampleLocations.size(); i++) {
        positions[i].X = multisampling.sampleLocations[i].x;
        positions[i].Y = multisampling.sampleLocations[i].y;
    }
    d3d1->SetSamplePositions(multisampling.sampleCount, 1, positions.data());
    customSamplePositions = true;
}

// Only calls the native list when custom positions were set, so it costs nothing on lists that
// never use them. It also clears framebufferPositionsApplied so the next draw or clear applies the
// depth target's positions again.
void D3D12CommandList::resetSamplePositions() {
    if (!customSamplePositions) return;
    d3d1->SetSamplePositions(0, 0, nullptr);
    customSamplePositions = false;
    framebufferPositionsApplied = false;
}

// Runs at most once per framebuffer selection. A framebuffer without a depth target is marked
// applied without changing positions.
void D3D12CommandList::applyFramebufferSamplePositions() {
    if (framebufferPositionsApplied || targetFramebuffer == nullptr) return;
    if (targetFramebuffer->depthTarget != nullptr) setSamplePositions(targetFramebuffer->depthTarget);
    framebufferPositionsApplied = true;
}

// Binds the device-wide view and sampler heaps once per recording, on the first descriptor set
// bound; every descriptor set is a range inside these two heaps, so a single binding serves all of
// them.
void D3D12CommandList::setDescriptorHeaps() {
    if (descriptorHeapsSet || !d3d) return;
    ID3D12DescriptorHeap* heaps[] = {device()->viewHeapAllocator->heap.get(),
                                     device()->samplerHeapAllocator->heap.get()};
    d3d->SetDescriptorHeaps(2, heaps);
    descriptorHeapsSet = true;
}

// For each buffer and texture, the state it needs is derived from the barrier stages and the
// requested access or layout, then compared with the state stored on the resource to choose a
// transition, a UAV barrier or nothing. Most barriers are batched into one native call at the end.
void D3D12CommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                std::uint32_t textureBarriersCount) {
    if (refused("barriers",
                RenderBarriersRefusal(bufferBarriers, bufferBarriersCount, textureBarriers, textureBarriersCount))) {
        return;
    }
    // Copy queues accept fewer states, so the barrier kind is chosen with the queue type in mind.
    const bool copyQueue = type == RenderCommandListType::COPY;
    std::vector<D3D12_RESOURCE_BARRIER>& pending = scratch().barriers;
    pending.clear();
    bool positionedBarrier = false;

    for (std::uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<D3D12Buffer*>(bufferBarriers[i].buffer);
        // The stored state is replaced even when no barrier is emitted, so the next barrier on
        // this buffer, from this list or another, starts from the new value.
        const D3D12_RESOURCE_STATES next =
            d3d12BufferBarrierState(buffer->desc.flags, stages, bufferBarriers[i].access);
        // Only buffers that allow unordered access or hold acceleration structures can need a UAV
        // barrier when their state does not change.
        const bool unordered = RenderHasAny(buffer->desc.flags, RenderBufferFlags::UNORDERED_ACCESS |
                                                                    RenderBufferFlags::ACCELERATION_STRUCTURE);
        switch (d3d12BarrierKind(copyQueue, buffer->resourceStates, next, unordered)) {
        case D3D12BarrierKind::TRANSITION:
            pending.push_back(transitionBarrier(buffer->d3d.get(), buffer->resourceStates, next));
            break;
        case D3D12BarrierKind::UNORDERED_ACCESS:
            pending.push_back(unorderedAccessBarrier(buffer->d3d.get()));
            break;
        case D3D12BarrierKind::NONE:
            break;
        }
        buffer->resourceStates = next;
    }

    for (std::uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<D3D12Texture*>(textureBarriers[i].texture);
        const D3D12_RESOURCE_STATES next =
            d3d12TextureBarrierState(texture->desc.flags, textureBarriers[i].layout, stages);
        const bool unordered = RenderHasAny(texture->desc.flags, RenderTextureFlags::UNORDERED_ACCESS);
        D3D12_RESOURCE_BARRIER barrier{};
        bool made = true;
        switch (d3d12BarrierKind(copyQueue, texture->resourceStates, next, unordered)) {
        case D3D12BarrierKind::TRANSITION:
            barrier = transitionBarrier(texture->d3d.get(), texture->resourceStates, next);
            break;
        case D3D12BarrierKind::UNORDERED_ACCESS:
            barrier = unorderedAccessBarrier(texture->d3d.get());
            break;
        case D3D12BarrierKind::NONE:
            made = false;
            break;
        }
        texture->resourceStates = next;
        // The layout is recorded alongside the native state so later calls can read the texture's
        // current layout.
        texture->currentLayout = textureBarriers[i].layout;
        if (!made) continue;
        const RenderMultisampling& multisampling = texture->desc.multisampling;
        // A multisampled depth target with custom locations is transitioned on its own, with its
        // positions set just before, and this happens while its buffer and texture neighbours wait
        // in the batch, which is issued after all such barriers.
        if (RenderHasAny(texture->desc.flags, RenderTextureFlags::DEPTH_TARGET) && multisampling.sampleCount >= 2 &&
            multisampling.sampleLocationsEnabled) {
            // Its transition must see the positions it was rendered with.
            setSamplePositions(texture);
            d3d->ResourceBarrier(1, &barrier);
            positionedBarrier = true;
        } else {
            pending.push_back(barrier);
        }
    }

    // One reset after the loop restores default positions for everything recorded later, including
    // the batched barriers below.
    if (positionedBarrier) resetSamplePositions();
    if (!pending.empty()) d3d->ResourceBarrier(static_cast<UINT>(pending.size()), pending.data());
}

void D3D12CommandList::dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                                std::uint32_t threadGroupCountZ) {
    if (refused("dispatch")) return;
    d3d->Dispatch(threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

// Only checks for the d3d4 interface; the recording checks are left to the refused() call that
// follows it.
bool D3D12CommandList::refusedWithoutRaytracing(const char* operation) const {
    if (d3d4) return false;
    printRenderRefusal(operation, "the device", "lacks ray tracing");
    return true;
}

void D3D12CommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    if (refusedWithoutRaytracing("traceRays") ||
        refused("traceRays", RenderObjectRefusal("the shader binding table", shaderBindingTable.buffer))) {
        return;
    }
    // The dispatch record is built from the table's GPU address and the group info, which give the
    // ray generation, miss, hit and callable regions.
    const D3D12RtDispatchRaysDesc desc = d3d12DispatchRaysDesc(RenderBufferReferenceAddress(shaderBindingTable),
                                                               shaderBindingGroupsInfo, width, height, depth);
    d3d4->DispatchRays(&desc);
}

// Sends topology and stencil reference only when the bound graphics pipeline differs from what was
// last sent, then applies the framebuffer's sample positions if they are not yet applied. With no
// graphics pipeline bound, only the positions step runs.
void D3D12CommandList::prepareDraw() {
    if (activeGraphicsPipeline != nullptr) {
        if (activeGraphicsPipeline->primitiveTopology != activeTopology) {
            activeTopology = activeGraphicsPipeline->primitiveTopology;
            d3d->IASetPrimitiveTopology(activeTopology);
        }
        if (activeGraphicsPipeline->stencilReference != activeStencilReference) {
            activeStencilReference = activeGraphicsPipeline->stencilReference;
            d3d->OMSetStencilRef(activeStencilReference);
        }
    }
    applyFramebufferSamplePositions();
}

void D3D12CommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                     std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    // Draws need a selected framebuffer; the framebuffer check also covers the missing-list and
    // not-recording cases through refused().
    if (refusedWithoutFramebuffer("drawInstanced")) return;
    prepareDraw();
    d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                            std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                            std::uint32_t startInstanceLocation) {
    if (refusedWithoutFramebuffer("drawIndexedInstanced")) return;
    prepareDraw();
    d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                              startInstanceLocation);
}

void D3D12CommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* d3d12Pipeline = static_cast<const D3D12Pipeline*>(pipeline);
    if (refused("setPipeline", RenderObjectRefusal("the pipeline", pipeline))) return;
    // Only a graphics pipeline is remembered, because only its topology and stencil reference must
    // be replayed at draw time. Ray tracing pipelines are state objects set through d3d4.
    switch (d3d12Pipeline->kind) {
    case RenderPipelineKind::COMPUTE:
        d3d->SetPipelineState(static_cast<const D3D12ComputePipeline*>(d3d12Pipeline)->state.get());
        break;
    case RenderPipelineKind::GRAPHICS:
        activeGraphicsPipeline = static_cast<const D3D12GraphicsPipeline*>(d3d12Pipeline);
        d3d->SetPipelineState(activeGraphicsPipeline->state.get());
        break;
    case RenderPipelineKind::RAYTRACING:
        if (refusedWithoutRaytracing("setPipeline")) return;
        d3d4->SetPipelineState1(static_cast<const D3D12RaytracingPipeline*>(d3d12Pipeline)->stateObject.get());
        break;
    default:
        break;
    }
}

// Shared by the compute, graphics and ray tracing push-constant calls; the flag picks which cached
// layout and which root-constant call to use. The range index is used directly as the root
// parameter index.
void D3D12CommandList::setPushConstants(bool graphics, const char* operation, std::uint32_t rangeIndex,
                                        const void* data, std::uint32_t offset, std::uint32_t size) {
    const D3D12PipelineLayout* layout = graphics ? activeGraphicsPipelineLayout : activeComputePipelineLayout;
    if (refusedLayout(operation, layout)) return;
    if (refused(operation, rangeIndex >= layout->pushConstantRanges.size()
                               ? RenderRefusal{"the range index", "is outside the layout's push-constant ranges"}
                               : RenderRefusal{})) {
        return;
    }
    const RenderPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    if (refused(operation, RenderPushConstantsRefusal(range.size, data, offset, size))) return;
    // Sizes and offsets are in bytes but root constants are 32-bit values, so both are rounded up
    // to whole values: size 10 gives (10 + 3) / 4 = 3 values, and offset 6 gives (6 + 3) / 4 = 2,
    // i.e. starting at byte 8. A size of 0 sends the whole range.
    const std::uint32_t values = ((size != 0 ? size : range.size) + 3) / 4;
    const std::uint32_t firstValue = (offset + 3) / 4;
    if (graphics) {
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, values, data, firstValue);
    } else {
        d3d->SetComputeRoot32BitConstants(rangeIndex, values, data, firstValue);
    }
}

// Binds a set's view table and its sampler table to the root parameters that the layout gives for
// that set index. A set with no views or no samplers skips that table.
void D3D12CommandList::bindDescriptorSet(bool graphics, const char* operation, RenderDescriptorSet* descriptorSet,
                                         std::uint32_t setIndex) {
    const D3D12PipelineLayout* layout = graphics ? activeGraphicsPipelineLayout : activeComputePipelineLayout;
    if (refusedLayout(operation, layout) || refused(operation, RenderObjectRefusal("the set", descriptorSet))) return;
    if (refused(operation, setIndex >= layout->setViewRootIndices.size()
                               ? RenderRefusal{"the set index", "is outside the layout's sets"}
                               : RenderRefusal{})) {
        return;
    }
    // The tables below are handles into the device heaps, so the heaps must be bound on this list
    // before any table is set.
    setDescriptorHeaps();
    const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSet);
    if (set->viewLength > 0) {
        // The set's first view slot is turned into a GPU handle inside the shared view heap; the
        // sampler table below does the same in the sampler heap.
        const D3D12_GPU_DESCRIPTOR_HANDLE handle = device()->viewHeapAllocator->getGPUHandleAt(set->viewFirst);
        const std::uint32_t root = layout->setViewRootIndices[setIndex];
        if (graphics) {
            d3d->SetGraphicsRootDescriptorTable(root, handle);
        } else {
            d3d->SetComputeRootDescriptorTable(root, handle);
        }
    }
    if (set->samplerLength > 0) {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle = device()->samplerHeapAllocator->getGPUHandleAt(set->samplerFirst);
        const std::uint32_t root = layout->setSamplerRootIndices[setIndex];
        if (graphics) {
            d3d->SetGraphicsRootDescriptorTable(root, handle);
        } else {
            d3d->SetComputeRootDescriptorTable(root, handle);
        }
    }
}

// The cached layout is what compute and ray tracing push constants and descriptor sets are checked
// and bound against.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (refused("setComputePipelineLayout", RenderObjectRefusal("the pipeline layout", pipelineLayout))) return;
    activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetComputeRootSignature(activeComputePipelineLayout->rootSignature.get());
}

void D3D12CommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                               std::uint32_t size) {
    setPushConstants(false, "setComputePushConstants", rangeIndex, data, offset, size);
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(false, "setComputeDescriptorSet", descriptorSet, setIndex);
}

void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (refused("setGraphicsPipelineLayout", RenderObjectRefusal("the pipeline layout", pipelineLayout))) return;
    activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout->rootSignature.get());
}

void D3D12CommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                std::uint32_t size) {
    setPushConstants(true, "setGraphicsPushConstants", rangeIndex, data, offset, size);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(true, "setGraphicsDescriptorSet", descriptorSet, setIndex);
}

// Binds a buffer address directly as a root constant-buffer, shader-resource or unordered-access
// view, with the kind taken from the layout's root descriptor entry. Only the graphics root
// signature is used here.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                                 std::uint32_t rootDescriptorIndex) {
    const D3D12PipelineLayout* layout = activeGraphicsPipelineLayout;
    if (refusedLayout("setGraphicsRootDescriptor", layout) ||
        refused("setGraphicsRootDescriptor", RenderObjectRefusal("the buffer", bufferReference.buffer)) ||
        refused("setGraphicsRootDescriptor",
                rootDescriptorIndex >= layout->rootDescriptors.size()
                    ? RenderRefusal{"the root descriptor index", "is outside the layout's root descriptors"}
                    : RenderRefusal{})) {
        return;
    }
    // The layout's entry gives both the view kind and the root parameter index, so the caller only
    // names the position in the layout's root descriptor list.
    const D3D12RootDescriptorParameter& root = layout->rootDescriptors[rootDescriptorIndex];
    const D3D12_GPU_VIRTUAL_ADDRESS address = addressOf(bufferReference);
    switch (root.type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER:
        d3d->SetGraphicsRootConstantBufferView(root.rootIndex, address);
        break;
    case RenderRootDescriptorType::SHADER_RESOURCE:
        d3d->SetGraphicsRootShaderResourceView(root.rootIndex, address);
        break;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
        d3d->SetGraphicsRootUnorderedAccessView(root.rootIndex, address);
        break;
    default:
        break;
    }
}

// Direct3D 12 binds ray tracing through the compute root signature.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    // So the ray tracing layout, push constants and sets share the compute cache, and setting one
    // replaces the other.
    setComputePipelineLayout(pipelineLayout);
}

void D3D12CommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                  std::uint32_t size) {
    setComputePushConstants(rangeIndex, data, offset, size);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setComputeDescriptorSet(descriptorSet, setIndex);
}

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (refused("setIndexBuffer",
                view != nullptr ? RenderIndexBufferViewRefusal(*view, device()->capabilities) : RenderRefusal{})) {
        return;
    }
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW indexView{};
    indexView.BufferLocation = addressOf(view->bufferReference);
    indexView.SizeInBytes = view->size;
    indexView.Format = toDXGI(view->format);
    d3d->IASetIndexBuffer(&indexView);
}

// Converts each view into a native view, taking its stride from the input slot whose index matches
// the view's slot. A null view array unbinds viewCount slots starting at startSlot.
void D3D12CommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                        std::uint32_t viewCount, const RenderInputSlot* inputSlots) {
    if (refused("setVertexBuffers", RenderVertexBuffersRefusal(startSlot, views, viewCount, inputSlots))) return;
    if (views == nullptr) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    std::vector<D3D12_VERTEX_BUFFER_VIEW>& array = scratch().vertexBufferViews;
    array.resize(viewCount);
    for (std::uint32_t k = 0; k < viewCount; k++) {
        array[k].BufferLocation = addressOf(views[k].bufferReference);
        array[k].SizeInBytes = views[k].size;
        array[k].StrideInBytes = 0;
        // With startSlot 2, view k = 1 belongs to slot 3 and takes the stride of the input slot
        // whose index is 3; with no match the stride stays 0.
        for (std::uint32_t s = 0; s < viewCount; s++) {
            if (inputSlots[s].index == startSlot + k) {
                array[k].StrideInBytes = inputSlots[s].stride;
                break;
            }
        }
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, array.data());
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    // The count is first passed through RenderViewportCountToSet, and that result is both checked
    // and sent.
    const std::uint32_t toSet = RenderViewportCountToSet(count);
    if (refused("setViewports", RenderArrayRefusal("the viewports", viewports, toSet))) return;
    std::vector<D3D12_VIEWPORT>& array = scratch().viewports;
    array.resize(toSet);
    // The layouts match by the size checks above, so the whole array is copied in one memcpy.
    std::memcpy(array.data(), viewports, toSet * sizeof(D3D12_VIEWPORT));
    d3d->RSSetViewports(toSet, array.data());
}

void D3D12CommandList::setScissors(const RenderRect* scissorRects, std::uint32_t count) {
    const std::uint32_t toSet = RenderViewportCountToSet(count);
    if (refused("setScissors", RenderArrayRefusal("the scissor rectangles", scissorRects, toSet))) return;
    std::vector<D3D12_RECT>& array = scratch().scissors;
    array.resize(toSet);
    std::memcpy(array.data(), scissorRects, toSet * sizeof(D3D12_RECT));
    d3d->RSSetScissorRects(toSet, array.data());
}

void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    // Null is allowed here and means unbinding every render target.
    if (refused("setFramebuffer", RenderOptionalObjectRefusal("the framebuffer", framebuffer))) return;
    if (framebuffer == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        targetFramebuffer = nullptr;
        return;
    }
    // The framebuffer's color and depth descriptor handles are bound as one set of render targets;
    // FALSE means the color handles are passed as a separate array, not one contiguous range.
    targetFramebuffer = static_cast<const D3D12Framebuffer*>(framebuffer);
    const std::vector<D3D12_CPU_DESCRIPTOR_HANDLE>& colors = targetFramebuffer->colorHandles;
    d3d->OMSetRenderTargets(static_cast<UINT>(colors.size()), colors.empty() ? nullptr : colors.data(), FALSE,
                            targetFramebuffer->depthTarget != nullptr ? &targetFramebuffer->depthHandle : nullptr);
    // A new framebuffer may have a different depth target, so its positions must be applied again
    // on the next draw or clear.
    framebufferPositionsApplied = false;
}

// Depth bias is part of Direct3D 12's pipeline state.
void D3D12CommandList::setDepthBias(float, float, float) { refused("setDepthBias"); }

void D3D12CommandList::clearColor(std::uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                  std::uint32_t clearRectsCount) {
    // The ternary picks a single refusal: an out-of-range attachment index is reported first,
    // otherwise the rectangle array is checked.
    if (refusedWithoutFramebuffer("clearColor") ||
        refused("clearColor",
                attachmentIndex >= targetFramebuffer->colorHandles.size()
                    ? RenderRefusal{"the attachment index", "is outside the framebuffer's colour attachments"}
                    : RenderArrayRefusal("the rectangles", clearRects, clearRectsCount))) {
        return;
    }
    // Clears use the same sample positions as the draws into this framebuffer.
    applyFramebufferSamplePositions();
    const FLOAT color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    const D3D12_RECT* rects = clearRectangles(scratch().colorClearRects, clearRects, clearRectsCount);
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color,
                               rects != nullptr ? clearRectsCount : 0, rects);
}

// Clears depth, stencil or both on the framebuffer's depth target, optionally limited to
// rectangles.
void D3D12CommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                                  const RenderRect* clearRects, std::uint32_t clearRectsCount) {
    if (refusedWithoutFramebuffer("clearDepth") ||
        refused("clearDepth", targetFramebuffer->depthTarget == nullptr
                                  ? RenderRefusal{"the framebuffer", "has no depth attachment"}
                                  : RenderClearDepthFlagsRefusal(clearDepth, clearStencil)) ||
        refused("clearDepth",
                clearStencil && targetFramebuffer->depthTarget->desc.format != RenderFormat::D32_FLOAT_S8_UINT
                    ? RenderRefusal{"the depth attachment", "has no stencil"}
                    : RenderArrayRefusal("the rectangles", clearRects, clearRectsCount))) {
        return;
    }
    applyFramebufferSamplePositions();
    std::uint32_t flags = 0;
    if (clearDepth) flags |= D3D12_CLEAR_FLAG_DEPTH;
    if (clearStencil) flags |= D3D12_CLEAR_FLAG_STENCIL;
    const D3D12_RECT* rects = clearRectangles(scratch().depthClearRects, clearRects, clearRectsCount);
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, static_cast<D3D12_CLEAR_FLAGS>(flags), depthValue,
                               static_cast<UINT8>(stencilValue & 0xFFu), rects != nullptr ? clearRectsCount : 0, rects);
}

void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        std::uint64_t size) {
    if (refused("copyBufferRegion", RenderObjectRefusal("the destination buffer", dstBuffer.buffer)) ||
        refused("copyBufferRegion", RenderObjectRefusal("the source buffer", srcBuffer.buffer))) {
        return;
    }
    const std::uint64_t dstSize = static_cast<const D3D12Buffer*>(dstBuffer.buffer)->desc.size;
    const std::uint64_t srcSize = static_cast<const D3D12Buffer*>(srcBuffer.buffer)->desc.size;
    // Both regions are checked against their buffer's size, so offset plus size must fit in each
    // buffer.
    if (refused("copyBufferRegion",
                RenderBufferRangeRefusal("the destination region", dstSize, dstBuffer.offset, size)) ||
        refused("copyBufferRegion", RenderBufferRangeRefusal("the source region", srcSize, srcBuffer.offset, size))) {
        return;
    }
    d3d->CopyBufferRegion(resourceOf(dstBuffer.buffer), dstBuffer.offset, resourceOf(srcBuffer.buffer),
                          srcBuffer.offset, size);
}

// Copies between a texture subresource and either another subresource or a buffer footprint. The
// destination must be a texture, and the source subresource is only checked when the source is a
// texture.
void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                         std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    if (refused("copyTextureRegion", RenderCopyLocationsRefusal(dstLocation, srcLocation))) return;
    auto* dstTexture = static_cast<D3D12Texture*>(dstLocation.texture);
    const bool textureSource = srcLocation.type == RenderTextureCopyType::SUBRESOURCE;
    if (refused("copyTextureRegion",
                RenderSubresourceRefusal("the destination subresource", dstTexture->desc,
                                         dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex)) ||
        (textureSource && refused("copyTextureRegion",
                                  RenderSubresourceRefusal(
                                      "the source subresource", static_cast<D3D12Texture*>(srcLocation.texture)->desc,
                                      srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex)))) {
        return;
    }
    // The destination's positions are in effect only for the copy and are reset straight after it,
    // so later work sees the default positions.
    setSamplePositions(dstTexture);
    const D3D12_TEXTURE_COPY_LOCATION dst = d3d12TextureCopyLocation(dstLocation);
    const D3D12_TEXTURE_COPY_LOCATION src = d3d12TextureCopyLocation(srcLocation);
    D3D12_BOX box{};
    if (srcBox != nullptr) std::memcpy(&box, srcBox, sizeof(box));
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
    resetSamplePositions();
}

void D3D12CommandList::copyBuffer(RenderBuffer* dstBuffer, RenderBuffer* srcBuffer) {
    if (refused("copyBuffer", RenderObjectRefusal("the destination buffer", dstBuffer)) ||
        refused("copyBuffer", RenderObjectRefusal("the source buffer", srcBuffer)) ||
        refused("copyBuffer", static_cast<const D3D12Buffer*>(dstBuffer)->desc.size !=
                                      static_cast<const D3D12Buffer*>(srcBuffer)->desc.size
                                  ? RenderRefusal{"the buffers", "differ in size"}
                                  : RenderRefusal{})) {
        return;
    }
    // CopyResource copies whole resources, which is why equal sizes were required above.
    d3d->CopyResource(resourceOf(dstBuffer), resourceOf(srcBuffer));
}

void D3D12CommandList::copyTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) {
    auto* dst = static_cast<D3D12Texture*>(dstTexture);
    auto* src = static_cast<D3D12Texture*>(srcTexture);
    if (refused("copyTexture", RenderObjectRefusal("the destination texture", dstTexture)) ||
        refused("copyTexture", RenderObjectRefusal("the source texture", srcTexture)) ||
        refused("copyTexture", RenderCopyTextureRefusal(dst->desc, src->desc))) {
        return;
    }
    setSamplePositions(dst);
    d3d->CopyResource(dst->d3d.get(), src->d3d.get());
    resetSamplePositions();
}

// Resolves subresource 0 of the multisampled source into subresource 0 of the destination, using
// the destination's format for both.
void D3D12CommandList::resolveTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) {
    auto* dst = static_cast<D3D12Texture*>(dstTexture);
    auto* src = static_cast<D3D12Texture*>(srcTexture);
    if (refused("resolveTexture", RenderObjectRefusal("the destination texture", dstTexture)) ||
        refused("resolveTexture", RenderObjectRefusal("the source texture", srcTexture)) ||
        refused("resolveTexture", RenderResolveRefusal(dst->desc, src->desc))) {
        return;
    }
    setSamplePositions(dst);
    d3d->ResolveSubresource(dst->d3d.get(), 0, src->d3d.get(), 0, toDXGI(dst->desc.format));
    resetSamplePositions();
}

// vkd3d 1.2's region resolve is a stub that prints and resolves nothing;
// the device reports resolveRegion false, and callers resolve with a shader.
void D3D12CommandList::resolveTextureRegion(RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                            RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode resolveMode) {
    auto* dst = static_cast<D3D12Texture*>(dstTexture);
    auto* src = static_cast<D3D12Texture*>(srcTexture);
    if (refused("resolveTextureRegion", RenderObjectRefusal("the destination texture", dstTexture)) ||
        refused("resolveTextureRegion", RenderObjectRefusal("the source texture", srcTexture)) ||
        refused("resolveTextureRegion", RenderResolveRefusal(dst->desc, src->desc)) ||
        refused("resolveTextureRegion", !d3d1 || !device()->capabilities.resolveRegion
                                            ? RenderRefusal{"the device", "cannot resolve a region"}
                                            : RenderRefusal{})) {
        return;
    }
    setSamplePositions(dst);
    D3D12_RECT rect{};
    if (srcRect != nullptr) std::memcpy(&rect, srcRect, sizeof(rect));
    d3d1->ResolveSubresourceRegion(dst->d3d.get(), 0, dstX, dstY, src->d3d.get(), 0,
                                   srcRect != nullptr ? &rect : nullptr, toDXGI(dst->desc.format),
                                   d3d12ResolveMode(resolveMode));
    resetSamplePositions();
}

namespace {

// A structure lives at an offset inside its buffer, so its GPU address is the buffer's device
// address plus that offset.
std::uint64_t structureAddress(const RenderAccelerationStructure* structure) {
    const auto* d3d12Structure = static_cast<const D3D12AccelerationStructure*>(structure);
    return d3d12Structure->buffer->getDeviceAddress() + d3d12Structure->offset;
}

} // namespace

// Builds a bottom-level structure from the geometry records in buildInfo.buildData, writing into
// the destination structure and using the scratch buffer for intermediate data.
void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& buildInfo) {
    constexpr const char* kOperation = "buildBottomLevelAS";
    if (refusedWithoutRaytracing(kOperation) ||
        refused(kOperation, RenderObjectRefusal("the destination structure", dstAccelerationStructure)) ||
        refused(kOperation, RenderObjectRefusal("the scratch buffer", scratchBuffer.buffer)) ||
        refused(kOperation, buildInfo.buildData.size() < std::size_t{buildInfo.meshCount} * sizeof(D3D12RtGeometryDesc)
                                ? RenderRefusal{"the build record", "was not filled for its mesh count"}
                                : RenderRefusal{})) {
        return;
    }
    D3D12RtBuildDesc desc{};
    desc.DestAccelerationStructureData = structureAddress(dstAccelerationStructure);
    desc.Inputs.Type = D3D12_RT_BOTTOM_LEVEL;
    desc.Inputs.Flags = d3d12BuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    desc.Inputs.NumDescs = buildInfo.meshCount;
    desc.Inputs.DescsLayout = D3D12_RT_ELEMENTS_LAYOUT_ARRAY;
    // For a bottom-level array layout the geometry records are read from this CPU address during
    // the call, not from a GPU buffer.
    desc.Inputs.InstanceDescsOrGeometryDescs = reinterpret_cast<std::uint64_t>(buildInfo.buildData.data());
    desc.ScratchAccelerationStructureData = RenderBufferReferenceAddress(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

// A top-level build reads its instance records from a GPU buffer address, unlike the bottom-level
// build, whose geometry records come from CPU memory.
void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo& buildInfo) {
    constexpr const char* kOperation = "buildTopLevelAS";
    if (refusedWithoutRaytracing(kOperation) ||
        refused(kOperation, RenderObjectRefusal("the destination structure", dstAccelerationStructure)) ||
        refused(kOperation, RenderObjectRefusal("the scratch buffer", scratchBuffer.buffer)) ||
        refused(kOperation, RenderObjectRefusal("the instance buffer", instancesBuffer.buffer))) {
        return;
    }
    D3D12RtBuildDesc desc{};
    desc.DestAccelerationStructureData = structureAddress(dstAccelerationStructure);
    desc.Inputs.Type = D3D12_RT_TOP_LEVEL;
    desc.Inputs.Flags = d3d12BuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    desc.Inputs.NumDescs = buildInfo.instanceCount;
    desc.Inputs.DescsLayout = D3D12_RT_ELEMENTS_LAYOUT_ARRAY;
    desc.Inputs.InstanceDescsOrGeometryDescs = RenderBufferReferenceAddress(instancesBuffer);
    desc.ScratchAccelerationStructureData = RenderBufferReferenceAddress(scratchBuffer);
    // No post-build information is requested, hence the zero count and null array.
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::discardTexture(RenderTexture* texture) {
    if (refused("discardTexture", RenderObjectRefusal("the texture", texture))) return;
    // A null region discards every subresource of the texture.
    d3d->DiscardResource(static_cast<D3D12Texture*>(texture)->d3d.get(), nullptr);
}

// Direct3D 12 timestamps need no reset.
void D3D12CommandList::resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                                      std::uint32_t queryCount) {
    // Only the pool and the index range are checked; nothing is recorded.
    if (refused("resetQueryPool", RenderObjectRefusal("the query pool", queryPool)) ||
        refused("resetQueryPool", RenderQueryRangeRefusal(queryPool->getCount(), queryFirstIndex, queryCount))) {
        return;
    }
}

// Writes a timestamp and copies it into the pool's readback buffer in the same list, so the value
// can be read once the list has run. Each query takes 8 bytes, e.g. index 3 lands at byte 24.
void D3D12CommandList::writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) {
    if (refused("writeTimestamp", RenderObjectRefusal("the query pool", queryPool)) ||
        refused("writeTimestamp", RenderQueryRangeRefusal(queryPool->getCount(), queryIndex, 1))) {
        return;
    }
    const auto* pool = static_cast<const D3D12QueryPool*>(queryPool);
    d3d->EndQuery(pool->queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    d3d->ResolveQueryData(pool->queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1,
                          resourceOf(pool->readbackBuffer.get()), std::uint64_t{queryIndex} * sizeof(std::uint64_t));
}

} // namespace Tarvis
