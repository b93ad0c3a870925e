#pragma once
// Pipeline layouts: a root signature with push constants first, then per
// descriptor set a view table and a sampler table, then root descriptors.

#include <cstdint>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12RootDescriptorParameter {
    std::uint32_t rootIndex = 0;
    RenderRootDescriptorType type{};
};

// The root-signature description of a layout, with the arrays it points
// into, before serialisation. Built without a device.
struct D3D12RootSignatureBuild {
    std::vector<D3D12_ROOT_PARAMETER> parameters;
    std::vector<D3D12_DESCRIPTOR_RANGE> ranges; // tables point into it
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    D3D12_ROOT_SIGNATURE_DESC desc{};
    std::vector<std::uint32_t> setViewRootIndices;
    std::vector<std::uint32_t> setSamplerRootIndices;
    std::vector<D3D12RootDescriptorParameter> rootDescriptors;
    bool boundless = false; // some set ends with a boundless range

    D3D12RootSignatureBuild() = default;
    D3D12RootSignatureBuild(const D3D12RootSignatureBuild&) = delete;
    D3D12RootSignatureBuild& operator=(const D3D12RootSignatureBuild&) = delete;
};

// Fills `build` from `desc`; the tables point into `build.ranges`, which is
// sized before it is filled.
void buildD3D12RootSignature(const RenderPipelineLayoutDescription& desc, D3D12RootSignatureBuild& build);

struct D3D12PipelineLayout : RenderPipelineLayout {
    D3D12Ref<ID3D12RootSignature> rootSignature; // null when creation failed
    D3D12Device* device = nullptr;
    std::vector<RenderPushConstantRange> pushConstantRanges; // range i is root parameter i
    std::vector<std::uint32_t> setViewRootIndices;
    std::vector<std::uint32_t> setSamplerRootIndices;
    std::vector<D3D12RootDescriptorParameter> rootDescriptors;
    std::uint32_t setCount = 0;
    std::uint32_t rootCount = 0;

    D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDescription& desc);
    bool isValid() const override { return static_cast<bool>(rootSignature); }
};

} // namespace Tarvis
