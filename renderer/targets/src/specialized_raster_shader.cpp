// A specialized raster shader: the programs for one description and the
// pipeline made from them.

#include <cstdio>
#include <span>
#include <vector>

#include "rhi/render_interface.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/shader_compiler.h"
#include "targets/spirv_module_set.h"

namespace Plix {

namespace {

// Extracts count bits starting at first. For example, bits(omH, 20, 2) shifts right by 20 and
// masks with 3. count must stay below 32, since 1u << 32 is undefined.
constexpr std::uint32_t bits(std::uint32_t word, std::uint32_t first, std::uint32_t count) {
    return (word >> first) & ((1u << count) - 1);
}

// These are values of the 2-bit cycle type at omH bits 20 and 21. Value 0 has no name here and
// takes the default branch in usesDualSourceBlending.
constexpr std::uint32_t kCopyCycle = 2;
constexpr std::uint32_t kFillCycle = 3;
constexpr std::uint32_t kTwoCycle = 1;

// One blender cycle's selectors in `omL`: the second cycle's P, A, M and B
// at bits 28, 24, 20 and 16, the first cycle's two bits higher each.
struct BlenderCycle {
    std::uint32_t p, a, m, b;
    // Selector 1 of P and M is the framebuffer colour; 3 of A and B is zero.
    bool readsMemory() const { return (p == 1 && a != 3) || (m == 1 && b != 3); }
};

// The first cycle shifts each field up by 2. With omL = 0x40000000, the first cycle's p is bits
// 30-31 = 1 and the second cycle's p is 0.
BlenderCycle blenderCycle(std::uint32_t omL, bool second) {
    const std::uint32_t shift = second ? 0 : 2;
    return {bits(omL, 28 + shift, 2), bits(omL, 24 + shift, 2), bits(omL, 20 + shift, 2), bits(omL, 16 + shift, 2)};
}

// What one compile thread reuses from shader to shader: the five constants
// and the two output arrays keep their storage for the thread's life.
struct SpirvScratch {
    std::vector<SpirvSpecializer::SpecConstant> constants;
    std::vector<std::uint32_t> vertexWords;
    std::vector<std::uint32_t> pixelWords;
};
// thread_local keeps threads from sharing buffers, and each thread's vectors keep the capacity of
// its largest module between builds.
thread_local SpirvScratch spirvScratch;

struct ShaderPair {
    std::unique_ptr<Tarvis::RenderShader> vertex;
    std::unique_ptr<Tarvis::RenderShader> pixel;
};

// The specializer reports its own failures; a module it cannot specialize
// gives no shaders at all, so nothing partial reaches the device.
ShaderPair buildSpirv(Tarvis::RenderDevice& device, const ShaderDescription& description, std::uint32_t sampleCount,
                      const SpirvModuleSet& modules) {
    SpirvScratch& scratch = spirvScratch;
    const std::uint32_t words[5] = {description.omL, description.omH, description.ccL, description.ccH,
                                    description.flags};
    // resize keeps the existing elements, so each constant's values vector keeps its storage and
    // assign overwrites its single value.
    scratch.constants.resize(5);
    // The spec id follows the array: 0 is omL, 1 omH, 2 ccL, 3 ccH and 4 flags. This order differs
    // from the one ShaderDescription::hash uses.
    for (std::uint32_t id = 0; id < 5; id++) {
        scratch.constants[id].specId = id;
        scratch.constants[id].values.assign(1, words[id]);
    }
    const SpirvSpecializer& vertexModule = modules.module(SpirvModuleSet::vertexSlot(description.flags));
    const SpirvSpecializer& pixelModule = modules.module(SpirvModuleSet::pixelSlot(description.flags, sampleCount));
    // If the vertex module fails, the pixel module is not specialized, and the empty pair returned
    // has both shaders null.
    if (!vertexModule.specialize(scratch.constants, scratch.vertexWords, true) ||
        !pixelModule.specialize(scratch.constants, scratch.pixelWords, true)) {
        return {};
    }
    ShaderPair shaders;
    // Sizes are in bytes, four per SPIR-V word.
    shaders.vertex = device.createShader(scratch.vertexWords.data(), scratch.vertexWords.size() * sizeof(std::uint32_t),
                                         "VSMain", Tarvis::RenderShaderFormat::SPIRV);
    shaders.pixel = device.createShader(scratch.pixelWords.data(), scratch.pixelWords.size() * sizeof(std::uint32_t),
                                        "PSMain", Tarvis::RenderShaderFormat::SPIRV);
    return shaders;
}

// The compiler reports itself; an empty output ends the build there.
ShaderPair buildDxil(Tarvis::RenderDevice& device, const ShaderDescription& description, std::uint32_t sampleCount,
                     Tarvis::RenderShaderFormat format, const ShaderCompiler& compiler) {
    // Each stage's entry is compiled as a lib_6_3 library, then linked with the prebuilt
    // ubershader library into a vs_6_3 or ps_6_3 shader. Any empty blob stops the build with no
    // shaders.
    const RasterShaderText text = RasterShader::generateShaderText(description);
    ShaderBlob vertexEntry;
    ShaderBlob pixelEntry;
    compiler.compile(text.vertexText, u"VSMain", u"lib_6_3", format, vertexEntry);
    if (vertexEntry.empty()) return {};
    compiler.compile(text.pixelText, u"PSMain", u"lib_6_3", format, pixelEntry);
    if (pixelEntry.empty()) return {};

    const RasterProgram& vertexLibrary = rasterProgram(RasterProgramId::UbershaderVertex);
    const RasterProgram& pixelLibrary =
        rasterProgram(sampleCount < 2 ? RasterProgramId::UbershaderPixel : RasterProgramId::UbershaderPixelMultisample);
    const std::span<const std::uint8_t> vertexLibraries[] = {vertexEntry, vertexLibrary.dxil};
    // Names pair with libraries by position: the generated entry first, the prebuilt library
    // second.
    const std::u16string_view vertexNames[] = {u"RasterVSEntry", u"RasterVSLibrary"};
    const std::span<const std::uint8_t> pixelLibraries[] = {pixelEntry, pixelLibrary.dxil};
    const std::u16string_view pixelNames[] = {u"RasterPSEntry", u"RasterPSLibrary"};
    ShaderBlob vertexLinked;
    ShaderBlob pixelLinked;
    compiler.link(u"VSMain", u"vs_6_3", vertexLibraries, vertexNames, vertexLinked);
    if (vertexLinked.empty()) return {};
    compiler.link(u"PSMain", u"ps_6_3", pixelLibraries, pixelNames, pixelLinked);
    if (pixelLinked.empty()) return {};

    ShaderPair shaders;
    shaders.vertex = device.createShader(vertexLinked.data(), vertexLinked.size(), "VSMain", format);
    shaders.pixel = device.createShader(pixelLinked.data(), pixelLinked.size(), "PSMain", format);
    return shaders;
}

bool usable(const std::unique_ptr<Tarvis::RenderShader>& shader) { return shader != nullptr && shader->isValid(); }

} // namespace

// Copy and fill cycles never use dual-source blending. For any other type, with force-blend off
// only first-cycle P = 1 counts, and with it on, any first-cycle memory read counts. Two-cycle
// mode checks the second cycle the same way and also counts any first-cycle read. For example,
// type 1 with force-blend off and second.p = 1 gives true.
bool RasterShader::usesDualSourceBlending(const ShaderDescription& description) {
    const std::uint32_t cycleType = bits(description.omH, 20, 2);
    const bool forceBlend = bits(description.omL, 14, 1) != 0;
    const BlenderCycle first = blenderCycle(description.omL, false);
    const BlenderCycle second = blenderCycle(description.omL, true);
    switch (cycleType) {
    case kCopyCycle:
    case kFillCycle:
        return false;
    case kTwoCycle:
        return (forceBlend ? second.readsMemory() : second.p == 1) || first.readsMemory();
    default:
        return forceBlend ? first.readsMemory() : first.p == 1;
    }
}

// Depth clamp, alpha accumulate and HDR are read for every cycle type. Copy mode returns before
// culling, depth and dual-source blending, which leaves those as RasterPipelineCreation's
// defaults.
RasterPipelineCreation RasterShader::pipelineCreation(const ShaderDescription& description) {
    RasterPipelineCreation creation;
    creation.depthClamp = bits(description.flags, 1, 1) != 0;
    creation.alphaAccumulate = bits(description.omL, 8, 1) != 0;
    creation.usesHDR = bits(description.flags, 29, 1) != 0;
    if (bits(description.omH, 20, 2) == kCopyCycle) return creation;
    creation.cullFront = bits(description.flags, 2, 1) != 0;
    // Decal depth (mode 3) draws without the depth test.
    creation.depthTest = bits(description.omL, 4, 1) != 0 && bits(description.omL, 10, 2) != 3;
    creation.depthWrite = bits(description.omL, 5, 1) != 0;
    creation.dualSourceBlending = usesDualSourceBlending(description);
    return creation;
}

// Any format other than SPIR-V goes through the DXIL path. The constructor returns without
// assigning pipeline or reporting anything if either shader is missing or invalid, the layout is
// null, or the created pipeline is invalid.
RasterShader::RasterShader(Tarvis::RenderDevice& device, const ShaderDescription& description,
                           const Tarvis::RenderPipelineLayout* pipelineLayout, Tarvis::RenderShaderFormat format,
                           const Tarvis::RenderMultisampling& multisampling, const ShaderCompiler& compiler,
                           const SpirvModuleSet& modules)
    : description(description), device(&device) {
    ShaderPair shaders;
    if (format == Tarvis::RenderShaderFormat::SPIRV) {
        shaders = buildSpirv(device, description, multisampling.sampleCount, modules);
    } else {
        shaders = buildDxil(device, description, multisampling.sampleCount, format, compiler);
    }
    if (!usable(shaders.vertex) || !usable(shaders.pixel) || pipelineLayout == nullptr) return;

    RasterPipelineCreation creation = pipelineCreation(description);
    creation.device = &device;
    creation.pipelineLayout = pipelineLayout;
    creation.vertexShader = shaders.vertex.get();
    creation.pixelShader = shaders.pixel.get();
    creation.multisampling = multisampling;
    std::unique_ptr<Tarvis::RenderPipeline> made = createPipeline(creation);
    if (made != nullptr && made->isValid()) pipeline = std::move(made);
}

RasterShader::~RasterShader() = default;

} // namespace Plix
