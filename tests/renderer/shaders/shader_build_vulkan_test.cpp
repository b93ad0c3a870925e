// Modules made by the shader build step, run on lavapipe under the
// validation layer: each rule of the step shows in what the GPU writes, and
// a module the step got wrong draws a validation message or a wrong picture.

#include "vulkan_readback.h"

#include "rhi/render_builders.h"
#include "targets/spirv_specializer.h"

#include "shaders/dual_source.ps.spv.h"
#include "shaders/fullscreen.vs.spv.h"
#include "shaders/specializable.cs.spv.h"
#include "shaders/storage_write.cs.spv.h"
#include "shaders/unbounded_textures.cs.spv.h"

#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace Tarvis;
using vulkan_test::bufferOf;
using vulkan_test::samePicture;
using vulkan_test::texture2D;

// Packs the channels into the word an R8G8B8A8 texel reads as, with red in the lowest byte. For
// example, rgba8(64, 0, 191, 255) is 0xFFBF0040.
constexpr std::uint32_t rgba8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

class shader_build_vulkan : public vulkan_test::ReadbackTest {
protected:
    // The description points into `sets` without owning it, so `sets` must outlive the create
    // call. An empty vector gives a layout with no sets.
    std::unique_ptr<RenderPipelineLayout> layoutOf(const std::vector<RenderDescriptorSetDescription>& sets) {
        RenderPipelineLayoutDescription description;
        description.descriptorSetDescs = sets.data();
        description.descriptorSetDescsCount = static_cast<std::uint32_t>(sets.size());
        return device->createPipelineLayout(description);
    }

    // Every compute module here is built with the entry point CSMain. `bytes` is the module's size
    // in bytes, not a count of words.
    std::unique_ptr<RenderPipeline> computePipeline(const RenderPipelineLayout* layout, const std::uint32_t* words,
                                                    std::size_t bytes) {
        std::unique_ptr<RenderShader> shader = device->createShader(words, bytes, "CSMain", RenderShaderFormat::SPIRV);
        RenderComputePipelineDescription description;
        description.pipelineLayout = layout;
        description.computeShader = shader.get();
        return device->createComputePipeline(description);
    }

    std::unique_ptr<RenderBuffer> storageBuffer(std::uint64_t size) {
        return device->createBuffer(bufferOf(size, RenderHeapType::DEFAULT,
                                             RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS));
    }

    // Copies `count` words of a storage buffer the list wrote and returns them.
    std::vector<std::uint32_t> recordReadback(RenderBuffer* storage, std::uint32_t count) {
        // Ends the list and submits it, so the caller must already have begun the list and
        // recorded the work that writes `storage`. The list is left ended, and the next use must
        // begin it again.
        auto readback = device->createBuffer(
            bufferOf(count * sizeof(std::uint32_t), RenderHeapType::READBACK, RenderBufferFlags::NONE));
        const RenderBufferBarrier copyBarriers[] = {{storage, RenderBufferAccess::READ},
                                                    {readback.get(), RenderBufferAccess::WRITE}};
        // Before the copy, the storage buffer is made readable and the readback buffer writable.
        list->barriers(RenderBarrierStages::COPY, copyBarriers, 2, nullptr, 0);
        list->copyBufferRegion(readback.get(), storage, count * sizeof(std::uint32_t));
        list->barriers(RenderBarrierStages::COPY, &copyBarriers[1], 1, nullptr, 0);
        list->end();
        // Waiting here means the copy has finished before the host reads the readback buffer.
        submitAndWait();
        return readBuffer<std::uint32_t>(readback.get(), count);
    }
};

// SV_Target1 at Location 0 Index 1 is the second source of the blend: red
// over blue by its alpha, a quarter in the top half and three quarters in
// the bottom half. Both halves also show the vertex module's y inversion.
TEST_F(shader_build_vulkan, dual_source_module_blends_by_its_second_colour) {
    constexpr std::uint32_t kSize = 4;
    auto target = device->createTexture(
        texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize, RenderTextureFlags::RENDER_TARGET));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDescription framebufferDescription;
    framebufferDescription.colorAttachments = attachments;
    framebufferDescription.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDescription);

    auto layout = layoutOf({});
    auto vertex = device->createShader(fullscreen_vsSPIRV, sizeof(fullscreen_vsSPIRV), "VSMain",
                                       RenderShaderFormat::SPIRV);
    auto pixel =
        device->createShader(dual_source_psSPIRV, sizeof(dual_source_psSPIRV), "PSMain", RenderShaderFormat::SPIRV);
    RenderGraphicsPipelineDescription description;
    description.pipelineLayout = layout.get();
    description.vertexShader = vertex.get();
    description.pixelShader = pixel.get();
    description.renderTargetCount = 1;
    description.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    RenderTargetBlend& blend = description.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlendFactor::SRC1_ALPHA;
    blend.dstBlend = RenderBlendFactor::INV_SRC1_ALPHA;
    blend.blendOp = RenderBlendOp::ADD;
    blend.srcBlendAlpha = RenderBlendFactor::ONE;
    blend.dstBlendAlpha = RenderBlendFactor::ZERO;
    blend.blendOpAlpha = RenderBlendOp::ADD;
    auto pipeline = device->createGraphicsPipeline(description);
    ASSERT_NE(pipeline, nullptr);

    list->begin();
    const RenderTextureBarrier toColor(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    // The blue clear is the destination of the blend.
    list->clearColor(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f}, nullptr, 0);
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const RenderViewport viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor{0, 0, int(kSize), int(kSize)};
    list->setScissors(&scissor, 1);
    // Three vertices with no vertex buffer bound, so their positions come from the vertex module.
    list->drawInstanced(3, 1, 0, 0);
    list->end();
    submitAndWait();

    // 0.25 × 255 = 63.75 and 0.75 × 255 = 191.25, rounded to the nearest.
    std::vector<std::uint32_t> expected(kSize * kSize, rgba8(64, 0, 191, 255));
    // Texels 8 to 15 are rows 2 and 3 of the 4×4 target, the bottom half. There the second
    // colour's alpha of 0.75 gives red 191 and blue 64. The stored alpha is always the first
    // colour's own alpha, because of ONE and ZERO.
    std::fill(expected.begin() + kSize * kSize / 2, expected.end(), rgba8(191, 0, 64, 255));
    EXPECT_TRUE(samePicture(readTexels(target.get()), expected, kSize));
}

