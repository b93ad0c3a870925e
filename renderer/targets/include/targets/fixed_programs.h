#pragma once
// The table of the renderer's fixed shader programs: one row per embedded
// module, saying everything a pipeline of it is made from. The shader
// library and the tests both read it, so no pipeline is described twice.
//
// A row names its module's bytecode, its stage, the descriptor-set records
// of its layout in set order, its push-constant block and size (one range
// for the row's stage, at offset 0), its compute group and, for pixel
// programs, what the pipeline draws into. Pixel programs are drawn with the
// full-screen vertex program (FixedProgramId::FullScreenVertex): three
// vertices, no vertex buffer. Variants compiled per sample count are rows of
// their own.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"
#include "rhi/render_types.h"
#include "targets/descriptor_set_record.h"

namespace Tarvis {
class RenderDevice;
class RenderSampler;
} // namespace Tarvis

namespace Plix {

// One per row, in table order.
enum class FixedProgramId : std::uint32_t {
    FullScreenVertex,
    TextureDecode,
    // The utility programs.
    Downsample,
    RamToColor,
    RamToDepth,
    ColorToDepth,
    DepthToColor,
    ColorToDepthMs2,
    ColorToDepthMs4,
    ColorToDepthMs8,
    DepthToColorMs2,
    DepthToColorMs4,
    DepthToColorMs8,
    TileCopy,
    ResolveMs2,
    ResolveMs4,
    ResolveMs8,
    VideoInterface,             // the linear and nearest entries, told apart by their sampler
    VideoInterfacePixelScaling, // the anti-aliased pixel-scaling entry
    Idle,
    ChangeCountReset,
    // The framebuffer conversions.
    FbWriteCompare,
    FbWrite,
    FbReadColor,
    FbReadDepth,
    FbReadDepthMultisampled,
    TileReinterpret,
    // The vertex programs.
    RSPProcess,
    RSPModify,
    RSPWorld,
    VertexTestZ,
    VertexTestZMultisampled, // any sample count of 2 or more
    Count
};

// The descriptor-set records of targets/texture_descriptor_sets.h,
// framebuffer_descriptor_sets.h and rsp_descriptor_sets.h.
enum class FixedSetKind : std::uint8_t {
    TextureCopy,
    Texture,
    TextureSampler, // needs the border sampler of the pass
    ChangeCount,
    FramebufferWrite,
    FramebufferChanges,
    FramebufferChangesDraw,
    FramebufferReinterpret,
    FramebufferReadBuffer,
    FramebufferReadTexture,
    RSPModify,
    RSPProcess,
    RSPWorld,
    VertexTestZ,
    FramebufferParams,
};

// What a pixel program's pipeline draws into.
enum class FixedTarget : std::uint8_t {
    None,      // not a pixel program
    Color,     // the render targets' colour format (R16G16B16A16 unorm with HDR, else R8G8B8A8 unorm)
    SwapChain, // B8G8R8A8 unorm
};

// The sample count of a pixel program's pipeline.
enum class FixedSamples : std::uint8_t {
    One,
    Current, // the multisampling the library is set up with
};

struct FixedProgram {
    FixedProgramId id = FixedProgramId::Count;
    std::string_view module;  // "<name>.<stage>", as the build lists it
    Tarvis::RenderShaderStageFlags stage = Tarvis::RenderShaderStageFlags::NONE;
    std::span<const std::uint32_t> spirv;
    std::span<const std::uint8_t> dxil; // empty: the build makes no DXIL
    std::array<FixedSetKind, 2> sets{};
    std::uint32_t setCount = 0;
    std::string_view pushBlock; // empty: no push constants
    std::uint32_t pushSize = 0;
    std::array<std::uint32_t, 3> group{}; // compute programs only
    FixedTarget target = FixedTarget::None;
    bool writesDepth = false;      // depth test and write on, "always", D32 float
    FixedSamples samples = FixedSamples::One;
    std::uint32_t compiledSamples = 0; // the sample count a multisampled variant reads; 0 for the rest

    std::span<const FixedSetKind> setKinds() const { return {sets.data(), setCount}; }
};

// Every row, in FixedProgramId order.
std::span<const FixedProgram> fixedPrograms();

const FixedProgram& fixedProgram(FixedProgramId id);

// The row's bytecode in a shader format: SPIR-V or DXIL; any other format
// gives no bytes.
std::span<const std::uint8_t> fixedProgramBytecode(const FixedProgram& program, Tarvis::RenderShaderFormat format);

// A record of `kind` with its ranges laid out; with a device it also holds
// the set. `sampler` is the fixed sampler of a TextureSampler record and is
// ignored by the other kinds.
std::unique_ptr<DescriptorSetRecord> makeDescriptorSetRecord(FixedSetKind kind, Tarvis::RenderDevice* device,
                                                             const Tarvis::RenderSampler* sampler = nullptr);

// The pipeline layout of a row: its push-constant range, then its records'
// descriptions in set order. `sampler` as for makeDescriptorSetRecord.
std::unique_ptr<Tarvis::RenderPipelineLayout> createFixedPipelineLayout(const FixedProgram& program,
                                                                        Tarvis::RenderDevice& device,
                                                                        const Tarvis::RenderSampler* sampler = nullptr);

// The colour format of the render targets the pixel programs draw into.
Tarvis::RenderFormat fixedColorFormat(bool usesHDR);

// A pixel row's graphics pipeline: the renderer's default full-screen state
// with the row's target, depth and sample count. `current` is the library's
// multisampling, taken whole where the row says FixedSamples::Current.
Tarvis::RenderGraphicsPipelineDescription fixedGraphicsPipeline(const FixedProgram& program,
                                                                const Tarvis::RenderPipelineLayout* layout,
                                                                const Tarvis::RenderShader* vertexShader,
                                                                const Tarvis::RenderShader* pixelShader, bool usesHDR,
                                                                const Tarvis::RenderMultisampling& current);

} // namespace Plix
