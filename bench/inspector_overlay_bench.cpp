// The inspector overlay's cost per presented frame on lavapipe: a frame of
// the present step's shape (a 1280 × 720 target cleared, made presentable,
// submitted and waited for) alone, and the same frame with the overlay: the
// "Game editor" window built for the frame (Configuration tab shown) and
// drawn into the target. Prints the difference per frame.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "editor/game_editor.h"
#include "inspector/inspector.h"
#include "interpret/state.h"
#include "ratio_reporter.h"
#include "rhi/render_interface.h"
#include "rhi/render_vulkan.h"

namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::uint32_t kScancodeF1 = 58;

// Members are destroyed in reverse order: editor, framebuffer, target, worker and state all go
// before application, which holds the device they were made from.
struct Rig {
    std::unique_ptr<Plix::Application> application;
    std::unique_ptr<Plix::State> state;
    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Tarvis::RenderTexture> target;
    std::unique_ptr<Tarvis::RenderFramebuffer> framebuffer;
    Plix::GameEditor editor;
};

// The rig is built on the first call and shared by both benchmarks. If the Vulkan interface, a
// device or the inspector cannot be had, the function returns null. That null stays cached, so
// every later call returns null too and both benchmarks skip.
Rig* rig() {
    static std::unique_ptr<Rig> made = []() -> std::unique_ptr<Rig> {
        // Points the Vulkan loader at the lavapipe driver alone, under both the newer and the
        // older variable name, and clears any requested instance layers.
        const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.json";
        ::setenv("VK_DRIVER_FILES", icd, 1);
        ::setenv("VK_ICD_FILENAMES", icd, 1);
        ::unsetenv("VK_INSTANCE_LAYERS");
        // A runtime folder of its own, named after the process id so that parallel runs do not
        // share one.
        const std::filesystem::path runtime =
            std::filesystem::temp_directory_path() / ("inspector_overlay_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

        auto r = std::make_unique<Rig>();
        Plix::ApplicationConfiguration configuration;
        // Neither the default user folder nor a configuration file is used, so no settings from
        // the machine enter the frame.
        configuration.useDefaultUserPath = false;
        configuration.useConfigurationFile = false;
        r->application = std::make_unique<Plix::Application>(Plix::Application::Core{}, configuration);
        Plix::Application& application = *r->application;
        application.renderInterface = Tarvis::CreateVulkanInterface();
        if (application.renderInterface == nullptr) return nullptr;
        application.device = application.renderInterface->createDevice("");
        if (application.device == nullptr) return nullptr;
        application.userConfig.developerMode = true;
        application.resolvedGraphicsAPI = Plix::UserConfiguration::GraphicsAPI::Vulkan;
        // Same format as the target created below.
        application.swapChainDescription.format = Tarvis::RenderFormat::B8G8R8A8_UNORM;
        application.presentQueue = std::make_unique<Plix::PresentQueue>();
        application.sharedResources = std::make_unique<Plix::SharedResources>();
        r->state = std::make_unique<Plix::State>(Plix::GuestMemoryView{});
        r->state->links.application = &application;
        r->state->links.device = application.device.get();
        r->state->links.presentQueue = application.presentQueue.get();
        r->state->links.sharedResources = application.sharedResources.get();

        r->worker = std::make_unique<Plix::RenderWorker>(application.device.get(), "Overlay Bench",
                                                         Tarvis::RenderCommandListType::DIRECT);
        Tarvis::RenderTextureDescription description;
        description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
        description.width = kWidth;
        description.height = kHeight;
        description.depth = 1;
        description.mipLevels = 1;
        description.arraySize = 1;
        description.format = Tarvis::RenderFormat::B8G8R8A8_UNORM;
        description.flags = Tarvis::RenderTextureFlags::RENDER_TARGET;
        // A single 1280 × 720 render target with a framebuffer over it, reused by every frame.
        r->target = application.device->createTexture(description);
        const Tarvis::RenderTexture* attachments[] = {r->target.get()};
        Tarvis::RenderFramebufferDescription framebuffer;
        framebuffer.colorAttachments = attachments;
        framebuffer.colorAttachmentsCount = 1;
        r->framebuffer = application.device->createFramebuffer(framebuffer);

        // The F1 scancode goes through the developer key handler. If the present queue has no
        // inspector afterwards, there is nothing to measure.
        application.handleDeveloperKey(kScancodeF1);
        if (application.presentQueue->inspector == nullptr) return nullptr;
        // A null IniFilename keeps ImGui from reading or writing its settings file; the display
        // size matches the target.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(float(kWidth), float(kHeight));
        // A new window shows from its second frame.
        r->editor.inspect(*r->state);
        r->editor.inspect(*r->state);
        return r;
    }();
    return made.get();
}

// One presented frame's list; with `overlay` the editor's frame is built and
// drawn over the cleared picture.
void frame(Rig& r, bool overlay) {
    // Records one list, then executes it and waits, so each iteration includes the GPU's work. The
    // target moves to the color-write layout and is cleared. The overlay is drawn while the target
    // is still writable, and it then moves to copy-source. Without the overlay, the editor frame
    // is neither built nor drawn, so the difference is the overlay alone.
    Tarvis::RenderCommandList& list = *r.worker->commandList;
    if (overlay) r.editor.inspect(*r.state);
    list.begin();
    const Tarvis::RenderTextureBarrier writable(r.target.get(), Tarvis::RenderTextureLayout::COLOR_WRITE);
    list.barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, &writable, 1);
    list.setFramebuffer(r.framebuffer.get());
    list.clearColor(0, Tarvis::RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    if (overlay) r.application->presentQueue->inspector->draw(&list);
    const Tarvis::RenderTextureBarrier readable(r.target.get(), Tarvis::RenderTextureLayout::COPY_SOURCE);
    list.barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, &readable, 1);
    list.end();
    r.worker->execute();
    r.worker->wait();
}

void frameWithoutOverlay(benchmark::State& state) {
    Rig* r = rig();
    // rig returned null, so the benchmark skips rather than fails.
    if (r == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state)
        frame(*r, false);
}

void frameWithOverlay(benchmark::State& state) {
    Rig* r = rig();
    if (r == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state)
        frame(*r, true);
}

// Real time, so the GPU work the frame waits for is counted. UseRealTime also adds the /real_time
// suffix that main uses to look these benchmarks up.
BENCHMARK(frameWithoutOverlay)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(frameWithOverlay)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double without = reporter.nanoseconds("frameWithoutOverlay/real_time");
    const double with = reporter.nanoseconds("frameWithOverlay/real_time");
    // Printed only when both times are positive; the difference is per frame, in microseconds.
    if (without > 0 && with > 0) {
        std::printf("presented frame without the overlay %.1f us, with it %.1f us: the overlay costs %.1f us per "
                    "frame (window built and drawn)\n",
                    without / 1e3, with / 1e3, (with - without) / 1e3);
    }
    std::fflush(stdout);
    return 0;
}
