#pragma once
// A hand-built frame for the framebuffer renderer on lavapipe, drawn the way
// the workload thread draws one: a 64 × 48 picture with a background fill,
// flat-shaded RSP triangles, a copy-mode texture rectangle over a tile copy
// and a fill rectangle, all in one framebuffer pair. The bench draws the
// same machinery with many triangles.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/render_worker.h"
#include "app/workload.h"
#include "interpret/draw_call_tile.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_manager.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_shader_cache.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

namespace workload_draw {

inline constexpr std::uint32_t kNativeWidth = 64;
inline constexpr std::uint32_t kNativeHeight = 48;

inline Plix::FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return Plix::FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// One combiner cycle passing the shade colour and alpha one (fields of the
// combine command: colour D 4, alpha D 6; everything else zero).
inline void passShade(Plix::ShaderDescription& shader) {
    const std::uint32_t zeroA = 8, zeroB = 8, zeroC = 16, alphaZero = 7;
    const std::uint32_t shade = 4, alphaOne = 6;
    shader.ccL = zeroA << 20 | zeroC << 15 | alphaZero << 12 | alphaZero << 9 | zeroA << 5 | zeroC;
    shader.ccH = zeroB << 28 | zeroB << 24 | alphaZero << 21 | alphaZero << 18 | 7u << 15 | alphaZero << 12 |
                 alphaZero << 9 | shade << 6 | alphaZero << 3 | alphaOne;
}

struct Triangle {
    std::array<std::array<float, 2>, 3> corners; // native pixels
    std::array<std::uint8_t, 3> color;
};

// Everything the frame is drawn with, on one device.
class Scene {
public:
    Scene(Tarvis::RenderInterface& renderInterface, Tarvis::RenderDevice& device, float scale)
        : device(device), scale(scale) {
        library.setupCommonShaders(renderInterface, device);
        library.setupMultisamplingShaders(renderInterface, device, Tarvis::RenderMultisampling{});
        shaderCache.setup(device, Tarvis::RenderShaderFormat::SPIRV, library, Tarvis::RenderMultisampling{});
        shaderCache.getUbershader()->waitForPipelineCreation();
        worker = Plix::createRenderWorker(&device, "Workload Draw", Tarvis::RenderCommandListType::DIRECT);
        copyWorker = Plix::createRenderWorker(&device, "Workload Copy", Tarvis::RenderCommandListType::COPY);
        cache = std::make_unique<Plix::TextureCache>(worker.get(), copyWorker.get(), &library);
        renderer = std::make_unique<Plix::FramebufferRenderer>(&device, library);
        drawHolder = std::make_unique<Plix::DrawBufferDescriptorHolder>(&device);
        drawUploader = std::make_unique<Plix::BufferUploader>(&device);
        transformUploader = std::make_unique<Plix::BufferUploader>(&device);
        tileUploader = std::make_unique<Plix::BufferUploader>(&device);
        targetWidth = static_cast<std::uint32_t>(kNativeWidth * scale);
        targetHeight = static_cast<std::uint32_t>(kNativeHeight * scale);
        colorTarget.resize(worker.get(), targetWidth, targetHeight);
        depthTarget.resize(worker.get(), targetWidth, targetHeight);
        workload.addFramebufferPair(0x100000, 0, 2, kNativeWidth, 0x200000);
        Plix::FramebufferPair& pair = workload.framebufferPairs[0];
        pair.scissorUnion = pixels(0, 0, kNativeWidth, kNativeHeight);
        // Screen = clip × (32, 24) + (32, 24): the viewport covers the picture.
        workload.drawData.rspViewports[0] = {{32.0f, 24.0f, 1.0f}, {32.0f, 24.0f, 0.0f}};
        workload.drawData.clipRatios[0] = {-1, -1, 1, 1};
        workload.drawData.viewportOrigins[0] = 2048;
    }

    ~Scene() {
        drawUploader->wait();
        transformUploader->wait();
        tileUploader->wait();
    }

