#pragma once
// The work queue of the "Gfx Thread", shared by the event threads and the
// graphics configuration.

#include "sorvath/events.h"

#include <variant>

namespace sorvath {

struct SpTaskAction {
    OSTask task;
};
struct ScreenUpdateAction {
    ViRegisters registers;
};
struct UpdateConfigAction {};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction>;

// Many producers (game threads, the "VI Thread", set_graphics_config); the
// "Gfx Thread" consumes.
void post_gfx_action(const GfxAction& action);

} // namespace sorvath
