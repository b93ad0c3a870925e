#pragma once
// Samplers: no native object, only the description that descriptor writes
// and static samplers of root signatures are made from.

#include "d3d12_api.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

D3D12_SAMPLER_DESC d3d12SamplerDesc(const RenderSamplerDescription& desc);

struct D3D12Sampler : RenderSampler {
    D3D12_SAMPLER_DESC samplerDesc{};
    D3D12Device* device = nullptr;
    RenderSamplerBorderColor borderColor{};
    RenderSamplerVisibility shaderVisibility{};

    D3D12Sampler(D3D12Device* device, const RenderSamplerDescription& desc);
    bool isValid() const override { return true; }
};

} // namespace Tarvis
