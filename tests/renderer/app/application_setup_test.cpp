// The renderer application on lavapipe, into a window of its own on a
// private Xvfb: setup's device lines against vulkaninfo's account of the
// device, the Metal refusal, Direct3D 12 taken as Vulkan, the refusal of a
// recording device without descriptor indexing, the swap chain's buffer
// count, the antialiasing reset against the sample counts vulkaninfo
// reports, the developer keys through the window's event filter, and setup
// and teardown cycles with work in flight under the validation layer.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <vector>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/application.h"
#include "app/present_queue.h"
#include "app/shared_resources.h"
#include "app/workload.h"
#include "app/workload_queue.h"
#include "interpret/state.h"
#include "recording_render_device.h"
#include "rhi/render_swap_chain.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"
#include "vulkan_device_facts.h"
#include "vulkan_validation.h"
#include "x_server.h"

namespace {

using API = Plix::UserConfiguration::GraphicsAPI;
using Antialiasing = Plix::UserConfiguration::Antialiasing;

using vulkan_test::driverFacts;

class RendererSetupTest : public vulkan_test::ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<x_test::XServer>();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server->display().c_str(), 1);
    }

    void TearDown() override {
        application.reset();
        server.reset();
        ValidatedTest::TearDown();
    }

    // An application whose user folder is the test's, without "plix.json".
    void make(const Plix::UserConfiguration& configuration = {}) {
        application.reset();
        Plix::ApplicationConfiguration appConfiguration;
        appConfiguration.useDefaultUserPath = false;
        appConfiguration.userPath = userFolder.path();
        appConfiguration.useConfigurationFile = false;
        application = std::make_unique<Plix::Application>(Plix::Application::Core{}, appConfiguration);
        application->userConfig = configuration;
        application->outputStream = &output;
        application->errorStream = &errors;
    }

    // An application over `core` that reads "plix.json" of the test's user
    // folder, as a user's would.
    void makeFromFile(const Plix::Application::Core& core = {}) {
        application.reset();
        Plix::ApplicationConfiguration appConfiguration;
        appConfiguration.useDefaultUserPath = false;
        appConfiguration.userPath = userFolder.path();
        application = std::make_unique<Plix::Application>(core, appConfiguration);
        application->outputStream = &output;
        application->errorStream = &errors;
    }

    Plix::SetupResult setUp(const Plix::UserConfiguration& configuration = {}) {
        make(configuration);
        return application->setup(0);
    }

    test_files::TempFolder userFolder{"renderer_setup"};
    std::unique_ptr<x_test::XServer> server;
    std::unique_ptr<Plix::Application> application;
    std::ostringstream output;
    std::ostringstream errors;
};

