#include "targets/fixed_programs.h"

#include "shaders/full_screen.vs.spv.h"
#include "shaders/texture_decode.cs.spv.h"

namespace Plix {

namespace {

using Kind = FixedSetKind;
using Spirv = std::span<const std::uint32_t>;
using Dxil = std::span<const std::uint8_t>;

struct Sets {
    std::array<FixedSetKind, 2> kinds{};
    std::uint32_t count = 0;
};
constexpr Sets noSets() { return {}; }
constexpr Sets sets(FixedSetKind first) { return {{first, {}}, 1}; }
constexpr Sets sets(FixedSetKind first, FixedSetKind second) { return {{first, second}, 2}; }

struct Push {
    std::string_view block;
    std::uint32_t size = 0;
};
constexpr Push noPush() { return {}; }

constexpr FixedProgram vertexProgram(FixedProgramId id, std::string_view module, Spirv spirv, Dxil dxil) {
    FixedProgram program;
    program.id = id;
    program.module = module;
    program.stage = Tarvis::RenderShaderStageFlags::VERTEX;
    program.spirv = spirv;
    program.dxil = dxil;
    return program;
}

constexpr FixedProgram computeProgram(FixedProgramId id, std::string_view module, Spirv spirv, Dxil dxil, Sets sets,
                                      Push push, std::array<std::uint32_t, 3> group) {
    FixedProgram program = vertexProgram(id, module, spirv, dxil);
    program.stage = Tarvis::RenderShaderStageFlags::COMPUTE;
    program.sets = sets.kinds;
    program.setCount = sets.count;
    program.pushBlock = push.block;
    program.pushSize = push.size;
    program.group = group;
    return program;
}

// `compiledSamples` as in FixedProgram: 0 unless the module is a variant per
// sample count.
constexpr FixedProgram pixelProgram(FixedProgramId id, std::string_view module, Spirv spirv, Dxil dxil, Sets sets,
                                    Push push, FixedTarget target, bool writesDepth, FixedSamples samples,
                                    std::uint32_t compiledSamples = 0) {
    FixedProgram program = computeProgram(id, module, spirv, dxil, sets, push, {});
    program.stage = Tarvis::RenderShaderStageFlags::PIXEL;
    program.target = target;
    program.writesDepth = writesDepth;
    program.samples = samples;
    program.compiledSamples = compiledSamples;
    return program;
}

// Rows in the order of FixedProgramId; the check below the table keeps them so.
constexpr FixedProgram kPrograms[] = {
    vertexProgram(FixedProgramId::FullScreenVertex, "full_screen.vs", full_screen_vsSPIRV, full_screen_vsDXIL),
    computeProgram(FixedProgramId::TextureDecode, "texture_decode.cs", texture_decode_csSPIRV, texture_decode_csDXIL,
                   sets(Kind::TextureCopy), {"TextureDecodeCB", 32}, {8, 8, 1}),
};

constexpr bool rowsInIdOrder() {
    std::uint32_t index = 0;
    for (const FixedProgram& program : kPrograms) {
        if (static_cast<std::uint32_t>(program.id) != index++) return false;
    }
    return index == static_cast<std::uint32_t>(FixedProgramId::Count);
}
static_assert(rowsInIdOrder(), "one row per FixedProgramId, in its order");

} // namespace

std::span<const FixedProgram> fixedPrograms() { return kPrograms; }

const FixedProgram& fixedProgram(FixedProgramId id) { return kPrograms[static_cast<std::uint32_t>(id)]; }

std::span<const std::uint8_t> fixedProgramBytecode(const FixedProgram& program, Tarvis::RenderShaderFormat format) {
    switch (format) {
    case Tarvis::RenderShaderFormat::SPIRV:
        return {reinterpret_cast<const std::uint8_t*>(program.spirv.data()), program.spirv.size_bytes()};
    case Tarvis::RenderShaderFormat::DXIL:
        return program.dxil;
    default:
        return {};
    }
}

} // namespace Plix
