/*
 * Turns a FixedProgram entry into the pieces needed to create its pipeline: a descriptor set
 * record per set kind, a pipeline layout, and a graphics pipeline description.
 * createFixedPipelineLayout builds a layout from the program's push constant size and its set
 * kinds, making a temporary record for each kind only to read its description.
 * fixedGraphicsPipeline fills a single-target description. Its color format follows the program's
 * target and the HDR flag, its blending makes output replace the target, and depth and
 * multisampling are added only when the program asks for them.
 */
#include "targets/fixed_programs.h"

#include "rhi/render_builders.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/texture_descriptor_sets.h"

namespace Plix {

// Maps each set kind to its concrete record type, built against the given device; only
// TextureSampler takes the sampler, and every other kind ignores it.
std::unique_ptr<DescriptorSetRecord> makeDescriptorSetRecord(FixedSetKind kind, Tarvis::RenderDevice* device,
                                                             const Tarvis::RenderSampler* sampler) {
    switch (kind) {
    case FixedSetKind::TextureCopy:
        return std::make_unique<TextureCopyDescriptorSet>(device);
    case FixedSetKind::Texture:
        return std::make_unique<TextureDescriptorSet>(device);
    case FixedSetKind::TextureSampler:
        return std::make_unique<TextureSamplerDescriptorSet>(sampler, device);
    case FixedSetKind::ChangeCount:
        return std::make_unique<ChangeCountDescriptorSet>(device);
    case FixedSetKind::FramebufferWrite:
        return std::make_unique<FramebufferWriteDescriptorSet>(device);
    case FixedSetKind::FramebufferChanges:
        return std::make_unique<FramebufferChangesDescriptorSet>(device);
    case FixedSetKind::FramebufferChangesDraw:
        return std::make_unique<FramebufferChangesDrawDescriptorSet>(device);
    case FixedSetKind::FramebufferReinterpret:
        return std::make_unique<FramebufferReinterpretDescriptorSet>(device);
    case FixedSetKind::FramebufferReadBuffer:
        return std::make_unique<FramebufferReadBufferDescriptorSet>(device);
    case FixedSetKind::FramebufferReadTexture:
        return std::make_unique<FramebufferReadTextureDescriptorSet>(device);
    case FixedSetKind::RSPModify:
        return std::make_unique<RSPModifyDescriptorSet>(device);
    case FixedSetKind::RSPProcess:
        return std::make_unique<RSPProcessDescriptorSet>(device);
    case FixedSetKind::RSPWorld:
        return std::make_unique<RSPWorldDescriptorSet>(device);
    case FixedSetKind::VertexTestZ:
        return std::make_unique<VertexTestZDescriptorSet>(device);
    case FixedSetKind::FramebufferParams:
        return std::make_unique<FramebufferParamsDescriptorSet>(device);
    }
    // Reached only for a kind value outside the listed enumerators, in which case the caller gets
    // no record.
    return nullptr;
}

// Builds a layout with at most one push constant range plus one descriptor set for each kind that
// program.setKinds() yields, added in that order.
std::unique_ptr<Tarvis::RenderPipelineLayout> createFixedPipelineLayout(const FixedProgram& program,
                                                                        Tarvis::RenderDevice& device,
                                                                        const Tarvis::RenderSampler* sampler) {
    Tarvis::RenderPipelineLayoutBuilder builder;
    builder.begin();
    // A program whose pushSize is 0, such as Idle or ChangeCountReset in the program table, gets
    // no push constant range; otherwise the range is visible only to the program's own stage.
    if (program.pushSize > 0) {
        Tarvis::RenderPushConstantRange range;
        range.size = program.pushSize;
        range.stageFlags = program.stage;
        builder.addPushConstant(range);
    }
    // The builder copies each description, so the records may go right after.
    for (const FixedSetKind kind : program.setKinds()) {
        // Each record is made with a null device, so it serves only to produce its description;
        // sampler is still forwarded because TextureSampler records are built with it.
        builder.addDescriptorSet(makeDescriptorSetRecord(kind, nullptr, sampler)->description());
    }
    // end() has to come after every add call and before create(), which builds the layout on
    // device.
    builder.end();
    return builder.create(device);
}

// HDR picks 16 bits per channel instead of 8; both are four-channel unsigned normalized formats.
Tarvis::RenderFormat fixedColorFormat(bool usesHDR) {
    return usesHDR ? Tarvis::RenderFormat::R16G16B16A16_UNORM : Tarvis::RenderFormat::R8G8B8A8_UNORM;
}

// Returns the description by value; layout and shaders are stored as plain pointers, so the caller
// keeps them alive for as long as the description is used.
Tarvis::RenderGraphicsPipelineDescription fixedGraphicsPipeline(const FixedProgram& program,
                                                                const Tarvis::RenderPipelineLayout* layout,
                                                                const Tarvis::RenderShader* vertexShader,
                                                                const Tarvis::RenderShader* pixelShader, bool usesHDR,
                                                                const Tarvis::RenderMultisampling& current) {
    Tarvis::RenderGraphicsPipelineDescription description;
    description.pipelineLayout = layout;
    description.vertexShader = vertexShader;
    description.pixelShader = pixelShader;
    description.renderTargetCount = 1;
    // A SwapChain target always uses B8G8R8A8 whatever usesHDR says; every other target follows
    // fixedColorFormat, for example R16G16B16A16_UNORM when usesHDR is true.
    description.renderTargetFormat[0] = program.target == FixedTarget::SwapChain ? Tarvis::RenderFormat::B8G8R8A8_UNORM
                                                                                 : fixedColorFormat(usesHDR);
    // Factors ONE and ZERO with ADD give source*1 + dest*0, so each fragment replaces what the
    // target held, for color and alpha alike.
    description.renderTargetBlend[0].srcBlend = Tarvis::RenderBlendFactor::ONE;
    description.renderTargetBlend[0].dstBlend = Tarvis::RenderBlendFactor::ZERO;
    description.renderTargetBlend[0].blendOp = Tarvis::RenderBlendOp::ADD;
    description.renderTargetBlend[0].srcBlendAlpha = Tarvis::RenderBlendFactor::ONE;
    description.renderTargetBlend[0].dstBlendAlpha = Tarvis::RenderBlendFactor::ZERO;
    description.renderTargetBlend[0].blendOpAlpha = Tarvis::RenderBlendOp::ADD;
    description.renderTargetBlend[0].renderTargetWriteMask = Tarvis::RenderColorWriteMask::ALL;
    // With compare ALWAYS every fragment passes the test and writes its depth, so the shader's
    // depth output overwrites the target unconditionally; programs without writesDepth get no
    // depth target at all.
    if (program.writesDepth) {
        description.depthEnabled = true;
        description.depthWriteEnabled = true;
        description.depthFunction = Tarvis::RenderCompareFunction::ALWAYS;
        description.depthTargetFormat = Tarvis::RenderFormat::D32_FLOAT;
    }
    // Only programs marked Current take the caller's multisampling, for example ColorToDepthMs4;
    // One keeps the description's default multisampling.
    if (program.samples == FixedSamples::Current) description.multisampling = current;
    return description;
}

} // namespace Plix
