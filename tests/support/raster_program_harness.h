/*
 * Gives tests a fixture for drawing one RasterDraw with the raster programs. SetUp builds a shader
 * library with its linear and nearest samplers, then the raster pipeline layout from them. A case
 * makes pipelines with makePipeline and passes one to drawRaster with a draw. drawRaster turns the
 * draw's fields into four descriptor sets (raster records, texture array, TMEM array, framebuffer
 * params) and fills all sixteen slots of both arrays. It then clears a background depth target and
 * the colour and depth targets, draws once, waits for the GPU and converts the target to
 * RasterPixels. Pipelines, textures and framebuffers made along the way belong to the fixture
 * until TearDown, which frees each before what it uses.
 */
#pragma once
// Draws with the raster programs on lavapipe: one draw of given records
// (RenderParams, RDPParams, RDPTile and GPUTile records, textures and TMEM
// copies) into a small colour target through a pipeline made as the
// ubershader makes its variant 0 (dual-source blending, no culling, depth
// clamp, no depth test or write), and the target's pixels read back as
// floats.
//
// The target is 16-bit unorm (the high-precision colour format), cleared to
// `RasterDraw::framebufferColor` first, so that what the blend keeps of the
// framebuffer shows. Each draw records and runs a list of its own:
//
//   RasterDraw draw;  draw.params.ccL = ...;  draw.vertices = quad(...);
//   const RasterPixels pixels = drawRaster(draw);
//   EXPECT_NEAR(pixels.at(1, 2)[0], 0.5f, kTolerance);

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "interpret/draw_call.h"
#include "interpret/draw_call_tile.h"
#include "rhi/render_command_list.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/gpu_tile.h"
#include "targets/raster_descriptor_set.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/render_target.h"
#include "targets/sampler_library.h"
#include "targets/shader_library.h"
#include "targets/shader_description.h"
#include "targets/texture_descriptor_sets.h"
#include "vulkan_readback.h"

