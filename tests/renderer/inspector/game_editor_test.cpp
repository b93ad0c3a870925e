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
#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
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
#include "recording_texture_workers.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"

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

    void openInspector(ImVec2 display = ImVec2(1600.0f, 3000.0f)) {
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
        ASSERT_NE(application->presentQueue->inspector, nullptr);
        ImGui::GetIO().IniFilename = nullptr; // no settings file in the working folder
        ImGui::GetIO().DisplaySize = display;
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

    // The tab shown, with a frame more for each thing ImGui settles a frame
    // late: the tab bar's choice, the scroll bar and the measure of the
    // content, which each Begin takes from the frame before.
    void showTab(const char* tab) {
        activate(tabId(tab));
        for (int i = 0; i < 3; i++)
            frame();
    }

    // What of the Game editor lies out of reach, one line each: the window
    // past an edge of the display, or content of the window or of a child
    // window in it running past its right edge, where no scroll bar goes
    // (ImGui measures the content as it lays it out, clipped or not).
    // Empty when everything lies within reach.
    static std::string outOfReach() {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
        if (window == nullptr) return "no Game editor";
        std::ostringstream out;
        if (window->Pos.x < 0.0f || window->Pos.y < 0.0f || window->Pos.x + window->Size.x > display.x ||
            window->Pos.y + window->Size.y > display.y) {
            out << "the window at (" << window->Pos.x << ", " << window->Pos.y << ") of " << window->Size.x << " x "
                << window->Size.y << " on a display of " << display.x << " x " << display.y << "\n";
        }
        for (const ImGuiWindow* shown : GImGui->Windows) {
            if (!shown->Active || shown->RootWindow != window) continue;
            if ((shown->Flags & ImGuiWindowFlags_HorizontalScrollbar) != 0) continue;
            const float width = shown->ContentRegionRect.GetWidth();
            if (shown->ContentSize.x > width + 0.5f)
                out << shown->Name << ": content " << shown->ContentSize.x << " wide in " << width << "\n";
        }
        return out.str();
    }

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

// The view's number inputs: a 0 typed is held to the configuration's lower
// bound, and the change publishes with the targets discarded.
TEST_F(GameEditorTest, game_editor_view_inputs_keep_the_configurations_lower_bound) {
    struct Row {
        const char* label;
        double Config::*value;
        double lowest;
    };
    const Row rows[] = {
        {"Resolution Multiplier", &Config::resolutionMultiplier, Config::kResolutionMultiplierMin},
        {"Aspect Ratio", &Config::aspectTarget, Config::kAspectTargetMin},
    };
    application->userConfig.resolution = Config::Resolution::Manual;
    application->userConfig.aspectRatio = Config::AspectRatio::Manual;
    openInspector();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        clearPublication();
        application->sharedResources->discardTargets = false;
        // Activated as from the keyboard, a text field selects all its text.
        const ImGuiID input = itemId("Configuration", row.label);
        ImGui::ActivateItem(input);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        frame();
        ASSERT_EQ(GImGui->ActiveId, input);
        ImGui::GetIO().AddInputCharacter('0');
        frame();
        EXPECT_GT(application->userConfig.*row.value, 0.0);
        EXPECT_EQ(application->userConfig.*row.value, row.lowest);
        EXPECT_TRUE(application->sharedResources->configurationChanged);
        EXPECT_TRUE(application->sharedResources->discardTargets);
        ImGui::ClearActiveID();
        frame();
    }
}

struct PublicationCase {
    const char* combo;
    const char* choice;
    bool discardTargets;
};

