// The Configuration tab: the user configuration (persistent), the emulator
// and enhancement configurations (not persistent).

#include <imgui.h>

#include <algorithm>

#include "app/application.h"
#include "app/present_queue.h"
#include "app/shared_resources.h"
#include "editor/game_editor.h"
#include "editor_widgets.h"
#include "inspector/inspector.h"
#include "interpret/state.h"
#include "rhi/render_interface.h"
#include "targets/render_target.h"

namespace Plix {

namespace {

using Config = UserConfiguration;

// The colour format the renderer was started with: fixed the first time the
// tab is drawn in this process, as a change needs a restart. 3 is no format.
std::uint32_t frozenColorFormat = 3;

// Shown under Graphics API when the resolved API differs from the one the running inspector uses,
// and under Color Format when the chosen format differs from the one frozen at first draw.
const char* const kRestartText = "You must restart the application for this change to be applied.";

// ImGui::Checkbox returns true only on the frame the box is toggled, so callers raise a change
// flag only then and not every frame.
bool checkbox(const char* label, bool& value) { return ImGui::Checkbox(label, &value); }

// A real number with six decimals and no step buttons, held to [low, high].
bool realInput(const char* label, double& value, double low, double high) {
    // Step 0 and fast step 0 hide the step buttons, and an edit returns true. The clamp runs after
    // the edit, so a typed value above `high` is stored as `high` and still counts as a change.
    if (!ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f")) return false;
    value = std::clamp(value, low, high);
    return true;
}

// The step buttons add 1, or 100 as the fast step. No bounds are applied, so any 32-bit value,
// zero included, reaches the configuration.
bool integerInput(const char* label, std::uint32_t& value) {
    const std::uint32_t step = 1;
    const std::uint32_t fastStep = 100;
    return ImGui::InputScalar(label, ImGuiDataType_U32, &value, &step, &fastStep);
}

// The antialiasing choices whose sample count both the colour and the depth
// target formats support.
void antialiasingCombo(Application& application, Tarvis::RenderDevice* device, EditorChanges& changes) {
    // Indexed by the antialiasing enum's value, 0 to 3; a stored value of 4 or more shows an empty
    // preview.
    static const char* const kNames[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    Config& config = application.userConfig;
    // Without a device, or on a device lacking sample locations, the whole combo is disabled.
    const bool sampleLocations = device != nullptr && device->getCapabilities().sampleLocations;
    std::uint32_t supported = 0;
    if (device != nullptr) {
        const bool usesHDR =
            application.sharedResources != nullptr && application.sharedResources->renderTargetManager.usesHDR;
        // A choice is listed only if its sample-count bit is in both masks. For example, a colour
        // format supporting 1, 2, 4 and 8 samples with a depth format supporting 1, 2 and 4 leaves
        // MSAA 8X out.
        supported =
            static_cast<std::uint32_t>(device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR))) &
            static_cast<std::uint32_t>(device->getSampleCountsSupported(RenderTarget::depthBufferFormat()));
    }
    const auto current = static_cast<std::uint32_t>(config.antialiasing);
    ImGui::BeginDisabled(!sampleLocations);
    if (ImGui::BeginCombo("Antialiasing", current < 4 ? kNames[current] : "")) {
        for (std::uint32_t index = 0; index < 4; index++) {
            const auto choice = static_cast<Config::Antialiasing>(index);
            // An unsupported current choice still shows as the preview but is not offered in the
            // list.
            if ((supported & msaaSampleCountOf(choice)) == 0) continue;
            const bool selected = index == current;
            // Clicking the entry that is already selected raises no flag.
            if (ImGui::Selectable(kNames[index], selected) && !selected) {
                config.antialiasing = choice;
                changes.userConfiguration = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

// Resolution and aspect-ratio changes raise `view`, which is published with the targets dropped.
// Every other user setting raises `userConfiguration`, which keeps the targets.
void userConfiguration(State& state, Application& application, EditorChanges& changes) {
    Config& config = application.userConfig;
    editor::sectionHeader("User Configuration (persistent)");
    if (editor::enumCombo("Graphics API", config.graphicsAPI, {"D3D12", "Vulkan", "Metal", "Automatic"}))
        changes.userConfiguration = true;
    const Inspector* inspector = application.presentQueue->inspector.get();
    // The unavailable-API note takes precedence, and with no inspector running no restart note is
    // shown for the API.
    if (!Config::isGraphicsAPISupported(config.graphicsAPI)) {
        ImGui::TextUnformatted("This API is not available on this platform!");
    } else if (inspector != nullptr &&
               static_cast<std::uint32_t>(Config::resolveGraphicsAPI(config.graphicsAPI)) != inspector->graphicsAPI) {
        ImGui::TextUnformatted(kRestartText);
    }
    if (editor::enumCombo("Resolution Mode", config.resolution, {"Original", "Window Integer Scale", "Manual"}))
        changes.view = true;
    // The short-circuit means the multiplier field is drawn only in Manual mode; in the other
    // modes the stored multiplier stays as it was.
    if (config.resolution == Config::Resolution::Manual &&
        realInput("Resolution Multiplier", config.resolutionMultiplier, Config::kResolutionMultiplierMin,
                  Config::kResolutionMultiplierMax))
        changes.view = true;
    if (integerInput("Downsample Multiplier", config.downsampleMultiplier)) changes.userConfiguration = true;
    antialiasingCombo(application, state.links.device, changes);
    if (editor::enumCombo("Filtering", config.filtering, {"Nearest", "Linear", "Pixel Scaling"}))
        changes.userConfiguration = true;
    if (editor::enumCombo("Aspect Ratio Mode", config.aspectRatio, {"Original", "Expand", "Manual"}))
        changes.view = true;
    if (config.aspectRatio == Config::AspectRatio::Manual &&
        realInput("Aspect Ratio", config.aspectTarget, Config::kAspectTargetMin, Config::kAspectTargetMax))
        changes.view = true;
    // Unlike the main aspect ratio, the Extended GBI mode keeps the targets, so it raises
    // `userConfiguration`.
    if (editor::enumCombo("Extended GBI Aspect Ratio Mode", config.extAspectRatio, {"Original", "Expand", "Manual"}))
        changes.userConfiguration = true;
    if (config.extAspectRatio == Config::AspectRatio::Manual &&
        realInput("Extended GBI Aspect Ratio", config.extAspectTarget, Config::kAspectTargetMin,
                  Config::kAspectTargetMax))
        changes.userConfiguration = true;
    if (editor::enumCombo("Upscale 2D Mode", config.upscale2D, {"Original", "Scaled Only", "All"}))
        changes.userConfiguration = true;
    if (editor::enumCombo("Refresh Rate Mode", config.refreshRate, {"Original", "Display", "Manual"}))
        changes.userConfiguration = true;
    if (config.refreshRate == Config::RefreshRate::Manual &&
        integerInput("Refresh Rate Target", config.refreshRateTarget))
        changes.userConfiguration = true;
    if (editor::enumCombo("Color Format", config.internalColorFormat, {"Standard", "High", "Automatic"}))
        changes.userConfiguration = true;
    // The note stays on screen from the first frame a different format is chosen until the
    // original one is chosen again.
    if (static_cast<std::uint32_t>(config.internalColorFormat) != frozenColorFormat)
        ImGui::TextUnformatted(kRestartText);
    // Besides raising the flag, the setting is written straight into the shared resources under
    // their mutex, so it takes effect without waiting for publication. Automatic counts as
    // enabled.
    if (editor::enumCombo("Hardware Resolve", config.hardwareResolve, {"Disabled", "Enabled", "Automatic"})) {
        changes.userConfiguration = true;
        if (application.sharedResources != nullptr) {
            std::lock_guard<std::mutex> lock(application.sharedResources->mutex);
            application.sharedResources->hardwareResolve = config.hardwareResolve != Config::HardwareResolve::Disabled;
        }
    }
    if (checkbox("Three-Point Filtering", config.threePointFiltering)) changes.userConfiguration = true;
    if (checkbox("High Performance State", config.idleWorkActive)) changes.userConfiguration = true;
}

// Every emulator switch raises `emulator`, so each change is published at the end of the frame.
void emulatorConfiguration(Application& application, EditorChanges& changes) {
    EmulatorConfiguration& config = application.emulatorConfig;
    editor::sectionHeader("Emulator Configuration (not persistent)");
    ImGui::TextUnformatted("Dither");
    ImGui::Indent();
    if (checkbox("Post Blend Noise", config.postBlendNoise)) changes.emulator = true;
    if (checkbox("Post Blend Noise Negative", config.postBlendNoiseNegative)) changes.emulator = true;
    ImGui::Unindent();
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    if (checkbox("Render to RAM", config.renderToRAM)) changes.emulator = true;
    if (checkbox("Copy with GPU", config.copyWithGPU)) changes.emulator = true;
    ImGui::Unindent();
}

// The switches that raise no flag act through the application's own record,
// which the display-list interpretation on this thread reads directly.
void enhancementConfiguration(Application& application, EditorChanges& changes) {
    EnhancementConfiguration& config = application.enhancementConfig;
    editor::sectionHeader("Enhancement Configuration (not persistent)");
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    checkbox("Reinterpretation Fix ULS", config.framebufferReinterpretationFix);
    ImGui::Unindent();
    ImGui::TextUnformatted("Presentation");
    ImGui::Indent();
    // The "##Presentation" suffix keeps the widget ID unique while the label shows only "Mode".
    if (editor::enumCombo("Mode##Presentation", config.presentationMode,
                          {"Console", "Skip Buffering", "Present Early"}))
        changes.enhancement = true;
    if (checkbox("Remove Black Borders", config.removeBlackBorders)) changes.enhancement = true;
    ImGui::Unindent();
    ImGui::TextUnformatted("Rect");
    ImGui::Indent();
    if (checkbox("Fix LR with Scissor", config.rectLowerRightFix)) changes.enhancement = true;
    ImGui::Unindent();
    ImGui::TextUnformatted("F3DEX");
    ImGui::Indent();
    checkbox("Force Branch", config.forceBranch);
    ImGui::Unindent();
    ImGui::TextUnformatted("S2DEX");
    ImGui::Indent();
    checkbox("Fix Bilerp Mismatch", config.fixBilerpMismatch);
    checkbox("Framebuffer Fast Path", config.framebufferFastPath);
    ImGui::Unindent();
    ImGui::TextUnformatted("Textures");
    ImGui::Indent();
    if (checkbox("Scale LOD", config.scaleLOD)) changes.enhancement = true;
    ImGui::Unindent();
}

} // namespace

void GameEditor::drawConfigurationTab(State& state, EditorChanges& changes) {
    Application& application = *state.links.application;
    // The value 3 marks "not frozen yet". Freezing before the sections are drawn means the first
    // frame compares the format with itself, so no restart note appears until the user changes it.
    if (frozenColorFormat == 3)
        frozenColorFormat = static_cast<std::uint32_t>(application.userConfig.internalColorFormat);
    userConfiguration(state, application, changes);
    emulatorConfiguration(application, changes);
    enhancementConfiguration(application, changes);
}

} // namespace Plix