namespace vulkan_test {

// bindVertices splits these fields into three tightly packed streams bound at vertex slots 0, 1
// and 2, in field order.
struct RasterVertex {
    // flatQuad always sets w to 1.
    std::array<float, 4> position{}; // native pixels (x, y, z, w) unless flags bit 0
    std::array<float, 2> uv{};
    std::array<float, 4> color{};
};

// A texture of the draw's texture array, R8G8B8A8 texels, red in the low
// byte (gTextures).
struct RasterTexture {
    // A default texture has no texels, so drawRaster treats it like an absent slot and binds a
    // single zero texel instead.
    RasterTexture() = default;
    // `texels` fills mip level 0 and is expected to hold width × height words. Each entry of
    // `smallerLevels` fills the next level down.
    RasterTexture(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> texels,
                  std::vector<std::vector<std::uint32_t>> smallerLevels = {})
        : width(width), height(height), texels(std::move(texels)), smallerLevels(std::move(smallerLevels)) {}

    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::vector<std::uint32_t> texels;
    // The image gets 1 + smallerLevels.size() mip levels, so two entries here make a three-level
    // texture.
    std::vector<std::vector<std::uint32_t>> smallerLevels; // mip levels 1, 2, ...
};

// Everything one drawRaster call uploads. The defaults describe render index 0 with no tiles, no
// textures, unit scales and a background at depth 1.
struct RasterDraw {
    Plix::ShaderDescription params; // the draw's RenderParams
    Plix::RDPParams rdp;
    // When empty, drawRaster binds one default-constructed record so the structured buffer is
    // never empty.
    std::vector<Plix::DrawCallTileParams> tiles; // RDPTile records
    // Empty is replaced by one default-constructed record, as for `tiles`.
    std::vector<Plix::GPUTile> gpuTiles;         // one per tile
    // Goes into word 3 of each five-word RenderIndices record.
    std::uint32_t rdpTileCount = 0;              // the draw's count; `tiles` may hold more
    // Goes into word 4 of each RenderIndices record.
    std::uint32_t highlightColor = 0;
    // Its size is the vertex count of the single instanced draw.
    std::vector<RasterVertex> vertices; // triangle list
    // Slot i of both texture arrays: textures[i] in gTextures, tmem[i] (4096
    // bytes) in gTMEM. An empty entry binds a texel of zeros.
    std::vector<RasterTexture> textures;
    // An entry replaces the default 4096 zero bytes whole and sets the width of the copy into the
    // 4096-texel one-dimensional texture.
    std::vector<std::vector<std::uint8_t>> tmem;
    // frameCount, viewUbershaders and ditherNoiseStrength fill words 0, 1 and 2 of the frame
    // constant buffer, the last one as its raw float bits.
    std::uint32_t frameCount = 0;
    std::uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
    // The framebuffer params hold kTargetSize divided by this scale. With {2, 1} and a 4-pixel
    // target they start 2, 4, 2, 1.
    std::array<float, 2> resolutionScale{1.0f, 1.0f};
    float horizontalMisalignment = 0.0f;
    // The depth that the background target is cleared to before the draw.
    float backgroundDepth = 1.0f;        // every sample
    // The sample count of the background depth target only; the colour and depth targets keep
    // their own description.
    std::uint32_t backgroundSamples = 1; // above 1 for the multisample pixel programs
    std::array<float, 4> framebufferColor{0.0f, 0.0f, 0.0f, 0.0f};
    // Sent as the push constant. The RenderIndices buffer is filled with renderIndex + 1 identical
    // records, so this index always names one.
    std::uint32_t renderIndex = 0;
    // Sent in the push-constant block together with screenOffset.
    std::array<float, 2> screenScale{1.0f, 1.0f}; // RasterParams
    std::array<float, 2> screenOffset{0.0f, 0.0f};
};

// Row-major texels of a kTargetSize-wide target. at(x, y) reads index y * width + x, so at(1, 2)
// is texel 9 of 16; vector::at throws on anything outside.
struct RasterPixels {
    std::uint32_t width = 0;
    std::vector<std::array<float, 4>> texels;
    const std::array<float, 4>& at(std::uint32_t x, std::uint32_t y) const { return texels.at(y * width + x); }
};

// Two triangles covering the target's native pixels from (0, 0) to
// (width, height) at depth z, every vertex with colour `color` and texture
// coordinate `uv`.
inline std::vector<RasterVertex> flatQuad(float width, float height, float z, std::array<float, 4> color,
                                          std::array<float, 2> uv = {0.0f, 0.0f}) {
    // Each vertex has w = 1 and shares z, uv and colour.
    const auto vertex = [&](float x, float y) { return RasterVertex{{x, y, z, 1.0f}, uv, color}; };
    // The two triangles share the diagonal from (width, 0) to (0, height).
    return {vertex(0, 0),     vertex(width, 0),      vertex(0, height),
            vertex(width, 0), vertex(width, height), vertex(0, height)};
}

// The fixture derives from ReadbackTest, which supplies the device, the command list, upload,
// recordFill, readImage and submitAndWait that this code calls.
class RasterProgramTest : public ReadbackTest {
protected:
    // Width and height of every target. 4 × 4 texels of 8 bytes each give a 128-byte readback.
    static constexpr std::uint32_t kTargetSize = 4;
    // Both texture arrays are bound with this many slots, and drawRaster fills every one on each
    // draw.
    static constexpr std::uint32_t kTextureCapacity = 16;

    // The samplers are set up before the layout is created, because the layout is made from the
    // library.
    void SetUp() override {
        ReadbackTest::SetUp();
        // Stops when the base set-up failed fatally, so nothing below touches a device that may be
        // missing.
        if (HasFatalFailure()) return;
        library = std::make_unique<Plix::ShaderLibrary>(true, false);
        library->linearSamplers.setupLinear(*device);
        library->nearestSamplers.setupNearest(*device);
        layout = Plix::RasterShader::createPipelineLayout(*device, *library);
        // A null layout stops the case here, since every pipeline and draw needs it.
        ASSERT_NE(layout, nullptr);
    }

