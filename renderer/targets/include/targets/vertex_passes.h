#pragma once
// The compute passes that turn a frame's console-form vertices into what the
// raster pass draws: the RSP process pass (screen positions, texture
// coordinates, colours), the modify pass (the frame's recorded position
// edits) and, when world-space data is wanted, the world pass. Each holder
// owns the descriptor sets of its passes and the push constants of the
// workload being drawn; a setup call fills them from a workload, and the
// holder's dispatch records the passes on the worker's list.
//
// The setups advance the workload's output fill counters, so a frame drawn in
// several steps processes each vertex once; the owner clears the counters
// before a frame's first setup. A holder is used by its owner's thread only.

#include <cstdint>

#include "rhi/render_interface.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/vertex_pass_constants.h"

namespace Plix {

class RenderWorker;
class ShaderLibrary;
struct DrawBuffers;
struct DrawData;
struct VertexOutputs;

// What the setups read: the workload's counts, GPU draw buffers and vertex
// outputs, and the interpolation weights of the picture being drawn.
struct VertexPassParams {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    const DrawBuffers* drawBuffers = nullptr;
    VertexOutputs* outputs = nullptr;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};

class DrawBufferDescriptorHolder {
public:
    explicit DrawBufferDescriptorHolder(Tarvis::RenderDevice* device);

    // The process pass when there are vertices to process, then the modify
    // pass when there are edits, each between barriers for its outputs.
    void dispatch(RenderWorker* worker, const ShaderLibrary& shaderLibrary, const VertexOutputs& outputs);

    RSPProcessCB processCB;
    RSPModifyCB modifyCB;
    RSPProcessDescriptorSet processSet;
    RSPModifyDescriptorSet modifySet;
};

class ComputeBufferDescriptorHolder {
public:
    explicit ComputeBufferDescriptorHolder(Tarvis::RenderDevice* device);

    // The world pass when there are vertices to process.
    void dispatch(RenderWorker* worker, const ShaderLibrary& shaderLibrary, const VertexOutputs& outputs);

    RSPWorldCB worldCB;
    RSPWorldDescriptorSet worldSet;
};

// Covers the vertices after the screen-position fill counter, advances the
// three raster outputs' counters past them and writes both sets.
void setupDrawBuffers(DrawBufferDescriptorHolder& holder, const VertexPassParams& params);
// The same for the world pass and its three outputs.
void setupComputeBuffers(ComputeBufferDescriptorHolder& holder, const VertexPassParams& params);

} // namespace Plix