std::string hex(const char* format, unsigned long long value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST_F(RendererSetupTest, renderer_setup_prints_the_device_vulkaninfo_reports) {
    const std::map<std::string, std::string> facts = driverFacts();
    ASSERT_TRUE(facts.count("name")) << "vulkaninfo gave no device";
    ASSERT_EQ(setUp(), Plix::SetupResult::Success) << errors.str();
    EXPECT_EQ(application->resolvedGraphicsAPI, API::Vulkan);
    const std::string expected = "Device Name: " + facts.at("name") + "\n" +
                                 hex("Device Vendor: 0x%llX\n", std::stoull(facts.at("vendor"))) +
                                 hex("Driver Version: 0x%llx\n", std::stoull(facts.at("driverVersion")));
    EXPECT_EQ(output.str(), expected);
    EXPECT_EQ(errors.str(), "");
    EXPECT_NE(application->presentQueue, nullptr);
    EXPECT_NE(application->workloadQueue, nullptr);
    EXPECT_NE(application->sharedResources, nullptr);
}

TEST_F(RendererSetupTest, renderer_setup_metal_refused_before_any_interface) {
    make();
    application->userConfig.graphicsAPI = API::Metal;
    int asked = 0;
    application->interfaceFactory = [&](API api) {
        asked++;
        return Plix::createRenderInterface(api);
    };
    EXPECT_EQ(application->setup(0), Plix::SetupResult::GraphicsAPINotFound);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(application->renderInterface, nullptr);
    EXPECT_EQ(errors.str(), "Metal is not supported on this platform. Please select a different Graphics API.\n");
    EXPECT_EQ(output.str(), "");
}

// A device that can do everything but descriptor indexing could hold no
// texture array, so every draw would be skipped: setup refuses it with one
// line and builds nothing on it.
TEST_F(RendererSetupTest, renderer_setup_indexing_refusal) {
    make();
    render_double::RecordingRenderInterface* made = nullptr;
    application->interfaceFactory = [&](API) {
        auto renderInterface = std::make_unique<render_double::RecordingRenderInterface>();
        Tarvis::RenderDeviceCapabilities& capabilities = renderInterface->deviceCapabilities;
        capabilities.sampleLocations = capabilities.resolveRegion = capabilities.presentWait = true;
        capabilities.scalarBlockLayout = capabilities.samplerMirrorClampToEdge = capabilities.indexTypeUint8 = true;
        capabilities.descriptorIndexing = false;
        made = renderInterface.get();
        return renderInterface;
    };
    EXPECT_EQ(application->setup(0), Plix::SetupResult::DeviceError);
    EXPECT_EQ(errors.str(),
              "The graphics device lacks descriptor indexing, which the renderer's texture arrays need.\n");
    ASSERT_NE(made, nullptr);
    for (const std::string& operation : made->log().operations()) {
        EXPECT_TRUE(operation == render_double::CreateDevice::operation ||
                    operation == render_double::GetDeviceDescription::operation ||
                    operation == render_double::GetDeviceCapabilities::operation)
            << operation;
    }
    EXPECT_EQ(application->swapChain, nullptr);
    EXPECT_EQ(application->framebufferGraphicsWorker, nullptr);
    EXPECT_EQ(application->shaderLibrary, nullptr);
    EXPECT_EQ(application->workloadQueue, nullptr);
}

// A "plix.json" that chooses Direct3D 12: the renderer's shaders exist only
// as SPIR-V, so setup says so once and runs on Vulkan, while the setting, the
// copy the other threads see and the file saved again all keep Direct3D 12.
TEST_F(RendererSetupTest, renderer_setup_d3d12_runs_on_vulkan_and_keeps_the_setting) {
    const std::filesystem::path file = userFolder.path() / "plix.json";
    std::ofstream(file) << "{\"configuration\": {\"graphicsAPI\": \"D3D12\"}}\n";
    makeFromFile();
    ASSERT_EQ(application->setup(0), Plix::SetupResult::Success) << errors.str();
    EXPECT_EQ(errors.str(), "[plix] Direct3D 12 was chosen, but the renderer's shaders exist only as SPIR-V and "
                            "nothing on this platform compiles them to the bytecode vkd3d reads: using Vulkan.\n");
    EXPECT_EQ(application->resolvedGraphicsAPI, API::Vulkan);
    EXPECT_EQ(application->renderInterface->getCapabilities().shaderFormat, Tarvis::RenderShaderFormat::SPIRV);
    EXPECT_EQ(application->userConfig.graphicsAPI, API::D3D12);
    {
        const std::lock_guard<std::mutex> lock(application->sharedResources->mutex);
        EXPECT_EQ(application->sharedResources->userConfig.graphicsAPI, API::D3D12);
    }
    ASSERT_TRUE(application->saveConfiguration());
    std::ifstream saved(file);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"graphicsAPI\": \"D3D12\""), std::string::npos) << text;
}

TEST_F(RendererSetupTest, renderer_setup_display_buffering_gives_the_buffer_count) {
    for (const int buffering : {0, 1, 2}) {
        Plix::UserConfiguration configuration;
        configuration.displayBuffering = buffering;
        ASSERT_EQ(setUp(configuration), Plix::SetupResult::Success) << errors.str();
        // The driver may make more than asked for (lavapipe's least is 3).
        EXPECT_EQ(application->swapChainDescription.textureCount, buffering == 1 ? 3u : 2u) << buffering;
        EXPECT_GE(application->swapChain->getTextureCount(), application->swapChainDescription.textureCount);
    }
}

