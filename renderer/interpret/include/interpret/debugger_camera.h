#pragma once
// The inspector's free camera, as each published frame carries a copy of it:
// while it is on, it takes the place of the game's view and projection in the
// perspective projections of one view group.

#include <cstdint>

#include "interpret/render_math.h"

namespace Plix {

struct DebuggerCamera {
    std::uint8_t enabled = 0;
    std::uint32_t viewGroup = 0; // the projection group whose camera it replaces
    Matrix view;
    Matrix projection;
};

} // namespace Plix
