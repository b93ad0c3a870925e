#pragma once
// Textures, framebuffers and buffers for tests that run the fixed programs:
// made on the case's device, filled from the host and kept until the case
// ends.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fixed_program_harness.h"
#include "rhi/render_command_list.h"
#include "vulkan_texture.h"

namespace program_test {

// Four 8-bit channels as one R8G8B8A8 texel, red in the low byte.
constexpr std::uint32_t rgba8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The RGBA16 colour of a console word as R8G8B8A8 bytes: each 5-bit channel
// widened to (v << 3) | (v >> 2), alpha from bit 0.
constexpr std::uint32_t rgba16AsBytes(std::uint32_t word) {
    const auto expand = [](std::uint32_t v) { return (v << 3) | (v >> 2); };
    return rgba8(expand((word >> 11) & 31), expand((word >> 6) & 31), expand((word >> 1) & 31),
                 (word & 1) != 0 ? 255 : 0);
}

// The constants of the per-sample fixture (fixtures/per_sample.ps.hlsl),
// which gives every sample of a four-sample target a colour and depth of
// its own.
struct PerSampleCB {
    std::array<float, 4> colors[4];
    std::array<float, 4> depths;
};

// The fixture's row; each test binary builds the module under a name of its
// own.
constexpr Plix::FixedProgram perSampleProgram(std::span<const std::uint32_t> spirv) {
    Plix::FixedProgram program;
    program.module = "per_sample.ps";
    program.stage = Tarvis::RenderShaderStageFlags::PIXEL;
    program.spirv = spirv;
    program.pushBlock = "PerSampleCB";
    program.pushSize = sizeof(PerSampleCB);
    program.target = Plix::FixedTarget::Color;
    program.writesDepth = true;
    program.samples = Plix::FixedSamples::Current;
    return program;
}

class ProgramTextureTest : public vulkan_test::FixedProgramTest {
protected:
    void TearDown() override {
        framebuffers.clear();
        views.clear();
        buffers.clear();
        textures.clear();
        FixedProgramTest::TearDown();
    }

    Tarvis::RenderTexture*
    makeTexture(Tarvis::RenderFormat format, std::uint32_t width, std::uint32_t height,
                Tarvis::RenderTextureFlags flags, std::uint32_t samples = 1,
                Tarvis::RenderTextureDimension dimension = Tarvis::RenderTextureDimension::TEXTURE_2D) {
        Tarvis::RenderTextureDescription description = vulkan_test::texture2D(format, width, height, flags);
        description.dimension = dimension;
        description.multisampling.sampleCount = samples;
        textures.push_back(device->createTexture(description));
        return textures.back().get();
    }

    // Fills mip 0 of `texture` with `texels`, row after row, tightly packed,
    // and leaves it in COPY_DEST. Records into the open list.
    template <typename Texel> void recordUpload(Tarvis::RenderTexture* texture, const std::vector<Texel>& texels) {
        const Tarvis::RenderTextureDescription& description = static_cast<Tarvis::VulkanTexture*>(texture)->desc;
        Tarvis::RenderBuffer* buffer = upload(texels.data(), texels.size() * sizeof(Texel));
        const Tarvis::RenderTextureBarrier toCopy(texture, Tarvis::RenderTextureLayout::COPY_DEST);
        list->barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            Tarvis::RenderTextureCopyLocation::Subresource(texture),
            Tarvis::RenderTextureCopyLocation::PlacedFootprint(buffer, description.format, description.width,
                                                               description.height, 1, description.width),
            0, 0, 0, nullptr);
    }

