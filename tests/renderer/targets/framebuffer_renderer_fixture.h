/*
 * Sets up, in the constructor, a renderer that is ready to take framebuffer pairs. First the
 * device gets descriptor indexing and the library gets both sampler sets. The SPIR-V ubershader is
 * then built and its pipeline creation waited on, all before the renderer exists. After that both
 * targets are sized, the workload's one pair is registered and opened to the whole picture, and
 * the renderer's framebuffers are reset. Tests fill pair() through addProjection, get the cached
 * framebuffer with entry() and hand params() to the renderer. restart() starts another frame on
 * the same objects.
 */
#pragma once
// A framebuffer renderer on the recording render device with what a frame
// needs around it: a worker, the shader library's samplers, an ubershader,
// a 320 × 240 colour and depth target pair with its framebuffers, and a
// workload with one framebuffer pair whose projections the tests fill.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/render_worker.h"
#include "app/workload.h"
#include "recording_render_device.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_shader_cache.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"

namespace renderer_fixture {

inline constexpr std::uint32_t kWidth = 320;
inline constexpr std::uint32_t kHeight = 240;

// 10.2 fixed point from whole pixels.
inline Plix::FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    // For example, pixels(0, 0, 320, 240) gives (0, 0, 1280, 960).
    return Plix::FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// Both origin pairs are 2048 and the triangle count is 2; tests change fields such as
// triangleCount or vertexSpanKind on the copy this returns.
inline Plix::DrawCall drawCall(const Plix::FixedRect& rect, const Plix::FixedRect& scissor) {
    Plix::DrawCall d;
    d.rect = rect;
    d.scissor = scissor;
    d.rectLeftOrigin = d.rectRightOrigin = 2048;
    d.scissorLeftOrigin = d.scissorRightOrigin = 2048;
    d.triangleCount = 2;
    return d;
}

class FramebufferRendererFixture : public ::testing::Test {
protected:
    FramebufferRendererFixture() {
        device.capabilities.descriptorIndexing = true;
        library.linearSamplers.setupLinear(device);
        library.nearestSamplers.setupNearest(device);
        shaderCache.setup(device, Tarvis::RenderShaderFormat::SPIRV, library, Tarvis::RenderMultisampling{});
        shaderCache.getUbershader()->waitForPipelineCreation();
        renderer = std::make_unique<Plix::FramebufferRenderer>(&device, library);
        colorTarget.resize(worker.get(), kWidth, kHeight);
        depthTarget.resize(worker.get(), kWidth, kHeight);
        // 0x100000 and 0x200000 are the addresses colorTarget and depthTarget are built with, and
        // the same ones entry() keys on.
        workload.addFramebufferPair(0x100000, 0, 2, kWidth, 0x200000);
        pair().scissorUnion = pixels(0, 0, kWidth, kHeight);
        // The first frame's reset, with the same arguments restart() uses for later frames.
        renderer->resetFramebuffers(worker.get(), false, 1.0f, Tarvis::RenderMultisampling{});
    }

    // Valid only after the constructor's addFramebufferPair; every helper works on this first
    // pair.
    Plix::FramebufferPair& pair() { return workload.framebufferPairs[0]; }

    // A new frame with the pair emptied; it still covers the whole picture.
    void restart() {
        renderer->resetFramebuffers(worker.get(), false, 1.0f, Tarvis::RenderMultisampling{});
        pair().reset();
        pair().scissorUnion = pixels(0, 0, kWidth, kHeight);
    }

    // A projection of `type` holding `drawCalls`, its scissor their union.
    void addProjection(std::uint32_t type, const std::vector<Plix::DrawCall>& drawCalls,
                       std::uint32_t transformIndex = 0) {
        pair().addProjection(transformIndex, type);
        for (const Plix::DrawCall& d : drawCalls)
            pair().addDrawCall(d);
        // The projection just added is the last one, and its scissor area is the whole 320 × 240
        // picture.
        pair().projections[pair().projectionCount - 1].scissorArea = pixels(0, 0, kWidth, kHeight);
    }

    // Without colour the key has only a depth part and the cache gets a null colour target, which
    // gives a depth-only framebuffer.
    const Plix::RenderFramebufferEntry* entry(bool withColor = true) {
        Plix::RenderFramebufferKey key;
        key.depthKey = Plix::RenderTargetKey(0x200000, kWidth, 2, 2);
        if (withColor) key.colorKey = Plix::RenderTargetKey(0x100000, kWidth, 2, 1);
        return framebuffers.get(key, withColor ? &colorTarget : nullptr, &depthTarget);
    }

    Plix::FramebufferPairParams params(const Plix::RenderFramebufferEntry* pairEntry,
                                       std::array<float, 4> scale = {1.0f, 1.0f, 1.0f, 1.0f}) {
        Plix::FramebufferPairParams p;
        p.worker = worker.get();
        p.framebufferEntry = pairEntry;
        p.workload = &workload;
        p.nativeWidth = kWidth;
        p.nativeHeight = kHeight;
        // The cast truncates: a scale of 1.5 gives 480 × 360, and 1.3 × 240 = 312.
        p.targetWidth = static_cast<std::uint32_t>(kWidth * scale[0]);
        p.targetHeight = static_cast<std::uint32_t>(kHeight * scale[1]);
        p.shaderCache = &shaderCache;
        p.resolutionScale = scale;
        return p;
    }

    // Members are initialised in declaration order, and worker, shaderCache's setup and
    // framebuffers all use the device, so it must stay declared first.
    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker =
        Plix::createRenderWorker(&device, "Draw", Tarvis::RenderCommandListType::DIRECT);
    Plix::ShaderLibrary library{false, false};
    Plix::RasterShaderCache shaderCache{1, 1};
    std::unique_ptr<Plix::FramebufferRenderer> renderer;
    // The second argument, 1 here and 2 for depth, is the same as the last argument of the keys
    // entry() builds.
    Plix::RenderTarget colorTarget{0x100000, 1, Tarvis::RenderMultisampling{}, false};
    Plix::RenderTarget depthTarget{0x200000, 2, Tarvis::RenderMultisampling{}, false};
    Plix::RenderFramebufferCache framebuffers{&device};
    Plix::Workload workload;
};

} // namespace renderer_fixture