    // Per-draw framebuffers go before the textures they attach and pipelines before their layout.
    // The layout goes before the library, and all device objects go before the base tear-down.
    void TearDown() override {
        drawFramebuffers.clear();
        drawTextures.clear();
        pipelines.clear();
        layout.reset();
        library.reset();
        ReadbackTest::TearDown();
    }

    // A pipeline of `pixelProgram` and `vertexProgram`, as the ubershader
    // builds variant 0; with `dualSource` off the target takes the program's
    // colour as it is (the noise programs). `specConstants` fix the
    // RenderParams of the specializable modules.
    struct PipelineOptions {
        // The vertex program paired with the pixel program; the ubershader vertex program unless a
        // case picks another.
        Plix::RasterProgramId vertexProgram = Plix::RasterProgramId::UbershaderVertex;
        bool dualSource = true;
        // Copied unchanged into the pipeline creation record.
        std::vector<Tarvis::RenderSpecConstant> specConstants;
    };

    // The two shader modules are local and destroyed on return; only the pipeline is kept, in
    // `pipelines`, until TearDown. A failed creation records a non-fatal failure and returns null.
    Tarvis::RenderPipeline* makePipeline(Plix::RasterProgramId pixelProgram, const PipelineOptions& options) {
        const auto vertexShader = createShader(options.vertexProgram);
        const auto pixelShader = createShader(pixelProgram);
        Plix::RasterPipelineCreation creation;
        creation.device = device.get();
        creation.pipelineLayout = layout.get();
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = pixelShader.get();
        creation.dualSourceBlending = options.dualSource;
        creation.depthClamp = true;
        // usesHDR is set together with the target format drawRaster takes from
        // colorBufferFormat(true).
        creation.usesHDR = true;
        creation.specConstants = options.specConstants;
        pipelines.push_back(Plix::RasterShader::createPipeline(creation));
        EXPECT_NE(pipelines.back(), nullptr);
        return pipelines.back().get();
    }

    // Same as above with default options: ubershader vertex program, dual-source blending on, no
    // spec constants.
    Tarvis::RenderPipeline* makePipeline(Plix::RasterProgramId pixelProgram) {
        return makePipeline(pixelProgram, PipelineOptions{});
    }

    // The raster layout every pipeline drawn here must be made on.
    const Tarvis::RenderPipelineLayout* pipelineLayout() const { return layout.get(); }

