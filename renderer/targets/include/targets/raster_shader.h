#pragma once
// The graphics pipeline every raster program is drawn with, shared by the
// ubershader's variants and the specialized shaders: one description made
// from a RasterPipelineCreation, the static vertex input layout, and the
// raster pipeline layout.
//
// A RasterShader object is the specialized shader of one ShaderDescription:
// the raster programs with the description's five words fixed, and their
// pipeline. It is built whole on a compile thread of the raster shader cache
// and then only read. On a SPIR-V device the specializable modules are
// specialized by the description; on a DXIL device the entry-point text is
// generated and handed to the shader compiler, which this platform lacks, so
// no pipeline comes of it. A build that makes no usable pipeline leaves
// `pipeline` null: the description's draws stay on the ubershader.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"
#include "rhi/render_types.h"
#include "targets/shader_description.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class ShaderCompiler;
class ShaderLibrary;
class SpirvModuleSet;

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
    bool alphaAccumulate = false;                          // the target's alpha is added to, not replaced
    bool usesHDR = false;                                  // selects the render-target format
    std::vector<Tarvis::RenderSpecConstant> specConstants; // empty for the ubershader
    Tarvis::RenderMultisampling multisampling;
};

// The entry-point texts of the DXIL path for one description.
struct RasterShaderText {
    std::string vertexText;
    std::string pixelText;
};

class RasterShader {
public:
    // Builds the programs for `description` in `format` and, when both were
    // made, the pipeline on `pipelineLayout` (the ubershader's). `compiler`
    // serves the DXIL path, `modules` the SPIR-V path; both are only read.
    // Never throws for a failed build; an exception of the device passes on.
    RasterShader(Tarvis::RenderDevice& device, const ShaderDescription& description,
                 const Tarvis::RenderPipelineLayout* pipelineLayout, Tarvis::RenderShaderFormat format,
                 const Tarvis::RenderMultisampling& multisampling, const ShaderCompiler& compiler,
                 const SpirvModuleSet& modules);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    // The fixed-function state of a description's pipeline: every field but
    // the device, layout, shaders and multisampling. No specialization
    // constants: the words are in the programs already.
    static RasterPipelineCreation pipelineCreation(const ShaderDescription& description);

    // Whether the description's blender needs the framebuffer's share of
    // the pixel, which the pipeline then takes from the second output.
    static bool usesDualSourceBlending(const ShaderDescription& description);

    static RasterShaderText generateShaderText(const ShaderDescription& description);

    const ShaderDescription description;
    Tarvis::RenderDevice* const device;
    // Valid whenever set.
    std::unique_ptr<Tarvis::RenderPipeline> pipeline;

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