TEST_F(RendererSetupTest, renderer_setup_resets_unsupported_antialiasing) {
    const std::map<std::string, std::string> facts = driverFacts();
    ASSERT_TRUE(facts.count("colorSamples"));
    const unsigned both = std::stoul(facts.at("colorSamples")) & std::stoul(facts.at("depthSamples"));
    const std::pair<Antialiasing, unsigned> settings[] = {
        {Antialiasing::None, 1}, {Antialiasing::MSAA2X, 2}, {Antialiasing::MSAA4X, 4}, {Antialiasing::MSAA8X, 8}};
    for (const auto& [antialiasing, samples] : settings) {
        Plix::UserConfiguration configuration;
        configuration.antialiasing = antialiasing;
        ASSERT_EQ(setUp(configuration), Plix::SetupResult::Success) << errors.str();
        const Antialiasing expected = (both & samples) != 0 ? antialiasing : Antialiasing::None;
        EXPECT_EQ(application->userConfig.antialiasing, expected) << samples;
        // Without programmable sample locations the targets keep one sample.
        const bool locations = application->device->getCapabilities().sampleLocations;
        EXPECT_EQ(application->multisampling.sampleCount, locations ? Plix::msaaSampleCount(application->userConfig) : 1u);
        const std::lock_guard<std::mutex> lock(application->sharedResources->mutex);
        EXPECT_EQ(application->sharedResources->userConfig.antialiasing, expected);
    }
}

SDL_Event keyDown(int scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    return event;
}

// The scancodes of the key-downs waiting in SDL's queue, taken out.
std::string keysQueued() {
    SDL_PumpEvents();
    SDL_Event events[64];
    const int count = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    std::string scancodes;
    for (int i = 0; i < count; i++)
        scancodes += (i == 0 ? "" : " ") + std::to_string(events[i].key.keysym.scancode);
    return scancodes;
}

// F1 to F4 through the filter the window installs on a screen update: each is
// taken; F3 and F4 flip their switches, F1 without developer mode refuses.
TEST_F(RendererSetupTest, renderer_setup_developer_keys_through_the_event_filter) {
    Plix::UserConfiguration configuration;
    configuration.developerMode = true;
    ASSERT_EQ(setUp(configuration), Plix::SetupResult::Success) << errors.str();
    application->updateScreen();
    ASSERT_TRUE(application->window->filterInstalled());
    keysQueued();

    const bool replacements = application->textureCache->replacementMapEnabled();
    SDL_Event event = keyDown(61); // F4
    SDL_PushEvent(&event);
    EXPECT_EQ(keysQueued(), "");
    EXPECT_EQ(application->textureCache->replacementMapEnabled(), !replacements);

    event = keyDown(60); // F3
    SDL_PushEvent(&event);
    EXPECT_EQ(keysQueued(), "");
    EXPECT_TRUE(application->presentQueue->ramViewEnabled.load());
    SDL_PushEvent(&event);
    EXPECT_FALSE(application->presentQueue->ramViewEnabled.load());

    event = keyDown(59); // F2: taken, nothing else
    SDL_PushEvent(&event);
    EXPECT_EQ(keysQueued(), "");
    event = keyDown(62); // F5: not ours
    SDL_PushEvent(&event);
    EXPECT_EQ(keysQueued(), "62");
    EXPECT_EQ(application->textureCache->replacementMapEnabled(), !replacements);

    // F1 with developer mode later switched off: the refusal.
    application->userConfig.developerMode = false;
    output.str("");
    event = keyDown(58);
    SDL_PushEvent(&event);
    EXPECT_EQ(keysQueued(), "");
    EXPECT_EQ(output.str(), "Inspector is not available: developer mode is not enabled in the configuration.\n");

    // Once ended, the filter is gone and keys reach the host.
    application->end();
    EXPECT_FALSE(application->window->filterInstalled());
    event = keyDown(61);
    SDL_PushEvent(&event);
    EXPECT_EQ(keysQueued(), "61");
}