    Plix::FramebufferPair& pair() { return workload.framebufferPairs[0]; }

    // A fill of `rect` with an RGBA5551 colour, in a rectangle projection.
    void addFill(const Plix::FixedRect& rect, std::uint32_t color) {
        Plix::DrawCall d = drawCall(rect);
        d.otherMode.high = 0x300000;
        d.fillColor = color;
        addRectangleCall(d);
    }

    // Flat triangles, one draw call each, in one RSP projection.
    void addTriangles(const std::vector<Triangle>& triangles) {
        pair().addProjection(0, Plix::Projection::Orthographic);
        for (const Triangle& triangle : triangles)
            addMeshCall({triangle});
        closeProjection();
    }

    // Flat triangles in one draw call, in one RSP projection: a mesh drawn
    // with one raster state, as the display lists' triangles gather while
    // that state holds.
    void addMesh(const std::vector<Triangle>& triangles) {
        pair().addProjection(0, Plix::Projection::Orthographic);
        addMeshCall(triangles);
        closeProjection();
    }

    // A copy-mode rectangle over `rect` sampling an 8 × 8 tile, texel for
    // native pixel, from a tile copy cut at the target's scale: `texture`
    // holds 8 × 8 texels times the scale.
    void addTextureRectangle(const Plix::FixedRect& rect, std::unique_ptr<Tarvis::RenderTexture> texture) {
        Plix::TileCopy& copy = manager.tileCopies[7];
        copy.id = 7;
        copy.width = copy.height = static_cast<std::uint32_t>(8 * scale);
        copy.textureWidth = copy.textureHeight = copy.width;
        copy.texture = std::move(texture);
        Plix::DrawData& data = workload.drawData;
        Plix::DrawCall d = drawCall(rect);
        d.shader.omH = 2u << 20;        // copy
        d.shader.flags = 1u | 1u << 17; // clip-space positions; texel 0 used
        d.tileStart = static_cast<std::uint32_t>(data.tiles.size());
        d.tileCount = 1;
        d.rawTriangleStart = static_cast<std::uint32_t>(data.rawPositions.size() / 4);
        d.triangleCount = 2;
        Plix::DrawCallTile tile;
        tile.valid = 1;
        tile.fromTileCopy = 1;
        tile.hash = 7;
        tile.sampleWidth = tile.sampleHeight = 8;
        data.tiles.push_back(tile);
        Plix::DrawCallTileParams params;
        params.shifts = params.shiftt = 1.0f;
        data.tileParams.push_back(params);
        data.tileRecords.push_back({});
        const float s1 = static_cast<float>(rect.width(true, true));
        const float t1 = static_cast<float>(rect.height(true, true));
        const std::array<std::array<float, 4>, 6> corners{
            {{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}}};
        const std::array<std::array<float, 2>, 6> uv{{{0, 0}, {s1, 0}, {0, t1}, {s1, t1}, {s1, 0}, {0, t1}}};
        for (int i = 0; i < 6; i++) {
            data.rawPositions.insert(data.rawPositions.end(), corners[i].begin(), corners[i].end());
            data.rawTexcoords.insert(data.rawTexcoords.end(), uv[i].begin(), uv[i].end());
            data.rawColors.insert(data.rawColors.end(), {0.0f, 0.0f, 0.0f, 0.0f});
        }
        addRectangleCall(d);
    }

    // The full sync's share of a frame, then the frame drawn in the
    // workload thread's order, waiting for it.
    void draw() {
        syncFrame();
        drawFrame();
    }

    // What the full sync does before the workload is drawn: the draw data
    // copied into the upload buffers, waited for here. A frame synced again
    // uploads only what was added since, unless `uploadWholeFrames` is set:
    // then each uploads all its draw data again, as a new frame's is.
    void syncFrame() {
        Plix::Workload& w = workload;
        if (uploadWholeFrames) w.bufferCounts = {};
        w.computeBufferCounts();
        w.uploadDrawBuffers(worker.get(), drawUploader.get());
        drawUploader->wait();
    }