// A float4 storage image with no format of its own writes an R8G8B8A8_UNORM
// texture. (Typed Rgba32f it would be undefined behaviour that lavapipe and
// this validation layer let pass: the format itself is checked by the
// reflection test.)
TEST_F(shader_build_vulkan, float4_storage_module_writes_an_rgba8_texture) {
    // One dispatch of a single group is enough because the module's group is 8×8×1, matching this
    // 8×8 texture.
    constexpr std::uint32_t kSize = 8;
    auto texture = device->createTexture(texture2D(RenderFormat::R8G8B8A8_UNORM, kSize, kSize,
                                                   RenderTextureFlags::STORAGE | RenderTextureFlags::UNORDERED_ACCESS));
    RenderDescriptorSetBuilder builder;
    builder.begin();
    const std::uint32_t output = builder.addRange(RenderDescriptorRangeType::READ_WRITE_TEXTURE, 0, 1);
    builder.end();
    auto set = builder.create(*device);
    auto layout = layoutOf({builder.descriptorSetDesc});
    auto pipeline = computePipeline(layout.get(), storage_write_csSPIRV, sizeof(storage_write_csSPIRV));
    set->setTexture(output, texture.get(), RenderTextureLayout::GENERAL, nullptr);

    list->begin();
    // Storage writes need the texture in the GENERAL layout, which is also the layout the set
    // binds it with.
    const RenderTextureBarrier toGeneral(texture.get(), RenderTextureLayout::GENERAL);
    list->barriers(RenderBarrierStages::COMPUTE, nullptr, 0, &toGeneral, 1);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.get(), 0);
    list->dispatch(1, 1, 1);
    list->end();
    submitAndWait();

    std::vector<std::uint32_t> expected;
    for (std::uint32_t y = 0; y < kSize; y++) {
        // Red and green rise by 17 per column and row, so texel (3, 2) is rgba8(51, 34, 255, 0).
        for (std::uint32_t x = 0; x < kSize; x++) expected.push_back(rgba8(17 * x, 17 * y, 255, 0));
    }
    EXPECT_TRUE(samePicture(readTexels(texture.get()), expected, kSize));
}

// `words` are the values of specialization constants 0 to 4, given by id. `expected` gives the
// value thread `thread` must write.
struct SpecializationCase {
    const char* name;
    std::uint32_t words[5];
    std::uint32_t (*expected)(std::uint32_t thread);
};

// The values the fixture computes, worked by hand: word0 + thread, times
// word1 when flags bit 0 is set, else xor word2; then word3 << i for i 0-3
// added (word3 = 2: 2 + 4 + 8 + 16 = 30).
constexpr SpecializationCase kSpecializationCases[] = {
    {"multiply", {100, 3, 0x55, 2, 1}, [](std::uint32_t t) { return (100 + t) * 3 + 30; }},
    {"xor", {100, 3, 0x55, 2, 0}, [](std::uint32_t t) { return ((100 + t) ^ 0x55) + 30; }},
};