    // Records `draw` with `pipeline` into a fresh kTargetSize² target and
    // reads the target back.
    RasterPixels drawRaster(Tarvis::RenderPipeline* pipeline, const RasterDraw& draw) {
        using namespace Tarvis;
        // The set matches the layout, which holds the scene binding when the
        // device reports ray tracing.
        Plix::RasterDescriptorSet rasterSet(library->linearSamplers, library->nearestSamplers,
                                            device->getCapabilities().raytracing, device.get());
        // The three sets are locals, destroyed when drawRaster returns. That happens only after
        // submitAndWait, so the GPU no longer reads them.
        Plix::TextureArrayDescriptorSet textureSet(device.get(), kTextureCapacity);
        Plix::TextureArrayDescriptorSet tmemSet(device.get(), kTextureCapacity);
        Plix::FramebufferParamsDescriptorSet framebufferSet(device.get());

        // The per-draw records, at the indices the draw's RenderIndices name.
        const std::uint32_t frame[] = {draw.frameCount, draw.viewUbershaders, floatBits(draw.ditherNoiseStrength)};
        // constantBuffer pads these 12 bytes with zeros to 256, and the descriptor covers only the
        // 12.
        rasterSet.descriptorSet->setBuffer(rasterSet.frParams, constantBuffer(frame, sizeof(frame)), sizeof(frame),
                                           nullptr, nullptr);
        // A single RDPParams record, with stride sizeof(Plix::RDPParams).
        setStructured(rasterSet, rasterSet.instanceRDPParams, std::span(&draw.rdp, 1));
        // These are copies, so a draw with no tiles can still get one default record without
        // changing `draw`.
        std::vector<Plix::DrawCallTileParams> tiles = draw.tiles;
        std::vector<Plix::GPUTile> gpuTiles = draw.gpuTiles;
        if (tiles.empty()) tiles.emplace_back();
        if (gpuTiles.empty()) gpuTiles.emplace_back();
        setStructured(rasterSet, rasterSet.rdpTiles, std::span<const Plix::DrawCallTileParams>(tiles));
        setStructured(rasterSet, rasterSet.gpuTiles, std::span<const Plix::GPUTile>(gpuTiles));
        // One RenderIndices record is five 32-bit words (20 bytes). The first three are zero, then
        // the tile count and the highlight colour.
        const std::uint32_t indices[] = {0, 0, 0, draw.rdpTileCount, draw.highlightColor};
        std::vector<std::uint32_t> allIndices;
        // With renderIndex 2 this loop writes 15 words: three copies, so index 2 is in range.
        for (std::uint32_t i = 0; i <= draw.renderIndex; i++)
            allIndices.insert(allIndices.end(), indices, indices + 5);
        // 20 is the byte stride of one five-word record.
        setStructuredBytes(rasterSet, rasterSet.instanceRenderIndices, allIndices.data(),
                           allIndices.size() * sizeof(std::uint32_t), 20);
        setStructured(rasterSet, rasterSet.dynamicRenderParams, std::span(&draw.params, 1));

        // Native size per axis (target size divided by scale), then the scale, then the
        // misalignment. resolutionScale {2, 1} gives 2, 4, 2, 1, misalignment.
        const float framebuffer[] = {static_cast<float>(kTargetSize) / draw.resolutionScale[0],
                                     static_cast<float>(kTargetSize) / draw.resolutionScale[1], draw.resolutionScale[0],
                                     draw.resolutionScale[1], draw.horizontalMisalignment};
        // Unlike the frame buffer, this binding spans the whole 256 bytes of the padded buffer.
        framebufferSet.descriptorSet->setBuffer(
            framebufferSet.fbParams, constantBuffer(framebuffer, sizeof(framebuffer)), 256, nullptr, nullptr);

        // The colour target uses the high-precision format that readPixels decodes as four 16-bit
        // words.
        RenderTexture* color = makeTexture(texture2D(Plix::RenderTarget::colorBufferFormat(true), kTargetSize,
                                                     kTargetSize, RenderTextureFlags::RENDER_TARGET));
        // The depth attachment is single-sample and is cleared to 1.0 below.
        RenderTexture* depth =
            makeTexture(texture2D(RenderFormat::D32_FLOAT, kTargetSize, kTargetSize, RenderTextureFlags::DEPTH_TARGET));
        RenderTextureDescription backgroundDescription =
            texture2D(RenderFormat::D32_FLOAT, kTargetSize, kTargetSize, RenderTextureFlags::DEPTH_TARGET);
        // Only the background target takes the draw's sample count, so a multisample program can
        // read several samples per pixel.
        backgroundDescription.multisampling.sampleCount = draw.backgroundSamples;
        RenderTexture* background = makeTexture(backgroundDescription);
        // This descriptor write happens before the list begins; the commands below clear the
        // background and move it into DEPTH_READ before the draw samples it.
        framebufferSet.descriptorSet->setTexture(framebufferSet.gBackgroundDepth, background,
                                                 RenderTextureLayout::DEPTH_READ, nullptr);

        list->begin();
        // Every slot of both arrays holds something the shader may read.
        for (std::uint32_t slot = 0; slot < kTextureCapacity; slot++) {
            // Slots past the draw's list, and entries without texels, get a 1×1 texel of zero.
            const RasterTexture texture = slot < draw.textures.size() && !draw.textures[slot].texels.empty()
                                              ? draw.textures[slot]
                                              : RasterTexture{1, 1, {0}};
            // One level for the base image plus one per entry of smallerLevels.
            const auto levels = static_cast<std::uint32_t>(1 + texture.smallerLevels.size());
            RenderTexture* image = makeTexture(texture2D(RenderFormat::R8G8B8A8_UNORM, texture.width, texture.height,
                                                         RenderTextureFlags::NONE, levels));
            recordFill(image, 0, texture.texels);
            for (std::uint32_t level = 1; level < levels; level++) {
                recordFill(image, level, texture.smallerLevels[level - 1]);
            }
            // After its copies each image goes to SHADER_READ, the layout its descriptor names.
            barrier(RenderBarrierStages::GRAPHICS, image, RenderTextureLayout::SHADER_READ);
            textureSet.descriptorSet->setTexture(textureSet.gTextures + slot, image, RenderTextureLayout::SHADER_READ,
                                                 nullptr);

            // Default TMEM contents: 4096 zero bytes, one per texel of the R8_UINT texture.
            std::vector<std::uint8_t> bytes(4096, 0);
            if (slot < draw.tmem.size() && !draw.tmem[slot].empty()) bytes = draw.tmem[slot];
            RenderTextureDescription tmemDescription =
                texture2D(RenderFormat::R8_UINT, 4096, 1, RenderTextureFlags::NONE);
            // texture2D gives a 2D description, so the dimension is changed to one-dimensional
            // after the fact.
            tmemDescription.dimension = RenderTextureDimension::TEXTURE_1D;
            RenderTexture* tmem = makeTexture(tmemDescription);
            recordFillBytes(tmem, bytes);
            // recordFillBytes leaves the texture in COPY_DEST, so this barrier is what makes it
            // readable.
            barrier(RenderBarrierStages::GRAPHICS, tmem, RenderTextureLayout::SHADER_READ);
            tmemSet.descriptorSet->setTexture(tmemSet.gTextures + slot, tmem, RenderTextureLayout::SHADER_READ,
                                              nullptr);
        }

        barrier(RenderBarrierStages::GRAPHICS, background, RenderTextureLayout::DEPTH_WRITE);
        // A depth-only framebuffer, so clearing the background leaves the colour target untouched.
        const RenderFramebuffer* backgroundFramebuffer = makeFramebuffer(nullptr, background);
        list->setFramebuffer(backgroundFramebuffer);
        // Only depth is cleared, to draw.backgroundDepth, on every sample of the background.
        list->clearDepth(true, false, draw.backgroundDepth, 0, nullptr, 0);
        // Back to DEPTH_READ, the layout its framebuffer descriptor was written with.
        barrier(RenderBarrierStages::GRAPHICS, background, RenderTextureLayout::DEPTH_READ);

        barrier(RenderBarrierStages::GRAPHICS, color, RenderTextureLayout::COLOR_WRITE);
        barrier(RenderBarrierStages::GRAPHICS, depth, RenderTextureLayout::DEPTH_WRITE);
        list->setFramebuffer(makeFramebuffer(color, depth));
        const RenderColor clear(draw.framebufferColor[0], draw.framebufferColor[1], draw.framebufferColor[2],
                                draw.framebufferColor[3]);
        // Clearing to framebufferColor lets the blend's share of the old framebuffer show in the
        // result.
        list->clearColor(0, clear, nullptr, 0);
        list->clearDepth(true, false, 1.0f, 0, nullptr, 0);

        // The viewport and scissor cover the whole 4×4 target.
        const RenderViewport viewport{0.0f, 0.0f, static_cast<float>(kTargetSize), static_cast<float>(kTargetSize)};
        const RenderRect scissor{0, 0, static_cast<std::int32_t>(kTargetSize), static_cast<std::int32_t>(kTargetSize)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // The layout is set before the push constants and descriptor sets that are laid out by it.
        list->setGraphicsPipelineLayout(layout.get());
        list->setPipeline(pipeline);
        // renderIndex, three zero padding words, then screenScale and screenOffset, 32 bytes in
        // all.
        const RasterParamsBlock push{draw.renderIndex,
                                     {0, 0, 0},
                                     {draw.screenScale[0], draw.screenScale[1]},
                                     {draw.screenOffset[0], draw.screenOffset[1]}};
        list->setGraphicsPushConstants(0, &push);
        // Set indices 0 to 3 follow the layout: raster records, textures, TMEM, framebuffer
        // params.
        list->setGraphicsDescriptorSet(rasterSet.descriptorSet.get(), 0);
        list->setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
        list->setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
        list->setGraphicsDescriptorSet(framebufferSet.descriptorSet.get(), 3);
        bindVertices(draw.vertices);
        // One instance of all the vertices, starting at vertex 0.
        list->drawInstanced(static_cast<std::uint32_t>(draw.vertices.size()), 1, 0, 0);
        list->end();
        // Waiting here is what allows the readback and the destruction of the local descriptor
        // sets that follows.
        submitAndWait();

        return readPixels(color);
    }

private:
    // RasterParams, the raster layout's push constants.
    struct RasterParamsBlock {
        std::uint32_t renderIndex;
        std::uint32_t padding[3];
        float screenScale[2];
        float screenOffset[2];
    };
    // 4 bytes of index, 12 of padding and two 8-byte float pairs give 32.
    static_assert(sizeof(RasterParamsBlock) == 32);

    // Copies the float's bits unchanged, so 1.0f becomes 0x3F800000 for the uint32 frame buffer.
    static std::uint32_t floatBits(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // Always uses the program's SPIR-V bytecode, with the entry point named in its program record.
    std::unique_ptr<Tarvis::RenderShader> createShader(Plix::RasterProgramId id) {
        const Plix::RasterProgram& program = Plix::rasterProgram(id);
        const std::span<const std::uint8_t> bytes =
            Plix::rasterProgramBytecode(program, Tarvis::RenderShaderFormat::SPIRV);
        return device->createShader(bytes.data(), bytes.size(), program.entryPoint, Tarvis::RenderShaderFormat::SPIRV);
    }

    // Textures are kept until TearDown, so several drawRaster calls in one case pile up in
    // drawTextures.
    Tarvis::RenderTexture* makeTexture(const Tarvis::RenderTextureDescription& description) {
        drawTextures.push_back(device->createTexture(description));
        return drawTextures.back().get();
    }

    // A null colour makes a depth-only framebuffer. `&color` points at the parameter and is read
    // only during createFramebuffer.
    Tarvis::RenderFramebuffer* makeFramebuffer(const Tarvis::RenderTexture* color, const Tarvis::RenderTexture* depth) {
        Tarvis::RenderFramebufferDescription description;
        description.colorAttachments = color != nullptr ? &color : nullptr;
        description.colorAttachmentsCount = color != nullptr ? 1 : 0;
        description.depthAttachment = depth;
        drawFramebuffers.push_back(device->createFramebuffer(description));
        return drawFramebuffers.back().get();
    }

    // Always uploads exactly 256 bytes. Shorter input is zero-padded, e.g. 12 bytes plus 244
    // zeros; anything past 256 is cut off.
    Tarvis::RenderBuffer* constantBuffer(const void* bytes, std::uint64_t size) {
        std::vector<std::uint8_t> padded(256, 0);
        std::memcpy(padded.data(), bytes, std::min<std::uint64_t>(size, 256));
        return upload(padded.data(), padded.size(), Tarvis::RenderBufferFlags::CONSTANT);
    }

    // The stride is sizeof(T), so the shader sees one element per record of T.
    template <typename T>
    void setStructured(Plix::DescriptorSetRecord& record, std::uint32_t index, std::span<const T> values) {
        setStructuredBytes(record, index, values.data(), values.size_bytes(), sizeof(T));
    }

    void setStructuredBytes(Plix::DescriptorSetRecord& record, std::uint32_t index, const void* bytes,
                            std::uint64_t size, std::uint32_t stride) {
        // Each call uploads a fresh storage buffer and binds it as a structured view starting at
        // element 0.
        Tarvis::RenderBuffer* buffer = upload(bytes, size, Tarvis::RenderBufferFlags::STORAGE);
        const Tarvis::RenderBufferStructuredView structured{stride, 0};
        record.descriptorSet->setBuffer(index, buffer, 0, &structured, nullptr);
    }

    // Moves one texture to `layout` at `stages`, with no buffer barriers.
    void barrier(Tarvis::RenderBarrierStages stages, Tarvis::RenderTexture* texture,
                 Tarvis::RenderTextureLayout layout) {
        const Tarvis::RenderTextureBarrier textureBarrier(texture, layout);
        list->barriers(stages, nullptr, 0, &textureBarrier, 1);
    }

    // Fills a one-dimensional byte texture, leaving it in COPY_DEST.
    void recordFillBytes(Tarvis::RenderTexture* texture, const std::vector<std::uint8_t>& bytes) {
        // The upload takes no flags argument here, unlike the constant, storage and vertex
        // uploads.
        Tarvis::RenderBuffer* buffer = upload(bytes.data(), bytes.size());
        barrier(Tarvis::RenderBarrierStages::COPY, texture, Tarvis::RenderTextureLayout::COPY_DEST);
        // One byte per R8_UINT texel, so the row width and row pitch both equal the byte count.
        const auto width = static_cast<std::uint32_t>(bytes.size());
        list->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture),
                                Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                                    buffer, Tarvis::RenderFormat::R8_UINT, width, 1, 1, width),
                                0, 0, 0, nullptr);
    }