// Each choice publishes the configuration; the shared hardware-resolve
// switch follows the configuration's choice as it is made.
TEST_F(GameEditorTest, game_editor_view_changes_publish_with_targets_changed) {
    const PublicationCase cases[] = {
        {"Aspect Ratio Mode", "Expand", true},
        {"Resolution Mode", "Manual", true},
        {"Filtering", "Nearest", false},
        {"Upscale 2D Mode", "All", false},
        {"Hardware Resolve", "Disabled", false},
        {"Hardware Resolve", "Automatic", false},
        {"Hardware Resolve", "Disabled", false},
        {"Hardware Resolve", "Enabled", false},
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
        EXPECT_EQ(shared.hardwareResolve,
                  application->userConfig.hardwareResolve != Config::HardwareResolve::Disabled);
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

// With no layout, at the program's own window size and at 800 x 600.
const ImVec2 kDisplays[] = {{1280.0f, 720.0f}, {800.0f, 600.0f}};

TEST_F(GameEditorTest, game_editor_every_tab_lies_within_reach_on_the_display) {
    for (const ImVec2 display : kDisplays) {
        SCOPED_TRACE(std::to_string(int(display.x)) + " x " + std::to_string(int(display.y)));
        openInspector(display);
        for (const char* tab : {"Configuration", "Textures", "Debugger", "Render"}) {
            SCOPED_TRACE(tab);
            showTab(tab);
            EXPECT_EQ(outOfReach(), "");
        }
        // The Textures tab keeps its buttons at its foot: nothing to scroll.
        showTab("Textures");
        EXPECT_EQ(ImGui::FindWindowByName("Game editor")->ScrollMax.y, 0.0f);
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1)); // closed
    }
}

// Moved where the program's window was larger, the window comes back
// within the display when the display shrinks.
TEST_F(GameEditorTest, game_editor_comes_back_within_a_display_made_smaller) {
    openInspector(ImVec2(1280.0f, 720.0f));
    ImGui::SetWindowPos("Game editor", ImVec2(500.0f, 100.0f));
    frame();
    frame();
    ASSERT_EQ(outOfReach(), "");
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
    frame();
    frame();
    EXPECT_EQ(outOfReach(), "");
}

