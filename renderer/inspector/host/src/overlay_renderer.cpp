/*
 * Draws ImGui's draw data as an overlay through the Tarvis render interface. The constructor
 * builds a sampler and a texture descriptor set, a pipeline layout with vertex-stage push
 * constants, and a blended pipeline whose input layout follows ImDrawVert. It then uploads the
 * font atlas and hands the texture's pointer to ImGui as its texture id. Each call to render
 * copies all draw lists into two upload buffers that reserve grows on demand, sets the pipeline
 * state once, and issues one indexed draw per command under a scissor clamped to the framebuffer.
 * overlayConstants maps ImGui's display coordinates to clip space for the vertex shader.
 */
#include "inspector/overlay_renderer.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "app/render_worker.h"
#include "rhi/render_builders.h"
#include "rhi/render_interface.h"
#include "shaders/overlay.ps.spv.h"
#include "shaders/overlay.vs.spv.h"
#include "targets/texture_descriptor_sets.h"

namespace Plix {

namespace {

// Floors for the first allocation, so the small buffers of early frames are not replaced again
// after a few frames of growth.
constexpr std::uint64_t kMinimumVertexBytes = 64 * 1024;
constexpr std::uint64_t kMinimumIndexBytes = 32 * 1024;

// The input element offsets and the R16_UINT index format rest on these sizes; a build with other
// vertex or index types stops here rather than drawing misread data.
static_assert(sizeof(ImDrawVert) == 20, "the overlay's input layout follows ImGui's default vertex");
static_assert(sizeof(ImDrawIdx) == 2, "the overlay's index buffers are 16-bit");

// One per-vertex slot with a stride of one ImDrawVert. The colour is ImGui's packed 8-bit RGBA, so
// it reaches the shader normalized to 0..1.
constexpr Tarvis::RenderInputSlot kVertexSlot{0, sizeof(ImDrawVert), Tarvis::RenderInputSlotClassification::PER_VERTEX};
const Tarvis::RenderInputElement kVertexElements[] = {
    {"POSITION", 0, 0, Tarvis::RenderFormat::R32G32_FLOAT, 0, offsetof(ImDrawVert, pos)},
    {"TEXCOORD", 0, 1, Tarvis::RenderFormat::R32G32_FLOAT, 0, offsetof(ImDrawVert, uv)},
    {"COLOR", 0, 2, Tarvis::RenderFormat::R8G8B8A8_UNORM, 0, offsetof(ImDrawVert, col)},
};

// SPIR-V arrays are counted in 32-bit words while createShader takes bytes: 300 words become 1200
// bytes.
std::unique_ptr<Tarvis::RenderShader> makeShader(Tarvis::RenderDevice& device, const std::uint32_t* words,
                                                 std::size_t wordCount, const char* entry) {
    return device.createShader(words, wordCount * sizeof(std::uint32_t), entry, Tarvis::RenderShaderFormat::SPIRV);
}

// Upload-heap buffers are the ones mapped from the CPU, for the font staging copy and for every
// frame's vertices and indices.
std::unique_ptr<Tarvis::RenderBuffer> makeUploadBuffer(Tarvis::RenderDevice& device, std::uint64_t size,
                                                       Tarvis::RenderBufferFlags flags) {
    Tarvis::RenderBufferDescription description;
    description.size = size;
    description.heapType = Tarvis::RenderHeapType::UPLOAD;
    description.flags = flags;
    return device.createBuffer(description);
}

// Copies the atlas into `texture` through a worker of its own and leaves the
// texture readable by shaders.
void uploadFont(Tarvis::RenderDevice& device, Tarvis::RenderTexture* texture, const unsigned char* pixels,
                std::uint32_t width, std::uint32_t height) {
    // RGBA32 is 4 bytes a texel, so a 512 by 64 atlas needs 131072 bytes; the product is taken in
    // 64 bits. If mapping fails the texture is left neither written nor moved to SHADER_READ.
    const std::uint64_t size = std::uint64_t{width} * height * 4;
    std::unique_ptr<Tarvis::RenderBuffer> staging = makeUploadBuffer(device, size, Tarvis::RenderBufferFlags::NONE);
    void* mapped = staging->map(0, nullptr);
    if (mapped == nullptr) return;
    std::memcpy(mapped, pixels, size);
    staging->unmap(0, nullptr);
    RenderWorker worker(&device, "Inspector Font Upload", Tarvis::RenderCommandListType::DIRECT);
    RenderWorkerExecution execution(&worker);
    Tarvis::RenderCommandList& list = *worker.commandList;
    // The texture must be in COPY_DEST for the copy and in SHADER_READ before the pixel shader
    // samples it, hence the two barriers around the copy.
    const Tarvis::RenderTextureBarrier toCopy(texture, Tarvis::RenderTextureLayout::COPY_DEST);
    list.barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture),
                           Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                               staging.get(), Tarvis::RenderFormat::R8G8B8A8_UNORM, width, height, 1, width),
                           0, 0, 0, nullptr);
    const Tarvis::RenderTextureBarrier toRead(texture, Tarvis::RenderTextureLayout::SHADER_READ);
    list.barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, &toRead, 1);
}

} // namespace

