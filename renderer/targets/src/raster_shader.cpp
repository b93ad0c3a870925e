/*
 * Turns a RasterPipelineCreation into a graphics pipeline description and builds the pipeline
 * layout that ubershader and specialized pipelines share. Depth, culling and blending follow the
 * creation's flags, while vertex input is always three per-vertex streams (position, UV and
 * colour), each in its own slot. The description points into function-local static arrays, so it
 * stays valid after return.
 */
#include "targets/raster_shader.h"

#include "rhi/render_builders.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/raster_descriptor_set.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/texture_descriptor_sets.h"

namespace Plix {

namespace {

using Tarvis::RenderBlendFactor;
using Tarvis::RenderBlendOp;
using Tarvis::RenderFormat;

constexpr Tarvis::RenderInputSlot inputSlot(std::uint32_t index, std::uint32_t stride) {
    return {index, stride, Tarvis::RenderInputSlotClassification::PER_VERTEX};
}

constexpr Tarvis::RenderInputElement inputElement(const char* semantic, std::uint32_t slot, RenderFormat format) {
    return {semantic, 0, slot, format, slot, 0};
}

} // namespace

// Strides match the formats below: four floats take 16 bytes and two take 8.
const std::array<Tarvis::RenderInputSlot, RasterShader::kInputSlotCount>& RasterShader::inputSlots() {
    static constexpr std::array<Tarvis::RenderInputSlot, kInputSlotCount> kSlots{
        inputSlot(0, 16), inputSlot(1, 8), inputSlot(2, 16)};
    return kSlots;
}

const std::array<Tarvis::RenderInputElement, RasterShader::kInputSlotCount>& RasterShader::inputElements() {
    static constexpr std::array<Tarvis::RenderInputElement, kInputSlotCount> kElements{
        inputElement("POSITION", 0, RenderFormat::R32G32B32A32_FLOAT),
        inputElement("TEXCOORD", 1, RenderFormat::R32G32_FLOAT),
        inputElement("COLOR", 2, RenderFormat::R32G32B32A32_FLOAT)};
    return kElements;
}

Tarvis::RenderGraphicsPipelineDescription RasterShader::pipelineDescription(const RasterPipelineCreation& creation) {
    Tarvis::RenderGraphicsPipelineDescription description;
    description.pipelineLayout = creation.pipelineLayout;
    description.vertexShader = creation.vertexShader;
    description.pixelShader = creation.pixelShader;
    description.primitiveTopology = Tarvis::RenderTopology::TRIANGLE_LIST;
    description.frontFace = Tarvis::RenderFrontFace::CLOCKWISE;

    // Depth is on if either flag is; with write but no test the compare is ALWAYS, so every
    // fragment writes its depth.
    description.depthEnabled = creation.depthTest || creation.depthWrite;
    description.depthFunction =
        creation.depthTest ? Tarvis::RenderCompareFunction::LESS : Tarvis::RenderCompareFunction::ALWAYS;
    description.depthWriteEnabled = creation.depthWrite;
    // Clamping replaces clipping, so the two are set opposite.
    description.depthClipEnabled = !creation.depthClamp;
    description.depthTargetFormat = RenderTarget::depthBufferFormat();

    // Back faces are never culled; only cullFront removes anything.
    description.cullMode = creation.cullFront ? Tarvis::RenderFaceCulling::FRONT : Tarvis::RenderFaceCulling::NONE;

    description.renderTargetCount = 1;
    description.renderTargetFormat[0] = RenderTarget::colorBufferFormat(creation.usesHDR);
    Tarvis::RenderTargetBlend& blend = description.renderTargetBlend[0];
    // The defaults replace the target: colour and alpha are source times one plus destination
    // times zero.
    blend.srcBlend = RenderBlendFactor::ONE;
    blend.dstBlend = RenderBlendFactor::ZERO;
    blend.blendOp = RenderBlendOp::ADD;
    blend.srcBlendAlpha = RenderBlendFactor::ONE;
    blend.dstBlendAlpha = RenderBlendFactor::ZERO;
    blend.blendOpAlpha = RenderBlendOp::ADD;
    blend.renderTargetWriteMask = Tarvis::RenderColorWriteMask::ALL;
    // Colour becomes source times the second output's alpha plus destination times one minus it;
    // the second output is the pixel shader's SV_TARGET1.
    if (creation.dualSourceBlending) {
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlendFactor::SRC1_ALPHA;
        blend.dstBlend = RenderBlendFactor::INV_SRC1_ALPHA;
    }
    // Alpha adds source to destination; together with dual-source blending both overrides hold, as
    // each sets different factors.
    if (creation.alphaAccumulate) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = RenderBlendFactor::ONE;
    }

    description.multisampling = creation.multisampling;
    description.inputSlots = inputSlots().data();
    description.inputSlotsCount = kInputSlotCount;
    description.inputElements = inputElements().data();
    // One element per slot, so the slot count is also the element count.
    description.inputElementsCount = kInputSlotCount;
    // An empty list is passed as a null pointer with count 0.
    description.specConstants = creation.specConstants.empty() ? nullptr : creation.specConstants.data();
    description.specConstantsCount = static_cast<std::uint32_t>(creation.specConstants.size());
    return description;
}

std::unique_ptr<Tarvis::RenderPipeline> RasterShader::createPipeline(const RasterPipelineCreation& creation) {
    return creation.device->createGraphicsPipeline(pipelineDescription(creation));
}

// Lays out a push-constant range seen by both stages, then four descriptor sets in this order: the
// raster set, two texture array sets and the framebuffer parameters.
std::unique_ptr<Tarvis::RenderPipelineLayout> RasterShader::createPipelineLayout(Tarvis::RenderDevice& device,
                                                                                 const ShaderLibrary& library) {
    Tarvis::RenderPipelineLayoutBuilder builder;
    builder.begin();
    Tarvis::RenderPushConstantRange range;
    range.size = kPushConstantSize;
    range.stageFlags = Tarvis::RenderShaderStageFlags::VERTEX | Tarvis::RenderShaderStageFlags::PIXEL;
    builder.addPushConstant(range);
    // The builder copies each description, so the records may go right after.
    const bool raytracing = device.getCapabilities().raytracing;
    builder.addDescriptorSet(
        RasterDescriptorSet(library.linearSamplers, library.nearestSamplers, raytracing, nullptr).description());
    // One texture array description fills both texture set positions.
    const TextureArrayDescriptorSet textures(nullptr, 0);
    builder.addDescriptorSet(textures.description());
    builder.addDescriptorSet(textures.description());
    builder.addDescriptorSet(FramebufferParamsDescriptorSet(nullptr).description());
    builder.end();
    return builder.create(device);
}

} // namespace Plix
