#pragma once
// Compute and graphics pipeline states.

#include <cstdint>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12Pipeline : RenderPipeline {
    D3D12Device* device = nullptr;
    RenderPipelineKind kind{};

    D3D12Pipeline(D3D12Device* device, RenderPipelineKind kind) : device(device), kind(kind) {}
};

struct D3D12ComputePipeline : D3D12Pipeline {
    D3D12Ref<ID3D12PipelineState> state; // null when creation failed

    D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDescription& desc);
    void setName(const std::string& name) override;
    std::uint32_t getProgram(const std::string&) const override { return 0; }
    bool isValid() const override { return static_cast<bool>(state); }
};

// The pipeline-state description of a graphics pipeline; pointers reach
// into `desc`'s arrays and into `inputElements`.
struct D3D12GraphicsPipelineBuild {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC state{};
    std::vector<D3D12_INPUT_ELEMENT_DESC> inputElements;
};

// False (and nothing filled) when the cull mode is outside 1 to 3.
bool buildD3D12GraphicsPipeline(const RenderGraphicsPipelineDescription& desc, D3D12GraphicsPipelineBuild& build);

struct D3D12GraphicsPipeline : D3D12Pipeline {
    D3D12Ref<ID3D12PipelineState> state; // null when creation failed
    D3D_PRIMITIVE_TOPOLOGY primitiveTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    std::uint32_t stencilReference = 0;

    D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDescription& desc);
    void setName(const std::string& name) override;
    std::uint32_t getProgram(const std::string&) const override { return 0; }
    bool isValid() const override { return static_cast<bool>(state); }
};

} // namespace Tarvis
