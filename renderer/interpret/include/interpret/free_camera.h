#pragma once
// The inspector's free camera, as each published frame carries a copy of it:
// while it is on, it takes the place of the game's view and projection in the
// perspective projections of one view group.

#include <cstdint>

#include "interpret/render_math.h"

namespace Plix {

struct FreeCamera {
    std::uint8_t enabled = 0;
    std::uint32_t viewGroup = 0;      // the projection group whose camera it replaces
    Matrix view = Matrix::identity(); // world to camera
    Matrix inverseView;               // camera to world, once initialised
    Matrix projection;
    float nearPlane = 1.0f;
    // farPlane - nearPlane sets how far a drag moves the camera.
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f; // vertical, radians
};

} // namespace Plix
