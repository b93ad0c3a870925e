// The framebuffer renderer's frame of 5,000 small flat triangles next to the
// same triangles drawn with Vulkan calls directly, both on lavapipe in the
// same run, with the same pixel program on a target of the same size and
// formats. The program ends by printing how many times longer the
// renderer's frame takes (the goal is at most 1.5) and the CPU time of
// recording the renderer's frame alone.
//
// The renderer's side is a whole new frame in the workload thread's order:
// the copies of all its draw data out of the upload buffers, the vertex
// pass over all 15,000 vertices, texture slots, the pair's commands, the
// frame's own uploads, descriptor writes, replay onto the list (the
// background fill becomes a clear), execution and wait. The full sync's
// copy of the draw data into the upload buffers, which the interpreter
// starts on the uploader's thread before the workload reaches the workload
// thread, is done before each timed frame.
//
// The raw side records one render pass that clears to the fill's colour,
// one pipeline built with vkCreateGraphicsPipelines from the SPIR-V the
// renderer draws these triangles with (the raster programs specialized by
// the draw's five words, as the raster shader cache builds them), and the
// draws with the push constants the renderer pushes. It reads the vertex
// pass's outputs, captured once into its own buffers, and borrows the
// renderer's pipeline layout and descriptor sets, which the pixel program
// reads per draw whoever records it. Its target pixels are checked once
// against the renderer's.
//
// Two layouts of the triangles: one draw call of all of them, a mesh drawn
// with one raster state, which gives the ratio; and one draw call each,
// next to as many raw draws, which shows what every draw costs lavapipe
// itself (its queue thread copies some 32 KB of state for each draw, whose
// push constants all differ).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ratio_reporter.h"
#include "rhi/render_vulkan.h"
#include "targets/raster_command.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/raster_ubershader.h"
#include "targets/spirv_module_set.h"
#include "vulkan_buffer.h"
#include "vulkan_command_list.h"
#include "vulkan_descriptor_set.h"
#include "vulkan_device.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_texture.h"
#include "workload_draw_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
// Five thousand triangles of three corners each give the vertex pass 15,000 vertices; the same
// count sizes the generated list and appears in the printed result.
constexpr std::uint32_t kTriangles = 5000;
// Handed to each Scene as it is made; the raw side takes its target's width and height from the
// scene, so the two targets stay the same size whatever this is.
constexpr float kScale = 2.0f;

