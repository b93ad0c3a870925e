/*
 * Draws the in-game editor overlay window each frame and hands the edits made in it to the
 * renderer. inspect runs under the present queue's inspector mutex. It starts the inspector frame
 * and resets the free camera and window placement when the inspector has just been opened. It then
 * updates the free camera, turns a right-click outside ImGui's windows into a draw-call pick,
 * draws the four tabs and ends the frame. After the lock is released it reapplies multisampling if
 * the sample count changed and passes the collected EditorChanges to publishEditorChanges, which
 * copies the edited configurations into SharedResources under that structure's own mutex.
 */
#include "editor/game_editor.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>

#include "app/application.h"
#include "app/present_queue.h"
#include "app/shared_resources.h"
#include "app/vi_renderer.h"
#include "inspector/imgui_layout.h"
#include "inspector/inspector.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// The right-click pick point: the mouse over the game picture mapped into
// the VI view rectangle, widened as the picture is.
void pickAtMouse(State& state, const DebuggerPanels& panels) {
    const Application& application = *state.links.application;
    SharedResources* shared = state.links.sharedResources;
    if (shared == nullptr || !panels.pickDrawCalls) return;
    std::array<float, 4> viewScale{};
    bool removeBlackBorders = false;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    {
        // The values are copied out under the shared mutex so the rectangle math below runs
        // without holding it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        viewScale = shared->resolutionScale;
        removeBlackBorders = shared->enhancementConfig.removeBlackBorders;
        outputWidth = shared->swapChainWidth;
        outputHeight = shared->swapChainHeight;
    }
    const VIOutputRect output =
        VIRenderer::computeOutputRect(outputWidth, outputHeight, state.lastVI, viewScale,
                                      application.userConfig.downsampleMultiplier, removeBlackBorders);
    const VIViewRectangle view = state.lastVI.viewRectangle();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float halfWidth = output.viewport.width / 2.0f;
    const float halfHeight = output.viewport.height / 2.0f;
    // This is the horizontal scale relative to the vertical one, and a zero vertical scale falls
    // back to 1 instead of dividing. For example, scales 1.5 and 1.0 give 1.5, so a mouse half way
    // from the centre to the right edge gives nx = 0.75.
    const float widening = viewScale[1] != 0.0f ? viewScale[0] / viewScale[1] : 1.0f;
    // nx and ny place the mouse relative to the picture's centre in units of half the viewport, so
    // they run from -1 to 1 across the picture before nx is widened.
    const float nx = (mouse.x - (output.viewport.x + halfWidth)) / halfWidth * widening;
    const float ny = (mouse.y - (output.viewport.y + halfHeight)) / halfHeight;
    const float w = float(view.width) / 2.0f;
    const float h = float(view.height) / 2.0f;
    // Maps -1..1 onto 0..width and 0..height of the VI view: with a 640-wide view, nx = 0 picks x
    // = 320 and nx = 1 picks x = 640.
    panels.pickDrawCalls(state, nx * w + w, ny * h + h);
}

// Where the window opens when the layout has none for it, before it is
// fitted to the display: ImGui's own corner for a new window, wide enough
// for the Configuration tab's labels, and as tall as the display leaves with
// the same margin below, up to the Configuration tab's whole height.
WindowRect firstUseRect(ImVec2 display) {
    constexpr float kCorner = 60.0f;
    constexpr float kWidth = 700.0f;
    constexpr float kTallest = 900.0f;
    // The clamp at zero keeps a display shorter than two margins from giving a negative height. A
    // 1080-tall display gives 1080 - 120 = 960, which is cut to 900.
    const float height = std::clamp(display.y - 2.0f * kCorner, 0.0f, kTallest);
    return WindowRect{ImVec2(kCorner, kCorner), ImVec2(kWidth, height)};
}

} // namespace

GameEditor::GameEditor()
    : panels(drawCallDebuggerPanels()), frameTimes("Frametimes", 0.0, 20.0, "ms", {"Update Screen (API)"}) {}

