#pragma once
// What the developer inspector keeps in the recording state: the presets it
// edits and applies, and the draw-call picker, the state of the inspector's
// "Debugger" tab, whose view options and free camera each published frame
// carries. Only the record is here; the inspector's panels that read and
// write it sit above the interpreter.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/debug_view_options.h"
#include "interpret/free_camera.h"
#include "presets/preset_draw_call_library.h"
#include "presets/preset_lights.h"
#include "presets/preset_material.h"
#include "presets/preset_scene.h"

namespace Plix {

// A draw call of a frame: its framebuffer pair, its projection in that pair
// and its index in that projection.
struct DrawCallPath {
    std::uint32_t framebufferPair = 0;
    std::uint32_t projection = 0;
    std::uint32_t drawCall = 0;

    bool operator==(const DrawCallPath&) const = default;
};

// The draw-call preset the inspector's "Create draw call mod" prepares from
// a draw call's key, whole words and every test of the key compared. The
// Debugger tab shows it under the button of each draw call of that key; no
// panel of the library takes it further yet.
struct DrawCallLibraryInspector {
    PresetDrawCall newPreset;
    bool newPresetPending = false;

    void prepareNewPreset(const DrawCallKey& key) {
        newPreset.key = key;
        newPreset.mask.otherModeL = 0xFFFFFFFFu;
        newPreset.mask.otherModeH = 0xFFFFFFFFu;
        newPreset.mask.geometryMode = 0xFFFFFFFFu;
        newPreset.mask.attribute = ~std::uint64_t(0);
        newPresetPending = true;
    }
};

// A dump of the Debugger tab (TMEM, a shader) that wrote no file whole: the
// draw call and button it came from, and what went wrong.
struct DrawCallDumpFailure {
    DrawCallPath drawCall;
    std::string button;
    int buttonId = -1; // the button's pushed id, as its view line has it
    std::string message;
};

struct DrawCallPicker {
    // Indices into the frame's load-operation and draw-call tile lists; -1
    // none.
    std::int32_t selectedLoadOperation = -1;
    std::int32_t selectedTile = -1;
    std::uint32_t selectedFramebufferPair = 0;
    std::uint32_t selectedProjection = 0;
    std::uint32_t selectedDrawCall = 0;
    // The draw call under the mouse in the pick list, for this frame only;
    // all three are noDrawCall while no entry is hovered, so that no real
    // draw call is taken for the hovered one.
    static constexpr std::uint32_t noDrawCall = 0xFFFFFFFFu;
    std::uint32_t hoveredFramebufferPair = noDrawCall;
    std::uint32_t hoveredProjection = noDrawCall;
    std::uint32_t hoveredDrawCall = noDrawCall;
    // A new selection: the next drawing of the tree opens it and scrolls to
    // it, then clears this.
    bool focusSelection = false;
    // The draw calls under the last right click, nearest first.
    std::vector<DrawCallPath> pickCandidates;
    // The game is held at its current frame, which is drawn again and again.
    bool paused = false;
    bool viewDepthBuffer = false;
    // The last framebuffer pair and draw call drawn; -1 all.
    std::int32_t viewFramebuffer = -1;
    std::uint32_t viewedImageAddress = 0;
    std::int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    FreeCamera camera;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;
    // The last dump's failure, shown under its button until the next dump.
    std::optional<DrawCallDumpFailure> dumpFailure;

    // The view fields as each published frame carries them.
    DebugViewOptions viewOptions() const {
        return {viewDepthBuffer, viewFramebuffer, viewedImageAddress, viewDrawCall, interpolationWeight};
    }
    DrawCallPath hovered() const { return {hoveredFramebufferPair, hoveredProjection, hoveredDrawCall}; }
};

} // namespace Plix
