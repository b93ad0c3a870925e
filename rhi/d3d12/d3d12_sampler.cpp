/*
 * Builds a Direct3D 12 sampler description from a renderer sampler description. D3D12Sampler
 * stores that description together with the border colour and shader visibility, and creates no
 * native object.
 */
#include "d3d12_sampler.h"

#include "d3d12_translate.h"

namespace Tarvis {

D3D12_SAMPLER_DESC d3d12SamplerDesc(const RenderSamplerDescription& desc) {
    D3D12_SAMPLER_DESC samplerDesc{};
    samplerDesc.Filter = d3d12SamplerFilter(desc);
    samplerDesc.AddressU = toD3D12(desc.addressU);
    samplerDesc.AddressV = toD3D12(desc.addressV);
    samplerDesc.AddressW = toD3D12(desc.addressW);
    samplerDesc.MipLODBias = desc.mipLODBias;
    // With anisotropy off the field holds 1, whatever maxAnisotropy says.
    samplerDesc.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    // With comparison off, NEVER is stored regardless of comparisonFunc.
    samplerDesc.ComparisonFunc = desc.comparisonEnabled ? toD3D12(desc.comparisonFunc) : D3D12_COMPARISON_FUNC_NEVER;
    float border = 0.0f;
    float alpha = 0.0f;
    // Any other border colour gives transparent black, with all four channels at 0. Opaque black
    // raises only alpha to 1, and opaque white raises all four channels.
    if (desc.borderColor == RenderSamplerBorderColor::OPAQUE_BLACK) alpha = 1.0f;
    if (desc.borderColor == RenderSamplerBorderColor::OPAQUE_WHITE) border = alpha = 1.0f;
    samplerDesc.BorderColor[0] = border;
    samplerDesc.BorderColor[1] = border;
    samplerDesc.BorderColor[2] = border;
    samplerDesc.BorderColor[3] = alpha;
    samplerDesc.MinLOD = desc.minLOD;
    samplerDesc.MaxLOD = desc.maxLOD;
    return samplerDesc;
}

D3D12Sampler::D3D12Sampler(D3D12Device* device, const RenderSamplerDescription& desc)
    : samplerDesc(d3d12SamplerDesc(desc)), device(device), borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

} // namespace Tarvis
