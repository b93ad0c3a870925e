/*
 * Turns compute and graphics pipeline descriptions into Direct3D 12 pipeline state objects. Each
 * constructor first runs the shared refusal check and prints the reason when a description is
 * refused. A graphics pipeline then fills a thread-local build through buildD3D12GraphicsPipeline
 * and passes it straight to the device. A failed or refused creation leaves `state` null, which is
 * what isValid reports.
 */
#include "d3d12_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d3d12_buffer.h"
#include "d3d12_device.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_shader.h"
#include "d3d12_translate.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

namespace {

ID3D12RootSignature* rootSignatureOf(const RenderPipelineLayout* layout) {
    return static_cast<const D3D12PipelineLayout*>(layout)->rootSignature.get();
}

D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
    // A missing shader gives empty bytecode, which leaves that stage out of the state description.
    return shader != nullptr ? static_cast<const D3D12Shader*>(shader)->d3d12Bytecode() : D3D12_SHADER_BYTECODE{};
}

D3D12_DEPTH_STENCILOP_DESC stencilFace(const RenderStencilFace& face) {
    return {toD3D12(face.failOp), toD3D12(face.depthFailOp), toD3D12(face.passOp), toD3D12(face.compareFunction)};
}

bool cullModeKnown(RenderFaceCulling cullMode) {
    // Values 1 to 3 are passed through unchanged as D3D12_CULL_MODE, whose NONE, FRONT and BACK
    // are 1, 2 and 3; the build rejects any other value.
    const auto raw = static_cast<std::uint32_t>(cullMode);
    return raw >= 1 && raw <= 3;
}

} // namespace

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDescription& desc)
    : D3D12Pipeline(device, RenderPipelineKind::COMPUTE) {
    // A refused description is reported and no state object is created, so the pipeline stays
    // invalid.
    if (const RenderRefusal refusal = RenderComputePipelineRefusal(desc)) {
        printRenderUnableToCreate("a compute pipeline", refusal.subject, refusal.problem);
        return;
    }
    D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc{};
    stateDesc.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    stateDesc.CS = bytecodeOf(desc.computeShader);
    stateDesc.NodeMask = 0;
    const HRESULT result =
        device->d3d->CreateComputePipelineState(&stateDesc, IID_ID3D12PipelineState, state.putVoid());
    if (!succeeded(result)) {
        state.reset();
        printD3D12Error("CreateComputePipelineState", result);
    }
}

void D3D12ComputePipeline::setName(const std::string& name) { setD3D12ObjectName(state.get(), name); }

