/*
 * Builds a Direct3D 12 root signature from a pipeline layout description and records where each
 * part landed. Root parameters come in a fixed order: push-constant ranges as 32-bit constants,
 * then a view table and a sampler table for each descriptor set, then root descriptors. The
 * recorded indices let callers find a set's tables and a root descriptor's slot, and immutable
 * samplers become static samplers instead of table entries. The constructor serializes the result
 * with vkd3d and creates the root signature. It leaves the signature null when either step fails,
 * or when a boundless set needs descriptor indexing that the device lacks.
 */
#include "d3d12_pipeline_layout.h"

#include <cstdio>

#include "d3d12_device.h"
#include "d3d12_sampler.h"
#include "d3d12_translate.h"
#include "rhi/render_descriptor_set.h"

namespace Tarvis {

namespace {

bool hasBoundlessRange(const RenderDescriptorSetDescription& set) {
    // The boundless flag means nothing on a set that has no ranges.
    return set.lastRangeBoundless && set.rangeCount > 0;
}

D3D12_STATIC_SAMPLER_DESC staticSampler(const D3D12Sampler& sampler, std::uint32_t shaderRegister,
                                        std::uint32_t space) {
    const D3D12_SAMPLER_DESC& desc = sampler.samplerDesc;
    D3D12_STATIC_SAMPLER_DESC staticDesc{};
    staticDesc.Filter = desc.Filter;
    staticDesc.AddressU = desc.AddressU;
    staticDesc.AddressV = desc.AddressV;
    staticDesc.AddressW = desc.AddressW;
    staticDesc.MipLODBias = desc.MipLODBias;
    staticDesc.MaxAnisotropy = desc.MaxAnisotropy;
    staticDesc.ComparisonFunc = desc.ComparisonFunc;
    // Static samplers take a border-color enum rather than an RGBA value, so the sampler's own
    // border color is translated.
    staticDesc.BorderColor = toD3D12StaticBorderColor(sampler.borderColor);
    staticDesc.MinLOD = desc.MinLOD;
    staticDesc.MaxLOD = desc.MaxLOD;
    staticDesc.ShaderRegister = shaderRegister;
    staticDesc.RegisterSpace = space;
    staticDesc.ShaderVisibility = toD3D12(sampler.shaderVisibility);
    return staticDesc;
}

D3D12_ROOT_PARAMETER tableParameter(const D3D12_DESCRIPTOR_RANGE* ranges, std::uint32_t count) {
    D3D12_ROOT_PARAMETER parameter{};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameter.DescriptorTable.NumDescriptorRanges = count;
    parameter.DescriptorTable.pDescriptorRanges = ranges;
    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    return parameter;
}

D3D12_ROOT_PARAMETER_TYPE rootDescriptorKind(RenderRootDescriptorType type) {
    switch (type) {
    case RenderRootDescriptorType::SHADER_RESOURCE:
        return D3D12_ROOT_PARAMETER_TYPE_SRV;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
        return D3D12_ROOT_PARAMETER_TYPE_UAV;
    // Any type other than shader resource or unordered access becomes a constant-buffer view.
    default:
        return D3D12_ROOT_PARAMETER_TYPE_CBV;
    }
}

} // namespace

void buildD3D12RootSignature(const RenderPipelineLayoutDescription& desc, D3D12RootSignatureBuild& build) {
    // Every output is cleared because callers reuse one build object.
    build.parameters.clear();
    build.ranges.clear();
    build.staticSamplers.clear();
    build.setViewRootIndices.clear();
    build.setSamplerRootIndices.clear();
    build.rootDescriptors.clear();
    build.boundless = false;

    // Counted first, so that the range array never moves under the tables
    // that point into it.
    std::size_t tableRanges = 0;
    for (std::uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        tableRanges += desc.descriptorSetDescs[s].rangeCount;
    }
    build.ranges.reserve(tableRanges);

    for (std::uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        parameter.Constants.ShaderRegister = range.binding;
        parameter.Constants.RegisterSpace = range.set;
        // The byte size rounds up to whole 32-bit values; for example, 6 bytes gives 2 values and
        // 8 bytes gives 2.
        parameter.Constants.Num32BitValues = (range.size + 3) / 4;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        build.parameters.push_back(parameter);
    }

    for (std::uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDescription& set = desc.descriptorSetDescs[s];
        build.boundless = build.boundless || hasBoundlessRange(set);
        // The index is recorded before it is known whether a view table follows, so a set with no
        // view ranges records the index that the next parameter takes.
        build.setViewRootIndices.push_back(static_cast<std::uint32_t>(build.parameters.size()));
        // View ranges first, then sampler ranges, each kept contiguous.
        const std::size_t viewStart = build.ranges.size();
        std::uint32_t viewOffset = 0;
        for (std::uint32_t r = 0; r < set.rangeCount; r++) {
            const RenderDescriptorRange& range = set.ranges[r];
            // Samplers go to the sampler table and ranges with immutable samplers become static
            // samplers, so neither takes a slot in the view table.
            if (range.type == RenderDescriptorRangeType::SAMPLER || range.immutableSamplers != nullptr) continue;
            // Only the set's last range can be unbounded.
            const bool boundless = hasBoundlessRange(set) && r + 1 == set.rangeCount;
            build.ranges.push_back(
                {toD3D12(range.type), boundless ? 0xFFFFFFFFu : range.count, range.binding, s, viewOffset});
            viewOffset += range.count;
        }
        const std::size_t viewCount = build.ranges.size() - viewStart;
        // A set whose ranges are all samplers or static samplers gets no view table.
        if (viewCount > 0) {
            build.parameters.push_back(
                tableParameter(build.ranges.data() + viewStart, static_cast<std::uint32_t>(viewCount)));
        }

        build.setSamplerRootIndices.push_back(static_cast<std::uint32_t>(build.parameters.size()));
        const std::size_t samplerStart = build.ranges.size();
        std::uint32_t samplerOffset = 0;
        for (std::uint32_t r = 0; r < set.rangeCount; r++) {
            const RenderDescriptorRange& range = set.ranges[r];
            if (range.immutableSamplers != nullptr) {
                // Every range the renderer adds holds one sampler; more
                // take the registers after the range's binding.
                for (std::uint32_t k = 0; k < range.count; k++) {
                    const auto* sampler = static_cast<const D3D12Sampler*>(range.immutableSamplers[k]);
                    // Null entries are skipped but still use up their register, because the
                    // register is the binding plus the entry's position. For example, binding 4
                    // with two samplers gives registers 4 and 5.
                    if (sampler != nullptr)
                        build.staticSamplers.push_back(staticSampler(*sampler, range.binding + k, s));
                }
                continue;
            }
            if (range.type != RenderDescriptorRangeType::SAMPLER) continue;
            const bool boundless = hasBoundlessRange(set) && r + 1 == set.rangeCount;
            build.ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, boundless ? 0xFFFFFFFFu : range.count,
                                    range.binding, s, samplerOffset});
            samplerOffset += range.count;
        }
        const std::size_t samplerCount = build.ranges.size() - samplerStart;
        if (samplerCount > 0) {
            build.parameters.push_back(
                tableParameter(build.ranges.data() + samplerStart, static_cast<std::uint32_t>(samplerCount)));
        }
    }

    // Root descriptors come last; each one records its root index and type so it can be bound
    // directly.
    for (std::uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
        const RenderRootDescriptorDescription& root = desc.rootDescriptorDescs[i];
        build.rootDescriptors.push_back({static_cast<std::uint32_t>(build.parameters.size()), root.type});
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = rootDescriptorKind(root.type);
        parameter.Descriptor.ShaderRegister = root.binding;
        parameter.Descriptor.RegisterSpace = root.set;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        build.parameters.push_back(parameter);
    }

    std::uint32_t flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
    if (desc.isLocal) flags |= 0x80; // D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE
    if (desc.allowInputLayout) flags |= D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    build.desc.NumParameters = static_cast<UINT>(build.parameters.size());
    build.desc.pParameters = build.parameters.empty() ? nullptr : build.parameters.data();
    build.desc.NumStaticSamplers = static_cast<UINT>(build.staticSamplers.size());
    build.desc.pStaticSamplers = build.staticSamplers.empty() ? nullptr : build.staticSamplers.data();
    build.desc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(flags);
}

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDescription& desc)
    : device(device) {
    pushConstantRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
    // Thread-local so the storage of its vectors is reused. The pointers in build.desc are valid
    // only until the next build on this thread, and they are used before this constructor returns.
    thread_local D3D12RootSignatureBuild build;
    buildD3D12RootSignature(desc, build);
    // The index tables are copied before any check, so a layout that fails below still carries
    // them.
    setViewRootIndices = build.setViewRootIndices;
    setSamplerRootIndices = build.setSamplerRootIndices;
    rootDescriptors = build.rootDescriptors;
    setCount = desc.descriptorSetDescsCount;
    rootCount = build.desc.NumParameters;

    // Boundless ranges need descriptor indexing; without it, rootSignature stays null.
    if (build.boundless && !device->capabilities.descriptorIndexing) {
        std::fprintf(stderr,
                     "Unable to create a boundless descriptor set layout: the device lacks descriptor indexing.\n");
        return;
    }

    D3D12Ref<ID3DBlob> blob;
    D3D12Ref<ID3DBlob> error;
    const HRESULT serialized =
        vkd3d_serialize_root_signature(&build.desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put());
    if (!succeeded(serialized)) {
        // The serializer's text, which need not end in a terminator.
        const int length = error ? static_cast<int>(error->GetBufferSize()) : 0;
        const char* text = error ? static_cast<const char*>(error->GetBufferPointer()) : "";
        std::fprintf(stderr, "%.*s\n", length, text);
        return;
    }
    // Node mask 0 creates the root signature for the single adapter.
    const HRESULT result = device->d3d->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                            IID_ID3D12RootSignature, rootSignature.putVoid());
    if (!succeeded(result)) {
        rootSignature.reset();
        printD3D12Error("CreateRootSignature", result);
    }
}

} // namespace Tarvis
