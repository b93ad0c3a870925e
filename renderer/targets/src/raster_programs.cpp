/*
 * Holds one table of every embedded raster shader program, each row pairing its SPIR-V and DXIL
 * bytecode with its stage and entry point. Lookups index the table by RasterProgramId, which a
 * compile-time check keeps valid, and bytecode for a device is chosen by shader format. The
 * specialized vertex and pixel programs are also handed out as SPIR-V-only modules for
 * specialization.
 */
#include "targets/raster_programs.h"

#include "shaders/post_blend_noise_add.ps.spv.h"
#include "shaders/post_blend_noise_sub.ps.spv.h"
#include "shaders/post_blend_noise_sub_full.ps.spv.h"
#include "shaders/raster_specialized.ps.spv.h"
#include "shaders/raster_specialized.vs.spv.h"
#include "shaders/raster_specialized_ms.ps.spv.h"
#include "shaders/raster_specialized_no_flat.ps.spv.h"
#include "shaders/raster_specialized_no_flat.vs.spv.h"
#include "shaders/raster_specialized_no_flat_ms.ps.spv.h"
#include "shaders/raster_ubershader.ps.spv.h"
#include "shaders/raster_ubershader.vs.spv.h"
#include "shaders/raster_ubershader_ms.ps.spv.h"
#include "targets/embedded_bytecode.h"

namespace Plix {

namespace {

using Spirv = std::span<const std::uint32_t>;
using Dxil = std::span<const std::uint8_t>;
using Stage = Tarvis::RenderShaderStageFlags;
using Id = RasterProgramId;

// Every vertex program is entered at VSMain and every pixel program at PSMain, the same names
// RasterShader::generateShaderText writes.
constexpr RasterProgram vertex(Id id, std::string_view module, Spirv spirv, Dxil dxil) {
    return {id, module, Stage::VERTEX, spirv, dxil, "VSMain"};
}

constexpr RasterProgram pixel(Id id, std::string_view module, Spirv spirv, Dxil dxil) {
    return {id, module, Stage::PIXEL, spirv, dxil, "PSMain"};
}

// Rows in the order of RasterProgramId; the check below the table keeps them so.
constexpr RasterProgram kPrograms[] = {
    vertex(Id::UbershaderVertex, "raster_ubershader.vs", raster_ubershader_vsSPIRV, raster_ubershader_vsDXIL),
    pixel(Id::UbershaderPixel, "raster_ubershader.ps", raster_ubershader_psSPIRV, raster_ubershader_psDXIL),
    pixel(Id::UbershaderPixelMultisample, "raster_ubershader_ms.ps", raster_ubershader_ms_psSPIRV,
          raster_ubershader_ms_psDXIL),
    vertex(Id::SpecializedVertex, "raster_specialized.vs", raster_specialized_vsSPIRV, raster_specialized_vsDXIL),
    vertex(Id::SpecializedVertexNoFlat, "raster_specialized_no_flat.vs", raster_specialized_no_flat_vsSPIRV,
           raster_specialized_no_flat_vsDXIL),
    pixel(Id::SpecializedPixel, "raster_specialized.ps", raster_specialized_psSPIRV, raster_specialized_psDXIL),
    pixel(Id::SpecializedPixelMultisample, "raster_specialized_ms.ps", raster_specialized_ms_psSPIRV,
          raster_specialized_ms_psDXIL),
    pixel(Id::SpecializedPixelNoFlat, "raster_specialized_no_flat.ps", raster_specialized_no_flat_psSPIRV,
          raster_specialized_no_flat_psDXIL),
    pixel(Id::SpecializedPixelNoFlatMultisample, "raster_specialized_no_flat_ms.ps",
          raster_specialized_no_flat_ms_psSPIRV, raster_specialized_no_flat_ms_psDXIL),
    pixel(Id::PostBlendNoiseAdd, "post_blend_noise_add.ps", post_blend_noise_add_psSPIRV,
          post_blend_noise_add_psDXIL),
    pixel(Id::PostBlendNoiseSub, "post_blend_noise_sub.ps", post_blend_noise_sub_psSPIRV,
          post_blend_noise_sub_psDXIL),
    pixel(Id::PostBlendNoiseSubFull, "post_blend_noise_sub_full.ps", post_blend_noise_sub_full_psSPIRV,
          post_blend_noise_sub_full_psDXIL),
};

// Walks the rows counting up from 0 and fails on the first id that differs from its position, or
// when the row count is not Id::Count, so a missing or swapped row stops the build.
constexpr bool rowsInIdOrder() {
    std::uint32_t index = 0;
    for (const RasterProgram& program : kPrograms) {
        if (static_cast<std::uint32_t>(program.id) != index++) return false;
    }
    return index == static_cast<std::uint32_t>(Id::Count);
}
static_assert(rowsInIdOrder(), "one row per RasterProgramId, in its order");

// Only the SPIR-V half is taken, with its size in bytes rather than in 32-bit words.
EmbeddedModule embedded(Id id) {
    const RasterProgram& program = rasterProgram(id);
    return {program.spirv.data(), program.spirv.size_bytes()};
}

} // namespace

// The whole table, in id order.
std::span<const RasterProgram> rasterPrograms() { return kPrograms; }

// The id is the row index, which the check above makes equal to that row's own id.
const RasterProgram& rasterProgram(RasterProgramId id) { return kPrograms[static_cast<std::uint32_t>(id)]; }

// Both bytecodes go to embeddedBytecode, which picks one by format; the ubershader treats an empty
// result as not available.
std::span<const std::uint8_t> rasterProgramBytecode(const RasterProgram& program, Tarvis::RenderShaderFormat format) {
    return embeddedBytecode(program.spirv, program.dxil, format);
}

std::array<EmbeddedModule, 6> specializableRasterModules() {
    // Slots 0, 1, 2, 3, 8, 9: SpirvModuleSet::vertexSlot and pixelSlot pick
    // them by `flags` bit 3 (no flat colour) and the sample count.
    return {embedded(Id::SpecializedVertexNoFlat),        embedded(Id::SpecializedVertex),
            embedded(Id::SpecializedPixelNoFlat),         embedded(Id::SpecializedPixelNoFlatMultisample),
            embedded(Id::SpecializedPixel),               embedded(Id::SpecializedPixelMultisample)};
}

} // namespace Plix
