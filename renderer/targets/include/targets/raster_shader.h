#pragma once
// The graphics pipeline every raster program is drawn with, shared by the
// ubershader's variants and the specialized shaders: one description made
// from a RasterPipelineCreation, the static vertex input layout, and the
// raster pipeline layout.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class ShaderLibrary;

// What one raster pipeline is made from. The device, layout and shaders are
// borrowed; they must outlive the call that takes the record.
struct RasterPipelineCreation {
    Tarvis::RenderDevice* device = nullptr;
    const Tarvis::RenderPipelineLayout* pipelineLayout = nullptr;
    const Tarvis::RenderShader* vertexShader = nullptr;
    const Tarvis::RenderShader* pixelShader = nullptr;
    bool dualSourceBlending = false; // target 0 blended by the second source's alpha
    bool cullFront = false;
    bool depthClamp = false; // false: depth clipping
    bool depthTest = false;
    bool depthWrite = false;
    bool alphaAccumulate = false; // the target's alpha is added to, not replaced
    bool usesHDR = false;         // selects the render-target format
    std::vector<Tarvis::RenderSpecConstant> specConstants; // empty for the ubershader
    Tarvis::RenderMultisampling multisampling;
};

class RasterShader {
public:
    // The three vertex inputs, one slot each: slot 0 POSITION (four floats,
    // stride 16), slot 1 TEXCOORD (two floats, stride 8), slot 2 COLOR (four
    // floats, stride 16), each at offset 0, location = slot.
    static constexpr std::uint32_t kInputSlotCount = 3;
    static const std::array<Tarvis::RenderInputSlot, kInputSlotCount>& inputSlots();
    static const std::array<Tarvis::RenderInputElement, kInputSlotCount>& inputElements();

    // The size of the raster programs' push constants (`RasterParams`).
    static constexpr std::uint32_t kPushConstantSize = 32;

    // The description createPipeline hands the device. It points into
    // `creation` (the specialization constants) and the static input layout,
    // so it is valid while `creation` is.
    static Tarvis::RenderGraphicsPipelineDescription pipelineDescription(const RasterPipelineCreation& creation);

    // The pipeline as the device returns it: a failed creation comes back
    // not valid (the back end reports it). Requires `creation.device`.
    static std::unique_ptr<Tarvis::RenderPipeline> createPipeline(const RasterPipelineCreation& creation);

    // The raster pipeline layout: one 32-byte push-constant range for the
    // vertex and pixel stages, then set 0 the raster set (whose immutable
    // samplers come from `library`'s two sampler libraries, so set those up
    // first), sets 1 and 2 the texture array, set 3 the framebuffer set.
    static std::unique_ptr<Tarvis::RenderPipelineLayout> createPipelineLayout(Tarvis::RenderDevice& device,
                                                                              const ShaderLibrary& library);
};

} // namespace Plix