// The software driver the Vulkan tests draw on, without the validation
// layer, and a runtime folder of the bench's own.
void useLavapipe() {
    // The static's initializer runs once, on the first call, so the environment is set only once
    // per process and always before renderers() creates the Vulkan interface, which is when the
    // loader reads these variables.
    static const bool set = [] {
        // Both variable names get the same driver file, so the loader finds lavapipe whichever of
        // the two it reads.
        const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.json";
        ::setenv("VK_DRIVER_FILES", icd, 1);
        ::setenv("VK_ICD_FILENAMES", icd, 1);
        ::unsetenv("VK_INSTANCE_LAYERS");
        // The process id in the folder name keeps two runs at once from sharing a runtime folder;
        // create_directories does nothing if the folder is already there.
        const std::filesystem::path runtime =
            std::filesystem::temp_directory_path() / ("workload_draw_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The value is never used; it only gives the static something to hold.
        return true;
    }();
    (void)set;
}

// The same triangles for both, fixed by a seeded generator: small ones, a
// few native pixels across, scattered over the 64 × 48 picture, as a game's
// meshes are; large ones would time little but the pixel programs.
const std::vector<workload_draw::Triangle>& triangles() {
    // A fixed seed gives the same triangles on every run and to both layouts, since both scenes
    // and both sides read this one list.
    static const std::vector<workload_draw::Triangle> made = [] {
        std::mt19937 random(7);
        // Centres lie at least 2 from every edge and corners at most 2 from their centre, so every
        // corner stays inside the 64 × 48 picture: a centre at x = 2 with an offset of −2 lands on
        // 0, one at 62 with +2 on 64.
        std::uniform_real_distribution<float> x(2.0f, 62.0f), y(2.0f, 46.0f), corner(-2.0f, 2.0f);
        std::vector<workload_draw::Triangle> list(kTriangles);
        for (workload_draw::Triangle& triangle : list) {
            const float cx = x(random), cy = y(random);
            for (auto& point : triangle.corners)
                point = {cx + corner(random), cy + corner(random)};
            // Every triangle gets the same colour, so the frame draws flat triangles of one colour
            // over the fill.
            triangle.color = {255, 0, 0};
        }
        return list;
    }();
    return made;
}

// The values index the two-element arrays of scenes, references and pixel checks, so they must
// stay 0 and 1.
enum class Layout { Mesh = 0, PerTriangle = 1 };

// One interface and device shared by both layouts, and one scene per layout, made lazily by
// scene().
struct Renderers {
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
    std::array<std::unique_ptr<workload_draw::Scene>, 2> scenes;
};

Renderers& renderers() {
    // Made on first use; if no Vulkan interface can be created the device stays null, which
    // scene() reports to every benchmark as a skip.
    static Renderers made = [] {
        useLavapipe();
        Renderers r;
        r.renderInterface = Tarvis::CreateVulkanInterface();
        if (r.renderInterface != nullptr) r.device = r.renderInterface->createDevice("");
        return r;
    }();
    return made;
}

// The frame of `layout`, drawn once so that its buffers exist and its draws
// take the specialized shaders a game past its first frames has; null
// without a device or without those shaders.
workload_draw::Scene* scene(Layout layout) {
    Renderers& r = renderers();
    if (r.device == nullptr) return nullptr;
    std::unique_ptr<workload_draw::Scene>& made = r.scenes[static_cast<int>(layout)];
    // Only the first call for a layout builds and draws the scene; later calls reuse it and only
    // repeat the check below.
    if (made == nullptr) {
        made = std::make_unique<workload_draw::Scene>(*r.renderInterface, *r.device, kScale);
        made->uploadWholeFrames = true;
        // The fill over the whole native picture is what the renderer turns into the clear whose
        // colour RawReference copies for its own render pass.
        made->addFill(workload_draw::pixels(0, 0, workload_draw::kNativeWidth, workload_draw::kNativeHeight), 0x0001);
        // The mesh gives one draw call of all the triangles; addTriangles gives one draw call
        // each, as the file's opening comment describes.
        if (layout == Layout::Mesh)
            made->addMesh(triangles());
        else
            made->addTriangles(triangles());
        // Every shader description is handed to the cache and the cache drained before the first
        // draw, so that draw can already take the specialized pipelines instead of the general
        // ones.
        for (const Plix::ShaderDescription& description : made->workload.drawData.shaderDescriptions)
            made->shaderCache.submit(description);
        made->shaderCache.waitUntilIdle();
        made->draw();
    }
    // Each call checks every triangle command: if any is missing its specialized shader, or still
    // uses a pipeline other than that shader's, the scene is refused and both sides skip rather
    // than timing something else. A frame with no triangle commands passes.
    for (const Plix::RasterCommand& command : made->renderer->commands) {
        if (command.kind != Plix::RasterCommandKind::RSPTriangles) continue;
        const Plix::RasterShader* specialized = made->shaderCache.getShader(command.shader);
        if (specialized == nullptr || command.pipeline != specialized->pipeline.get()) return nullptr;
    }
    return made.get();
}

// Summed over the timed mesh frames only; main divides by the count to print the average recording
// time of one frame.
double recordingSeconds = 0.0;
std::uint64_t recordedFrames = 0;

// The full sync runs before the clock starts, so each iteration's manual time covers only
// drawFrame, the part done on the workload thread.
void rendererFrame(benchmark::State& state, Layout layout) {
    workload_draw::Scene* drawn = scene(layout);
    if (drawn == nullptr) {
        state.SkipWithError("no Vulkan device or no specialized shader");
        return;
    }
    for (auto _ : state) {
        drawn->syncFrame();
        const Clock::time_point start = Clock::now();
        drawn->drawFrame();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Only the one-draw layout feeds the recording total, which main prints as that frame's
        // cost.
        if (layout == Layout::Mesh) {
            recordingSeconds += drawn->recordingSeconds;
            recordedFrames++;
        }
    }
    // The counter reports how many shader descriptions the workload holds, one per draw call.
    state.counters["draw_calls"] = static_cast<double>(drawn->workload.drawData.shaderDescriptions.size());
}

void rendererMeshFrame(benchmark::State& state) { rendererFrame(state, Layout::Mesh); }
void rendererPerTriangleFrame(benchmark::State& state) { rendererFrame(state, Layout::PerTriangle); }
// Manual time makes the benchmark report the times set with SetIterationTime, not the whole loop.
BENCHMARK(rendererMeshFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(rendererPerTriangleFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One RSP draw of the renderer's frame, with what it pushes.
struct RawDraw {
    // Pushed as the draw's push constants, for the vertex and fragment stages alike.
    Plix::RasterParams params;
    // The draw's range in the shared index buffer: first index and number of indices.
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
};

// Both counts stay −1 until comparePixels runs after a raw frame of that layout; main prints them
// as they are.
struct PixelCheck {
    std::int64_t differing = -1;
    std::int64_t drawn = -1;
};

// Turns edges into an offset and an extent: left 10, top 20, right 138, bottom 116 give offset
// (10, 20) and extent 128 × 96.
VkRect2D toRect(const Tarvis::RenderRect& rect) {
    return {{rect.left, rect.top},
            {static_cast<std::uint32_t>(rect.right - rect.left), static_cast<std::uint32_t>(rect.bottom - rect.top)}};
}

// The baseline's objects, made with Vulkan calls from what the renderer's
// frame draws with.
class RawReference {
public:
    // Walks the renderer's recorded commands in order: the clear command gives the clear colour,
    // and each triangle command becomes one raw draw. The shader description and scissor kept are
    // those of the last triangle command, so every raw draw uses one pipeline and one scissor.
    RawReference(Tarvis::VulkanDevice& device, workload_draw::Scene& drawn)
        : device(device), vk(device.vk), width(drawn.targetWidth), height(drawn.targetHeight) {
        const Plix::ShaderDescription* description = nullptr;
        for (std::uint32_t index = 0; index < drawn.renderer->commands.size(); index++) {
            const Plix::RasterCommand& command = drawn.renderer->commands[index];
            if (command.kind == Plix::RasterCommandKind::Clear) {
                std::memcpy(clear.color.float32, command.clearColor.data(), sizeof(clear.color.float32));
            } else if (command.kind == Plix::RasterCommandKind::RSPTriangles) {
                RawDraw draw;
                // The command's position in the renderer's list, as the renderer pushes it.
                draw.params.renderIndex = index;
                draw.params.screenScale = command.screenScale;
                draw.params.screenOffset = command.screenOffset;
                draw.firstIndex = command.first;
                // Three indices per triangle: a command of 5,000 triangles draws 15,000 indices.
                draw.indexCount = 3 * command.triangleCount;
                draws.push_back(draw);
                description = &command.shader;
                scissor = toRect(command.scissor);
            }
        }
        // The viewport covers the whole target with depths 0 to 1.
        viewport = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
        // The targets come first because makePipeline builds the pipeline against the render pass
        // made there.
        makeTargets();
        makePipeline(drawn, *description);
        captureVertices(drawn);
        // The layout is the general shader's, borrowed and never destroyed here; it is the same
        // one the pipeline is created with.
        Plix::RasterUbershader* ubershader = drawn.shaderCache.getUbershader();
        layout = static_cast<const Tarvis::VulkanPipelineLayout*>(ubershader->pipelineLayout.get())->vk;
        const auto setOf = [](const std::unique_ptr<Tarvis::RenderDescriptorSet>& set) {
            return static_cast<const Tarvis::VulkanDescriptorSet*>(set.get())->vk;
        };
        // Four sets bound in order from set 0, with the texture set at both 1 and 2; all belong to
        // the renderer and stay valid only while its scene lives.
        sets = {setOf(drawn.renderer->rasterSet.descriptorSet), setOf(drawn.renderer->textureSet->descriptorSet),
                setOf(drawn.renderer->textureSet->descriptorSet),
                setOf(drawn.renderer->pairStates[0]->depthWriteSet.descriptorSet)};
    }

    // Destroys only the handles made directly with Vulkan calls; textures and buffers go with
    // their unique_ptrs after this body, and the borrowed layout and sets are left to the
    // renderer.
    ~RawReference() {
        vkDestroyPipeline(vk, pipeline, nullptr);
        vkDestroyFramebuffer(vk, framebuffer, nullptr);
        vkDestroyRenderPass(vk, renderPass, nullptr);
        vkDestroyImageView(vk, depthView, nullptr);
        vkDestroyImageView(vk, colorView, nullptr);
    }
    // Copies are refused because each copy's destructor would destroy the same handles again.
    RawReference(const RawReference&) = delete;
    RawReference& operator=(const RawReference&) = delete;

    // Records one whole frame: a pass cleared to the fill's colour, one pipeline, the borrowed
    // sets, the dynamic viewport and scissor, and one push and one indexed draw per raw draw. The
    // buffers bound at 0 to 2 match the pipeline's three bindings.
    void record(VkCommandBuffer commands) const {
        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = renderPass;
        begin.framebuffer = framebuffer;
        begin.renderArea = {{0, 0}, {width, height}};
        begin.clearValueCount = 1;
        begin.pClearValues = &clear;
        vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0,
                                static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
        vkCmdSetViewport(commands, 0, 1, &viewport);
        vkCmdSetScissor(commands, 0, 1, &scissor);
        const std::array<VkBuffer, 3> buffers{handle(positions), handle(texcoords), handle(colors)};
        // All offsets are zero: each captured buffer starts with the first vertex.
        const std::array<VkDeviceSize, 3> offsets{};
        vkCmdBindVertexBuffers(commands, 0, 3, buffers.data(), offsets.data());
        // 32-bit indices, matching the 4 bytes per face index the index buffer is filled with.
        vkCmdBindIndexBuffer(commands, handle(indices), 0, VK_INDEX_TYPE_UINT32);
        for (const RawDraw& draw : draws) {
            vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof(draw.params), &draw.params);
            // The vertex offset is 0 because the indices already address the whole captured vertex
            // buffers.
            vkCmdDrawIndexed(commands, draw.indexCount, 1, draw.firstIndex, 0, 0);
        }
        vkCmdEndRenderPass(commands);
    }

    // The pixels of both targets, read back once after a frame of each:
    // how many differ, and how many the triangles cover in the renderer's.
    PixelCheck comparePixels(Tarvis::RenderCommandQueue& queue, const Plix::RenderTarget& rendered) const {
        // Four bytes per RGBA8 pixel: a 100 × 50 target needs 20,000 bytes in each readback
        // buffer.
        const std::uint64_t bytes = 4ull * width * height;
        auto ours = device.createBuffer(bufferDescription(bytes, Tarvis::RenderHeapType::READBACK));
        auto theirs = device.createBuffer(bufferDescription(bytes, Tarvis::RenderHeapType::READBACK));
        auto list = queue.createCommandList();
        auto fence = device.createCommandFence();
        list->begin();
        const VkCommandBuffer commands = static_cast<Tarvis::VulkanCommandList*>(list.get())->vk;
        // Both targets end their frames in the shader-read layout, so each copy moves the image to
        // transfer source, copies it whole, then swaps the layouts back so the image is left as
        // the next frame expects.
        const auto copy = [&](VkImage image, VkBuffer buffer) {
            VkImageMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
            std::swap(barrier.oldLayout, barrier.newLayout);
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
        };
        // The renderer's target goes into `ours` and the raw target into `theirs`.
        copy(static_cast<const Tarvis::VulkanTexture*>(rendered.texture.get())->vk, handle(ours));
        copy(static_cast<const Tarvis::VulkanTexture*>(color.get())->vk, handle(theirs));
        list->end();
        const Tarvis::RenderCommandList* lists[] = {list.get()};
        queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // The wait makes both copies finish before the buffers are mapped and read.
        queue.waitForCommandFence(fence.get());
        const auto* a = static_cast<const std::uint32_t*>(ours->map(0, nullptr));
        const auto* b = static_cast<const std::uint32_t*>(theirs->map(0, nullptr));
        // Starting both counts at zero replaces the −1 that marks a check not done.
        PixelCheck check{0, 0};
        // Compares whole 32-bit pixels; a pixel counts as drawn when it differs from the
        // renderer's first pixel.
        for (std::uint64_t i = 0; i < bytes / 4; i++) {
            check.differing += a[i] != b[i] ? 1 : 0;
            check.drawn += a[i] != a[0] ? 1 : 0; // the corner is background
        }
        ours->unmap(0, nullptr);
        theirs->unmap(0, nullptr);
        return check;
    }

    std::size_t drawCount() const { return draws.size(); }

private:
    // Flags default to none, as for the readback buffers.
    static Tarvis::RenderBufferDescription bufferDescription(std::uint64_t size, Tarvis::RenderHeapType heap,
                                                             Tarvis::RenderBufferFlags flags = {}) {
        Tarvis::RenderBufferDescription description;
        description.size = size;
        description.heapType = heap;
        description.flags = flags;
        return description;
    }

    // Unwraps a buffer to its Vulkan handle; the buffer must come from the Vulkan back end.
    static VkBuffer handle(const std::unique_ptr<Tarvis::RenderBuffer>& buffer) {
        return static_cast<const Tarvis::VulkanBuffer*>(buffer.get())->vk;
    }

    // A single-level 2D texture the size of the target.
    std::unique_ptr<Tarvis::RenderTexture> target(Tarvis::RenderFormat format, Tarvis::RenderTextureFlags flags) {
        Tarvis::RenderTextureDescription description;
        description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
        description.width = width;
        description.height = height;
        description.depth = 1;
        description.mipLevels = 1;
        description.arraySize = 1;
        description.format = format;
        description.flags = flags;
        return device.createTexture(description);
    }

    VkImageView view(const Tarvis::RenderTexture& texture, VkFormat format, VkImageAspectFlags aspect) {
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = static_cast<const Tarvis::VulkanTexture&>(texture).vk;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = format;
        info.subresourceRange = {aspect, 0, 1, 0, 1};
        VkImageView made = VK_NULL_HANDLE;
        vkCreateImageView(vk, &info, nullptr, &made);
        return made;
    }

    // The renderer's target formats; the colour ends readable by shaders, as
    // the renderer's frame leaves its own.
    void makeTargets() {
        // The formats here and the Vulkan formats of the views and attachments below must agree:
        // R8G8B8A8_UNORM with VK_FORMAT_R8G8B8A8_UNORM, D32_FLOAT with VK_FORMAT_D32_SFLOAT.
        color = target(Tarvis::RenderFormat::R8G8B8A8_UNORM, Tarvis::RenderTextureFlags::RENDER_TARGET);
        depth = target(Tarvis::RenderFormat::D32_FLOAT, Tarvis::RenderTextureFlags::DEPTH_TARGET);
        colorView = view(*color, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        depthView = view(*depth, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT);

        std::array<VkAttachmentDescription, 2> attachments{};
        attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
        attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
        // Clearing on load is what stands in for the renderer's background fill; storing keeps the
        // pixels for the readback.
        attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // An undefined starting layout lets each frame discard the last one's contents, which the
        // clear replaces anyway.
        attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // This final layout is the one comparePixels' first barrier starts from.
        attachments[0].finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        // The depth attachment copies the colour one's settings and then overrides format, load
        // and final layout.
        attachments[1] = attachments[0];
        attachments[1].format = VK_FORMAT_D32_SFLOAT;
        attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        const VkAttachmentReference colorReference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depthReference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &colorReference;
        subpass.pDepthStencilAttachment = &depthReference;
        VkRenderPassCreateInfo passInfo{};
        passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        passInfo.attachmentCount = static_cast<std::uint32_t>(attachments.size());
        passInfo.pAttachments = attachments.data();
        passInfo.subpassCount = 1;
        passInfo.pSubpasses = &subpass;
        vkCreateRenderPass(vk, &passInfo, nullptr, &renderPass);

        const std::array<VkImageView, 2> views{colorView, depthView};
        VkFramebufferCreateInfo framebufferInfo{};
        framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebufferInfo.renderPass = renderPass;
        framebufferInfo.attachmentCount = static_cast<std::uint32_t>(views.size());
        framebufferInfo.pAttachments = views.data();
        // The framebuffer is the targets' size, so the render area in record covers all of it.
        framebufferInfo.width = width;
        framebufferInfo.height = height;
        framebufferInfo.layers = 1;
        vkCreateFramebuffer(vk, &framebufferInfo, nullptr, &framebuffer);
    }

    // The raster programs specialized by the draw's five words, and the
    // fixed-function state its description asks for.
    void makePipeline(workload_draw::Scene& drawn, const Plix::ShaderDescription& description) {
        // Specializes the same SPIR-V modules the renderer uses with the five words as constants 0
        // to 4, in the order omL, omH, ccL, ccH, flags, which is how the raster shader cache
        // builds its programs.
        Plix::SpirvModuleSet modules;
        modules.prepare(Plix::specializableRasterModules());
        const std::uint32_t words[5] = {description.omL, description.omH, description.ccL, description.ccH,
                                        description.flags};
        std::vector<Plix::SpirvSpecializer::SpecConstant> constants(5);
        for (std::uint32_t id = 0; id < 5; id++) {
            constants[id].specId = id;
            constants[id].values.assign(1, words[id]);
        }
        std::vector<std::uint32_t> vertexWords, pixelWords;
        // The flags pick the vertex module's slot and, with the second argument, the pixel
        // module's.
        modules.module(Plix::SpirvModuleSet::vertexSlot(description.flags)).specialize(constants, vertexWords, true);
        modules.module(Plix::SpirvModuleSet::pixelSlot(description.flags, 1)).specialize(constants, pixelWords, true);
        const auto module = [&](const std::vector<std::uint32_t>& code) {
            VkShaderModuleCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            // The size is in bytes: four per SPIR-V word.
            info.codeSize = code.size() * sizeof(std::uint32_t);
            info.pCode = code.data();
            VkShaderModule made = VK_NULL_HANDLE;
            vkCreateShaderModule(vk, &info, nullptr, &made);
            return made;
        };
        const VkShaderModule vertexModule = module(vertexWords);
        const VkShaderModule pixelModule = module(pixelWords);

        std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
        stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vertexModule;
        // The entry names must match the entry points in the specialized modules.
        stages[0].pName = "VSMain";
        stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = pixelModule;
        stages[1].pName = "PSMain";
        // Positions, texture coordinates and colours, one buffer each.
        const std::array<VkVertexInputBindingDescription, 3> bindings{{{0, 16, VK_VERTEX_INPUT_RATE_VERTEX},
                                                                       {1, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                                                       {2, 16, VK_VERTEX_INPUT_RATE_VERTEX}}};
        // Location i reads binding i from offset 0; the strides 16, 8 and 16 fit four floats, two
        // floats and four floats, the same per-vertex sizes captureVertices gives each buffer.
        const std::array<VkVertexInputAttributeDescription, 3> attributes{{{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                                           {1, 1, VK_FORMAT_R32G32_SFLOAT, 0},
                                                                           {2, 2, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}};
        VkPipelineVertexInputStateCreateInfo vertexInput{};
        vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
        vertexInput.pVertexBindingDescriptions = bindings.data();
        vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
        vertexInput.pVertexAttributeDescriptions = attributes.data();
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineViewportStateCreateInfo viewportState{};
        viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        // Counts of one without arrays, as the viewport and scissor are set dynamically in record.
        viewportState.viewportCount = 1;
        viewportState.scissorCount = 1;
        const std::array<VkDynamicState, 2> dynamic{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamicState{};
        dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dynamicState.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
        dynamicState.pDynamicStates = dynamic.data();

        // The fixed-function state comes from the renderer's own function for this description, so
        // both sides draw with the same rules.
        const Plix::RasterPipelineCreation state = Plix::RasterShader::pipelineCreation(description);
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.depthClampEnable = state.depthClamp ? VK_TRUE : VK_FALSE;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = state.cullFront ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineDepthStencilStateCreateInfo depthState{};
        depthState.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        // A draw that writes depth without testing still enables the test but compares with
        // ALWAYS, so every fragment passes and writes its depth.
        depthState.depthTestEnable = state.depthTest || state.depthWrite ? VK_TRUE : VK_FALSE;
        depthState.depthWriteEnable = state.depthWrite ? VK_TRUE : VK_FALSE;
        depthState.depthCompareOp = state.depthTest ? VK_COMPARE_OP_LESS : VK_COMPARE_OP_ALWAYS;
        VkPipelineColorBlendAttachmentState blend{};
        // With dual-source blending colour becomes source × second-source alpha plus destination ×
        // (1 − that alpha); with alpha accumulation alpha becomes source plus destination; with
        // neither, blending is off.
        blend.blendEnable = state.dualSourceBlending || state.alphaAccumulate ? VK_TRUE : VK_FALSE;
        blend.srcColorBlendFactor = state.dualSourceBlending ? VK_BLEND_FACTOR_SRC1_ALPHA : VK_BLEND_FACTOR_ONE;
        blend.dstColorBlendFactor =
            state.dualSourceBlending ? VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA : VK_BLEND_FACTOR_ZERO;
        blend.colorBlendOp = VK_BLEND_OP_ADD;
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = state.alphaAccumulate ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ZERO;
        blend.alphaBlendOp = VK_BLEND_OP_ADD;
        // 0xF sets the red, green, blue and alpha write bits, so all four channels are written.
        blend.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo blendState{};
        blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blendState.attachmentCount = 1;
        blendState.pAttachments = &blend;

        VkGraphicsPipelineCreateInfo pipelineInfo{};
        pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        pipelineInfo.stageCount = static_cast<std::uint32_t>(stages.size());
        pipelineInfo.pStages = stages.data();
        pipelineInfo.pVertexInputState = &vertexInput;
        pipelineInfo.pInputAssemblyState = &assembly;
        pipelineInfo.pViewportState = &viewportState;
        pipelineInfo.pRasterizationState = &raster;
        pipelineInfo.pMultisampleState = &multisample;
        pipelineInfo.pDepthStencilState = &depthState;
        pipelineInfo.pColorBlendState = &blendState;
        pipelineInfo.pDynamicState = &dynamicState;
        // The same borrowed layout record binds the sets and push constants with.
        pipelineInfo.layout =
            static_cast<const Tarvis::VulkanPipelineLayout*>(drawn.shaderCache.getUbershader()->pipelineLayout.get())
                ->vk;
        pipelineInfo.renderPass = renderPass;
        vkCreateGraphicsPipelines(vk, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
        // The modules are no longer needed once the pipeline exists, so they go at once.
        vkDestroyShaderModule(vk, pixelModule, nullptr);
        vkDestroyShaderModule(vk, vertexModule, nullptr);
    }

    // The vertex pass's outputs of the last frame, copied once, and the
    // face indices.
    void captureVertices(workload_draw::Scene& drawn) {
        // Sizes follow one entry per vertex: 16 bytes of position, 8 of texture coordinates and 16
        // of colour, so 15,000 vertices take 240,000, 120,000 and 240,000 bytes.
        const Plix::VertexOutputs& outputs = drawn.workload.vertexOutputBuffers;
        const std::uint64_t vertexCount = drawn.workload.drawData.vertexWorldIndices.size();
        const Tarvis::RenderBufferFlags vertex = Tarvis::RenderBufferFlags::VERTEX;
        positions = device.createBuffer(bufferDescription(16 * vertexCount, Tarvis::RenderHeapType::DEFAULT, vertex));
        texcoords = device.createBuffer(bufferDescription(8 * vertexCount, Tarvis::RenderHeapType::DEFAULT, vertex));
        colors = device.createBuffer(bufferDescription(16 * vertexCount, Tarvis::RenderHeapType::DEFAULT, vertex));
        const std::vector<std::uint32_t>& faces = drawn.workload.drawData.faceIndices;
        // The index buffer lives in the upload heap so it can be filled by mapping; faces are 4
        // bytes each.
        indices = device.createBuffer(
            bufferDescription(4 * faces.size(), Tarvis::RenderHeapType::UPLOAD, Tarvis::RenderBufferFlags::INDEX));
        std::memcpy(indices->map(0, nullptr), faces.data(), 4 * faces.size());
        indices->unmap(0, nullptr);

        // The copies run on the scene's own worker and are waited for, so the buffers hold the
        // last frame's vertex outputs before the constructor goes on to the descriptor sets.
        Plix::RenderWorker& worker = *drawn.worker;
        worker.commandList->begin();
        const auto copy = [&](const std::unique_ptr<Tarvis::RenderBuffer>& to, const Tarvis::RenderBuffer* from,
                              std::uint64_t bytes) {
            // The copy call takes a non-const source location; the source is only read.
            worker.commandList->copyBufferRegion({to.get(), 0}, {const_cast<Tarvis::RenderBuffer*>(from), 0}, bytes);
        };
        copy(positions, outputs.screenPositions.buffer.get(), 16 * vertexCount);
        copy(texcoords, outputs.texcoords.buffer.get(), 8 * vertexCount);
        copy(colors, outputs.colors.buffer.get(), 16 * vertexCount);
        worker.commandList->end();
        worker.execute();
        worker.wait();
    }

    Tarvis::VulkanDevice& device;
    const VkDevice vk;
    const std::uint32_t width;
    const std::uint32_t height;
    std::vector<RawDraw> draws;
    VkClearValue clear{};
    VkViewport viewport{};
    VkRect2D scissor{};
    std::unique_ptr<Tarvis::RenderTexture> color;
    std::unique_ptr<Tarvis::RenderTexture> depth;
    VkImageView colorView = VK_NULL_HANDLE;
    VkImageView depthView = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 4> sets{};
    std::unique_ptr<Tarvis::RenderBuffer> positions;
    std::unique_ptr<Tarvis::RenderBuffer> texcoords;
    std::unique_ptr<Tarvis::RenderBuffer> colors;
    std::unique_ptr<Tarvis::RenderBuffer> indices;
};

// Filled after each raw benchmark's timed loop, indexed by layout, and read by main.
std::array<PixelCheck, 2> pixelChecks;

// Made once per layout, as its scene is; released before the scenes.
std::array<std::unique_ptr<RawReference>, 2>& references() {
    // A static of its own, so main can release these before the scenes and device they borrow
    // from.
    static std::array<std::unique_ptr<RawReference>, 2> made;
    return made;
}

// Each iteration times recording, submission and the wait on the fence; the queue, list and fence
// are made once per benchmark run, outside the timed span.
void rawVulkanFrame(benchmark::State& state, Layout layout) {
    workload_draw::Scene* drawn = scene(layout);
    if (drawn == nullptr) {
        state.SkipWithError("no Vulkan device or no specialized shader");
        return;
    }
    auto* device = static_cast<Tarvis::VulkanDevice*>(renderers().device.get());
    std::unique_ptr<RawReference>& made = references()[static_cast<int>(layout)];
    // Built on the first run of its layout, after scene() has drawn a frame whose vertex outputs
    // and commands the constructor reads.
    if (made == nullptr) made = std::make_unique<RawReference>(*device, *drawn);
    const RawReference& reference = *made;
    auto queue = device->createCommandQueue(Tarvis::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    const VkCommandBuffer commands = static_cast<Tarvis::VulkanCommandList*>(list.get())->vk;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // The same list is begun and recorded afresh every iteration, so recording cost is part of
        // the time.
        list->begin();
        reference.record(commands);
        list->end();
        const Tarvis::RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Compares the raw side's last frame with whatever frame of this scene the renderer's colour
    // target last holds.
    pixelChecks[static_cast<int>(layout)] = reference.comparePixels(*queue, drawn->colorTarget);
    // Counts the raw draws, one per triangle command of the renderer's frame.
    state.counters["draw_calls"] = static_cast<double>(reference.drawCount());
}

void rawVulkanMeshFrame(benchmark::State& state) { rawVulkanFrame(state, Layout::Mesh); }
void rawVulkanPerTriangleFrame(benchmark::State& state) { rawVulkanFrame(state, Layout::PerTriangle); }
BENCHMARK(rawVulkanMeshFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(rawVulkanPerTriangleFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing for a pair whose times are missing or zero, as when a benchmark was skipped
    // or filtered out. Times of 1,200,000 ns and 1,000,000 ns print as 1200.0 us, 1000.0 us and a
    // ratio of 1.20.
    const auto ratio = [&](const char* ours, const char* raw, const char* what, Layout layout, bool goal) {
        const double renderer = reporter.nanoseconds(ours);
        const double reference = reporter.nanoseconds(raw);
        if (renderer <= 0 || reference <= 0) return;
        const PixelCheck& check = pixelChecks[static_cast<int>(layout)];
        std::printf("%u triangles %s: renderer frame %.1f us, raw Vulkan %.1f us, renderer / raw = %.2f%s; pixels "
                    "differing: %lld of %lld drawn\n",
                    kTriangles, what, renderer / 1e3, reference / 1e3, renderer / reference,
                    goal ? " (goal: at most 1.5)" : "", static_cast<long long>(check.differing),
                    static_cast<long long>(check.drawn));
    };
    ratio("rendererMeshFrame", "rawVulkanMeshFrame", "in one draw call", Layout::Mesh, true);
    ratio("rendererPerTriangleFrame", "rawVulkanPerTriangleFrame", "in one draw call each", Layout::PerTriangle, false);
    // The average recording time per timed mesh frame, in microseconds: 0.05 s over 100 frames
    // prints 500.0 us.
    if (recordedFrames > 0) {
        std::printf("recording the one-draw frame alone (CPU, from setupDrawBuffers to the end of the list): %.1f us\n",
                    recordingSeconds / static_cast<double>(recordedFrames) * 1e6);
    }
    // Output is flushed before teardown, so the results are out even if releasing the objects goes
    // wrong.
    std::fflush(stdout);
    // Release order matters: the raw references use the device and borrow the scenes' layout and
    // sets, the scenes use the device, and the device comes from the interface, so each goes
    // before what it depends on.
    for (std::unique_ptr<RawReference>& made : references())
        made.reset();
    for (std::unique_ptr<workload_draw::Scene>& made : renderers().scenes)
        made.reset();
    renderers().device.reset();
    renderers().renderInterface.reset();
    benchmark::Shutdown();
    return 0;
}