// The specializable module parses, and its specialized form, without a
// specialization constant left, computes what the constants say.
TEST_F(shader_build_vulkan, specializable_module_parses_and_specializes) {
    // The module is parsed once, and each case specializes it again with its own constants.
    Plix::SpirvSpecializer module;
    ASSERT_TRUE(module.parse(specializable_csSPIRV, sizeof(specializable_csSPIRV)));

    constexpr std::uint32_t kThreads = 64;
    auto storage = storageBuffer(kThreads * sizeof(std::uint32_t));
    RenderDescriptorSetBuilder builder;
    builder.begin();
    const std::uint32_t output = builder.addRange(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 0, 1);
    builder.end();
    auto set = builder.create(*device);
    auto layout = layoutOf({builder.descriptorSetDesc});
    // A structured view of 4-byte elements, one uint per thread.
    const RenderBufferStructuredView structured{sizeof(std::uint32_t), 0};
    set->setBuffer(output, storage.get(), 0, &structured, nullptr);

    for (const SpecializationCase& c : kSpecializationCases) {
        SCOPED_TRACE(c.name);
        std::vector<Plix::SpirvSpecializer::SpecConstant> constants;
        for (std::uint32_t id = 0; id < 5; id++) constants.push_back({id, {c.words[id]}});
        std::vector<std::uint32_t> specialized;
        ASSERT_TRUE(module.specialize(constants, specialized, true));
        // Walks the instructions after the five-word SPIR-V header. Each instruction's first word
        // holds its word count in the high 16 bits and its opcode in the low 16. A zero count
        // would never advance the loop, hence the assertion.
        for (std::size_t at = 5; at < specialized.size(); at += specialized[at] >> 16) {
            ASSERT_NE(specialized[at] >> 16, 0u);
            EXPECT_NE(specialized[at] & 0xFFFFu, static_cast<std::uint32_t>(spv::OpSpecConstant));
        }

        // The pipeline takes a size in bytes, so the word count is multiplied by 4.
        auto pipeline = computePipeline(layout.get(), specialized.data(), specialized.size() * sizeof(std::uint32_t));
        list->begin();
        // Each case writes the same buffer, so it is made writable again before each dispatch.
        const RenderBufferBarrier toWrite(storage.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStages::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->dispatch(1, 1, 1);
        // The readback ends and submits the list, so the next case begins a new one.
        const std::vector<std::uint32_t> values = recordReadback(storage.get(), kThreads);
        // For example, in the multiply case thread 5 writes (100 + 5) × 3 + 30 = 345. In the xor
        // case thread 0 writes (0x64 ^ 0x55) + 30 = 49 + 30 = 79.
        for (std::uint32_t t = 0; t < kThreads; t++) ASSERT_EQ(values[t], c.expected(t)) << "thread " << t;
    }
}

// An array declared UNBOUNDED_ARRAY is a runtime array, bound by a set whose
// last range is boundless.
TEST_F(shader_build_vulkan, unbounded_array_module_reads_a_boundless_set) {
    // Boundless sets rely on descriptor indexing, so without it the rest cannot run.
    ASSERT_TRUE(device->getCapabilities().descriptorIndexing) << "lavapipe has descriptor indexing";
    // Three 2-texel-high textures of different widths. The module writes each one's width into its
    // own storage word.
    const std::uint32_t widths[] = {4, 8, 16};
    std::vector<std::unique_ptr<RenderTexture>> textures;
    std::vector<RenderTextureBarrier> toRead;
    for (const std::uint32_t width : widths) {
        textures.push_back(
            device->createTexture(texture2D(RenderFormat::R8G8B8A8_UNORM, width, 2, RenderTextureFlags::NONE)));
        toRead.emplace_back(textures.back().get(), RenderTextureLayout::SHADER_READ);
    }
    // sizeof(widths) is 12 bytes, one word per texture.
    auto storage = storageBuffer(sizeof(widths));

    RenderDescriptorSetBuilder outputBuilder;
    outputBuilder.begin();
    const std::uint32_t output = outputBuilder.addRange(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 0, 1);
    outputBuilder.end();
    RenderDescriptorSetBuilder textureBuilder;
    textureBuilder.begin();
    // The texture range starts at binding 0 with 8192 slots. Only the first three are filled
    // below.
    const std::uint32_t first = textureBuilder.addRange(RenderDescriptorRangeType::TEXTURE, 0, 8192);
    // Closing the builder with true makes its last range the boundless one that the module's
    // runtime array reads.
    textureBuilder.end(true, 3);
    auto outputSet = outputBuilder.create(*device);
    auto textureSet = textureBuilder.create(*device);
    // The output set goes to index 0 and the texture array to index 1, matching the sets the
    // module declares.
    auto layout = layoutOf({outputBuilder.descriptorSetDesc, textureBuilder.descriptorSetDesc});
    auto pipeline = computePipeline(layout.get(), unbounded_textures_csSPIRV, sizeof(unbounded_textures_csSPIRV));
    const RenderBufferStructuredView structured{sizeof(std::uint32_t), 0};
    outputSet->setBuffer(output, storage.get(), 0, &structured, nullptr);
    for (std::uint32_t k = 0; k < 3; k++)
        textureSet->setTexture(first + k, textures[k].get(), RenderTextureLayout::SHADER_READ, nullptr);

    list->begin();
    const RenderBufferBarrier toWrite(storage.get(), RenderBufferAccess::WRITE);
    // A single barrier call makes the storage buffer writable and all three textures readable.
    list->barriers(RenderBarrierStages::COMPUTE, &toWrite, 1, toRead.data(), 3);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(outputSet.get(), 0);
    list->setComputeDescriptorSet(textureSet.get(), 1);
    // Three groups of one thread, one for each texture, since the module's group is 1×1×1.
    list->dispatch(3, 1, 1);
    EXPECT_EQ(recordReadback(storage.get(), 3), (std::vector<std::uint32_t>{4, 8, 16}));
}

} // namespace
