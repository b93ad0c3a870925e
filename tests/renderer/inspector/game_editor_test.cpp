// The Game editor over headless ImGui frames: an application with a
// recording device, a present queue without its thread and the shared
// resources, driven by ImGui's own activation of items (the ids ImGui
// derives from the labels) and by mouse input. What the window shows is read
// from ImGui's text log of each frame, which ImGui hands to the clipboard
// when a top-level window ends: a window's text after an open popup is not
// in it.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/present_queue.h"
#include "app/shared_resources.h"
#include "editor/game_editor.h"
#include "imgui_pointer.h"
#include "inspector/inspector.h"
#include "interpret/state.h"
#include "recording_render_device.h"

namespace {

using Config = Plix::UserConfiguration;
constexpr std::uint32_t kScancodeF1 = 58;

// Answers the dialogs from a queue; an empty answer is a cancelled dialog.
class QueuedChooser final : public Plix::FileDialog::Chooser {
public:
    explicit QueuedChooser(std::deque<std::filesystem::path>& answers, int& shown) : answers(answers), shown(shown) {}
    std::filesystem::path chooseFolder() override { return next(); }
    std::filesystem::path chooseFileToOpen(const Plix::FileDialog::Filters&) override { return next(); }
    std::filesystem::path chooseFileToSave(const Plix::FileDialog::Filters&) override { return next(); }

private:
    std::filesystem::path next() {
        shown++;
        if (answers.empty()) return {};
        std::filesystem::path answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::filesystem::path>& answers;
    int& shown;
};

ImGuiID windowId() { return ImHashStr("Game editor", 0, 0); }
ImGuiID tabId(const char* tab) { return ImHashStr(tab, 0, ImHashStr("##tabs", 0, windowId())); }
ImGuiID itemId(const char* tab, const char* label) { return ImHashStr(label, 0, tabId(tab)); }
// An item of the open combo's list.
ImGuiID comboItemId(const char* label) { return ImHashStr(label, 0, ImHashStr("##Combo_00", 0, 0)); }

class GameEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Plix::ApplicationConfiguration configuration;
        configuration.useDefaultUserPath = false;
        configuration.useConfigurationFile = false;
        application = std::make_unique<Plix::Application>(Plix::Application::Core{}, configuration);
        application->userConfig.developerMode = true;
        application->resolvedGraphicsAPI = Config::GraphicsAPI::Vulkan;
        auto recording = std::make_unique<render_double::RecordingRenderDevice>();
        device = recording.get();
        device->sampleCounts = Tarvis::RenderSampleCounts::COUNT_1 | Tarvis::RenderSampleCounts::COUNT_2 |
                               Tarvis::RenderSampleCounts::COUNT_4 | Tarvis::RenderSampleCounts::COUNT_8;
        application->device = std::move(recording);
        application->presentQueue = std::make_unique<Plix::PresentQueue>();
        application->sharedResources = std::make_unique<Plix::SharedResources>();
        application->fileDialog =
            std::make_unique<Plix::FileDialog>(std::make_unique<QueuedChooser>(dialogAnswers, dialogsShown));
        state = std::make_unique<Plix::State>(Plix::GuestMemoryView{});
        state->links.application = application.get();
        state->links.device = application->device.get();
        state->links.presentQueue = application->presentQueue.get();
        state->links.sharedResources = application->sharedResources.get();
        // Logging starts each frame before the window, so the frame's text
        // can be read afterwards.
        editor.panels.drawPickedCallsPopup = [](Plix::State&) {
            ImGui::LogToClipboard();
            return false;
        };
        editor.panels.pickDrawCalls = [this](Plix::State&, float x, float y) { picks.push_back({x, y}); };
        editor.packs.loadDirectories = [this](const std::vector<std::filesystem::path>& paths) { loaded = paths; };
    }