void GameEditor::inspect(State& state) {
    Application* application = state.links.application;
    // Nothing is drawn until the application and its present queue exist.
    if (application == nullptr || application->presentQueue == nullptr) return;
    PresentQueue& presentQueue = *application->presentQueue;
    EditorChanges changes;
    std::uint32_t sampleCount = 0;
    {
        // Every ImGui call of the frame, from newFrame to endFrame, runs while this recursive lock
        // is held.
        std::lock_guard<std::recursive_mutex> lock(presentQueue.inspectorMutex);
        Inspector* inspector = presentQueue.inspector.get();
        if (inspector == nullptr) return;
        // The sample count is read before the tabs run, so a change made in the Configuration tab
        // this frame is detected after it.
        sampleCount = msaaSampleCount(application->userConfig);
        inspector->newFrame();
        // exchange(false) consumes the opened flag, so the free camera is switched off and the
        // placement reset only once per opening.
        if (application->inspectorOpened.exchange(false)) {
            state.drawCallPicker.camera.enabled = 0;
            placement.reset();
        }
        const ImGuiIO& io = ImGui::GetIO();
        if (state.drawCallPicker.camera.enabled != 0 && panels.updateFreeCamera)
            panels.updateFreeCamera(state, std::int32_t(io.MousePos.x), std::int32_t(io.MousePos.y),
                                    std::int32_t(io.DisplaySize.x), std::int32_t(io.DisplaySize.y));
        // Only right-clicks that ImGui does not claim for its own windows reach the game picture.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) && !io.WantCaptureMouse) pickAtMouse(state, panels);
        // The popup is drawn before the editor window, so a call chosen in it can select the
        // Debugger tab in the same frame.
        const bool chosenInPopup = panels.drawPickedCallsPopup && panels.drawPickedCallsPopup(state);

        // placement is told before Begin and after it, in that order; firstUseRect only supplies
        // its starting rectangle.
        placement.beforeBegin(firstUseRect(io.DisplaySize));
        const bool visible = ImGui::Begin(kGameEditorWindow);
        placement.afterBegin();
        if (visible) {
            if (ImGui::BeginTabBar("##tabs")) {
                if (ImGui::BeginTabItem("Configuration")) {
                    drawConfigurationTab(state, changes);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Textures")) {
                    drawTexturesTab(state);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Debugger", nullptr, chosenInPopup ? ImGuiTabItemFlags_SetSelected : 0)) {
                    if (panels.inspectWorkload) panels.inspectWorkload(state);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Render")) {
                    drawRenderTab(state);
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        }
        // End is called whether or not Begin reported the window visible, as ImGui requires.
        ImGui::End();
        inspector->endFrame();
    }
    // This check runs after the inspector lock is released, so updateMultisampling is called
    // outside it.
    if (msaaSampleCount(application->userConfig) != sampleCount) application->updateMultisampling();
    // changes was filled by the Configuration tab during this frame.
    publishEditorChanges(state, changes);
}

void publishEditorChanges(State& state, const EditorChanges& changes) {
    Application& application = *state.links.application;
    SharedResources* shared = state.links.sharedResources;
    if (shared == nullptr) return;
    // A view change also sets discardTargets, while a change to the user configuration alone
    // clears it.
    if (changes.userConfiguration || changes.view) {
        // The application's record keeps what was chosen, so the window goes
        // on showing it; the renderer gets it in range.
        UserConfiguration validated = application.userConfig;
        validated.validate();
        // configurationChanged flags the new copy, and configurationApplied is reset along with
        // it.
        state.configurationSaveRequested = true;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->userConfig = validated;
        shared->configurationChanged = true;
        shared->discardTargets = changes.view;
        shared->configurationApplied = false;
    }
    if (changes.enhancement) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->enhancementConfig = application.enhancementConfig;
    }
    if (changes.emulator) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->emulatorConfig = application.emulatorConfig;
    }
}

} // namespace Plix
