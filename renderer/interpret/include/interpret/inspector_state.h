#pragma once
// What the developer inspector keeps in the recording state: the presets it
// edits and applies, and the draw-call picker whose selection and free camera
// each published frame carries. Only the parts the frame code reads are here;
// the inspector's own panels come with the inspector.

#include <cstdint>

#include "app/debugger_selection.h"
#include "interpret/debugger_camera.h"
#include "presets/preset_draw_call_library.h"
#include "presets/preset_lights.h"
#include "presets/preset_material.h"
#include "presets/preset_scene.h"

namespace Plix {

struct DrawCallPicker {
    // The game is held at its current frame, which is drawn again and again.
    std::uint8_t paused = 0;
    DebuggerSelection selection{0, -1, 0, -1, 1.0f};
    DebuggerCamera camera;
    // The framebuffer chosen to be viewed, and its index in the inspector's
    // list; -1 for none.
    std::uint32_t framebufferAddress = 0;
    std::int32_t framebufferIndex = -1;
};

} // namespace Plix
