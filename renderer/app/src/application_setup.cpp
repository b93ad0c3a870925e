// The application's setup: every renderer component, in the order each needs
// the ones before it.

#include <algorithm>
#include <ostream>
#include <string_view>

#include "app/application.h"
#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/queue_outlet.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/state_links.h"
#include "app/workload_queue.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_swap_chain.h"
#include "targets/raster_shader_cache.h"
#include "targets/render_multisampling.h"
#include "targets/render_target.h"
#include "targets/shader_compiler.h"
#include "targets/shader_library.h"
#include "targets/texture_descriptor_sets.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

using API = UserConfiguration::GraphicsAPI;

// Floor in bytes for the texture replacement pool.
constexpr std::uint64_t kMinimumReplacementPool = 0x20000000;

// Every API other than D3D12 is given to the state as Vulkan.
GraphicsAPI stateAPI(API api) { return api == API::D3D12 ? GraphicsAPI::D3D12 : GraphicsAPI::Vulkan; }

} // namespace

// Returns at the first failure; components already made stay set and are released by end() and
// releaseAll.
SetupResult Application::setup(std::uint32_t windowThreadId) {
    if (!loadDXCLibraries()) {
        *errorStream << "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n";
        return SetupResult::LibraryLoadError;
    }
    // A missing or unreadable configuration file is replaced by writing the current configuration.
    if (!loadConfiguration()) saveConfiguration();

    interpreter = std::make_unique<Interpreter>();
    State::CheckInterrupts checkInterrupts;
    // Without a core callback the interrupt check stays empty.
    if (core.checkInterrupts) checkInterrupts = [this](State&) { core.checkInterrupts(); };
    // A null RDRAM gets a view of size zero.
    state = std::make_unique<State>(GuestMemoryView(core.rdram, core.rdram == nullptr ? 0 : core.rdramSize),
                                    core.registers[0], checkInterrupts);
    interpreter->state = state.get();
    state->interpreter = interpreter.get();

    window = std::make_unique<ApplicationWindow>();
    // A host display means adopting the host's window; otherwise this creates its own window.
    if (core.window.display != nullptr) {
        window->setup(core.window, this, windowThreadId);
    } else if (!window->createWindow("Plix", this)) {
        // Without a window there is nothing to present to.
        *errorStream << "Unable to create the window.\n";
        return SetupResult::InterfaceError;
    }
    // Uses the rate observed when the window was adopted, or the fallback if none was observed.
    window->detectRefreshRate();

    const API configured = userConfig.graphicsAPI;
    GraphicsBackend backend = openGraphicsBackend(interfaceFactory, configured, *errorStream);
    resolvedGraphicsAPI = backend.resolvedAPI;
    renderInterface = std::move(backend.renderInterface);
    device = std::move(backend.device);
    // Interface and device are stored before the check so releaseAll frees whatever was created.
    if (backend.result != SetupResult::Success) return backend.result;

    const Tarvis::RenderDeviceDescription& description = device->getDescription();
    *outputStream << "Device Name: " << description.name << "\n";
    // The stream's flags are saved and restored so hex output does not carry over into later
    // messages.
    const auto flags = outputStream->flags();
    *outputStream << std::hex << std::uppercase << "Device Vendor: 0x" << description.vendor << "\n"
                  << std::nouppercase << "Driver Version: 0x" << description.driverVersion << "\n";
    outputStream->flags(flags);
    outputStream->flush();

    hardwareResolve = usesHardwareResolve(description, resolvedGraphicsAPI, userConfig.hardwareResolve);
    if (needsVulkanWorkaround(description, device->getCapabilities().preferHDR, configured, resolvedGraphicsAPI,
                              userConfig.internalColorFormat)) {
        *outputStream << "Falling back to Vulkan due to device workaround.\n";
        // The device from the old interface is destroyed before that interface is replaced.
        device.reset();
        renderInterface = interfaceFactory(API::Vulkan);
        if (renderInterface == nullptr) {
            *errorStream << "Unable to initialize graphics API.\n";
            return SetupResult::InterfaceError;
        }
        resolvedGraphicsAPI = API::Vulkan;
        device = renderInterface->createDevice(std::string());
        if (device == nullptr) {
            *errorStream << "Unable to find compatible graphics device.\n";
            return SetupResult::DeviceError;
        }
    }
    const Tarvis::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    // Without its texture arrays no raster draw could bind a texture, and
    // every frame would come out black.
    if (const std::string_view refusal = TextureArrayDescriptorSet::deviceRefusal(capabilities); !refusal.empty()) {
        *errorStream << refusal << "\n";
        return SetupResult::DeviceError;
    }
    usesHDR = usesHDROf(userConfig.internalColorFormat, capabilities.preferHDR);

    // The init hook gets the final interface and device, after any fallback.
    if (RenderHookInit init = getRenderHookInit()) init(renderInterface.get(), device.get());

    // Uploaders 0 to 2 go to the state, and 3 and 4 to the workload queue.
    for (auto& uploader : bufferUploaders)
        uploader = std::make_unique<BufferUploader>(device.get());
    using ListType = Tarvis::RenderCommandListType;
    framebufferGraphicsWorker = createRenderWorker(device.get(), "Framebuffer Graphics", ListType::DIRECT);
    textureDirectWorker = createRenderWorker(device.get(), "Texture Direct", ListType::DIRECT);
    textureCopyWorker = createRenderWorker(device.get(), "Texture Copy", ListType::COPY);
    workloadGraphicsWorker = createRenderWorker(device.get(), "Workload Graphics", ListType::DIRECT);
    presentGraphicsWorker = createRenderWorker(device.get(), "Present Graphics", ListType::DIRECT);

    swapChainDescription = {};
    swapChainDescription.window = window->nativeWindow();
    swapChainDescription.format = Tarvis::RenderFormat::B8G8R8A8_UNORM;
    swapChainDescription.textureCount = swapChainBufferCount(userConfig.displayBuffering);
    // With present waiting, frame latency is 2 on Vulkan and 1 on D3D12.
    if (capabilities.presentWait) {
        swapChainDescription.waitForPresent = true;
        swapChainDescription.maxFrameLatency = resolvedGraphicsAPI == API::Vulkan ? 2 : 1;
    }
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDescription);

    if (!sampleCountSupported(device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR)),
                              device->getSampleCountsSupported(RenderTarget::depthBufferFormat()),
                              msaaSampleCount(userConfig))) {
        // An unsupported sample count drops antialiasing in userConfig itself, before
        // multisampling is built and before the configuration is shared with the other threads.
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }
    multisampling = makeRenderMultisampling(msaaSampleCount(userConfig), capabilities.sampleLocations);

    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, hardwareResolve);
    shaderLibrary->setupCommonShaders(*renderInterface, *device);
    shaderLibrary->setupMultisamplingShaders(*renderInterface, *device, multisampling);

    // With 8 hardware threads this gives 4 compile threads and 6 ubershader threads; with 1, 2 or
    // 3 hardware threads it gives 1 of each.
    const std::uint32_t compileThreads = (hardwareThreadCount >= 3 ? hardwareThreadCount : 2) / 2;
    const std::uint32_t ubershaderThreads = hardwareThreadCount >= 4 ? hardwareThreadCount - 2 : 1;
    // Once the program is closing, the cache builds nothing more.
    rasterShaderCache = std::make_unique<RasterShaderCache>(compileThreads, ubershaderThreads, quitRequested);
    rasterShaderCache->setup(*device, renderInterface->getCapabilities().shaderFormat, *shaderLibrary, multisampling);
    // The ubershader's pipeline waits also end once quitRequested is set.
    rasterShaderCache->getUbershader()->stopWaitingWhen = quitRequested;

    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  streamThreadCount(hardwareThreadCount), shaderLibrary.get());
    // Two thirds of dedicated video memory, but never below the floor: 6 GiB gives 4 GiB, while
    // 512 MiB would give about 341 MiB, so the floor applies.
    textureCache->setReplacementPoolLimit(std::max(kMinimumReplacementPool, description.dedicatedVideoMemory * 2 / 3));

    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedResources = std::make_unique<SharedResources>();
    queueOutlet = std::make_unique<QueueOutlet>(*workloadQueue, *presentQueue);
    {
        std::lock_guard<std::mutex> lock(sharedResources->mutex);
        sharedResources->userConfig = userConfig;
        // The first configuration is marked changed so the other threads apply it, and not applied
        // so a requested save waits for them.
        sharedResources->configurationChanged = true;
        sharedResources->discardTargets = false;
        sharedResources->configurationApplied = false;
        sharedResources->emulatorConfig = emulatorConfig;
        sharedResources->enhancementConfig = enhancementConfig;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->mutex);
        const std::uint32_t width = swapChain->getWidth();
        const std::uint32_t height = swapChain->getHeight();
        // The size is compared with what sharedResources held before, and the change flag is set
        // only when they differ.
        if (width != sharedResources->swapChainWidth || height != sharedResources->swapChainHeight)
            sharedResources->swapChainSizeChanged = true;
        sharedResources->swapChainWidth = width;
        sharedResources->swapChainHeight = height;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->mutex);
        sharedResources->displayRefreshRate = window->refreshRate();
    }
    // Render targets are created with the same sample count and color format as the shader library
    // and cache.
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    sharedResources->renderTargetManager.setUsesHDR(usesHDR);

    WorkloadQueueSetup workloadSetup;
    workloadSetup.device = device.get();
    workloadSetup.workloadWorker = workloadGraphicsWorker.get();
    workloadSetup.interpolationUploader = bufferUploaders[3].get();
    workloadSetup.tileUploader = bufferUploaders[4].get();
    workloadSetup.presentQueue = presentQueue.get();
    workloadSetup.sharedResources = sharedResources.get();
    workloadSetup.rasterShaderCache = rasterShaderCache.get();
    workloadSetup.textureCache = textureCache.get();
    workloadSetup.shaderLibrary = shaderLibrary.get();
    workloadSetup.graphicsAPI = static_cast<std::uint32_t>(resolvedGraphicsAPI);
    // The workload queue gets the present queue and the present queue gets the workload queue, so
    // both must exist before either is set up.
    workloadQueue->setup(workloadSetup);

    PresentQueueSetup presentSetup;
    presentSetup.window = window.get();
    presentSetup.device = device.get();
    presentSetup.swapChain = swapChain.get();
    presentSetup.presentWorker = presentGraphicsWorker.get();
    presentSetup.workloadQueue = workloadQueue.get();
    presentSetup.sharedResources = sharedResources.get();
    presentSetup.shaderLibrary = shaderLibrary.get();
    presentQueue->setup(presentSetup);

    StateSetup stateSetup;
    stateSetup.application = this;
    stateSetup.window = window.get();
    stateSetup.interpreter = interpreter.get();
    stateSetup.device = device.get();
    stateSetup.swapChain = swapChain.get();
    stateSetup.framebufferWorker = framebufferGraphicsWorker.get();
    stateSetup.shaderLibrary = shaderLibrary.get();
    stateSetup.bufferUploaders = {bufferUploaders[0].get(), bufferUploaders[1].get(), bufferUploaders[2].get()};
    stateSetup.frameQueues = queueOutlet.get();
    stateSetup.rasterShaderCache = rasterShaderCache.get();
    stateSetup.textureCache = textureCache.get();
    stateSetup.emulatorConfiguration = &emulatorConfig;
    stateSetup.enhancementConfiguration = &enhancementConfig;
    stateSetup.userConfiguration = &userConfig;
    stateSetup.displayListTimer = &displayListTimer;
    stateSetup.screenUpdateTimer = &screenUpdateTimer;
    stateSetup.graphicsAPI = stateAPI(resolvedGraphicsAPI);
    stateSetup.inspect = inspectFunction;
    stateSetup.quitRequested = quitRequested;
    // Runs last because it links the state to every component built above.
    linkStateToQueues(*state, stateSetup, *workloadQueue, *presentQueue, *sharedResources);
    state->rdp.setGBI();
    return SetupResult::Success;
}

} // namespace Plix
