/*
 * Drives a free camera over the workload's estimated views and projections.
 * setCameraFromProjection copies one projection's estimates and derives near, far and field of
 * view from them. switchOnFreeCamera enables the camera and takes those estimates from a
 * perspective projection when there is one. updateFreeCamera reads ImGui's mouse and keys each
 * frame and hands them to moveFreeCamera, which pans, dollies or turns while the middle button
 * drags. view and inverseView are kept inverse to each other: each change to one recomputes the
 * other.
 */
#include "editor/free_camera.h"

#include <SDL_scancode.h>
#include <imgui.h>

#include "app/workload.h"

namespace Plix {

namespace {

// Pans and dollies move by this share of the depth range per display size.
constexpr float speedDivisor = 5.0f;
// Radians turned per display size dragged.
constexpr float rotationPerDisplay = 5.0f;

// The translation is applied to view, and inverseView is recomputed from it.
void moveAlongView(FreeCamera& camera, Float3 translation) {
    camera.view = camera.view * translationMatrix(translation);
    camera.inverseView = inverseMatrix(camera.view);
}

// Turns about the world's y axis and the camera's own x axis, keeping the
// camera's position (the fourth row of the inverse view).
void rotate(FreeCamera& camera, float yaw, float pitch) {
    const MatrixRows3 rx = rotationMatrixX(pitch);
    const MatrixRows3 ry = rotationMatrixY(yaw);
    // c is the 3×3 part of inverseView; the loops form rx × c × ry and write only that 3×3 part
    // back.
    const MatrixRows3 c = matrix3x3From4x4(camera.inverseView);
    float xc[3][3]{};
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                xc[r][k] += rx[r][j] * c[j][k];
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) {
            float sum = 0.0f;
            for (int j = 0; j < 3; j++)
                sum += xc[r][j] * ry[j][k];
            camera.inverseView.at(r, k) = sum;
        }
    camera.view = inverseMatrix(camera.inverseView);
}

} // namespace

void setCameraFromProjection(FreeCamera& camera, const Workload& workload, std::uint32_t pair,
                             std::uint32_t projection) {
    camera.enabled = 1;
    camera.viewGroup = 0;
    // The projection's transform index picks both the view and the projection estimate.
    const std::uint32_t t = workload.framebufferPairs[pair].projections[projection].transformIndex;
    camera.view = workload.drawData.viewEstimates[t];
    camera.inverseView = inverseMatrix(camera.view);
    camera.projection = workload.drawData.projectionEstimates[t];
    camera.nearPlane = projectionNearPlane(camera.projection);
    camera.farPlane = projectionFarPlane(camera.projection);
    camera.fieldOfView = projectionFieldOfView(camera.projection);
}

void switchOnFreeCamera(FreeCamera& camera, const Workload& workload) {
    camera.enabled = 1;
    // Without any perspective projection, only enabled changes.
    for (std::uint32_t p = 0; p < workload.framebufferPairCount; p++) {
        const FramebufferPair& pair = workload.framebufferPairs[p];
        for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
            if (pair.projections[k].type != Projection::Perspective) continue;
            setCameraFromProjection(camera, workload, p, k);
            break;
        }
    }
}

void moveFreeCamera(CameraMouseLanes& lastMouse, FreeCamera& camera, const CameraMouseLanes& mouse,
                    const CameraMouseLanes& display, const FreeCameraInput& input) {
    if (camera.enabled != 0 && !input.wantCaptureMouse && input.dragging) {
        // Moves scale with the depth range: near 1 and far 101 give speed 20, so dragging a tenth
        // of the display pans 2 units.
        const float speed = (camera.farPlane - camera.nearPlane) / speedDivisor;
        // Mouse motion as a share of the display size on each axis.
        const float dx = float(mouse[0] - lastMouse[0]) / float(display[0]);
        const float dy = float(mouse[1] - lastMouse[1]) / float(display[1]);
        // Ctrl dollies along view z by the sum of both motions and Alt turns; otherwise it pans,
        // with y negated because screen y grows downward.
        if (input.leftCtrl)
            moveAlongView(camera, {0.0f, 0.0f, speed * (dx + dy)});
        else if (input.leftAlt)
            rotate(camera, rotationPerDisplay * dx, rotationPerDisplay * dy);
        else
            moveAlongView(camera, {speed * dx, -speed * dy, 0.0f});
    }
    // The last position is stored even when not dragging, so a drag measures from where the mouse
    // was on the frame before and does not jump.
    lastMouse = mouse;
}

void updateFreeCamera(CameraMouseLanes& lastMouse, FreeCamera& camera, const CameraMouseLanes& mouse,
                      const CameraMouseLanes& display) {
    // ImGui 1.86 keeps no named keys: its SDL back end fills KeysDown by
    // scancode, which tells the left modifiers from the right ones.
    const ImGuiIO& io = ImGui::GetIO();
    FreeCameraInput input;
    input.dragging = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    input.wantCaptureMouse = io.WantCaptureMouse;
    input.leftCtrl = io.KeysDown[SDL_SCANCODE_LCTRL];
    input.leftAlt = io.KeysDown[SDL_SCANCODE_LALT];
    moveFreeCamera(lastMouse, camera, mouse, display, input);
}

void clearCameraMouseState(CameraMouseLanes& lastMouse) { lastMouse = {}; }

} // namespace Plix