bool buildD3D12GraphicsPipeline(const RenderGraphicsPipelineDescription& desc, D3D12GraphicsPipelineBuild& build) {
    // The cull mode is checked before anything is written, so a false return leaves `build` as it
    // was.
    if (!cullModeKnown(desc.cullMode)) return false;
    D3D12_GRAPHICS_PIPELINE_STATE_DESC& state = build.state;
    // Cleared because the same build object is reused between calls.
    state = {};
    state.pRootSignature = desc.pipelineLayout != nullptr ? rootSignatureOf(desc.pipelineLayout) : nullptr;
    state.VS = bytecodeOf(desc.vertexShader);
    state.GS = bytecodeOf(desc.geometryShader);
    state.PS = bytecodeOf(desc.pixelShader);

    // Independent blending is off: Direct3D 12 blends every target as the
    // first one.
    const std::uint32_t targetCount = std::min(desc.renderTargetCount, kRenderMaxRenderTargets);
    state.BlendState.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
    state.BlendState.IndependentBlendEnable = FALSE;
    for (std::uint32_t i = 0; i < targetCount; i++) {
        const RenderTargetBlend& blend = desc.renderTargetBlend[i];
        D3D12_RENDER_TARGET_BLEND_DESC& target = state.BlendState.RenderTarget[i];
        target.BlendEnable = blend.blendEnabled;
        // The logic-op switch and operation come from the description as a whole and are copied
        // into each target.
        target.LogicOpEnable = desc.logicOpEnabled;
        target.SrcBlend = toD3D12(blend.srcBlend);
        target.DestBlend = toD3D12(blend.dstBlend);
        target.BlendOp = toD3D12(blend.blendOp);
        target.SrcBlendAlpha = toD3D12(blend.srcBlendAlpha);
        target.DestBlendAlpha = toD3D12(blend.dstBlendAlpha);
        target.BlendOpAlpha = toD3D12(blend.blendOpAlpha);
        const std::uint32_t logicOp = toD3D12(desc.logicOp);
        static_assert(sizeof(target.LogicOp) == sizeof(logicOp));
        // The static_assert keeps this byte copy from writing past LogicOp if the enum's size ever
        // differs from 32 bits.
        std::memcpy(&target.LogicOp, &logicOp, sizeof(logicOp));
        target.RenderTargetWriteMask = static_cast<UINT8>(blend.renderTargetWriteMask);
    }
    state.SampleMask = 0xFFFFFFFFu;

    state.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    state.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(desc.cullMode);
    state.RasterizerState.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    state.RasterizerState.DepthBias = desc.depthBias;
    state.RasterizerState.DepthBiasClamp = desc.depthBiasClamp;
    state.RasterizerState.SlopeScaledDepthBias = desc.slopeScaledDepthBias;
    state.RasterizerState.DepthClipEnable = desc.depthClipEnabled;

    state.DepthStencilState.DepthEnable = desc.depthEnabled;
    state.DepthStencilState.DepthWriteMask =
        desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    state.DepthStencilState.DepthFunc = toD3D12(desc.depthFunction);
    state.DepthStencilState.StencilEnable = desc.stencilEnabled;
    // Only the low byte of each stencil mask fits the 8-bit fields.
    state.DepthStencilState.StencilReadMask = static_cast<UINT8>(desc.stencilReadMask & 0xFF);
    state.DepthStencilState.StencilWriteMask = static_cast<UINT8>(desc.stencilWriteMask & 0xFF);
    state.DepthStencilState.FrontFace = stencilFace(desc.stencilFrontFace);
    state.DepthStencilState.BackFace = stencilFace(desc.stencilBackFace);

    build.inputElements.clear();
    for (std::uint32_t i = 0; desc.inputElements != nullptr && i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        bool perInstance = false;
        // The first slot with a matching index decides the classification; an element whose slot
        // is not listed is treated as per-vertex.
        for (std::uint32_t s = 0; desc.inputSlots != nullptr && s < desc.inputSlotsCount; s++) {
            if (desc.inputSlots[s].index == element.slotIndex) {
                perInstance = desc.inputSlots[s].classification == RenderInputSlotClassification::PER_INSTANCE;
                break;
            }
        }
        D3D12_INPUT_ELEMENT_DESC input{};
        // The semantic name pointer is kept rather than copied, so the description's strings must
        // outlive the creation of the pipeline state.
        input.SemanticName = element.semanticName;
        input.SemanticIndex = element.semanticIndex;
        input.Format = toDXGI(element.format);
        input.InputSlot = element.slotIndex;
        input.AlignedByteOffset = element.alignedByteOffset;
        input.InputSlotClass =
            perInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
        // Per-instance data advances once per instance; per-vertex data must have a step rate of
        // 0.
        input.InstanceDataStepRate = perInstance ? 1 : 0;
        build.inputElements.push_back(input);
    }
    state.InputLayout.NumElements = static_cast<UINT>(build.inputElements.size());
    state.InputLayout.pInputElementDescs = build.inputElements.empty() ? nullptr : build.inputElements.data();

    const bool strip = desc.primitiveTopology == RenderTopology::LINE_STRIP ||
                       desc.primitiveTopology == RenderTopology::TRIANGLE_STRIP;
    // Strip topologies get 0xFFFF as the cut index that restarts a strip; all other topologies
    // disable restart.
    state.IBStripCutValue =
        strip ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    state.PrimitiveTopologyType = toD3D12TopologyType(desc.primitiveTopology);

    state.NumRenderTargets = targetCount;
    for (std::uint32_t i = 0; i < targetCount; i++) {
        state.RTVFormats[i] = toDXGI(desc.renderTargetFormat[i]);
    }
    state.DSVFormat = d3d12DepthTargetFormat(desc.depthTargetFormat);
    state.SampleDesc.Count = desc.multisampling.sampleCount;
    state.SampleDesc.Quality = 0;
    state.NodeMask = 0;
    return true;
}

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDescription& desc)
    : D3D12Pipeline(device, RenderPipelineKind::GRAPHICS) {
    // These are stored before the refusal check, so they are set even on a pipeline that fails.
    primitiveTopology = toD3D12(desc.primitiveTopology);
    stencilReference = desc.stencilReference;
    if (const RenderRefusal refusal = RenderGraphicsPipelineRefusal(desc)) {
        printRenderUnableToCreate("a graphics pipeline", refusal.subject, refusal.problem);
        return;
    }
    // Thread-local so the input-element vector's storage is reused across pipelines on one thread.
    // The pointers in build.state stay valid only until the next build on this thread, which is
    // why the build is used at once.
    thread_local D3D12GraphicsPipelineBuild build;
    if (!buildD3D12GraphicsPipeline(desc, build)) {
        std::fprintf(stderr, "Unable to create a graphics pipeline: the cull mode is not NONE, FRONT or BACK.\n");
        return;
    }
    const HRESULT result =
        device->d3d->CreateGraphicsPipelineState(&build.state, IID_ID3D12PipelineState, state.putVoid());
    if (!succeeded(result)) {
        state.reset();
        printD3D12Error("CreateGraphicsPipelineState", result);
    }
}

void D3D12GraphicsPipeline::setName(const std::string& name) { setD3D12ObjectName(state.get(), name); }

} // namespace Tarvis
