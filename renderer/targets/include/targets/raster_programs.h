#pragma once
// The table of the raster programs: the ubershader's vertex and pixel
// programs, the six modules the raster shader cache specializes, and the
// three post-blend noise programs. One row per embedded module, built from
// renderer/shaders/raster.hlsl and post_blend_noise.ps.hlsl.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "rhi/render_types.h"
#include "targets/embedded_module.h"

namespace Plix {

// One per row, in table order.
enum class RasterProgramId : std::uint32_t {
    // The ubershader's: RenderParams read at run time.
    UbershaderVertex,
    UbershaderPixel,
    UbershaderPixelMultisample, // any sample count of 2 or more
    // The specializable ones: RenderParams as specialization constants.
    SpecializedVertex,        // with the flat colour (COLOR1)
    SpecializedVertexNoFlat,  // for `flags` bit 3
    SpecializedPixel,
    SpecializedPixelMultisample,
    SpecializedPixelNoFlat,
    SpecializedPixelNoFlatMultisample,
    // The post-blend noise: additive, then the two reverse-subtractive ones.
    PostBlendNoiseAdd,
    PostBlendNoiseSub,
    PostBlendNoiseSubFull,
    Count
};

struct RasterProgram {
    RasterProgramId id = RasterProgramId::Count;
    std::string_view module; // "<name>.<stage>", as the build lists it
    Tarvis::RenderShaderStageFlags stage = Tarvis::RenderShaderStageFlags::NONE;
    std::span<const std::uint32_t> spirv;
    std::span<const std::uint8_t> dxil; // empty: the build makes no DXIL
    const char* entryPoint = nullptr;
};

// Every row, in RasterProgramId order.
std::span<const RasterProgram> rasterPrograms();

const RasterProgram& rasterProgram(RasterProgramId id);

// The row's bytecode in a shader format: SPIR-V or DXIL; any other format
// gives no bytes.
std::span<const std::uint8_t> rasterProgramBytecode(const RasterProgram& program, Tarvis::RenderShaderFormat format);

// The six specializable modules in the order the raster shader cache parses
// them: vertex without and with the flat colour, then pixel without the flat
// colour (single-, multi-sample) and with it (single-, multi-sample).
std::array<EmbeddedModule, 6> specializableRasterModules();

} // namespace Plix