    void openInspector() {
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
        ASSERT_NE(application->presentQueue->inspector, nullptr);
        ImGui::GetIO().IniFilename = nullptr; // no settings file in the working folder
        ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 3000.0f);
        ImGui::GetIO().SetClipboardTextFn = [](void* user, const char* logged) {
            *static_cast<std::string*>(user) += logged;
        };
        ImGui::GetIO().ClipboardUserData = &text;
        frame(); // a new window shows from its second frame
    }

    // One frame; its text log is kept in `text`.
    void frame() {
        text.clear();
        editor.inspect(*state);
    }

    // Activates the item in the next frame, as a click on it would.
    void activate(ImGuiID id) {
        ImGui::ActivateItem(id);
        frame();
    }

    // A point on a combo's box, found by opening it as a click would: its
    // list opens right below the box. The list is closed again.
    ImVec2 comboPoint(ImGuiID id) {
        activate(id);
        frame(); // placed from its second frame
        const ImVec2 point = imgui_pointer::openComboBoxPoint();
        if (point.x < 0.0f) return point;
        ImGui::ClosePopupToLevel(0, true);
        frame();
        return point;
    }

    // A left click there, then one frame more.
    void click(ImVec2 position) {
        imgui_pointer::click(position, ImGuiMouseButton_Left, [this] { frame(); });
    }

    bool shows(const std::string& line) const { return text.find(line) != std::string::npos; }

    // Publication flags set opposite to what a publication writes.
    void clearPublication() {
        Plix::SharedResources& shared = *application->sharedResources;
        shared.configurationChanged = false;
        shared.configurationApplied = true;
        state->configurationSaveRequested = false;
    }

    std::unique_ptr<Plix::Application> application;
    render_double::RecordingRenderDevice* device = nullptr;
    std::unique_ptr<Plix::State> state;
    Plix::GameEditor editor;
    std::deque<std::filesystem::path> dialogAnswers;
    int dialogsShown = 0;
    std::vector<std::pair<float, float>> picks;
    std::vector<std::filesystem::path> loaded{"untouched"};
    std::string text;
};

