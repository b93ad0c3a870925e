// The inspector's host on the recording device: F1 making and destroying it
// through the application (with its settings file), the refusal without
// developer mode, what `draw` records before and after a finished frame,
// which SDL events count as consumed, and an API value without a render
// back end.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "app/application.h"
#include "app/present_queue.h"
#include "inspector/inspector.h"
#include "recording_render_device.h"
#include "temp_folder.h"

namespace {

using API = Plix::UserConfiguration::GraphicsAPI;
constexpr std::uint32_t kScancodeF1 = 58;

// An application with a present queue and a recording device but no thread,
// window or swap chain: enough for the F1 handler.
class InspectorToggleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Plix::ApplicationConfiguration configuration;
        configuration.useDefaultUserPath = false;
        configuration.userPath = userFolder.path() / "plix";
        configuration.useConfigurationFile = false;
        application = std::make_unique<Plix::Application>(Plix::Application::Core{}, configuration);
        application->outputStream = &output;
        application->userConfig.developerMode = true;
        application->resolvedGraphicsAPI = API::Vulkan;
        application->device = std::make_unique<render_double::RecordingRenderDevice>();
        application->presentQueue = std::make_unique<Plix::PresentQueue>();
    }

    Plix::Inspector* inspector() { return application->presentQueue->inspector.get(); }

    // One frame with a window in it, so ImGui has settings to save.
    void buildFrame() {
        ImGui::GetIO().DisplaySize = ImVec2(640.0f, 480.0f);
        inspector()->newFrame();
        ImGui::Begin("Game editor");
        ImGui::Text("frame");
        ImGui::End();
        inspector()->endFrame();
    }

    test_files::TempFolder userFolder{"inspector_host"};
    std::unique_ptr<Plix::Application> application;
    std::ostringstream output;
};

TEST_F(InspectorToggleTest, inspector_host_f1_toggles_and_a_fresh_inspector_gets_its_settings_file_again) {
    const std::filesystem::path iniFile = userFolder.path() / "plix" / "plix-imgui.ini";
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    ASSERT_NE(inspector(), nullptr);
    EXPECT_TRUE(application->inspectorOpened);
    EXPECT_TRUE(inspector()->hasRenderBackend());
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), iniFile.string());
    ImGui::GetIO().FontGlobalScale = 2.0f;
    buildFrame();

    application->inspectorOpened = false;
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(inspector(), nullptr);
    EXPECT_FALSE(application->inspectorOpened);
    // ImGui writes its settings when its context goes: the file is ours.
    EXPECT_TRUE(std::filesystem::exists(iniFile));

    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    ASSERT_NE(inspector(), nullptr);
    EXPECT_TRUE(application->inspectorOpened);
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f) << "not a fresh context";
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), iniFile.string());
    EXPECT_EQ(output.str(), "");
}

TEST_F(InspectorToggleTest, inspector_host_f1_without_developer_mode_prints_and_creates_nothing) {
    application->userConfig.developerMode = false;
    EXPECT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(inspector(), nullptr);
    EXPECT_FALSE(application->inspectorOpened);
    EXPECT_EQ(output.str(), "Inspector is not available: developer mode is not enabled in the configuration.\n");
}

// The list `draw` records into, made by the device as the present worker's.
struct RecordingList {
    explicit RecordingList(render_double::RecordingRenderDevice& device)
        : queue(device.createCommandQueue(Tarvis::RenderCommandListType::DIRECT)), list(queue->createCommandList()) {}
    std::unique_ptr<Tarvis::RenderCommandQueue> queue;
    std::unique_ptr<Tarvis::RenderCommandList> list;
};