// x maps to x * 2/width - 1 - left * 2/width, and y the same with its sign flipped, since ImGui's
// y grows downward. With left 0 and width 800, x 0 gives -1 and x 800 gives 1; with top 0 and
// height 600, y 0 gives 1 and y 600 gives -1. A zero width or height would divide by zero, which
// render rules out first.
OverlayConstants overlayConstants(float left, float top, float width, float height) {
    OverlayConstants constants{};
    constants.scale[0] = 2.0f / width;
    constants.scale[1] = -2.0f / height;
    constants.translate[0] = -1.0f - left * constants.scale[0];
    constants.translate[1] = 1.0f - top * constants.scale[1];
    return constants;
}

OverlayRenderer::OverlayRenderer(Tarvis::RenderDevice* device, Tarvis::RenderFormat targetFormat) : device(device) {
    Tarvis::RenderSamplerDescription samplerDescription;
    samplerDescription.minFilter = Tarvis::RenderSamplerFilter::LINEAR;
    samplerDescription.magFilter = Tarvis::RenderSamplerFilter::LINEAR;
    samplerDescription.mipmapMode = Tarvis::RenderSamplerMipmapMode::LINEAR;
    samplerDescription.addressU = Tarvis::RenderSamplerAddressMode::WRAP;
    samplerDescription.addressV = Tarvis::RenderSamplerAddressMode::WRAP;
    samplerDescription.addressW = Tarvis::RenderSamplerAddressMode::WRAP;
    samplerDescription.comparisonFunc = Tarvis::RenderCompareFunction::NEVER;
    samplerDescription.borderColor = Tarvis::RenderSamplerBorderColor::TRANSPARENT_BLACK;
    samplerDescription.maxLOD = 1000.0f;
    samplerDescription.shaderVisibility = Tarvis::RenderSamplerVisibility::PIXEL;
    sampler = device->createSampler(samplerDescription);
    descriptorSet = std::make_unique<TextureSamplerDescriptorSet>(sampler.get(), device);

    // The push constant range holds one OverlayConstants for the vertex stage only, matching the
    // push at offset 0 in render. The descriptor set carries the font texture. allowInputLayout is
    // set because vertices come through the input slot declared above.
    Tarvis::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    Tarvis::RenderPushConstantRange range;
    range.size = sizeof(OverlayConstants);
    range.stageFlags = Tarvis::RenderShaderStageFlags::VERTEX;
    layoutBuilder.addPushConstant(range);
    layoutBuilder.addDescriptorSet(descriptorSet->description());
    layoutBuilder.end();
    layoutBuilder.pipelineLayoutDesc.allowInputLayout = true;
    layout = layoutBuilder.create(*device);

    // The shader objects are local and are destroyed when the constructor returns, after the
    // pipeline has been created from them.
    const std::unique_ptr<Tarvis::RenderShader> vertexShader =
        makeShader(*device, overlay_vsSPIRV, std::size(overlay_vsSPIRV), "VSMain");
    const std::unique_ptr<Tarvis::RenderShader> pixelShader =
        makeShader(*device, overlay_psSPIRV, std::size(overlay_psSPIRV), "PSMain");
    Tarvis::RenderGraphicsPipelineDescription description;
    description.pipelineLayout = layout.get();
    description.vertexShader = vertexShader.get();
    description.pixelShader = pixelShader.get();
    description.renderTargetCount = 1;
    description.renderTargetFormat[0] = targetFormat;
    Tarvis::RenderTargetBlend& blend = description.renderTargetBlend[0];
    // Colour is blended as src * alpha + dst * (1 - alpha); alpha adds src alpha to dst alpha
    // scaled by (1 - src alpha).
    blend.blendEnabled = true;
    blend.srcBlend = Tarvis::RenderBlendFactor::SRC_ALPHA;
    blend.dstBlend = Tarvis::RenderBlendFactor::INV_SRC_ALPHA;
    blend.blendOp = Tarvis::RenderBlendOp::ADD;
    blend.srcBlendAlpha = Tarvis::RenderBlendFactor::ONE;
    blend.dstBlendAlpha = Tarvis::RenderBlendFactor::INV_SRC_ALPHA;
    blend.blendOpAlpha = Tarvis::RenderBlendOp::ADD;
    description.inputSlots = &kVertexSlot;
    description.inputSlotsCount = 1;
    description.inputElements = kVertexElements;
    description.inputElementsCount = static_cast<std::uint32_t>(std::size(kVertexElements));
    pipeline = device->createGraphicsPipeline(description);

    // The texture is made at the atlas's size with a single mip level and is only bound when the
    // descriptor set exists. The texture id given to ImGui is not read back by render, which binds
    // this one set for every command.
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    Tarvis::RenderTextureDescription textureDescription;
    textureDescription.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    textureDescription.width = static_cast<std::uint32_t>(width);
    textureDescription.height = static_cast<std::uint32_t>(height);
    textureDescription.depth = 1;
    textureDescription.mipLevels = 1;
    textureDescription.arraySize = 1;
    textureDescription.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
    fontTexture = device->createTexture(textureDescription);
    uploadFont(*device, fontTexture.get(), pixels, textureDescription.width, textureDescription.height);
    if (descriptorSet->descriptorSet != nullptr)
        descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, fontTexture.get(),
                                                 Tarvis::RenderTextureLayout::SHADER_READ, nullptr);
    io.Fonts->SetTexID(static_cast<ImTextureID>(fontTexture.get()));
}

