/*
 * Creates the renderer's fixed compute and graphics pipelines, each kept as a layout and pipeline
 * pair in a ShaderLibraryEntry. ShaderMaker lives only through one setup call and turns a fixed
 * program id into a shader and a pipeline on one device. One full-screen vertex shader is shared
 * by every graphics entry it makes. setupCommonShaders makes the samplers first and then the
 * entries that do not depend on multisampling. setupMultisamplingShaders builds the entries that
 * take the multisampling settings and clears the variants that the sample count or format lacks.
 */
#include "targets/shader_library.h"

#include <optional>

#include "rhi/render_interface.h"
#include "targets/fixed_programs.h"

namespace Plix {

namespace {

// Shaders live only through one setup call: a pipeline keeps what it needs.
class ShaderMaker {
public:
    // vertexShader is built here by make, which reads device and format. This works only because
    // those members are declared, and so initialised, before vertexShader.
    ShaderMaker(Tarvis::RenderInterface& renderInterface, Tarvis::RenderDevice& device)
        : device(device), format(renderInterface.getCapabilities().shaderFormat),
          vertexShader(make(fixedProgram(FixedProgramId::FullScreenVertex))) {}

    // The entry point follows the stage: CSMain for compute, VSMain for vertex, and PSMain for any
    // other stage. Empty bytecode is passed as a null pointer with size 0.
    std::unique_ptr<Tarvis::RenderShader> make(const FixedProgram& program) const {
        // No DXIL form is built, so a DXIL device gets no bytes, as does an
        // unknown format.
        const std::span<const std::uint8_t> bytes = fixedProgramBytecode(program, format);
        const char* entry = program.stage == Tarvis::RenderShaderStageFlags::COMPUTE  ? "CSMain"
                            : program.stage == Tarvis::RenderShaderStageFlags::VERTEX ? "VSMain"
                                                                                      : "PSMain";
        return device.createShader(bytes.empty() ? nullptr : bytes.data(), bytes.size(), entry, format);
    }

    void compute(ShaderLibraryEntry& entry, FixedProgramId id) const {
        const FixedProgram& program = fixedProgram(id);
        // The old pipeline is released first, so none outlives the layout it was made with while
        // the new layout is assigned.
        entry.pipeline.reset();
        entry.layout = createFixedPipelineLayout(program, device);
        const std::unique_ptr<Tarvis::RenderShader> shader = make(program);
        Tarvis::RenderComputePipelineDescription description;
        description.pipelineLayout = entry.layout.get();
        description.computeShader = shader.get();
        entry.pipeline = device.createComputePipeline(description);
    }

    // A caller-supplied pixelShader stays owned by the caller and can be shared across entries.
    // When none is given, one is made from the program and released after the pipeline is created.
    // The sampler, if any, goes into the layout.
    void graphics(ShaderLibraryEntry& entry, FixedProgramId id, bool usesHDR,
                  const Tarvis::RenderMultisampling& multisampling, const Tarvis::RenderSampler* sampler = nullptr,
                  const Tarvis::RenderShader* pixelShader = nullptr) const {
        const FixedProgram& program = fixedProgram(id);
        entry.pipeline.reset();
        entry.layout = createFixedPipelineLayout(program, device, sampler);
        std::unique_ptr<Tarvis::RenderShader> own;
        if (pixelShader == nullptr) {
            own = make(program);
            pixelShader = own.get();
        }
        entry.pipeline = device.createGraphicsPipeline(fixedGraphicsPipeline(
            program, entry.layout.get(), vertexShader.get(), pixelShader, usesHDR, multisampling));
    }