TEST_F(GameEditorTest, game_editor_right_click_over_a_window_does_not_pick) {
    openInspector();
    Plix::SharedResources& shared = *application->sharedResources;
    shared.swapChainWidth = 1600;
    shared.swapChainHeight = 3000;
    // A 320 x 240 VI picture: 474 lines at scale 1, twice, rounded up to 4.
    state->lastVI.width = 320;
    state->lastVI.vStart = (0x25u << 16) | 0x1FFu;
    state->lastVI.yScale = 0x400;
    ASSERT_EQ(state->lastVI.viewRectangle(), (Plix::VIViewRectangle{320, 240}));
    frame(); // the window has its full size
    const ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
    ASSERT_NE(window, nullptr);
    const ImVec2 inside(window->Pos.x + 20.0f, window->Pos.y + 40.0f);
    const ImVec2 outside(1500.0f, 2900.0f); // the display's far corner
    ASSERT_LT(window->Pos.x + window->Size.x, outside.x);
    ASSERT_LT(window->Pos.y + window->Size.y, outside.y);
    // The pick point in the VI picture's pixels. The 1600 x 3000 output
    // fits the picture's width: at the scale (2, 2) the 640 x 480 image is
    // shown 1600 x 1200 from y 900, and the corner lies 7/8 of the half
    // width right of the centre and 1400 / 600 half heights below it:
    // (160 + 160 * 7 / 8, 120 + 120 * 7 / 3). Widened to the scale (2, 1.5),
    // the 640 x 360 image is shown 1600 x 900 from y 1050, so 1400 / 450
    // half heights down; the picture is 4 / 3 as wide as its 320 pixels, so
    // the corner lies 4 / 3 times as far right: 160 + 160 * 7 / 8 * 4 / 3.
    struct Row {
        const char* name;
        ImVec2 position;
        std::array<float, 4> scale;
        bool picked;
        float x, y;
    };
    const Row rows[] = {
        {"inside the window", inside, {2.0f, 2.0f, 1.0f, 1.0f}, false, 0.0f, 0.0f},
        {"outside", outside, {2.0f, 2.0f, 1.0f, 1.0f}, true, 300.0f, 400.0f},
        {"outside, widened", outside, {2.0f, 1.5f, 1.0f, 1.0f}, true, 160.0f + 140.0f * 4.0f / 3.0f,
         120.0f + 120.0f * 28.0f / 9.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shared.resolutionScale = row.scale;
        picks.clear();
        imgui_pointer::click(row.position, ImGuiMouseButton_Right, [this] { frame(); });
        ASSERT_EQ(picks.size(), row.picked ? 1u : 0u);
        if (!row.picked) continue;
        EXPECT_NEAR(picks[0].first, row.x, 1e-3f);
        EXPECT_NEAR(picks[0].second, row.y, 1e-3f);
    }
}

// The Textures tab over a real texture cache on the recording device, with
// the pack operations wired to it as the program wires them; the defaults'
// changes are counted on their way to the cache.
class TexturesTabTest : public GameEditorTest {
protected:
    void SetUp() override {
        GameEditorTest::SetUp();
        ASSERT_FALSE(temp.path().empty());
        std::filesystem::create_directories(first);
        std::filesystem::create_directories(second);
        // One texture, loaded as the game first uses it, with the pack's
        // shift; its image is a 4 x 4 PNG ImageMagick makes.
        std::ofstream(first / "plix.json") << R"({"configuration": {"configurationVersion": 3, "hashVersion": 5,
            "defaultShift": "half", "defaultOperation": "stream"},
            "textures": [{"path": "a.png", "hashes": {"plix": "0000000000000071"}, "operation": "stall"}]})";
        const std::string image = "convert -size 4x4 xc:red '" + (first / "a.png").string() + "' 2>&1";
        ASSERT_EQ(std::system(image.c_str()), 0) << image;
        editor.packs.loadDirectory = [this](const std::filesystem::path& path) {
            cache.loadReplacementDirectory({path, path.filename().string()});
        };
        editor.packs.loadDirectories = [this](const std::vector<std::filesystem::path>& paths) {
            std::vector<Plix::NamedWidePath> named;
            for (const std::filesystem::path& path : paths)
                named.push_back({path, path.filename().string()});
            cache.loadReplacementDirectories(named);
        };
        editor.packs.saveDatabase = [this] { cache.saveReplacementDatabase(); };
        editor.packs.loadedPacks = [this] {
            std::vector<std::filesystem::path> paths;
            for (const Plix::NamedWidePath& pack : cache.loadedReplacementPacks())
                paths.push_back(pack.path);
            return paths;
        };
        editor.packs.loadedAsSingleDirectory = [this] { return cache.replacementsLoadedAsSingleDirectory(); };
        editor.packs.lastOutcome = [this] { return cache.lastPackOutcome(); };
        editor.packs.configuration = [this] { return cache.replacementConfiguration(); };
        editor.packs.setDefaultShift = [this](Plix::ReplacementShift shift) {
            changes++;
            cache.setReplacementDefaultShift(shift);
        };
        editor.packs.setDefaultOperation = [this](Plix::ReplacementOperation operation) {
            changes++;
            cache.setReplacementDefaultOperation(operation);
        };
    }

    // The Textures tab open, showing its second frame.
    void openTexturesTab() {
        openInspector();
        activate(tabId("Textures"));
        frame();
    }

    // An item of a combo box of the tab, chosen as a click would.
    void choose(const char* combo, const char* item) {
        activate(itemId("Textures", combo));
        activate(comboItemId(item));
        frame();
    }

    bool warns() const {
        const bool first = shows("Operation modes other than 'Stream' are not good for performance.");
        const bool second = shows("Only set this if you know what you're doing!");
        EXPECT_EQ(first, second);
        return first && second;
    }

    Plix::ReplacementConfiguration configuration() { return cache.replacementConfiguration(); }

    // Queues the texture and waits for every batch queued before it.
    void upload(std::uint64_t hash) {
        const std::vector<std::uint8_t> tmem(4096, 1);
        cache.queueGPUUploadTMEM(hash, 0, tmem.data(), 4096, 4, 4, 0, Plix::TileDescriptor{}, false);
        cache.waitForGPUUploads();
    }

    // Whether the texture of `hash` shows its replacement moved by half a
    // texel, once a batch of uploads queued after the change is through.
    bool shiftedHalf(std::uint64_t hash) {
        upload(++otherHash);
        Plix::TextureUse use;
        EXPECT_TRUE(cache.useTexture(hash, 0, use));
        EXPECT_TRUE(use.replaced);
        return use.shiftHalf;
    }

    RecordingTextureWorkers workers;
    Plix::TextureCache cache{workers.direct.get(), workers.copy.get(), 1, &workers.shaders};
    const test_files::TempFolder temp{"textures_tab"};
    const std::filesystem::path first = temp.path() / "first";
    const std::filesystem::path second = temp.path() / "second";
    int changes = 0;
    std::uint64_t otherHash = 0x1000;
};