    // A six-vertex quad gives streams of 96, 48 and 96 bytes.
    void bindVertices(const std::vector<RasterVertex>& vertices) {
        std::vector<std::array<float, 4>> positions;
        std::vector<std::array<float, 2>> uvs;
        std::vector<std::array<float, 4>> colors;
        for (const RasterVertex& vertex : vertices) {
            positions.push_back(vertex.position);
            uvs.push_back(vertex.uv);
            colors.push_back(vertex.color);
        }
        const auto bytes = [](const auto& values) {
            return static_cast<std::uint32_t>(values.size() * sizeof(values[0]));
        };
        const Tarvis::RenderVertexBufferView views[] = {
            {upload(positions.data(), bytes(positions), Tarvis::RenderBufferFlags::VERTEX), bytes(positions)},
            {upload(uvs.data(), bytes(uvs), Tarvis::RenderBufferFlags::VERTEX), bytes(uvs)},
            {upload(colors.data(), bytes(colors), Tarvis::RenderBufferFlags::VERTEX), bytes(colors)},
        };
        // The three views are described by the raster shader's own input slots.
        list->setVertexBuffers(0, views, 3, Plix::RasterShader::inputSlots().data());
    }

    // The target's 16-bit unorm texels as floats.
    RasterPixels readPixels(Tarvis::RenderTexture* color) {
        // Four 16-bit channels make 8 bytes per texel, 128 bytes for the 4×4 target.
        const std::vector<std::uint8_t> bytes =
            readImage(color, kTargetSize, kTargetSize, std::uint64_t{kTargetSize} * kTargetSize * 8);
        RasterPixels pixels;
        pixels.width = kTargetSize;
        for (std::size_t texel = 0; texel < std::size_t{kTargetSize} * kTargetSize; texel++) {
            std::array<float, 4> value{};
            for (std::size_t channel = 0; channel < 4; channel++) {
                std::uint16_t word;
                std::memcpy(&word, bytes.data() + texel * 8 + channel * 2, sizeof(word));
                // Unorm decode: 65535 gives 1.0 and 32768 gives about 0.50001.
                value[channel] = static_cast<float>(word) / 65535.0f;
            }
            pixels.texels.push_back(value);
        }
        return pixels;
    }

    // Only its two sampler libraries are set up: the raster layout takes its
    // immutable samplers from them.
    std::unique_ptr<Plix::ShaderLibrary> library;
    std::unique_ptr<Tarvis::RenderPipelineLayout> layout;
    // Pipelines from makePipeline, owned until TearDown.
    std::vector<std::unique_ptr<Tarvis::RenderPipeline>> pipelines;
    std::vector<std::unique_ptr<Tarvis::RenderTexture>> drawTextures;
    // Framebuffers from makeFramebuffer, released in TearDown before the textures they attach.
    std::vector<std::unique_ptr<Tarvis::RenderFramebuffer>> drawFramebuffers;
};

} // namespace vulkan_test
