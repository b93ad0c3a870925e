/*
 * Holds one compile-time descriptor for every fixed shader program. Each descriptor carries the
 * program's stage, module name, embedded SPIR-V and DXIL bytecode, descriptor set kinds and push
 * constant block, and pixel programs also carry their target, depth and sampling settings. Three
 * constexpr builders layer on each other, vertex under compute under pixel, and each later one
 * overrides the stage set by the one it calls. The table is indexed by FixedProgramId, and a
 * static_assert stops the build if a row is missing, extra or out of order. The public functions
 * expose the whole table, one row by id, and the bytecode for a given shader format.
 */
#include "targets/fixed_programs.h"

#include "shaders/change_count_reset.cs.spv.h"
#include "shaders/color_to_depth.ps.spv.h"
#include "shaders/color_to_depth_ms2.ps.spv.h"
#include "shaders/color_to_depth_ms4.ps.spv.h"
#include "shaders/color_to_depth_ms8.ps.spv.h"
#include "shaders/depth_to_color.ps.spv.h"
#include "shaders/depth_to_color_ms2.ps.spv.h"
#include "shaders/depth_to_color_ms4.ps.spv.h"
#include "shaders/depth_to_color_ms8.ps.spv.h"
#include "shaders/downsample.cs.spv.h"
#include "shaders/fb_read_color.cs.spv.h"
#include "shaders/fb_read_depth.cs.spv.h"
#include "shaders/fb_read_depth_ms.cs.spv.h"
#include "shaders/fb_write.cs.spv.h"
#include "shaders/fb_write_compare.cs.spv.h"
#include "shaders/full_screen.vs.spv.h"
#include "shaders/idle.cs.spv.h"
#include "shaders/ram_to_color.ps.spv.h"
#include "shaders/ram_to_depth.ps.spv.h"
#include "shaders/resolve_ms2.ps.spv.h"
#include "shaders/resolve_ms4.ps.spv.h"
#include "shaders/resolve_ms8.ps.spv.h"
#include "shaders/rsp_modify.cs.spv.h"
#include "shaders/rsp_process.cs.spv.h"
#include "shaders/rsp_world.cs.spv.h"
#include "shaders/texture_decode.cs.spv.h"
#include "shaders/tile_copy.ps.spv.h"
#include "shaders/tile_reinterpret.cs.spv.h"
#include "shaders/vertex_test_z.cs.spv.h"
#include "shaders/vertex_test_z_ms.cs.spv.h"
#include "shaders/video_interface.ps.spv.h"
#include "shaders/video_interface_pixel_scaling.ps.spv.h"
#include "targets/embedded_bytecode.h"

