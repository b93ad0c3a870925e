// Drawing a hand-built frame of 5,000 flat triangles through the
// framebuffer renderer (the workload thread's order: vertex pass, texture
// slots, the pair's commands, uploads, replay, execution and wait), next to
// the same triangles drawn by one pipeline and one draw recorded with
// Vulkan calls directly, both on lavapipe in the same run. The program ends
// by printing how many times longer the renderer's frame takes (the goal is
// at most 1.5) and the CPU time of recording the renderer's frame alone.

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
#include <vector>

#include "ratio_reporter.h"
#include "rhi/render_vulkan.h"
#include "shaders/bench_flat.ps.spv.h"
#include "shaders/bench_flat.vs.spv.h"
#include "vulkan_buffer.h"
#include "vulkan_command_list.h"
#include "vulkan_device.h"
#include "vulkan_texture.h"
#include "workload_draw_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kTriangles = 5000;
constexpr float kScale = 2.0f;

// The software driver the Vulkan tests draw on, without the validation
// layer, and a runtime folder of the bench's own.
void useLavapipe() {
    static const bool set = [] {
        const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.json";
        ::setenv("VK_DRIVER_FILES", icd, 1);
        ::setenv("VK_ICD_FILENAMES", icd, 1);
        ::unsetenv("VK_INSTANCE_LAYERS");
        const std::filesystem::path runtime =
            std::filesystem::temp_directory_path() / ("workload_draw_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        return true;
    }();
    (void)set;
}

// The same triangles for both, fixed by a seeded generator: small ones, a
// few native pixels across, scattered over the 64 × 48 picture, as a game's
// meshes are; large ones would time little but the pixel programs.
const std::vector<workload_draw::Triangle>& triangles() {
    static const std::vector<workload_draw::Triangle> made = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> x(2.0f, 62.0f), y(2.0f, 46.0f), corner(-2.0f, 2.0f);
        std::vector<workload_draw::Triangle> list(kTriangles);
        for (workload_draw::Triangle& triangle : list) {
            const float cx = x(random), cy = y(random);
            for (auto& point : triangle.corners)
                point = {cx + corner(random), cy + corner(random)};
            triangle.color = {255, 0, 0};
        }
        return list;
    }();
    return made;
}

struct Renderers {
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
};

Renderers& renderers() {
    static Renderers made = [] {
        useLavapipe();
        Renderers r;
        r.renderInterface = Tarvis::CreateVulkanInterface();
        if (r.renderInterface != nullptr) r.device = r.renderInterface->createDevice("");
        return r;
    }();
    return made;
}

double recordingSeconds = 0.0;
std::uint64_t recordedFrames = 0;

