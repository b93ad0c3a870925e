/*
 * Prepares and records the compute passes that turn uploaded draw data into per-vertex outputs.
 * setupDrawBuffers and setupComputeBuffers must run before the matching dispatch. They find which
 * vertices are new from the fill counters in VertexOutputs, store the start and count in the
 * holder's push-constant block, advance those counters, and bind the upload and output buffers
 * into the holder's descriptor sets when the sets exist. Each dispatch reads those counts and,
 * when they are nonzero, sets pipeline, layout, push constants and descriptor set. It then
 * dispatches and wraps the work in buffer barriers on the outputs it writes.
 */
#include "targets/vertex_passes.h"

#include <array>
#include <initializer_list>

#include "app/draw_buffers.h"
#include "app/draw_data.h"
#include "app/render_worker.h"
#include "app/vertex_output_buffers.h"
#include "rhi/render_barriers.h"
#include "targets/shader_library.h"

namespace Plix {

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderBufferAccess;
using Tarvis::RenderBufferBarrier;

constexpr std::uint32_t kVertexGroupSize = 64;

// Rounds up so a partial group still runs, e.g. 130 vertices give (130 + 63) / 64 = 3 groups, and
// 0 gives 0.
std::uint32_t groupCount(std::uint32_t count) { return (count + kVertexGroupSize - 1) / kVertexGroupSize; }

// The pair's view number `view`, or none: a pair the uploader could not make
// has neither buffer nor views and binds nothing.
const Tarvis::RenderBufferFormattedView* formattedView(const UploadBufferPair& pair, std::size_t view) {
    // An index past the pair's views yields null, so setBuffer receives no formatted view.
    return view < pair.views.size() ? pair.views[view].get() : nullptr;
}

void setFormatted(Tarvis::RenderDescriptorSet* set, std::uint32_t index, const UploadBufferPair& pair,
                  std::size_t view = 0) {
    // Binds the pair's GPU buffer with a formatted view and no structured view; setStructured does
    // the reverse.
    set->setBuffer(index, pair.gpuBuffer.get(), 0, nullptr, formattedView(pair, view));
}

void setStructured(Tarvis::RenderDescriptorSet* set, std::uint32_t index, const Tarvis::RenderBuffer* buffer,
                   std::uint32_t stride) {
    const Tarvis::RenderBufferStructuredView view{stride, 0};
    set->setBuffer(index, buffer, 0, &view, nullptr);
}

// The vertices after `fillCounter`, and how far the counters move for them.
std::uint32_t newVertices(const DrawData& data, std::uint64_t fillCounter, std::uint32_t stride,
                          std::uint32_t& vertexStart) {
    // The counter is divided by the stride to get a vertex index, e.g. a counter of 960 with
    // stride 16 starts at vertex 60; with 100 vertices in the draw data, 40 are new.
    vertexStart = static_cast<std::uint32_t>(fillCounter / stride);
    const std::uint64_t vertexCount = data.vertexWorldIndices.size();
    // When the counter is already at or past the vertex count, nothing is new and the count is 0,
    // which makes the dispatch skip the pass.
    return vertexCount > vertexStart ? static_cast<std::uint32_t>(vertexCount - vertexStart) : 0;
}

void barrierOutputs(Tarvis::RenderCommandList* list, RenderBarrierStages stages, RenderBufferAccess access,
                    std::initializer_list<Tarvis::RenderBuffer*> buffers) {
    // Every caller in this file passes one or three buffers, which this fixed array holds.
    std::array<RenderBufferBarrier, 3> barriers;
    std::uint32_t count = 0;
    for (Tarvis::RenderBuffer* buffer : buffers)
        barriers[count++] = RenderBufferBarrier(buffer, access);
    list->barriers(stages, barriers.data(), count, nullptr, 0);
}

} // namespace

DrawBufferDescriptorHolder::DrawBufferDescriptorHolder(Tarvis::RenderDevice* device)
    : processSet(device), modifySet(device) {}

ComputeBufferDescriptorHolder::ComputeBufferDescriptorHolder(Tarvis::RenderDevice* device) : worldSet(device) {}