    // The workload thread's frame after the full sync, the copies out of the
    // upload buffers included.
    void drawFrame() {
        using Clock = std::chrono::steady_clock;
        Plix::Workload& w = workload;
        w.vertexOutputBuffers.clearDrawFillCounters();
        w.ensureBufferCapacity(&device);
        submitTransforms();
        Clock::time_point start = Clock::now();
        Plix::setupDrawBuffers(*drawHolder,
                               {worker.get(), &w.drawData, &w.drawBuffers, &w.vertexOutputBuffers, 0.0f, 1.0f});
        cache->incrementLock();
        renderer->updateTextureCache(*cache);
        renderer->resetFramebuffers(worker.get(), false, 1.0f, Tarvis::RenderMultisampling{});
        addPair();
        renderer->resolveTileTextures(w.drawData.tiles.data(), static_cast<std::uint32_t>(w.drawData.tiles.size()),
                                      w.drawData.tileRecords.data(), manager, *cache, 1);
        recordingSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        submitTileRecords();
        drawUploader->wait();

        start = Clock::now();
        worker->commandList->begin();
        renderer->uploadFrameData(worker.get(), w.drawBuffers, w.vertexOutputBuffers);
        renderer->recordSetup(worker.get(), {drawUploader.get(), transformUploader.get(), tileUploader.get()},
                              drawHolder.get(), nullptr, w.vertexOutputBuffers);
        renderer->recordFramebufferPair(worker.get(), 0);
        const Tarvis::RenderTextureBarrier readable(colorTarget.texture.get(),
                                                    Tarvis::RenderTextureLayout::SHADER_READ);
        worker->commandList->barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, &readable, 1);
        worker->commandList->end();
        recordingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        renderer->waitForUploads();
        worker->execute();
        worker->wait();
        cache->decrementLock();
        renderer->advanceFrame();
        w.commitBufferCounts();
    }

    // The pair as the workload thread adds it; also what the bench repeats.
    void addPair() {
        Plix::RenderFramebufferKey key;
        key.colorKey = Plix::RenderTargetKey(0x100000, kNativeWidth, 2, 1);
        key.depthKey = Plix::RenderTargetKey(0x200000, kNativeWidth, 2, 2);
        Plix::FramebufferPairParams params;
        params.worker = worker.get();
        params.framebufferEntry = framebuffers.get(key, &colorTarget, &depthTarget);
        params.workload = &workload;
        params.nativeWidth = kNativeWidth;
        params.nativeHeight = kNativeHeight;
        params.targetWidth = targetWidth;
        params.targetHeight = targetHeight;
        params.shaderCache = &shaderCache;
        params.resolutionScale = {scale, scale, 1.0f, 1.0f};
        renderer->addFramebufferPair(params);
    }

    // The transforms, before the vertex passes' sets are written, and the
    // tile records once resolved: what the frame pipeline's other uploaders
    // bring up.
    static Plix::BufferUploadRequest storage(const void* array, std::uint64_t count, std::uint64_t stride,
                                             Plix::UploadBufferPair& target) {
        return Plix::BufferUploadRequest{array, 0, count, stride, Tarvis::RenderBufferFlags::STORAGE, {}, &target};
    }
    void submitTransforms() {
        const Plix::DrawData& data = workload.drawData;
        Plix::DrawBuffers& buffers = workload.drawBuffers;
        transformUploader->submit(
            worker.get(),
            {storage(data.worldTransforms.data(), data.worldTransforms.size(), 64, buffers.worldTransforms),
             storage(data.viewProjTransforms.data(), data.viewProjTransforms.size(), 64, buffers.viewProjTransforms)});
        transformUploader->wait();
    }
    void submitTileRecords() {
        const Plix::DrawData& data = workload.drawData;
        tileUploader->submit(worker.get(), {storage(data.tileRecords.data(), data.tileRecords.size(), 52,
                                                    workload.drawBuffers.tileRecords)});
        tileUploader->wait();
    }