void rendererFrame(benchmark::State& state) {
    Renderers& r = renderers();
    if (r.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    workload_draw::Scene scene(*r.renderInterface, *r.device, kScale);
    scene.addFill(workload_draw::pixels(0, 0, workload_draw::kNativeWidth, workload_draw::kNativeHeight), 0x0001);
    // One draw call of all the triangles, as a game's mesh would be.
    Plix::DrawData& data = scene.workload.drawData;
    scene.addTriangles(triangles());
    // A game past its first frames draws with specialized shaders.
    for (const Plix::ShaderDescription& description : data.shaderDescriptions)
        scene.shaderCache.submit(description);
    scene.shaderCache.waitUntilIdle();
    scene.draw(); // the first frame uploads the draw data
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        scene.draw();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        recordingSeconds += scene.recordingSeconds;
        recordedFrames++;
    }
    state.counters["draw_calls"] = static_cast<double>(data.shaderDescriptions.size());
}
BENCHMARK(rendererFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The baseline: a render pass, a pipeline and one draw of the same
// triangles, recorded with Vulkan calls into one of the interface's lists.
void rawVulkanFrame(benchmark::State& state) {
    Renderers& r = renderers();
    if (r.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto* device = static_cast<Tarvis::VulkanDevice*>(r.device.get());
    const VkDevice vk = device->vk;
    const std::uint32_t width = static_cast<std::uint32_t>(workload_draw::kNativeWidth * kScale);
    const std::uint32_t height = static_cast<std::uint32_t>(workload_draw::kNativeHeight * kScale);

    Tarvis::RenderTextureDescription targetDescription;
    targetDescription.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    targetDescription.width = width;
    targetDescription.height = height;
    targetDescription.depth = 1;
    targetDescription.mipLevels = 1;
    targetDescription.arraySize = 1;
    targetDescription.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
    targetDescription.flags = Tarvis::RenderTextureFlags::RENDER_TARGET;
    auto target = device->createTexture(targetDescription);

    std::vector<float> positions;
    for (const workload_draw::Triangle& triangle : triangles()) {
        for (const auto& corner : triangle.corners) {
            positions.insert(positions.end(), {corner[0] / workload_draw::kNativeWidth * 2.0f - 1.0f,
                                               corner[1] / workload_draw::kNativeHeight * 2.0f - 1.0f, 0.5f, 1.0f});
        }
    }
    Tarvis::RenderBufferDescription vertexDescription;
    vertexDescription.size = positions.size() * sizeof(float);
    vertexDescription.heapType = Tarvis::RenderHeapType::UPLOAD;
    vertexDescription.flags = Tarvis::RenderBufferFlags::VERTEX;
    auto vertices = device->createBuffer(vertexDescription);
    std::memcpy(vertices->map(0, nullptr), positions.data(), vertexDescription.size);
    vertices->unmap(0, nullptr);

    VkImageViewCreateInfo viewInfo{};

    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = static_cast<Tarvis::VulkanTexture*>(target.get())->vk;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    vkCreateImageView(vk, &viewInfo, nullptr, &view);

    VkAttachmentDescription attachment{};
    attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colorReference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colorReference;
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    vkCreateRenderPass(vk, &passInfo, nullptr, &renderPass);

    VkFramebufferCreateInfo framebufferInfo{};

    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = renderPass;
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &view;
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    vkCreateFramebuffer(vk, &framebufferInfo, nullptr, &framebuffer);

    const auto module = [&](const std::uint32_t* words, std::size_t bytes) {
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = bytes;
        info.pCode = words;
        VkShaderModule made = VK_NULL_HANDLE;
        vkCreateShaderModule(vk, &info, nullptr, &made);
        return made;
    };
    VkShaderModule vertexModule = module(bench_flat_vsSPIRV, sizeof(bench_flat_vsSPIRV));
    VkShaderModule pixelModule = module(bench_flat_psSPIRV, sizeof(bench_flat_psSPIRV));
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    vkCreatePipelineLayout(vk, &layoutInfo, nullptr, &layout);

    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertexModule;
    stages[0].pName = "VSMain";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = pixelModule;
    stages[1].pName = "PSMain";
    VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = 1;
    vertexInput.pVertexBindingDescriptions = &binding;
    vertexInput.vertexAttributeDescriptionCount = 1;
    vertexInput.pVertexAttributeDescriptions = &attribute;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    VkRect2D scissor{{0, 0}, {width, height}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blendState{};
    blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blendState.attachmentCount = 1;
    blendState.pAttachments = &blend;
    VkGraphicsPipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pipelineInfo.stageCount = 2;
    pipelineInfo.pStages = stages.data();
    pipelineInfo.pVertexInputState = &vertexInput;
    pipelineInfo.pInputAssemblyState = &assembly;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &raster;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pColorBlendState = &blendState;
    pipelineInfo.layout = layout;
    pipelineInfo.renderPass = renderPass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    vkCreateGraphicsPipelines(vk, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);

    auto queue = device->createCommandQueue(Tarvis::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    const VkCommandBuffer commands = static_cast<Tarvis::VulkanCommandList*>(list.get())->vk;
    const VkBuffer vertexBuffer = static_cast<Tarvis::VulkanBuffer*>(vertices.get())->vk;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        list->begin();
        VkClearValue clear{};
        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = renderPass;
        begin.framebuffer = framebuffer;
        begin.renderArea = scissor;
        begin.clearValueCount = 1;
        begin.pClearValues = &clear;
        vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer, &offset);
        vkCmdDraw(commands, 3 * kTriangles, 1, 0, 0);
        vkCmdEndRenderPass(commands);
        list->end();
        const Tarvis::RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }

    vkDestroyPipeline(vk, pipeline, nullptr);
    vkDestroyPipelineLayout(vk, layout, nullptr);
    vkDestroyShaderModule(vk, pixelModule, nullptr);
    vkDestroyShaderModule(vk, vertexModule, nullptr);
    vkDestroyFramebuffer(vk, framebuffer, nullptr);
    vkDestroyRenderPass(vk, renderPass, nullptr);
    vkDestroyImageView(vk, view, nullptr);
}
BENCHMARK(rawVulkanFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.nanoseconds("rendererFrame");
    const double raw = reporter.nanoseconds("rawVulkanFrame");
    if (ours > 0 && raw > 0) {
        std::printf("%u triangles: renderer frame %.1f us, raw Vulkan draw %.1f us, renderer / raw = %.2f (goal: at "
                    "most 1.5)\n",
                    kTriangles, ours / 1e3, raw / 1e3, ours / raw);
    }
    if (recordedFrames > 0) {
        std::printf("recording alone (CPU, from setupDrawBuffers to the end of the list): %.1f us a frame\n",
                    recordingSeconds / static_cast<double>(recordedFrames) * 1e6);
    }
    std::fflush(stdout);
    renderers().device.reset();
    renderers().renderInterface.reset();
    benchmark::Shutdown();
    return 0;
}