// The texture id is cleared only while an ImGui context is current; the inspector destroys this
// renderer before destroying its context.
OverlayRenderer::~OverlayRenderer() {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::GetIO().Fonts->SetTexID(nullptr);
}

// A buffer is replaced, not copied, since render rewrites all of its contents each frame. Growth
// doubles the need: 40000 vertex bytes against a smaller capacity give max(65536, 80000) = 80000.
// Returns false when either buffer could not be created, and render then draws nothing.
bool OverlayRenderer::reserve(std::uint64_t vertexBytes, std::uint64_t indexBytes) {
    if (vertexBytes > vertexCapacity) {
        vertexCapacity = std::max(kMinimumVertexBytes, vertexBytes * 2);
        vertexBuffer = makeUploadBuffer(*device, vertexCapacity, Tarvis::RenderBufferFlags::VERTEX);
    }
    if (indexBytes > indexCapacity) {
        indexCapacity = std::max(kMinimumIndexBytes, indexBytes * 2);
        indexBuffer = makeUploadBuffer(*device, indexCapacity, Tarvis::RenderBufferFlags::INDEX);
    }
    return vertexBuffer != nullptr && indexBuffer != nullptr;
}

void OverlayRenderer::render(const ImDrawData& drawData, Tarvis::RenderCommandList& commandList,
                             std::uint32_t framebufferWidth, std::uint32_t framebufferHeight) {
    // An empty frame or a display of zero size draws nothing; this also keeps overlayConstants
    // from dividing by zero.
    if (drawData.TotalVtxCount <= 0 || drawData.DisplaySize.x <= 0.0f || drawData.DisplaySize.y <= 0.0f) return;
    const std::uint64_t vertexBytes = std::uint64_t(drawData.TotalVtxCount) * sizeof(ImDrawVert);
    const std::uint64_t indexBytes = std::uint64_t(drawData.TotalIdxCount) * sizeof(ImDrawIdx);
    if (!reserve(vertexBytes, indexBytes)) return;
    auto* vertices = static_cast<std::uint8_t*>(vertexBuffer->map(0, nullptr));
    auto* indices = static_cast<std::uint8_t*>(indexBuffer->map(0, nullptr));
    // If only one buffer mapped, it is unmapped again before the frame is skipped.
    if (vertices == nullptr || indices == nullptr) {
        if (vertices != nullptr) vertexBuffer->unmap(0, nullptr);
        if (indices != nullptr) indexBuffer->unmap(0, nullptr);
        return;
    }
    // Lists are packed back to back in list order; the draw loop below walks the same order to
    // find where each list begins.
    for (int i = 0; i < drawData.CmdListsCount; i++) {
        const ImDrawList& list = *drawData.CmdLists[i];
        const std::size_t vertexSize = std::size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert);
        const std::size_t indexSize = std::size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx);
        std::memcpy(vertices, list.VtxBuffer.Data, vertexSize);
        std::memcpy(indices, list.IdxBuffer.Data, indexSize);
        vertices += vertexSize;
        indices += indexSize;
    }
    vertexBuffer->unmap(0, nullptr);
    indexBuffer->unmap(0, nullptr);

    // The viewport is in framebuffer pixels: a 1280 by 720 display at scale 2 gives 2560 by 1440.
    const ImVec2 scale = drawData.FramebufferScale;
    Tarvis::RenderViewport viewport;
    viewport.width = drawData.DisplaySize.x * scale.x;
    viewport.height = drawData.DisplaySize.y * scale.y;
    viewport.maxDepth = 1.0f;
    commandList.setViewports(&viewport, 1);
    commandList.setPipeline(pipeline.get());
    commandList.setGraphicsPipelineLayout(layout.get());
    commandList.setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    const OverlayConstants constants =
        overlayConstants(drawData.DisplayPos.x, drawData.DisplayPos.y, drawData.DisplaySize.x, drawData.DisplaySize.y);
    commandList.setGraphicsPushConstants(0, &constants);
    const Tarvis::RenderVertexBufferView vertexView{vertexBuffer.get(), static_cast<std::uint32_t>(vertexBytes)};
    commandList.setVertexBuffers(0, &vertexView, 1, &kVertexSlot);
    const Tarvis::RenderIndexBufferView indexView{indexBuffer.get(), static_cast<std::uint32_t>(indexBytes),
                                                  Tarvis::RenderFormat::R16_UINT};
    commandList.setIndexBuffer(&indexView);

    // A command's IdxOffset and VtxOffset are relative to its own list, so the running totals of
    // earlier lists are added to them; the 16-bit indices stay relative to that base vertex.
    std::uint32_t vertexOffset = 0;
    std::uint32_t indexOffset = 0;
    const ImVec2 origin = drawData.DisplayPos;
    for (int i = 0; i < drawData.CmdListsCount; i++) {
        const ImDrawList& list = *drawData.CmdLists[i];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // Callbacks are never added by the overlay's windows.
            if (command.UserCallback != nullptr) continue;
            // The clip rectangle moves from display to framebuffer pixels and is clamped to the
            // framebuffer. ClipRect (10, 20, 110, 220) with origin 0, scale 1 and a 100 by 200
            // framebuffer gives 10, 20, 100, 200; a rectangle left empty after clamping is
            // skipped.
            const float left = std::max(0.0f, (command.ClipRect.x - origin.x) * scale.x);
            const float top = std::max(0.0f, (command.ClipRect.y - origin.y) * scale.y);
            const float right = std::min(float(framebufferWidth), (command.ClipRect.z - origin.x) * scale.x);
            const float bottom = std::min(float(framebufferHeight), (command.ClipRect.w - origin.y) * scale.y);
            if (right <= left || bottom <= top) continue;
            // The float edges are truncated toward zero when converted to integers.
            const Tarvis::RenderRect scissor{std::int32_t(left), std::int32_t(top), std::int32_t(right),
                                             std::int32_t(bottom)};
            commandList.setScissors(&scissor, 1);
            commandList.drawIndexedInstanced(command.ElemCount, 1, indexOffset + command.IdxOffset,
                                             std::int32_t(vertexOffset + command.VtxOffset), 0);
        }
        vertexOffset += std::uint32_t(list.VtxBuffer.Size);
        indexOffset += std::uint32_t(list.IdxBuffer.Size);
    }
}

} // namespace Plix