    Tarvis::RenderDevice& device;
    Tarvis::RenderShaderFormat format;
    std::unique_ptr<Tarvis::RenderShader> vertexShader;
};

// Leaves an entry with neither pipeline nor layout, releasing them in the same order a rebuild
// does.
void clear(ShaderLibraryEntry& entry) {
    entry.pipeline.reset();
    entry.layout.reset();
}

// The variants compiled for one sample count, or none.
struct MultisampledIds {
    FixedProgramId colorToDepth;
    FixedProgramId depthToColor;
    FixedProgramId resolve;
};

// Only SPIR-V and DXIL at 2, 4 or 8 samples have variants. For example, 4 samples on SPIR-V give
// the Ms4 ids, while 1 sample, or any other format, gives none.
std::optional<MultisampledIds> multisampledIds(std::uint32_t sampleCount, Tarvis::RenderShaderFormat format) {
    if (format != Tarvis::RenderShaderFormat::SPIRV && format != Tarvis::RenderShaderFormat::DXIL) return {};
    switch (sampleCount) {
    case 2:
        return MultisampledIds{FixedProgramId::ColorToDepthMs2, FixedProgramId::DepthToColorMs2,
                               FixedProgramId::ResolveMs2};
    case 4:
        return MultisampledIds{FixedProgramId::ColorToDepthMs4, FixedProgramId::DepthToColorMs4,
                               FixedProgramId::ResolveMs4};
    case 8:
        return MultisampledIds{FixedProgramId::ColorToDepthMs8, FixedProgramId::DepthToColorMs8,
                               FixedProgramId::ResolveMs8};
    default:
        return {};
    }
}

} // namespace

ShaderLibrary::ShaderLibrary(bool usesHDR, bool hardwareResolve) : usesHDR(usesHDR), hardwareResolve(hardwareResolve) {}

void ShaderLibrary::setupCommonShaders(Tarvis::RenderInterface& renderInterface, Tarvis::RenderDevice& device) {
    // Samplers come first because the video-interface layouts take their border samplers from
    // these two libraries.
    linearSamplers.setupLinear(device);
    nearestSamplers.setupNearest(device);
    const ShaderMaker maker(renderInterface, device);
    const Tarvis::RenderMultisampling single;
    maker.compute(downsampleEntry, FixedProgramId::Downsample);
    maker.compute(idleEntry, FixedProgramId::Idle);
    maker.compute(changeCountResetEntry, FixedProgramId::ChangeCountReset);
    // Index 0 of fbWriteEntries is the compare variant and index 1 the plain write. fbReadEntries
    // hold colour, depth and multisampled depth at 0 to 2.
    maker.compute(fbWriteEntries[0], FixedProgramId::FbWriteCompare);
    maker.compute(fbWriteEntries[1], FixedProgramId::FbWrite);
    maker.compute(tileReinterpretEntry, FixedProgramId::TileReinterpret);
    maker.compute(fbReadEntries[0], FixedProgramId::FbReadColor);
    maker.compute(fbReadEntries[1], FixedProgramId::FbReadDepth);
    maker.compute(fbReadEntries[2], FixedProgramId::FbReadDepthMultisampled);
    maker.compute(rspModifyEntry, FixedProgramId::RSPModify);
    maker.compute(rspProcessEntry, FixedProgramId::RSPProcess);
    maker.compute(rspWorldEntry, FixedProgramId::RSPWorld);
    maker.graphics(tileCopyEntry, FixedProgramId::TileCopy, usesHDR, single);
    maker.compute(textureDecodeEntry, FixedProgramId::TextureDecode);

    // The linear and nearest entries share one pixel shader; only the
    // border sampler fixed in their layouts differs.
    const std::unique_ptr<Tarvis::RenderShader> video = maker.make(fixedProgram(FixedProgramId::VideoInterface));
    const Tarvis::RenderSampler* linearBorder = linearSamplers.borderBorder.get();
    // videoEntries holds the linear-border entry at 0 and the nearest-border entry at 1, both with
    // the shared shader. Entry 2 is pixel scaling, with its own shader and the linear border.
    maker.graphics(videoEntries[0], FixedProgramId::VideoInterface, usesHDR, single, linearBorder, video.get());
    maker.graphics(videoEntries[1], FixedProgramId::VideoInterface, usesHDR, single,
                   nearestSamplers.borderBorder.get(), video.get());
    maker.graphics(videoEntries[2], FixedProgramId::VideoInterfacePixelScaling, usesHDR, single, linearBorder);
}

// Every entry that takes the multisampling settings is built here. A later call replaces all of
// them, including clearing the variants the new sample count lacks.
void ShaderLibrary::setupMultisamplingShaders(Tarvis::RenderInterface& renderInterface, Tarvis::RenderDevice& device,
                                              const Tarvis::RenderMultisampling& multisampling) {
    const ShaderMaker maker(renderInterface, device);
    maker.graphics(ramToColorEntry, FixedProgramId::RamToColor, usesHDR, multisampling);
    maker.graphics(ramToDepthEntry, FixedProgramId::RamToDepth, usesHDR, multisampling);
    maker.graphics(targetCopyEntries[0], FixedProgramId::ColorToDepth, usesHDR, multisampling);
    maker.graphics(targetCopyEntries[1], FixedProgramId::DepthToColor, usesHDR, multisampling);
    const std::optional<MultisampledIds> variants = multisampledIds(multisampling.sampleCount, maker.format);
    if (variants) {
        maker.graphics(targetCopyEntries[2], variants->colorToDepth, usesHDR, multisampling);
        maker.graphics(targetCopyEntries[3], variants->depthToColor, usesHDR, multisampling);
    } else {
        // Passes select these only at 2 samples or more.
        clear(targetCopyEntries[2]);
        clear(targetCopyEntries[3]);
    }
    // Both Z-test compute entries are built at every sample count, unlike the multisampled
    // graphics variants.
    maker.compute(vertexTestZEntries[0], FixedProgramId::VertexTestZ);
    maker.compute(vertexTestZEntries[1], FixedProgramId::VertexTestZMultisampled);
    if (variants) {
        maker.graphics(resolveEntry, variants->resolve, usesHDR, multisampling);
    } else {
        clear(resolveEntry);
    }
}

} // namespace Plix