void setupDrawBuffers(DrawBufferDescriptorHolder& holder, const VertexPassParams& params) {
    const DrawData& data = *params.drawData;
    const DrawBuffers& buffers = *params.drawBuffers;
    VertexOutputs& outputs = *params.outputs;

    RSPProcessCB& process = holder.processCB;
    // Only the screen position counter decides the new vertices; the texcoord and color counters
    // then move by the same vertex count, each with its own stride, so all three stay in step.
    process.vertexCount = newVertices(data, outputs.screenPositions.fillCounter, VertexOutputs::screenPositionStride,
                                      process.vertexStart);
    process.prevFrameWeight = params.prevFrameWeight;
    process.curFrameWeight = params.curFrameWeight;
    outputs.screenPositions.fillCounter += VertexOutputs::screenPositionStride * process.vertexCount;
    outputs.texcoords.fillCounter += VertexOutputs::texcoordStride * process.vertexCount;
    outputs.colors.fillCounter += VertexOutputs::colorStride * process.vertexCount;

    const RSPProcessDescriptorSet& p = holder.processSet;
    // Without a descriptor set the push constants and counters are still updated, but no buffer is
    // bound.
    if (Tarvis::RenderDescriptorSet* set = p.descriptorSet.get()) {
        setFormatted(set, p.srcPos, buffers.positions);
        setFormatted(set, p.srcVel, buffers.positionVelocities);
        setFormatted(set, p.srcTc, buffers.texcoords);
        setFormatted(set, p.srcTcVel, buffers.texcoordVelocities);
        // Colors and normals share one upload pair: view 0 is bound as colors and view 1 as
        // normals.
        setFormatted(set, p.srcCol, buffers.colors, 0);
        setFormatted(set, p.srcNorm, buffers.colors, 1);
        setFormatted(set, p.srcViewProjIndices, buffers.vertexViewProjIndices);
        setFormatted(set, p.srcWorldIndices, buffers.vertexWorldIndices);
        setFormatted(set, p.srcFogIndices, buffers.vertexFogIndices);
        setFormatted(set, p.srcLightIndices, buffers.vertexLightIndices);
        setFormatted(set, p.srcLightCounts, buffers.vertexLightCounts);
        setFormatted(set, p.srcLookAtIndices, buffers.vertexLookAtValues);
        setStructured(set, p.rspViewportVector, buffers.rspViewports.gpuBuffer.get(), 24);
        setStructured(set, p.rspFogVector, buffers.rspFogs.gpuBuffer.get(), 8);
        setStructured(set, p.rspLightVector, buffers.rspLights.gpuBuffer.get(), 48);
        setStructured(set, p.rspLookAtVector, buffers.lookAts.gpuBuffer.get(), 24);
        setStructured(set, p.viewProjTransforms, buffers.viewProjTransforms.gpuBuffer.get(), 64);
        setStructured(set, p.worldTransforms, buffers.worldTransforms.gpuBuffer.get(), 64);
        // Output bindings use the same VertexOutputs strides that advanced their fill counters
        // above, so shader indices and counters agree.
        setStructured(set, p.dstPos, outputs.screenPositions.buffer.get(), VertexOutputs::screenPositionStride);
        setStructured(set, p.dstTc, outputs.texcoords.buffer.get(), VertexOutputs::texcoordStride);
        setStructured(set, p.dstCol, outputs.colors.buffer.get(), VertexOutputs::colorStride);
    }

    // Two words per edit, and the shader's count is a signed integer.
    holder.modifyCB.modifyCount = static_cast<std::uint32_t>(data.screenModifications.size() / 2) & 0x7FFFFFFFu;
    const RSPModifyDescriptorSet& m = holder.modifySet;
    if (Tarvis::RenderDescriptorSet* set = m.descriptorSet.get()) {
        setFormatted(set, m.srcModifyPos, buffers.screenModifications);
        setStructured(set, m.screenPos, outputs.screenPositions.buffer.get(), VertexOutputs::screenPositionStride);
    }
}

