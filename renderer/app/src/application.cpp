/*
 * Application owns the renderer's components and drives them from the emulator core's calls.
 * processDisplayLists hands display lists or RDP command lists in RDRAM to the interpreter, and
 * updateScreen gives the state a masked snapshot of the VI registers. The window's SDL event
 * filter calls sdlEventFilter, which offers input to the inspector and turns F1 to F4 into
 * developer toggles. Configuration changes reach the other threads through sharedResources under
 * its mutex, and a save that the state asks for waits until sharedResources reports the
 * configuration applied. Teardown in end() stops both queues and the input filter before
 * releaseAll destroys the components, the state first and the device and render interface last.
 */
#include "app/application.h"

#include <SDL2/SDL_events.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/queue_outlet.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/user_configuration_file.h"
#include "app/vi.h"
#include "app/workload_queue.h"
#include "inspector/inspector.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "rhi/render_swap_chain.h"
#include "targets/raster_shader_cache.h"
#include "targets/raster_ubershader.h"
#include "targets/render_multisampling.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {
// Both frame timers are built with this many samples.
constexpr std::uint32_t kTimerSamples = 120;
// SDL's scancodes of F1 to F4.
constexpr std::uint32_t kScancodeF1 = 58;
// handleDeveloperKey subtracts kScancodeF1, so F1 to F4 become feature kinds 0 to 3.
constexpr std::uint32_t kScancodeF4 = 61;
} // namespace

Application::Application(const Core& core, const ApplicationConfiguration& configuration)
    : core(core), appId(configuration.appId), userPath(configuration.userPath),
      useDefaultUserPath(configuration.useDefaultUserPath),
      useConfigurationFile(configuration.useConfigurationFile), quitRequested(configuration.quitRequested),
      errorStream(&std::cerr), outputStream(&std::cout),
      displayListTimer(kTimerSamples), screenUpdateTimer(kTimerSamples), fileDialog(std::make_unique<FileDialog>()) {
    // hardware_concurrency returns 0 when the count is unknown; the floor of 1 keeps the thread
    // arithmetic in setup from starting at zero.
    hardwareThreadCount = std::max(1u, std::thread::hardware_concurrency());
    // The default path replaces any user path the configuration gave.
    if (useDefaultUserPath) userPath = getLocalAppDataPath(configuration);
    // A folder that cannot be used (a file where it should be) has been
    // reported in one line; the renderer runs on without its files.
    paths = openUserFolder(userPath);
    // openUserFolder returns empty paths when the folder cannot be made, so userPath becomes empty
    // too, and loading and saving the configuration then do nothing.
    userPath = paths.userPath;
}

Application::~Application() {
    // end() stops the queues and releases the components; the interpreter and window are released
    // only after that.
    end();
    interpreter.reset();
    window.reset();
}

bool Application::loadConfiguration() {
    // With no folder this returns false, and setup's save attempt then also returns false without
    // touching disk.
    if (!useConfigurationFile || paths.isEmpty()) return false;
    return loadUserConfiguration(userConfig, paths);
}

bool Application::saveConfiguration() {
    // The folder is checked, and created if it is missing, before every write.
    if (!useConfigurationFile || paths.isEmpty() || !ensureDirectory(paths)) return false;
    return saveUserConfiguration(userConfig, paths);
}

void Application::processDisplayLists(std::uint8_t* rdram, std::uint32_t startAddress, std::uint32_t endAddress,
                                      bool hle) {
    auto* start = reinterpret_cast<DisplayList*>(rdram + startAddress);
    if (hle) {
        // The timer measures the interval between HLE display lists, and the SP interrupt is
        // raised only after the interpreter has run the list.
        displayListTimer.logAndRestart();
        interpreter->processDisplayLists(startAddress, start);
        state->spInterrupt();
    } else {
        // An end address of 0 passes a null end pointer to the interpreter.
        const auto* end = endAddress == 0 ? nullptr : reinterpret_cast<const DisplayList*>(rdram + endAddress);
        interpreter->processRDPLists(startAddress, start, end);
    }
    // The save waits until sharedResources reports the configuration applied; until then the
    // request stays set and is retried on a later call. The lock is held only to read the flag,
    // not while saving.
    if (state->configurationSaveRequested) {
        bool applied = false;
        {
            std::lock_guard<std::mutex> lock(sharedResources->mutex);
            applied = sharedResources->configurationApplied;
        }
        if (applied) {
            saveConfiguration();
            state->configurationSaveRequested = false;
        }
    }
}