// Without developer mode the filter is never installed.
TEST_F(RendererSetupTest, renderer_setup_no_filter_without_developer_mode) {
    ASSERT_EQ(setUp(), Plix::SetupResult::Success) << errors.str();
    application->updateScreen();
    EXPECT_FALSE(application->window->filterInstalled());
}

// The game's side of the core: RDRAM, the MI interrupt register and the
// interrupt check.
struct GuestCore {
    GuestCore() {
        core.rdram = rdram.data();
        core.rdramSize = rdram.size();
        core.registers[0] = &miInterrupt;
        core.checkInterrupts = [this] { checks++; };
    }
    // Native words, as the renderer reads RDRAM.
    void place(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
        for (const std::uint32_t word : words) {
            std::memcpy(rdram.data() + address, &word, 4);
            address += 4;
        }
    }
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x800000);
    std::uint32_t miInterrupt = 0;
    int checks = 0;
    Plix::Application::Core core;
};

// A raw RDP list (one edge-only triangle) reaches the recording state without
// an SP interrupt; an HLE list that ends at once raises it and calls the
// check. A configuration-save request is kept until the workload thread has
// applied the configuration, then "plix.json" is written.
TEST_F(RendererSetupTest, renderer_setup_process_display_lists) {
    GuestCore guest;
    makeFromFile(guest.core);
    ASSERT_EQ(application->setup(0), Plix::SetupResult::Success) << errors.str();
    const std::filesystem::path file = userFolder.path() / "plix.json";
    ASSERT_TRUE(std::filesystem::exists(file)) << "setup saves the defaults when there is no file";
    std::filesystem::remove(file);

    // Top of the major edge (20, 8), its bottom 16 lines lower at slope
    // 0.25, the middle vertex at (40, 16).
    guest.place(0x4000, {(0x08u << 24) | (1u << 19) | (4u << 16) | (24u * 4), (16u * 4) << 16 | (8u * 4), 40u << 16,
                         0, 20u << 16, 0x4000, 0, 0});
    application->processDisplayLists(guest.rdram.data(), 0x4000, 0x4020, false);
    EXPECT_EQ(application->state->workload->drawData.rawPositions.size(), 12u);
    EXPECT_EQ(guest.miInterrupt, 0u);
    EXPECT_EQ(guest.checks, 0);

    // G_ENDDL of the F3DEX families ends any list, known microcode or not.
    guest.place(0x5000, {0xDF000000u, 0});
    application->processDisplayLists(guest.rdram.data(), 0x5000, 0, true);
    EXPECT_NE(guest.miInterrupt, 0u);
    EXPECT_EQ(guest.checks, 1);

    application->state->configurationSaveRequested = true;
    {
        const std::lock_guard<std::mutex> lock(application->sharedResources->mutex);
        application->sharedResources->configurationApplied = false;
    }
    application->processDisplayLists(guest.rdram.data(), 0x4000, 0x4000, false);
    EXPECT_TRUE(application->state->configurationSaveRequested);
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        const std::lock_guard<std::mutex> lock(application->sharedResources->mutex);
        application->sharedResources->configurationApplied = true;
    }
    application->processDisplayLists(guest.rdram.data(), 0x4000, 0x4000, false);
    EXPECT_FALSE(application->state->configurationSaveRequested);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A "plix.json" with one typo: setup goes on with the defaults and saves
