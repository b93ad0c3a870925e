#pragma once
// The inspector's free camera: started from one of the frame's perspective
// projections and then moved with the mouse over the game picture (middle
// button: pan; with Left Ctrl: dolly; with Left Alt: rotate).
//
// Everything here runs on the thread that draws the inspector, with the
// inspector's frame mutex held; the frame pipeline reads only the copy each
// published Workload carries.

#include <array>
#include <cstdint>

#include "interpret/free_camera.h"

namespace Plix {

struct Workload;

// x, y and two lanes that stay 0 (mouse positions and display sizes).
using CameraMouseLanes = std::array<std::int32_t, 4>;

// What the mouse and keyboard do in one inspector frame.
struct FreeCameraInput {
    bool dragging = false;         // middle button down
    bool wantCaptureMouse = false; // the pointer is over an inspector window
    bool leftCtrl = false;
    bool leftAlt = false;
};

// Initialises the camera from projection `projection` of framebuffer pair
// `pair` and switches it on. The indices must be in range.
void setCameraFromProjection(FreeCamera& camera, const Workload& workload, std::uint32_t pair,
                             std::uint32_t projection);

// The inspector checkbox switching the camera on: each in-use pair's first
// perspective projection initialises it in turn, so the last pair that has
// one wins; without any the camera is switched on with its matrices as they
// were.
void switchOnFreeCamera(FreeCamera& camera, const Workload& workload);

// One update: moves an enabled camera when dragging outside the inspector's
// windows, and always stores `mouse` in `lastMouse`. A display of zero size
// makes the step infinite; callers pass ImGui's display, which is never
// empty while a frame is built.
void moveFreeCamera(CameraMouseLanes& lastMouse, FreeCamera& camera, const CameraMouseLanes& mouse,
                    const CameraMouseLanes& display, const FreeCameraInput& input);

// moveFreeCamera with the input of ImGui's current frame.
void updateFreeCamera(CameraMouseLanes& lastMouse, FreeCamera& camera, const CameraMouseLanes& mouse,
                      const CameraMouseLanes& display);

// Zeroes the stored mouse position.
void clearCameraMouseState(CameraMouseLanes& lastMouse);

} // namespace Plix