void Application::updateScreen() {
    // Installs the developer-mode event filter once a window and listener exist; later calls
    // return at once.
    window->sdlCheckFilterInstallation();
    screenUpdateTimer.logAndRestart();
    lastScreenVI = currentVI();
    state->updateScreen(lastScreenVI, false);
}

VI Application::currentVI() const {
    std::uint32_t registers[VI::kRegisterCount]{};
    // A register the core gives no pointer for reads as 0.
    for (std::size_t i = 0; i < VI::kRegisterCount; i++)
        registers[i] = core.viRegisters[i] != nullptr ? *core.viRegisters[i] : 0;
    // Each mask keeps only the field's bits, for example a width register of 0x1140 becomes 0x140,
    // which is 320.
    registers[1] &= 0xFFFFFF; // origin
    registers[2] &= 0xFFF;    // width
    registers[3] &= 0x3FF;    // vertical interrupt
    registers[4] &= 0x3FF;    // current line
    registers[6] &= 0x3FF;    // vertical sync
    return VI::fromRegisters(registers);
}

void Application::updateMultisampling() {
    // Does nothing on devices without programmable sample locations.
    if (!device->getCapabilities().sampleLocations) return;
    // Every workload and present issued so far must finish before the shader cache and render
    // targets they use are replaced.
    workloadQueue->waitForWorkloadId(state->workloadCounter);
    presentQueue->waitForPresentId(state->presentCounter);
    workloadQueue->barrier();
    presentQueue->barrier();
    rasterShaderCache->discardQueue();
    rasterShaderCache->reset();
    multisampling = makeRenderMultisampling(msaaSampleCount(userConfig), device->getCapabilities().sampleLocations);
    shaderLibrary->setupMultisamplingShaders(*renderInterface, *device, multisampling);
    rasterShaderCache->setup(*device, renderInterface->getCapabilities().shaderFormat, *shaderLibrary, multisampling);
    rasterShaderCache->getUbershader()->stopWaitingWhen = quitRequested;
    {
        // Marking every present as done and waking all waiters keeps no thread blocked on progress
        // for frames whose targets are about to be destroyed.
        std::lock_guard<std::mutex> lock(sharedResources->progressMutex);
        for (PresentProgress& progress : sharedResources->progress)
            progress.renderingDone = true;
    }
    sharedResources->progressCondition.notify_all();
    sharedResources->renderTargetManager.destroyAll();
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    workloadQueue->releaseMultisamplingResources();
    state->updateMultisampling();
    // Blocks until the ubershader pipelines for the new sample count exist.
    rasterShaderCache->getUbershader()->waitForPipelineCreation();
}

void Application::updateUserConfig(bool discardTargets) {
    std::lock_guard<std::mutex> lock(sharedResources->mutex);
    sharedResources->userConfig = userConfig;
    sharedResources->configurationChanged = true;
    sharedResources->discardTargets = discardTargets;
    // Clearing configurationApplied holds any pending save in processDisplayLists until this copy
    // has been applied.
    sharedResources->configurationApplied = false;
}

void Application::updateEnhancementConfig() {
    std::lock_guard<std::mutex> lock(sharedResources->mutex);
    // Only the enhancement settings are copied; no change or apply flag is touched.
    sharedResources->enhancementConfig = enhancementConfig;
}

void Application::setFullScreen(bool fullScreen) { window->toggleFullScreen(fullScreen); }