// them, but the user's file is kept beside as "plix.json.bak"; one that reads
// is taken, "Nearest" filtering included.
TEST_F(RendererSetupTest, renderer_setup_keeps_a_broken_plix_json) {
    const std::filesystem::path file = userFolder.path() / "plix.json";
    const std::string broken = "{\"configuration\": {\"filtering\": \"Nearest\",}}\n";
    std::ofstream(file) << broken;
    makeFromFile();
    ASSERT_EQ(application->setup(0), Plix::SetupResult::Success) << errors.str();
    EXPECT_EQ(application->userConfig, Plix::UserConfiguration{});
    std::ifstream backup(userFolder.path() / "plix.json.bak");
    const std::string kept((std::istreambuf_iterator<char>(backup)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, broken);
    application.reset();

    std::ofstream(file) << "{\"configuration\": {\"filtering\": \"Nearest\"}}\n";
    makeFromFile();
    ASSERT_EQ(application->setup(0), Plix::SetupResult::Success) << errors.str();
    EXPECT_EQ(application->userConfig.filtering, Plix::UserConfiguration::Filtering::Nearest);
    const std::lock_guard<std::mutex> lock(application->sharedResources->mutex);
    EXPECT_EQ(application->sharedResources->userConfig.filtering, Plix::UserConfiguration::Filtering::Nearest);
}

// The updates publish to the shared resources under their lock, with the
// flags the workload thread acts on; full screen goes through the window.
TEST_F(RendererSetupTest, renderer_setup_configuration_updates) {
    ASSERT_EQ(setUp(), Plix::SetupResult::Success) << errors.str();
    Plix::SharedResources& shared = *application->sharedResources;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_TRUE(shared.configurationChanged);
        EXPECT_FALSE(shared.discardTargets);
        shared.configurationChanged = false;
        shared.configurationApplied = true;
    }
    application->userConfig.filtering = Plix::UserConfiguration::Filtering::Nearest;
    application->enhancementConfig.removeBlackBorders = false;
    application->updateUserConfig(true);
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_EQ(shared.userConfig, application->userConfig);
        EXPECT_TRUE(shared.configurationChanged);
        EXPECT_TRUE(shared.discardTargets);
        EXPECT_FALSE(shared.configurationApplied);
        EXPECT_TRUE(shared.enhancementConfig.removeBlackBorders);
    }
    application->updateEnhancementConfig();
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_FALSE(shared.enhancementConfig.removeBlackBorders);
    }
    // Without programmable sample locations nothing changes.
    if (!application->device->getCapabilities().sampleLocations) {
        application->userConfig.antialiasing = Antialiasing::MSAA4X;
        application->updateMultisampling();
        EXPECT_EQ(application->multisampling.sampleCount, 1u);
    }
    application->setFullScreen(true);
    EXPECT_TRUE(application->window->isFullScreen());
    application->setFullScreen(false);
    EXPECT_FALSE(application->window->isFullScreen());
}

// A 320 × 240 16-bit picture for the present thread to take from RAM.
void publishRAMPresent(Plix::PresentQueue& queue, std::uint64_t presentId, std::uint64_t workloadId) {
    Plix::Present& request = queue.writeRequest();
    request.vi = Plix::VI{};
    request.vi.status = 0x2;
    request.vi.origin = 0x100000 + 640;
    request.vi.width = 320;
    request.vi.hStart = 0x006C02EC;
    request.vi.vStart = 0x002501FF;
    request.vi.xScale = 0x200;
    request.vi.yScale = 0x400;
    request.ramContent.assign(320 * 240 * 2, 0x5A);
    request.presentId = presentId;
    request.workloadId = workloadId;
    request.repeated = 0;
    queue.advanceCursor();
}

// Each cycle ends while the present thread draws a picture from RAM and then
// waits inside the workload queue for a workload that never comes, and while
// the ubershader's pipelines may still be made; the layer reports any object
// still alive when the device goes.
TEST_F(RendererSetupTest, renderer_setup_teardown_cycles_with_work_in_flight) {
    for (int cycle = 0; cycle < 20; cycle++) {
        ASSERT_EQ(setUp(), Plix::SetupResult::Success) << cycle << ": " << errors.str();
        publishRAMPresent(*application->presentQueue, 1, 0);
        publishRAMPresent(*application->presentQueue, 2, 5);
        // The first picture is shown and the second request taken: the
        // present thread now waits inside the workload queue.
        Plix::PresentQueue& presents = *application->presentQueue;
        presents.waitForPresentId(1);
        for (bool taken = false; !taken;) {
            const std::lock_guard<std::mutex> lock(presents.ringMutex);
            taken = presents.readCursor == 2;
        }
        application->updateScreen();
        application->end();
        EXPECT_EQ(application->device, nullptr);
        EXPECT_EQ(application->presentQueue, nullptr);
        application->end();
        application.reset();
        ASSERT_EQ(validationMessages(), "") << "cycle " << cycle;
    }
}

} // namespace