    Tarvis::RenderDevice& device;
    float scale;
    Plix::ShaderLibrary library{false, false};
    // Nothing is submitted to it: every draw takes the ubershader.
    Plix::RasterShaderCache shaderCache{1, 2};
    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Plix::RenderWorker> copyWorker;
    std::unique_ptr<Plix::TextureCache> cache;
    std::unique_ptr<Plix::FramebufferRenderer> renderer;
    std::unique_ptr<Plix::DrawBufferDescriptorHolder> drawHolder;
    std::unique_ptr<Plix::BufferUploader> drawUploader;
    std::unique_ptr<Plix::BufferUploader> transformUploader;
    std::unique_ptr<Plix::BufferUploader> tileUploader;
    Plix::FramebufferManager manager;
    Plix::RenderTarget colorTarget{0x100000, 1, Tarvis::RenderMultisampling{}, false};
    Plix::RenderTarget depthTarget{0x200000, 2, Tarvis::RenderMultisampling{}, false};
    Plix::RenderFramebufferCache framebuffers{&device};
    Plix::Workload workload;
    std::uint32_t targetWidth = 0;
    std::uint32_t targetHeight = 0;
    // CPU seconds the last draw spent recording, the uploads' waits aside.
    double recordingSeconds = 0.0;
    bool uploadWholeFrames = false;

private:
    Plix::DrawCall drawCall(const Plix::FixedRect& rect) {
        Plix::DrawCall d;
        d.index = static_cast<std::uint32_t>(workload.drawData.shaderDescriptions.size());
        d.rect = rect;
        d.scissor = pixels(0, 0, kNativeWidth, kNativeHeight);
        d.rectLeftOrigin = d.rectRightOrigin = 2048;
        d.scissorLeftOrigin = d.scissorRightOrigin = 2048;
        return d;
    }

    // One draw call of `triangles` in the open projection.
    void addMeshCall(const std::vector<Triangle>& triangles) {
        Plix::DrawData& data = workload.drawData;
        Plix::DrawCall d = drawCall(Plix::FixedRect());
        d.faceIndexStart = static_cast<std::uint32_t>(data.faceIndices.size());
        d.triangleCount = static_cast<std::uint32_t>(triangles.size());
        passShade(d.shader);
        for (const Triangle& triangle : triangles) {
            for (const auto& corner : triangle.corners) {
                data.faceIndices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
                data.positions.insert(data.positions.end(),
                                      {(corner[0] - 32.0f) / 32.0f, -(corner[1] - 24.0f) / 24.0f, 0.5f});
                data.positionVelocities.insert(data.positionVelocities.end(), {0.0f, 0.0f, 0.0f});
                data.texcoords.insert(data.texcoords.end(), {0.0f, 0.0f});
                data.texcoordVelocities.insert(data.texcoordVelocities.end(), {0.0f, 0.0f});
                data.colors.insert(data.colors.end(), {triangle.color[0], triangle.color[1], triangle.color[2], 255});
                data.vertexViewProjIndices.push_back(0);
                data.vertexWorldIndices.push_back(0);
                data.vertexFogIndices.push_back(0);
                data.vertexLightIndices.push_back(0);
                data.vertexLightCounts.push_back(0);
                data.vertexLookAtValues.push_back(0);
            }
        }
        addCall(d);
    }

    // Its per-draw records go in with it: the index is its position.
    void addCall(const Plix::DrawCall& d) {
        workload.drawData.shaderDescriptions.push_back(d.shader);
        workload.drawData.drawCallColors.push_back({});
        pair().addDrawCall(d);
    }

    void addRectangleCall(const Plix::DrawCall& d) {
        if (!pair().findLastProjection(0, Plix::Projection::Rectangle))
            pair().addProjection(0, Plix::Projection::Rectangle);
        addCall(d);
        closeProjection();
    }

    void closeProjection() {
        pair().projections[pair().projectionCount - 1].scissorArea = pixels(0, 0, kNativeWidth, kNativeHeight);
    }
};

} // namespace workload_draw