namespace Plix {

namespace {

using Kind = FixedSetKind;
using Spirv = std::span<const std::uint32_t>;
using Dxil = std::span<const std::uint8_t>;

// Holds up to two set kinds in a fixed array; count says how many slots are in use, so unused
// slots keep a default value that must not be read as a real kind.
struct Sets {
    std::array<FixedSetKind, 2> kinds{};
    std::uint32_t count = 0;
};
// Gives a program setCount 0, as used by Idle.
constexpr Sets noSets() { return {}; }
// The second slot gets a value-initialized kind that is ignored because count is 1.
constexpr Sets sets(FixedSetKind first) { return {{first, {}}, 1}; }
constexpr Sets sets(FixedSetKind first, FixedSetKind second) { return {{first, second}, 2}; }

// Names the program's push constant block and gives its size; a size of 0 means
// createFixedPipelineLayout adds no push constant range.
struct Push {
    std::string_view block;
    std::uint32_t size = 0;
};
// Empty block name and size 0, used by Idle and ChangeCountReset.
constexpr Push noPush() { return {}; }

// Base builder: sets only the id, module, vertex stage and both bytecode spans, leaving sets, push
// and pixel fields at FixedProgram's defaults.
constexpr FixedProgram vertexProgram(FixedProgramId id, std::string_view module, Spirv spirv, Dxil dxil) {
    FixedProgram program;
    program.id = id;
    program.module = module;
    program.stage = Tarvis::RenderShaderStageFlags::VERTEX;
    program.spirv = spirv;
    program.dxil = dxil;
    return program;
}

// Starts from vertexProgram and then replaces the stage, so the order of these assignments
// matters: the stage written last wins.
constexpr FixedProgram computeProgram(FixedProgramId id, std::string_view module, Spirv spirv, Dxil dxil, Sets sets,
                                      Push push, std::array<std::uint32_t, 3> group) {
    FixedProgram program = vertexProgram(id, module, spirv, dxil);
    program.stage = Tarvis::RenderShaderStageFlags::COMPUTE;
    program.sets = sets.kinds;
    program.setCount = sets.count;
    program.pushBlock = push.block;
    program.pushSize = push.size;
    // The three group values come straight from the table, such as {8, 8, 1} for the framebuffer
    // and texture programs and {64, 1, 1} for the RSP ones.
    program.group = group;
    return program;
}

// `compiledSamples` as in FixedProgram: 0 unless the module is a variant per
// sample count.
constexpr FixedProgram pixelProgram(FixedProgramId id, std::string_view module, Spirv spirv, Dxil dxil, Sets sets,
                                    Push push, FixedTarget target, bool writesDepth, FixedSamples samples,
                                    std::uint32_t compiledSamples = 0) {
    // Pixel programs get an all-zero group from computeProgram, and the stage is then overwritten
    // with PIXEL, as this is the last builder in the chain.
    FixedProgram program = computeProgram(id, module, spirv, dxil, sets, push, {});
    program.stage = Tarvis::RenderShaderStageFlags::PIXEL;
    program.target = target;
    program.writesDepth = writesDepth;
    // samples and compiledSamples vary independently: ResolveMs4 uses One with compiledSamples 4,
    // so its pipeline keeps default multisampling though its module is a 4-sample variant, while
    // ColorToDepthMs4 pairs Current with 4.
    program.samples = samples;
    program.compiledSamples = compiledSamples;
    return program;
}

// Rows in the order of FixedProgramId; the check below the table keeps them so.
constexpr FixedProgram kPrograms[] = {
    vertexProgram(FixedProgramId::FullScreenVertex, "full_screen.vs", full_screen_vsSPIRV, full_screen_vsDXIL),
    computeProgram(FixedProgramId::TextureDecode, "texture_decode.cs", texture_decode_csSPIRV, texture_decode_csDXIL,
                   sets(Kind::TextureCopy), {"TextureDecodeCB", 32}, {8, 8, 1}),
    computeProgram(FixedProgramId::Downsample, "downsample.cs", downsample_csSPIRV, downsample_csDXIL,
                   sets(Kind::TextureCopy), {"BoxFilterCB", 24}, {8, 8, 1}),
    pixelProgram(FixedProgramId::RamToColor, "ram_to_color.ps", ram_to_color_psSPIRV, ram_to_color_psDXIL,
                 sets(Kind::FramebufferChangesDraw), {"FbChangesDrawCommonCB", 8}, FixedTarget::Color, false,
                 FixedSamples::Current),
    pixelProgram(FixedProgramId::RamToDepth, "ram_to_depth.ps", ram_to_depth_psSPIRV, ram_to_depth_psDXIL,
                 sets(Kind::FramebufferChangesDraw), {"FbChangesDrawCommonCB", 8}, FixedTarget::Color, true,
                 FixedSamples::Current),
    pixelProgram(FixedProgramId::ColorToDepth, "color_to_depth.ps", color_to_depth_psSPIRV, color_to_depth_psDXIL,
                 sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, true, FixedSamples::One),
    pixelProgram(FixedProgramId::DepthToColor, "depth_to_color.ps", depth_to_color_psSPIRV, depth_to_color_psDXIL,
                 sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, false, FixedSamples::One),
    pixelProgram(FixedProgramId::ColorToDepthMs2, "color_to_depth_ms2.ps", color_to_depth_ms2_psSPIRV,
                 color_to_depth_ms2_psDXIL, sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, true,
                 FixedSamples::Current, 2),
    pixelProgram(FixedProgramId::ColorToDepthMs4, "color_to_depth_ms4.ps", color_to_depth_ms4_psSPIRV,
                 color_to_depth_ms4_psDXIL, sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, true,
                 FixedSamples::Current, 4),
    pixelProgram(FixedProgramId::ColorToDepthMs8, "color_to_depth_ms8.ps", color_to_depth_ms8_psSPIRV,
                 color_to_depth_ms8_psDXIL, sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, true,
                 FixedSamples::Current, 8),
    pixelProgram(FixedProgramId::DepthToColorMs2, "depth_to_color_ms2.ps", depth_to_color_ms2_psSPIRV,
                 depth_to_color_ms2_psDXIL, sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, false,
                 FixedSamples::Current, 2),
    pixelProgram(FixedProgramId::DepthToColorMs4, "depth_to_color_ms4.ps", depth_to_color_ms4_psSPIRV,
                 depth_to_color_ms4_psDXIL, sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, false,
                 FixedSamples::Current, 4),
    pixelProgram(FixedProgramId::DepthToColorMs8, "depth_to_color_ms8.ps", depth_to_color_ms8_psSPIRV,
                 depth_to_color_ms8_psDXIL, sets(Kind::Texture), {"RenderTargetCopyCB", 4}, FixedTarget::Color, false,
                 FixedSamples::Current, 8),
    pixelProgram(FixedProgramId::TileCopy, "tile_copy.ps", tile_copy_psSPIRV, tile_copy_psDXIL, sets(Kind::Texture),
                 {"TextureCopyCB", 16}, FixedTarget::Color, false, FixedSamples::One),
    pixelProgram(FixedProgramId::ResolveMs2, "resolve_ms2.ps", resolve_ms2_psSPIRV, resolve_ms2_psDXIL,
                 sets(Kind::Texture), {"TextureCopyCB", 16}, FixedTarget::Color, false, FixedSamples::One, 2),
    pixelProgram(FixedProgramId::ResolveMs4, "resolve_ms4.ps", resolve_ms4_psSPIRV, resolve_ms4_psDXIL,
                 sets(Kind::Texture), {"TextureCopyCB", 16}, FixedTarget::Color, false, FixedSamples::One, 4),
    pixelProgram(FixedProgramId::ResolveMs8, "resolve_ms8.ps", resolve_ms8_psSPIRV, resolve_ms8_psDXIL,
                 sets(Kind::Texture), {"TextureCopyCB", 16}, FixedTarget::Color, false, FixedSamples::One, 8),
    pixelProgram(FixedProgramId::VideoInterface, "video_interface.ps", video_interface_psSPIRV, video_interface_psDXIL,
                 sets(Kind::TextureSampler), {"VideoInterfaceCB", 20}, FixedTarget::SwapChain, false,
                 FixedSamples::One),
    pixelProgram(FixedProgramId::VideoInterfacePixelScaling, "video_interface_pixel_scaling.ps",
                 video_interface_pixel_scaling_psSPIRV, video_interface_pixel_scaling_psDXIL,
                 sets(Kind::TextureSampler), {"VideoInterfaceCB", 20}, FixedTarget::SwapChain, false,
                 FixedSamples::One),
    computeProgram(FixedProgramId::Idle, "idle.cs", idle_csSPIRV, idle_csDXIL, noSets(), noPush(), {1, 1, 1}),
    computeProgram(FixedProgramId::ChangeCountReset, "change_count_reset.cs", change_count_reset_csSPIRV,
                   change_count_reset_csDXIL, sets(Kind::ChangeCount), noPush(), {1, 1, 1}),
    computeProgram(FixedProgramId::FbWriteCompare, "fb_write_compare.cs", fb_write_compare_csSPIRV,
                   fb_write_compare_csDXIL, sets(Kind::FramebufferWrite, Kind::FramebufferChanges), {"FbCommonCB", 36},
                   {8, 8, 1}),
    computeProgram(FixedProgramId::FbWrite, "fb_write.cs", fb_write_csSPIRV, fb_write_csDXIL,
                   sets(Kind::FramebufferWrite, Kind::FramebufferChanges), {"FbCommonCB", 36}, {8, 8, 1}),
    computeProgram(FixedProgramId::FbReadColor, "fb_read_color.cs", fb_read_color_csSPIRV, fb_read_color_csDXIL,
                   sets(Kind::FramebufferReadBuffer, Kind::FramebufferReadTexture), {"FbCommonCB", 36}, {8, 8, 1}),
    computeProgram(FixedProgramId::FbReadDepth, "fb_read_depth.cs", fb_read_depth_csSPIRV, fb_read_depth_csDXIL,
                   sets(Kind::FramebufferReadBuffer, Kind::FramebufferReadTexture), {"FbCommonCB", 36}, {8, 8, 1}),
    computeProgram(FixedProgramId::FbReadDepthMultisampled, "fb_read_depth_ms.cs", fb_read_depth_ms_csSPIRV,
                   fb_read_depth_ms_csDXIL, sets(Kind::FramebufferReadBuffer, Kind::FramebufferReadTexture),
                   {"FbCommonCB", 36}, {8, 8, 1}),
    computeProgram(FixedProgramId::TileReinterpret, "tile_reinterpret.cs", tile_reinterpret_csSPIRV,
                   tile_reinterpret_csDXIL, sets(Kind::FramebufferReinterpret), {"FbReinterpretCB", 52}, {8, 8, 1}),
    computeProgram(FixedProgramId::RSPProcess, "rsp_process.cs", rsp_process_csSPIRV, rsp_process_csDXIL,
                   sets(Kind::RSPProcess), {"RSPProcessCB", 16}, {64, 1, 1}),
    computeProgram(FixedProgramId::RSPModify, "rsp_modify.cs", rsp_modify_csSPIRV, rsp_modify_csDXIL,
                   sets(Kind::RSPModify), {"RSPModifyCB", 4}, {64, 1, 1}),
    computeProgram(FixedProgramId::RSPWorld, "rsp_world.cs", rsp_world_csSPIRV, rsp_world_csDXIL,
                   sets(Kind::RSPWorld), {"RSPWorldCB", 16}, {64, 1, 1}),
    computeProgram(FixedProgramId::VertexTestZ, "vertex_test_z.cs", vertex_test_z_csSPIRV, vertex_test_z_csDXIL,
                   sets(Kind::VertexTestZ, Kind::FramebufferParams), {"RSPVertexTestZCB", 24}, {1, 1, 1}),
    computeProgram(FixedProgramId::VertexTestZMultisampled, "vertex_test_z_ms.cs", vertex_test_z_ms_csSPIRV,
                   vertex_test_z_ms_csDXIL, sets(Kind::VertexTestZ, Kind::FramebufferParams),
                   {"RSPVertexTestZCB", 24}, {1, 1, 1}),
};

// Requires row i to carry the id whose value is i, then requires exactly Count rows. Swapping the
// RamToColor and RamToDepth rows would fail at row 3, whose id would be 4, and adding an id
// without a row leaves index below Count.
constexpr bool rowsInIdOrder() {
    std::uint32_t index = 0;
    for (const FixedProgram& program : kPrograms) {
        // The post-increment compares against the current row's index before advancing, so the
        // first row must have id 0.
        if (static_cast<std::uint32_t>(program.id) != index++) return false;
    }
    return index == static_cast<std::uint32_t>(FixedProgramId::Count);
}
// Checked at compile time, so a table out of step with FixedProgramId stops the build instead of
// letting fixedProgram return the wrong row.
static_assert(rowsInIdOrder(), "one row per FixedProgramId, in its order");

} // namespace

// Rows come back in FixedProgramId order, so a row's position equals its id's value.
std::span<const FixedProgram> fixedPrograms() { return kPrograms; }

// Indexes straight by the id's value with no check; the static_assert makes this hold for every id
// below Count, and Count itself must never be passed.
const FixedProgram& fixedProgram(FixedProgramId id) { return kPrograms[static_cast<std::uint32_t>(id)]; }

// Both spans are handed over and embeddedBytecode picks the one that matches format, so callers
// need not know which bytecode a backend takes.
std::span<const std::uint8_t> fixedProgramBytecode(const FixedProgram& program, Tarvis::RenderShaderFormat format) {
    return embeddedBytecode(program.spirv, program.dxil, format);
}

} // namespace Plix