void setupComputeBuffers(ComputeBufferDescriptorHolder& holder, const VertexPassParams& params) {
    const DrawData& data = *params.drawData;
    const DrawBuffers& buffers = *params.drawBuffers;
    VertexOutputs& outputs = *params.outputs;

    RSPWorldCB& world = holder.worldCB;
    // Same scheme as the draw pass, but driven by the world position counter, with normals and
    // velocities advancing alongside it.
    world.vertexCount =
        newVertices(data, outputs.worldPositions.fillCounter, VertexOutputs::worldStride, world.vertexStart);
    world.prevFrameWeight = params.prevFrameWeight;
    world.curFrameWeight = params.curFrameWeight;
    outputs.worldPositions.fillCounter += VertexOutputs::worldStride * world.vertexCount;
    outputs.worldNormals.fillCounter += VertexOutputs::worldStride * world.vertexCount;
    outputs.worldVelocities.fillCounter += VertexOutputs::worldStride * world.vertexCount;

    const RSPWorldDescriptorSet& w = holder.worldSet;
    if (Tarvis::RenderDescriptorSet* set = w.descriptorSet.get()) {
        setFormatted(set, w.srcPos, buffers.positions);
        setFormatted(set, w.srcVel, buffers.positionVelocities);
        setFormatted(set, w.srcNorm, buffers.colors, 1);
        setFormatted(set, w.srcIndices, buffers.vertexWorldIndices);
        setStructured(set, w.worldMats, buffers.worldTransforms.gpuBuffer.get(), 64);
        setStructured(set, w.invTWorldMats, buffers.normalTransforms.gpuBuffer.get(), 64);
        setStructured(set, w.prevWorldMats, buffers.previousWorldTransforms.gpuBuffer.get(), 64);
        setStructured(set, w.dstPos, outputs.worldPositions.buffer.get(), VertexOutputs::worldStride);
        setStructured(set, w.dstNorm, outputs.worldNormals.buffer.get(), VertexOutputs::worldStride);
        setStructured(set, w.dstVel, outputs.worldVelocities.buffer.get(), VertexOutputs::worldStride);
    }
}

void DrawBufferDescriptorHolder::dispatch(RenderWorker* worker, const ShaderLibrary& shaderLibrary,
                                          const VertexOutputs& outputs) {
    Tarvis::RenderCommandList* list = worker->commandList.get();
    // A frame with no new vertices records no barriers and no dispatch for this pass.
    if (processCB.vertexCount != 0) {
        // The outputs get a compute write barrier before the dispatch and a graphics read barrier
        // after it, so later draws see the results.
        const auto written = {outputs.screenPositions.buffer.get(), outputs.texcoords.buffer.get(),
                              outputs.colors.buffer.get()};
        barrierOutputs(list, RenderBarrierStages::COMPUTE, RenderBufferAccess::WRITE, written);
        list->setPipeline(shaderLibrary.rspProcessEntry.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary.rspProcessEntry.layout.get());
        // The whole push-constant block, filled by setupDrawBuffers, is sent from offset 0.
        list->setComputePushConstants(0, &processCB, 0, sizeof(processCB));
        list->setComputeDescriptorSet(processSet.descriptorSet.get(), 0);
        list->dispatch(groupCount(processCB.vertexCount), 1, 1);
        barrierOutputs(list, RenderBarrierStages::GRAPHICS, RenderBufferAccess::READ, written);
    }
    // The modify pass rewrites screen positions only, so it needs barriers on just that buffer; it
    // runs after the process pass when both are recorded.
    if (modifyCB.modifyCount != 0) {
        const auto written = {outputs.screenPositions.buffer.get()};
        barrierOutputs(list, RenderBarrierStages::COMPUTE, RenderBufferAccess::WRITE, written);
        list->setPipeline(shaderLibrary.rspModifyEntry.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary.rspModifyEntry.layout.get());
        list->setComputePushConstants(0, &modifyCB, 0, sizeof(modifyCB));
        list->setComputeDescriptorSet(modifySet.descriptorSet.get(), 0);
        // One thread per edit, with the count already halved and kept below the sign bit in
        // setupDrawBuffers.
        list->dispatch(groupCount(modifyCB.modifyCount), 1, 1);
        barrierOutputs(list, RenderBarrierStages::GRAPHICS, RenderBufferAccess::READ, written);
    }
}

void ComputeBufferDescriptorHolder::dispatch(RenderWorker* worker, const ShaderLibrary& shaderLibrary,
                                             const VertexOutputs& outputs) {
    // Nothing is recorded when setupComputeBuffers found no new vertices.
    if (worldCB.vertexCount == 0) return;
    Tarvis::RenderCommandList* list = worker->commandList.get();
    const auto written = {outputs.worldPositions.buffer.get(), outputs.worldNormals.buffer.get(),
                          outputs.worldVelocities.buffer.get()};
    barrierOutputs(list, RenderBarrierStages::COMPUTE, RenderBufferAccess::WRITE, written);
    list->setPipeline(shaderLibrary.rspWorldEntry.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary.rspWorldEntry.layout.get());
    list->setComputePushConstants(0, &worldCB, 0, sizeof(worldCB));
    list->setComputeDescriptorSet(worldSet.descriptorSet.get(), 0);
    list->dispatch(groupCount(worldCB.vertexCount), 1, 1);
    // Unlike the draw pass, the read barrier is for the compute stage, so the world outputs are
    // read by later compute work.
    barrierOutputs(list, RenderBarrierStages::COMPUTE, RenderBufferAccess::READ, written);
}

} // namespace Plix