    // A host-visible buffer of 32-bit words that programs read as a
    // formatted buffer or write as a read-write one (`writable`), read back
    // with readBuffer once the list has run and a barrier for the copy stage
    // has made the writes visible to the host.
    Tarvis::RenderBuffer* makeWordBuffer(const std::vector<std::uint32_t>& words, bool writable) {
        Tarvis::RenderBufferFlags flags = Tarvis::RenderBufferFlags::FORMATTED;
        if (writable) flags |= Tarvis::RenderBufferFlags::STORAGE | Tarvis::RenderBufferFlags::UNORDERED_ACCESS;
        buffers.push_back(device->createBuffer(
            vulkan_test::bufferOf(words.size() * sizeof(std::uint32_t), Tarvis::RenderHeapType::UPLOAD, flags)));
        std::memcpy(buffers.back()->map(0, nullptr), words.data(), words.size() * sizeof(std::uint32_t));
        buffers.back()->unmap(0, nullptr);
        return buffers.back().get();
    }

    // A structured buffer of 32-bit words, host-visible like makeWordBuffer's.
    Tarvis::RenderBuffer* makeStructuredBuffer(const std::vector<std::uint32_t>& words) {
        buffers.push_back(device->createBuffer(
            vulkan_test::bufferOf(words.size() * sizeof(std::uint32_t), Tarvis::RenderHeapType::UPLOAD,
                                  Tarvis::RenderBufferFlags::STORAGE | Tarvis::RenderBufferFlags::UNORDERED_ACCESS)));
        std::memcpy(buffers.back()->map(0, nullptr), words.data(), words.size() * sizeof(std::uint32_t));
        buffers.back()->unmap(0, nullptr);
        return buffers.back().get();
    }

    Tarvis::RenderBufferFormattedView* wordView(Tarvis::RenderBuffer* buffer) {
        views.push_back(buffer->createBufferFormattedView(Tarvis::RenderFormat::R32_UINT));
        return views.back().get();
    }

    Tarvis::RenderFramebuffer* makeFramebuffer(const Tarvis::RenderTexture* color, const Tarvis::RenderTexture* depth) {
        Tarvis::RenderFramebufferDescription description;
        description.colorAttachments = &color;
        description.colorAttachmentsCount = 1;
        description.depthAttachment = depth;
        framebuffers.push_back(device->createFramebuffer(description));
        return framebuffers.back().get();
    }

    static Tarvis::RenderMultisampling samples(std::uint32_t count) {
        Tarvis::RenderMultisampling multisampling;
        multisampling.sampleCount = count;
        return multisampling;
    }

    // Draws `program` (the per-sample fixture) into four-sample colour and
    // depth targets of one pixel, in a list of its own.
    void drawPerSample(const Plix::FixedProgram& program, Tarvis::RenderTexture* color, Tarvis::RenderTexture* depth,
                       const PerSampleCB& constants) {
        vulkan_test::FixedProgramRun& fill = makeProgram(program, {.multisampling = samples(4)});
        list->begin();
        recordBarrier(Tarvis::RenderBarrierStages::GRAPHICS, color, Tarvis::RenderTextureLayout::COLOR_WRITE);
        recordBarrier(Tarvis::RenderBarrierStages::GRAPHICS, depth, Tarvis::RenderTextureLayout::DEPTH_WRITE);
        recordDraw(fill, makeFramebuffer(color, depth), &constants, 1, 1);
        list->end();
        submitAndWait();
    }

    void recordBarrier(Tarvis::RenderBarrierStages stages, Tarvis::RenderTexture* texture,
                       Tarvis::RenderTextureLayout layout) {
        const Tarvis::RenderTextureBarrier barrier(texture, layout);
        list->barriers(stages, nullptr, 0, &barrier, 1);
    }

    // Makes the program's buffer writes visible to the host.
    void recordHostReadBarrier(Tarvis::RenderBuffer* buffer) {
        const Tarvis::RenderBufferBarrier barrier(buffer, Tarvis::RenderBufferAccess::READ);
        list->barriers(Tarvis::RenderBarrierStages::COPY, &barrier, 1, nullptr, 0);
    }

    std::vector<std::unique_ptr<Tarvis::RenderTexture>> textures;
    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> buffers;
    std::vector<std::unique_ptr<Tarvis::RenderBufferFormattedView>> views;
    std::vector<std::unique_ptr<Tarvis::RenderFramebuffer>> framebuffers;
};

} // namespace program_test