TEST_F(GameEditorTest, game_editor_without_inspector_only_takes_and_releases_the_lock) {
    Plix::SharedResources& shared = *application->sharedResources;
    clearPublication();
    application->inspectorOpened = true;
    state->drawCallPicker.camera.enabled = 1;
    application->userConfig.antialiasing = Config::Antialiasing::MSAA4X; // a rebuild would need queues
    editor.inspect(*state);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_TRUE(application->inspectorOpened);
    EXPECT_EQ(state->drawCallPicker.camera.enabled, 1);
    EXPECT_FALSE(shared.configurationChanged);
    EXPECT_FALSE(state->configurationSaveRequested);
    // Released: another thread gets the lock at once.
    bool taken = false;
    std::thread other([&] {
        taken = application->presentQueue->inspectorMutex.try_lock();
        if (taken) application->presentQueue->inspectorMutex.unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(GameEditorTest, game_editor_new_inspector_switches_the_free_camera_off) {
    state->drawCallPicker.camera.enabled = 1;
    openInspector();
    EXPECT_EQ(state->drawCallPicker.camera.enabled, 0);
    EXPECT_FALSE(application->inspectorOpened);
    EXPECT_TRUE(shows("User Configuration (persistent)"));
}

TEST_F(GameEditorTest, game_editor_metal_shows_the_platform_text_and_is_stored_until_validated) {
    openInspector();
    clearPublication();
    EXPECT_FALSE(shows("This API is not available on this platform!"));
    activate(itemId("Configuration", "Graphics API"));
    activate(comboItemId("Metal"));
    // Published the same frame, validated: Metal became Automatic.
    const Plix::SharedResources& shared = *application->sharedResources;
    EXPECT_TRUE(shared.configurationChanged);
    EXPECT_EQ(shared.userConfig.graphicsAPI, Config::GraphicsAPI::Automatic);
    EXPECT_TRUE(state->configurationSaveRequested);
    frame();
    EXPECT_TRUE(shows("This API is not available on this platform!"));
    EXPECT_EQ(application->userConfig.graphicsAPI, Config::GraphicsAPI::Metal);
}

TEST_F(GameEditorTest, game_editor_d3d12_asks_for_a_restart_on_a_vulkan_inspector) {
    application->userConfig.graphicsAPI = Config::GraphicsAPI::Vulkan;
    openInspector();
    const std::string restart = "You must restart the application for this change to be applied.";
    EXPECT_FALSE(shows(restart));
    activate(itemId("Configuration", "Graphics API"));
    activate(comboItemId("D3D12"));
    frame();
    EXPECT_TRUE(shows(restart));
    EXPECT_EQ(application->userConfig.graphicsAPI, Config::GraphicsAPI::D3D12);
}

TEST_F(GameEditorTest, game_editor_antialiasing_needs_sample_locations_and_both_formats) {
    // Without sample locations the combo does not open.
    // (The place is found while the combo is enabled.)
    device->capabilities.sampleLocations = true;
    openInspector();
    const ImVec2 combo = comboPoint(itemId("Configuration", "Antialiasing"));
    ASSERT_GE(combo.x, 0.0f);
    device->capabilities.sampleLocations = false;
    frame();
    click(combo);
    EXPECT_FALSE(ImGui::IsPopupOpen("##ComboPopup", ImGuiPopupFlags_AnyPopupId));
    EXPECT_FALSE(shows("MSAA 2X"));

    // With them, and every format at one sample, only "None" is listed.
    device->capabilities.sampleLocations = true;
    device->sampleCounts = Tarvis::RenderSampleCounts::COUNT_1;
    click(combo);
    EXPECT_TRUE(ImGui::IsPopupOpen("##ComboPopup", ImGuiPopupFlags_AnyPopupId));
    EXPECT_TRUE(shows("None"));
    EXPECT_FALSE(shows("MSAA 2X"));
    EXPECT_FALSE(shows("MSAA 8X"));
}

TEST_F(GameEditorTest, game_editor_resolution_multiplier_keeps_the_configurations_lower_bound) {
    application->userConfig.resolution = Config::Resolution::Manual;
    openInspector();
    // Activated as from the keyboard, a text field selects all its text.
    const ImGuiID input = itemId("Configuration", "Resolution Multiplier");
    ImGui::ActivateItem(input);
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;
    frame();
    ASSERT_EQ(GImGui->ActiveId, input);
    ImGui::GetIO().AddInputCharacter('0');
    frame();
    EXPECT_GT(application->userConfig.resolutionMultiplier, 0.0);
    EXPECT_EQ(application->userConfig.resolutionMultiplier, Config::kResolutionMultiplierMin);
    EXPECT_TRUE(application->sharedResources->discardTargets);
}

struct PublicationCase {
    const char* combo;
    const char* choice;
    bool discardTargets;
};

TEST_F(GameEditorTest, game_editor_view_changes_publish_with_targets_changed) {
    const PublicationCase cases[] = {
        {"Aspect Ratio Mode", "Expand", true},
        {"Resolution Mode", "Manual", true},
        {"Filtering", "Nearest", false},
        {"Upscale 2D Mode", "All", false},
    };
    openInspector();
    Plix::SharedResources& shared = *application->sharedResources;
    for (const PublicationCase& row : cases) {
        SCOPED_TRACE(row.combo);
        clearPublication();
        shared.discardTargets = !row.discardTargets;
        activate(itemId("Configuration", row.combo));
        EXPECT_FALSE(shared.configurationChanged) << "published on opening the list";
        activate(comboItemId(row.choice));
        EXPECT_TRUE(shared.configurationChanged);
        EXPECT_FALSE(shared.configurationApplied);
        EXPECT_EQ(shared.discardTargets, row.discardTargets);
        Config validated = application->userConfig;
        validated.validate();
        EXPECT_EQ(shared.userConfig, validated);
        EXPECT_TRUE(state->configurationSaveRequested);
    }
}

TEST_F(GameEditorTest, game_editor_force_branch_publishes_nothing_scale_lod_the_enhancements) {
    openInspector();
    Plix::SharedResources& shared = *application->sharedResources;
    clearPublication();
    const bool before = application->enhancementConfig.forceBranch;
    activate(itemId("Configuration", "Force Branch"));
    EXPECT_NE(application->enhancementConfig.forceBranch, before);
    EXPECT_EQ(shared.enhancementConfig.forceBranch, before);
    EXPECT_FALSE(shared.configurationChanged);
    EXPECT_FALSE(state->configurationSaveRequested);

    activate(itemId("Configuration", "Scale LOD"));
    EXPECT_EQ(shared.enhancementConfig.scaleLOD, application->enhancementConfig.scaleLOD);
    EXPECT_EQ(shared.enhancementConfig.forceBranch, application->enhancementConfig.forceBranch);
    EXPECT_FALSE(shared.configurationChanged);
}

TEST_F(GameEditorTest, game_editor_cancelled_dialogs_load_nothing_and_leave_dumping_off) {
    openInspector();
    activate(tabId("Textures"));
    frame();
    ASSERT_TRUE(shows("Start dumping textures"));

    activate(itemId("Textures", "Load packs"));
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_EQ(loaded, std::vector<std::filesystem::path>{"untouched"});

    // A texture dumped by an earlier dump.
    const std::filesystem::path earlier = std::filesystem::temp_directory_path() / "game_editor_earlier_dump";
    std::filesystem::create_directories(earlier);
    const std::vector<std::uint8_t> tmem(4096);
    state->uploadedTextures.dumpTexture(0x123, Plix::TextureSource{tmem.data(), earlier}, {}, 1, 1, 0);
    std::filesystem::remove_all(earlier);
    ASSERT_TRUE(state->uploadedTextures.isDumped(0x123));
    activate(itemId("Textures", "Start dumping textures"));
    EXPECT_EQ(dialogsShown, 2);
    EXPECT_TRUE(state->textureDumpFolder.empty());
    EXPECT_FALSE(state->uploadedTextures.isDumped(0x123));

    // Files chosen one after another until a dialog is cancelled, in order.
    dialogAnswers = {"b.qvz", "a.qvz"};
    activate(itemId("Textures", "Load packs"));
    EXPECT_EQ(dialogsShown, 5);
    EXPECT_EQ(loaded, (std::vector<std::filesystem::path>{"b.qvz", "a.qvz"}));

    dialogAnswers = {"dump"};
    activate(itemId("Textures", "Start dumping textures"));
    EXPECT_EQ(state->textureDumpFolder, "dump");
    frame();
    EXPECT_TRUE(shows("Stop dumping textures"));
}

TEST_F(GameEditorTest, game_editor_right_click_over_a_window_does_not_pick) {
    openInspector();
    Plix::SharedResources& shared = *application->sharedResources;
    shared.swapChainWidth = 1600;
    shared.swapChainHeight = 3000;
    frame(); // the window has its full size
    const ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
    ASSERT_NE(window, nullptr);
    const ImVec2 inside(window->Pos.x + 20.0f, window->Pos.y + 40.0f);
    const ImVec2 outside(1500.0f, 2900.0f); // the display's far corner
    ASSERT_LT(window->Pos.x + window->Size.x, outside.x);
    ASSERT_LT(window->Pos.y + window->Size.y, outside.y);
    for (const ImVec2& position : {inside, outside}) {
        SCOPED_TRACE(position.x == inside.x ? "inside" : "outside");
        imgui_pointer::click(position, ImGuiMouseButton_Right, [this] { frame(); });
        EXPECT_EQ(picks.size(), position.x == inside.x ? 0u : 1u);
    }
}

} // namespace