// A folder loaded on its own adds "Remove unused entries" and "Unload
// textures" to the first row, wider than the window: the row goes on below,
// and every button stays in view without scrolling.
TEST_F(TexturesTabTest, textures_tab_buttons_wrap_within_the_window) {
    for (const ImVec2 display : kDisplays) {
        SCOPED_TRACE(std::to_string(int(display.x)) + " x " + std::to_string(int(display.y)));
        openInspector(display);
        ASSERT_TRUE(cache.loadReplacementDirectory({first, "first"}));
        showTab("Textures");
        ASSERT_TRUE(shows("Remove unused entries"));
        ASSERT_TRUE(shows("Unload textures"));
        EXPECT_EQ(outOfReach(), "");
        EXPECT_EQ(ImGui::FindWindowByName("Game editor")->ScrollMax.y, 0.0f);
        cache.clearReplacements();
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    }
}

TEST_F(TexturesTabTest, textures_tab_defaults_change_the_database_and_its_saved_file) {
    openTexturesTab();
    EXPECT_FALSE(shows("Default Shift")) << "no pack, no defaults";
    ASSERT_TRUE(cache.loadReplacementDirectory({first, "first"}));
    frame();
    ASSERT_TRUE(shows("Default Shift"));
    ASSERT_TRUE(shows("Default Operation"));
    EXPECT_FALSE(warns()) << "the pack streams";
    EXPECT_FALSE(shows("Properties can only be edited"));

    // The pack's texture takes the default shift, and follows its change.
    upload(0x71);
    EXPECT_TRUE(shiftedHalf(0x71));
    choose("Default Shift", "None");
    EXPECT_EQ(configuration().defaultShift, Plix::ReplacementShift::None);
    EXPECT_FALSE(shiftedHalf(0x71));
    const struct {
        const char* item;
        Plix::ReplacementOperation operation;
        bool warned;
    } operations[] = {
        {"Stall", Plix::ReplacementOperation::Stall, true},
        {"Stream", Plix::ReplacementOperation::Stream, false},
        {"Preload", Plix::ReplacementOperation::Preload, true},
    };
    for (const auto& row : operations) {
        SCOPED_TRACE(row.item);
        choose("Default Operation", row.item);
        EXPECT_EQ(configuration().defaultOperation, row.operation);
        EXPECT_EQ(warns(), row.warned);
    }
    EXPECT_EQ(changes, 4);

    choose("Default Shift", "Half");
    choose("Default Shift", "None");
    choose("Default Operation", "Stall");
    activate(itemId("Textures", "Save directory"));
    std::ifstream file(first / "plix.json");
    const nlohmann::json saved = nlohmann::json::parse(file);
    EXPECT_EQ(saved["configuration"]["defaultShift"], "none");
    EXPECT_EQ(saved["configuration"]["defaultOperation"], "stall");
    frame();
    EXPECT_TRUE(shows("Texture pack \"first\" saved to")) << text;
    // Loaded again, the pack starts from what was saved.
    ASSERT_TRUE(cache.loadReplacementDirectory({first, "first"}));
    frame();
    EXPECT_EQ(configuration().defaultShift, Plix::ReplacementShift::None);
    EXPECT_TRUE(warns());
}

TEST_F(TexturesTabTest, textures_tab_defaults_disabled_unless_one_directory_is_loaded) {
    // The boxes' places, found while they are enabled.
    ASSERT_TRUE(cache.loadReplacementDirectory({first, "first"}));
    openTexturesTab();
    const ImVec2 shiftBox = comboPoint(itemId("Textures", "Default Shift"));
    const ImVec2 operationBox = comboPoint(itemId("Textures", "Default Operation"));
    ASSERT_GE(shiftBox.x, 0.0f);
    ASSERT_GE(operationBox.x, 0.0f);
    click(shiftBox);
    EXPECT_TRUE(ImGui::IsPopupOpen("##ComboPopup", ImGuiPopupFlags_AnyPopupId)) << "a click opens it";
    ImGui::ClosePopupToLevel(0, true);
    frame();

    ASSERT_TRUE(cache.loadReplacementDirectories({{first, "first"}, {second, "second"}}));
    frame();
    ASSERT_TRUE(shows("Default Shift"));
    EXPECT_TRUE(shows("Properties can only be edited when loading a texture pack as a single directory."));
    const std::size_t combos = text.find("Default Operation");
    EXPECT_LT(combos, text.find("Properties can only be edited")) << "the line comes after the boxes";
    for (const ImVec2& box : {shiftBox, operationBox}) {
        click(box);
        EXPECT_FALSE(ImGui::IsPopupOpen("##ComboPopup", ImGuiPopupFlags_AnyPopupId));
    }
    EXPECT_EQ(changes, 0);
}

} // namespace
