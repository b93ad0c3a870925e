// The Game editor's debugger panels over the recording state: the picture's
// pick list and the draw-call inspector on the frame the state shows, and
// the free camera's mouse step.

#include <imgui.h>

#include "app/application.h"
#include "editor/drawcall_inspector.h"
#include "editor/drawcall_picking.h"
#include "editor/free_camera.h"
#include "editor/game_editor.h"
#include "interpret/state.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

DrawCallInspectorContext inspectorContext(State& state) {
    DrawCallInspectorContext context;
    if (state.links.application != nullptr) context.fileDialog = state.links.application->fileDialog.get();
    context.tileCopies = &state.framebufferManager.tileCopies;
    if (TextureCache* cache = state.links.textureCache; cache != nullptr) {
        context.copyTextureTMEM = textureTMEMCopier(*cache);
        context.replacementCache = replacementPanelCache(*cache);
    }
    context.drawCallLibrary = &state.drawCallLibraryInspector;
    return context;
}

void inspectShownWorkload(State& state) {
    if (state.inspectedWorkload == nullptr) return;
    DrawCallKey key;
    bool createRequested = false;
    inspectWorkload(state.drawCallPicker, state.lastVI, *state.inspectedWorkload, inspectorContext(state), key,
                    createRequested);
    if (!createRequested) return;
    // The inspector prepared the preset and shows its key under the button.
    // No window of this title is drawn yet; a library panel would open at
    // the new preset.
    constexpr const char* libraryWindow = "Draw call library";
    ImGui::SetWindowCollapsed(libraryWindow, false);
    ImGui::SetWindowFocus(libraryWindow);
}

} // namespace

DebuggerPanels drawCallDebuggerPanels() {
    DebuggerPanels panels;
    panels.pickDrawCalls = [](State& state, float x, float y) {
        if (state.inspectedWorkload != nullptr) pickDrawCalls(state.drawCallPicker, *state.inspectedWorkload, x, y);
    };
    panels.drawPickedCallsPopup = [](State& state) {
        if (state.inspectedWorkload == nullptr) return false;
        return drawPickedCallsPopup(state.drawCallPicker, *state.inspectedWorkload);
    };
    panels.inspectWorkload = inspectShownWorkload;
    panels.updateFreeCamera = [](State& state, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height) {
        updateFreeCamera(state.cameraMouseState, state.drawCallPicker.camera, {x, y, 0, 0}, {width, height, 0, 0});
    };
    return panels;
}

} // namespace Plix