void Application::toggleDeveloperFeature(std::uint32_t kind) {
    switch (kind) {
    case Inspector:
        // The inspector needs developer mode; without it the request is only reported.
        if (!userConfig.developerMode) {
            *outputStream << "Inspector is not available: developer mode is not enabled in the configuration.\n";
            break;
        }
        if (presentQueue != nullptr) toggleInspector();
        break;
    case RAMView:
        if (presentQueue != nullptr) {
            bool enabled = presentQueue->ramViewEnabled.load(std::memory_order_relaxed);
            // compare_exchange_weak reloads enabled on failure, so the flag is inverted exactly
            // once even if another thread changes it in between.
            while (!presentQueue->ramViewEnabled.compare_exchange_weak(enabled, !enabled)) {
            }
        }
        break;
    case OriginalTextures:
        if (textureCache != nullptr) textureCache->toggleReplacementMap();
        break;
    default:
        break;
    }
}

void Application::toggleInspector() {
    // The same recursive mutex guards offerToInspector, so the inspector is never destroyed while
    // it is handling an event.
    std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex);
    if (presentQueue->inspector != nullptr) {
        presentQueue->inspector.reset();
        return;
    }
    // Without a window, the inspector gets a null SDL window.
    SDL_Window* sdlWindow = window != nullptr ? window->sdlWindow() : nullptr;
    presentQueue->inspector = std::make_unique<Plix::Inspector>(device.get(), swapChain.get(),
                                                                static_cast<std::uint32_t>(resolvedGraphicsAPI),
                                                                sdlWindow, swapChainDescription.format);
    // An ini path is set only when a user folder exists.
    if (!paths.imguiPath.empty()) presentQueue->inspector->setIniPath(paths.imguiPath, *errorStream);
    inspectorOpened = true;
}

bool Application::offerToInspector(const SDL_Event& event) {
    if (!userConfig.developerMode || presentQueue == nullptr || state == nullptr) return false;
    // While the file dialog is open, events bypass the inspector.
    if (fileDialog != nullptr && fileDialog->isOpen()) return false;
    std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex);
    // True means the inspector consumed the event and the filter drops it.
    return presentQueue->inspector != nullptr && presentQueue->inspector->handleSdlEvent(event);
}

// sdlCheckFilterInstallation reads this only until the filter is installed.
bool Application::usesWindowMessageFilter() { return userConfig.developerMode; }

bool Application::handleDeveloperKey(std::uint32_t scancode) {
    // Any of F1 to F4 is swallowed even when its feature is unavailable; F3, scancode 60, becomes
    // kind 2.
    if (scancode < kScancodeF1 || scancode > kScancodeF4) return false;
    toggleDeveloperFeature(scancode - kScancodeF1);
    return true;
}

bool Application::sdlEventFilter(const SDL_Event& event) {
    if (offerToInspector(event)) return true;
    // Only key presses reach the developer keys, and releases pass through.
    if (event.type != SDL_KEYDOWN) return false;
    return handleDeveloperKey(static_cast<std::uint32_t>(event.key.keysym.scancode));
}

void Application::end() {
    // Phase one: every renderer thread stops while everything it may touch
    // still exists. The present thread can wait inside the workload queue and
    // the workload thread on the present side, so both queues stop before
    // either is destroyed; then no input filter may reach the present queue.
    if (presentQueue != nullptr) presentQueue->stop();
    if (workloadQueue != nullptr) workloadQueue->stop();
    if (window != nullptr) window->removeEventFilter();
    releaseAll();
}

void Application::releaseAll() {
    // The state goes first because setup handed it pointers to the queues, workers, caches and
    // configurations released below.
    state.reset();
    queueOutlet.reset();
    workloadQueue.reset();
    presentQueue.reset();
    if (device != nullptr) {
        // The deinit hook runs only when a device was created.
        if (RenderHookDeinit deinit = getRenderHookDeinit()) deinit();
    }
    for (auto& uploader : bufferUploaders)
        uploader.reset();
    sharedResources.reset();
    rasterShaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    // The device is destroyed after everything made from it, and the render interface that created
    // it goes last.
    device.reset();
    renderInterface.reset();
}

} // namespace Plix