TEST(InspectorDrawTest, inspector_host_draw_before_any_end_frame_records_nothing) {
    render_double::RecordingRenderDevice device;
    Plix::Inspector inspector(&device, nullptr, Plix::Inspector::kVulkan, nullptr);
    ImGui::GetIO().IniFilename = nullptr; // no settings file in the working folder
    RecordingList recording(device);
    inspector.draw(recording.list.get());
    EXPECT_TRUE(device.log().all<render_double::SetPipeline>(recording.list.get()).empty());
    EXPECT_TRUE(device.log().all<render_double::DrawIndexedInstanced>(recording.list.get()).empty());

    // A finished frame with a window is drawn (a new window shows from its
    // second frame, once ImGui has measured it).
    ImGui::GetIO().DisplaySize = ImVec2(320.0f, 240.0f);
    for (int frame = 0; frame < 2; frame++) {
        inspector.newFrame();
        ImGui::Begin("Game editor");
        ImGui::Text("text");
        ImGui::End();
        inspector.endFrame();
    }
    inspector.draw(recording.list.get());
    EXPECT_EQ(device.log().all<render_double::SetPipeline>(recording.list.get()).size(), 1u);
    EXPECT_FALSE(device.log().all<render_double::DrawIndexedInstanced>(recording.list.get()).empty());
}

TEST(InspectorDrawTest, inspector_host_other_api_values_have_contexts_but_no_render_back_end) {
    for (const std::uint32_t api : {2u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(api);
        render_double::RecordingRenderDevice device;
        Plix::Inspector inspector(&device, nullptr, api, nullptr);
        ImGui::GetIO().IniFilename = nullptr;
        EXPECT_NE(ImGui::GetCurrentContext(), nullptr);
        EXPECT_FALSE(inspector.hasRenderBackend());
        // The overlay is still built; it is never drawn.
        ImGui::GetIO().DisplaySize = ImVec2(320.0f, 240.0f);
        inspector.newFrame();
        ImGui::Begin("Game editor");
        ImGui::End();
        inspector.endFrame();
        RecordingList recording(device);
        inspector.draw(recording.list.get());
        EXPECT_TRUE(device.log().all<render_double::DrawIndexedInstanced>().empty());
        EXPECT_TRUE(device.log().all<render_double::CreateGraphicsPipeline>().empty());
    }
}

// SDL's dummy video driver gives a window the platform back end can hold.
class InspectorEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("inspector", 0, 0, 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    SDL_Window* window = nullptr;
};

struct EventCase {
    const char* name;
    std::uint32_t type;
    bool wantMouse;
    bool wantKeyboard;
    bool consumed;
};

TEST_F(InspectorEventTest, inspector_host_events_are_consumed_only_as_imgui_wants_them) {
    // Text input is taken by ImGui (it adds the characters) yet goes on to
    // the game even while ImGui wants the keyboard.
    const EventCase cases[] = {
        {"text input, keyboard wanted", SDL_TEXTINPUT, true, true, false},
        {"key down, keyboard wanted", SDL_KEYDOWN, false, true, true},
        {"key up, keyboard wanted", SDL_KEYUP, false, true, true},
        {"key down, keyboard not wanted", SDL_KEYDOWN, true, false, false},
        {"button down, mouse wanted", SDL_MOUSEBUTTONDOWN, true, false, true},
        {"button down, mouse not wanted", SDL_MOUSEBUTTONDOWN, false, true, false},
        {"wheel, mouse wanted", SDL_MOUSEWHEEL, true, false, true},
        {"window event, both wanted", SDL_WINDOWEVENT, true, true, false},
    };
    render_double::RecordingRenderDevice device;
    Plix::Inspector inspector(&device, nullptr, Plix::Inspector::kVulkan, window);
    ImGui::GetIO().IniFilename = nullptr;
    EXPECT_TRUE(inspector.hasPlatformBackend());
    for (const EventCase& row : cases) {
        SCOPED_TRACE(row.name);
        SDL_Event event{};
        event.type = row.type;
        if (row.type == SDL_TEXTINPUT) std::snprintf(event.text.text, sizeof event.text.text, "a");
        if (row.type == SDL_KEYDOWN || row.type == SDL_KEYUP) event.key.keysym.scancode = SDL_SCANCODE_A;
        if (row.type == SDL_MOUSEBUTTONDOWN) event.button.button = SDL_BUTTON_LEFT;
        if (row.type == SDL_MOUSEWHEEL) event.wheel.y = 1;
        if (row.type == SDL_WINDOWEVENT) event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        // What the last NewFrame would have decided.
        ImGui::GetIO().WantCaptureMouse = row.wantMouse;
        ImGui::GetIO().WantCaptureKeyboard = row.wantKeyboard;
        EXPECT_EQ(inspector.handleSdlEvent(event), row.consumed);
    }
}

} // namespace
