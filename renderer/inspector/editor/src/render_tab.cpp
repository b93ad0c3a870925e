// The Render tab: frame times, averages, texture pool figures, the
// ubershader switches and the device's description.

#include <imgui.h>

#include <atomic>

#include "app/application.h"
#include "app/application_window.h"
#include "app/present_queue.h"
#include "app/workload_queue.h"
#include "editor/game_editor.h"
#include "inspector/inspector.h"
#include "interpret/state.h"
#include "rhi/render_interface.h"
#include "rhi/render_swap_chain.h"
#include "targets/raster_shader_cache.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

// Pairs a plot series name and a printf format for its average line with the timer that feeds
// both.
struct NamedTimer {
    const char* plotName;
    const char* averageFormat;
    const ProfilingTimer* timer;
};

void averageLine(const NamedTimer& named) {
    const double average = named.timer->average();
    // The format takes the average in milliseconds and the rate it implies, so 16.7 ms prints as
    // about 59.9 FPS.
    ImGui::Text(named.averageFormat, average, 1000.0 / average);
}

// The workload thread reads the switch without a lock: bit 0 in, the
// checkbox's value back out with an atomic exchange.
void ubershaderSwitch(const char* label, bool& value) {
    // The checkbox edits a local copy, and the result is stored back with exchange even when it
    // did not change.
    std::atomic_ref<bool> shared(value);
    bool checked = shared.load();
    ImGui::Checkbox(label, &checked);
    shared.exchange(checked);
}

// Maps the inspector's graphics API number to its label; any other value reads Unknown.
const char* apiName(std::uint32_t api) {
    switch (api) {
    case 0:
        return "Graphics API: D3D12";
    case 1:
        return "Graphics API: Vulkan";
    case 2:
        return "Graphics API: Metal";
    default:
        return "Graphics API: Unknown";
    }
}

} // namespace

void GameEditor::drawRenderTab(State& state) {
    Application& application = *state.links.application;
    WorkloadQueue* workloads = state.links.workloadQueue;
    std::vector<NamedTimer> timers;
    // The present timer is always listed, and the workload timers only when a workload queue is
    // linked. The order of this list sets both the plot's series colors and the order of the
    // average lines.
    timers.push_back({"Present", "Average Present (OS): %fms (%.1f FPS)\n", &application.presentQueue->presentTimer});
    if (workloads != nullptr) {
        timers.push_back({"Renderer (CPU)", "Average Renderer (CPU): %fms (%.1f FPS)\n", &workloads->rendererCpuTimer});
        timers.push_back({"Renderer (GPU)", "Average Renderer (GPU): %fms (%.1f FPS)\n", &workloads->rendererGpuTimer});
        timers.push_back({"Matching", "Average Matching (CPU): %fms (%.1f FPS)\n", &workloads->matchingTimer});
        timers.push_back({"Workload", "Average Workload: %fms (%.1f FPS)\n", &workloads->workloadTimer});
    }
    timers.push_back(
        {"Display List (API)", "Average Display List (API): %fms (%.1f FPS)\n", &application.displayListTimer});
    timers.push_back({"Display List (CPU)", "Average Display List (CPU): %fms (%.1f FPS)\n", &state.displayListTimer});
    timers.push_back(
        {"Update Screen (API)", "Average Update Screen (API): %fms (%.1f FPS)\n", &application.screenUpdateTimer});
    timers.push_back(
        {"Update Screen (VI Changed)", "Average Update Screen (VI Changed): %fms (%.1f FPS)\n", &state.viChangedTimer});
    timers.push_back(
        {"Update Screen (CPU)", "Average Update Screen (CPU): %fms (%.1f FPS)\n", &state.screenUpdateTimer});

    std::vector<LinePlot::Series> series;
    for (const NamedTimer& named : timers)
        series.push_back({named.plotName, samplesFromIndex(named.timer->data(), named.timer->index())});
    if (frameTimes.draw(series)) {
        for (const NamedTimer& named : timers)
            averageLine(named);
        ImGui::NewLine();
        if (TextureCache* cache = state.links.textureCache) {
            std::uint64_t used = 0;
            std::uint64_t cached = 0;
            std::uint64_t limit = 0;
            cache->getReplacementPoolStats(used, cached, limit);
            // The cache reports byte counts, and they are shown in MB of 1048576 bytes.
            ImGui::Text("Texture Pool Used: %.1f MB\n", double(used) / 1048576.0);
            ImGui::Text("Texture Pool Cached: %.1f MB\n", double(cached) / 1048576.0);
            ImGui::Text("Texture Pool Limit: %1.f MB\n", double(limit) / 1048576.0);
        }
    }

    ImGui::NewLine();
    if (const RasterShaderCache* shaders = state.links.rasterShaderCache)
        ImGui::Text("Specialized Shaders: %u", shaders->shaderCount());
    ImGui::NewLine();
    if (workloads != nullptr) {
        ubershaderSwitch("Ubershaders Only", workloads->ubershadersOnly);
        ubershaderSwitch("Ubershaders Visible", workloads->ubershadersVisible);
    }

    ImGui::NewLine();
    // presentQueue and its inspector are dereferenced without a check here, because inspect
    // returns before drawing any tab when either is null.
    const Inspector& inspector = *application.presentQueue->inspector;
    ImGui::TextUnformatted(apiName(inspector.graphicsAPI));
    if (application.window != nullptr)
        ImGui::Text("Display Refresh Rate (OS): %d\n", int(application.window->refreshRate()));
    Tarvis::RenderDevice* device = state.links.device;
    if (device == nullptr) return;
    const Tarvis::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    // The swap chain's rate is read only when the device reports display timing.
    if (capabilities.displayTiming && state.links.swapChain != nullptr)
        ImGui::Text("Display Refresh Rate (RHI): %d\n", int(state.links.swapChain->getRefreshRate()));
    const Tarvis::RenderDeviceDescription& description = device->getDescription();
    // The vendor id is printed as 8 hex digits, and the driver version as 16.
    ImGui::Text("Vendor ID: 0x%08x", description.vendor);
    ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
    ImGui::Text("Raytracing: %d", int(capabilities.raytracing));
    ImGui::Text("Raytracing State Update: %d", int(capabilities.raytracingStateUpdate));
    ImGui::Text("Sample Locations: %d", int(capabilities.sampleLocations));
    ImGui::Text("Descriptor Indexing: %d", int(capabilities.descriptorIndexing));
    ImGui::Text("Scalar Block Layout: %d", int(capabilities.scalarBlockLayout));
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(capabilities.samplerMirrorClampToEdge));
    ImGui::Text("Present Wait: %d", int(capabilities.presentWait));
    ImGui::Text("Display Timing: %d", int(capabilities.displayTiming));
    ImGui::Text("Prefer HDR: %d", int(capabilities.preferHDR));
}

} // namespace Plix
