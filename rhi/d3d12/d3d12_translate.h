#pragma once
// The Direct3D 12 side of the render enumerations. A value outside its
// enumeration becomes the first Direct3D 12 value of the table, so that no
// invalid value reaches the API. Pure functions.

#include <cstdint>

#include "d3d12_api.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_format.h"

namespace Tarvis {

DXGI_FORMAT toDXGI(RenderFormat format);
D3D12_HEAP_TYPE toD3D12(RenderHeapType heapType);
D3D12_RESOURCE_DIMENSION toD3D12(RenderTextureDimension dimension);
D3D12_TEXTURE_LAYOUT toD3D12(RenderTextureTiling tiling);
D3D12_TEXTURE_ADDRESS_MODE toD3D12(RenderSamplerAddressMode mode);
D3D12_COMPARISON_FUNC toD3D12(RenderCompareFunction function);
D3D12_STENCIL_OP toD3D12(RenderStencilOp op);
D3D12_BLEND_OP toD3D12(RenderBlendOp op);
D3D12_BLEND toD3D12(RenderBlendFactor factor);
// Direct3D 12's logic operation as its number: vkd3d 1.2's D3D12_LOGIC_OP
// names only CLEAR to NOOP (0 to 4), so that type cannot hold the values up
// to OR_INVERTED (15) in C++; d3d12_pipeline.cpp writes it into the record
// as the bytes it is.
std::uint32_t toD3D12(RenderLogicOp op);
D3D12_STATIC_BORDER_COLOR toD3D12StaticBorderColor(RenderSamplerBorderColor color);
D3D12_SHADER_VISIBILITY toD3D12(RenderSamplerVisibility visibility);
// Root-signature tables: samplers in the sampler table, every other kind a
// CBV, SRV or UAV of the view table.
D3D12_DESCRIPTOR_RANGE_TYPE toD3D12(RenderDescriptorRangeType type);
// D3D12_PRIMITIVE_TOPOLOGY: 1 to 5 kept, fans and anything else undefined.
D3D_PRIMITIVE_TOPOLOGY toD3D12(RenderTopology topology);
D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderTopology topology);

// The filter of a sampler description: anisotropic, or the basic filter of
// the three filters, with the comparison bit.
D3D12_FILTER d3d12SamplerFilter(const RenderSamplerDescription& desc);
// Shader4ComponentMapping of a view's swizzles; all IDENTITY gives 0x1688.
std::uint32_t d3d12ComponentMapping(const RenderComponentMapping& mapping);
// The three forms of a format that holds depth (RenderFormatAspectsOf):
// the typeless resource format, of which both depth-stencil and shader views
// can be made; the format of a depth-stencil view (and of its clear value);
// and the colour form shaders read the depth plane through. A colour format
// is its own DXGI format in all three.
DXGI_FORMAT d3d12ResourceFormat(RenderFormat format);
DXGI_FORMAT d3d12DepthTargetFormat(RenderFormat format);
DXGI_FORMAT d3d12ShaderViewFormat(RenderFormat format);

} // namespace Tarvis
